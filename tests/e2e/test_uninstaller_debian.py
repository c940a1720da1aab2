"""The old "quilmar-kovant" Debian package, built here with dpkg-deb and installed with dpkg inside
the sandbox: the uninstaller finds it, also when only its configuration files remain, and removes it
through the real "apt-get remove --purge" of its privileged batch."""

import os
import tempfile
import unittest

from debian_package import build_deb, deb_state
from install_env import LAUNCHER_LINK, MENU_ENTRY, TARGET, UNINSTALL_ENTRY, install, launcher_version, stub_desktop_tools
from installer_case import VERSION
from sandbox import Sandbox
from uninstaller_env import (PROMPT, batch_commands, confirm_prompt, listed, pkexec_runs_script, pkexec_script,
                             sandbox_apt, start_cli)

CONFFILE = "/etc/quilmar-kovant/quilmar.conf"
PAYLOAD = "/opt/quilmar-kovant-pacote/LEIA-ME"


def build_package(workdir, scripts=None):
    return build_deb(workdir, "quilmar-kovant", "4.0.0", files={PAYLOAD: "pacote antigo\n"}, conffile=CONFFILE,
                     scripts=scripts)


class DebianPackage(unittest.TestCase):
    def remove_through_the_dialogue(self, sb):
        s = start_cli(sb)
        s.expect("Foram encontrados 1 itens:\n")
        self.assertEqual(s.expect(PROMPT), "1) [Debian] quilmar-kovant - pacote: quilmar-kovant\n")
        s.send_line("1")
        s.expect(confirm_prompt(1))
        s.send_line("s")
        self.assertEqual(s.wait(), 0)
        # apt-get's own output reached the terminal while it ran; the list is then empty.
        self.assertRegex(s.rest(), r"(Removing|Purging configuration files for) quilmar-kovant \(4\.0\.0\)")
        self.assertTrue(s.rest().endswith("Nenhum item do Quilmar Kovant encontrado.\n"), s.rest())
        calls = sb.calls("pkexec")
        self.assertEqual(len(calls), 1)
        script = batch_commands(pkexec_script(calls[0]))
        self.assertEqual(script[0], "DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'")
        return s

    def test_installed_and_config_files_only(self):
        with tempfile.TemporaryDirectory(dir=os.environ.get("QK_BUILD_DIR")) as work, \
                Sandbox(extra_dirs=["/var/lib/dpkg"]) as sb:
            deb = build_package(work)
            sandbox_apt(sb)
            pkexec_runs_script(sb)

            with self.subTest("installed"):
                sb.run(["dpkg", "-i", deb], check=True)
                self.assertTrue(sb.exists(PAYLOAD))
                self.remove_through_the_dialogue(sb)
                status = sb.run(["dpkg-query", "-W", "quilmar-kovant"])
                self.assertNotEqual(status.returncode, 0, status.stdout)
                self.assertFalse(sb.exists(PAYLOAD))
                self.assertFalse(sb.exists(CONFFILE))

            with self.subTest("only configuration files remain"):
                os.truncate(os.path.join(sb.stub_log_dir, "pkexec"), 0)
                sb.run(["dpkg", "-i", deb], check=True)
                sb.run(["dpkg", "-r", "quilmar-kovant"], check=True)
                state = sb.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "quilmar-kovant"], check=True)
                self.assertEqual(state.stdout.strip(), "rc")
                self.assertTrue(sb.exists(CONFFILE))
                self.remove_through_the_dialogue(sb)
                self.assertFalse(sb.exists(CONFFILE))
                self.assertNotEqual(sb.run(["dpkg-query", "-W", "quilmar-kovant"]).returncode, 0)


class FailedRemoval(unittest.TestCase):
    def test_the_package_stays_and_so_does_the_working_installation(self):
        """Everything selected over a working installation while the package refuses to go: the failure
        is shown with what failed, and the shared files (tree, link, menu entries) wait for it."""
        with tempfile.TemporaryDirectory(dir=os.environ.get("QK_BUILD_DIR")) as work, \
                Sandbox(extra_dirs=["/var/lib/dpkg"]) as sb:
            stub_desktop_tools(sb)
            sb.add_user("ana")
            self.assertEqual(install(sb, user="ana").returncode, 0)
            sb.run(["dpkg", "-i", build_package(work, scripts={"prerm": "echo 'prerm recusou' >&2; exit 1"})],
                   check=True)
            sandbox_apt(sb)
            pkexec_runs_script(sb)

            s = start_cli(sb, home="/home/ana")
            self.assertEqual(listed(s.expect(PROMPT)), ["1) [Instalador] Quilmar Kovant (SFX)",
                                                        "2) [Debian] quilmar-kovant - pacote: quilmar-kovant"])
            s.send_line("all")
            s.expect(confirm_prompt(2))
            s.send_line("s")
            shown = s.expect(PROMPT)
            self.assertIn("Erro nas operações privilegiadas: falhou (código 100): DEBIAN_FRONTEND=noninteractive "
                          "apt-get remove --purge -y 'quilmar-kovant'; continua instalado: pacote quilmar-kovant — ",
                          shown)
            self.assertIn("prerm recusou", shown)
            self.assertEqual(listed(shown), ["1) [Instalador] Quilmar Kovant (SFX)",
                                             "2) [Debian] quilmar-kovant - pacote: quilmar-kovant"])
            s.send_line("q")
            self.assertEqual(s.wait(), 0)

            self.assertEqual(deb_state(sb, "quilmar-kovant"), "ii")
            for kept in [LAUNCHER_LINK, TARGET, MENU_ENTRY, UNINSTALL_ENTRY]:
                self.assertTrue(sb.exists(kept), kept)
            self.assertEqual(launcher_version(sb, "ana"), VERSION)


class RpmPackage(unittest.TestCase):
    def test_removed_through_the_first_package_manager_that_works(self):
        with Sandbox() as sb:
            state = os.path.join(sb.root, "rpmdb")
            with open(state, "w") as f:
                f.write("quilmar-kovant-4.1-1.x86_64\n")
            sb.stub("rpm", f'[ "$1" = -qa ] && {{ cat {state} 2>/dev/null; exit 0; }}\n'
                           f'[ "$1" = -e ] && rm -f {state}')
            sb.stub("dnf", "exit 1")  # present but failing: yum is not there, rpm -e takes over
            pkexec_runs_script(sb)
            s = start_cli(sb, path_prepend=[sb.path_without(["yum", "dnf", "rpm"])])
            self.assertEqual(s.expect(PROMPT), "Foram encontrados 1 itens:\n1) [RPM] quilmar-kovant-4.1-1.x86_64 - "
                                               "pacote: quilmar-kovant-4.1-1.x86_64\n")
            s.send_line("1")
            s.expect(confirm_prompt(1))
            s.send_line("sim")
            self.assertEqual(s.wait(), 0)
            self.assertTrue(s.rest().endswith("Nenhum item do Quilmar Kovant encontrado.\n"), s.rest())
            self.assertEqual([c.args for c in sb.calls("dnf")], [["remove", "-y", "quilmar-kovant-4.1-1.x86_64"]])
            # After "rpm -e" only queries: the batch's own check that the package is gone, then detection.
            rpm_calls = [c.args[:2] for c in sb.calls("rpm")]
            after = rpm_calls[rpm_calls.index(["-e", "quilmar-kovant-4.1-1.x86_64"]) + 1:]
            self.assertEqual(after, [["-qa"]] * len(after))
            self.assertGreaterEqual(len(after), 2)


if __name__ == "__main__":
    unittest.main()
