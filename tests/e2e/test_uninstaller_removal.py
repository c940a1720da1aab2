"""Removal by quilmar-uninstaller in the sandbox: one privilege request holding the per-item lines
then the shared-file lines, run for real; direct deletion of the user's own portable files; the
shared files only once nothing remains; the hosts line and nothing else of /etc/hosts."""

import os
import unittest

from install_env import install, setting, stub_desktop_tools
from sandbox import Sandbox
from uninstaller_env import (PROMPT, batch_commands, confirm_prompt, fake_debian_package, listed,
                             pkexec_runs_script, pkexec_script, start_cli)
import layout

HOST = setting("localServiceHost")
HOME = "/home/ana"
TARGET = layout.TARGET

SHARED_LINES = [
    f"rm -f '{layout.MENU_ENTRY}'",
    f"rm -f '{layout.UNINSTALL_ENTRY}'",
    f"rm -f '{TARGET}/kovant-signer.png'",
    f"rm -f '{TARGET}/kovant-signer-uninstall.png'",
    f"rm -f '{TARGET}/desinstalador-icon.png'",
    f"rm -f '{layout.SYSTEM_ICON}'",
    f"rm -f '{layout.UNINSTALL_ICON}'",
    f"rm -f {layout.LAUNCHER}",
    # Root runs the installed uninstaller's own tree removal, which stays out of other mounts; without it,
    # and for the other two folders, a shell removal that keeps a folder whole while a mount lies inside.
    f"if [ -n \"$(find '{layout.UNINSTALLER_IN_TREE}' -maxdepth 0 -type f -user 0 ! -perm /022 2>/dev/null)\" ]"
    f" && grep -qF -e '--remover-arvore-instalada' '{layout.UNINSTALLER_IN_TREE}';"
    f" then '{layout.UNINSTALLER_IN_TREE}' --remover-arvore-instalada;"
    f" else qk_remover_pasta '{TARGET}'; fi",
    f"qk_remover_pasta '{layout.PARKED_TARGET}'",
    f"qk_remover_pasta '{layout.KEPT_INSTALLER_DIR}'",
    f"for qk_pasta in '{layout.TOOL_DIR}'/'.kovant-verificado-'*; do if [ -d \"$qk_pasta\" ] &&"
    " [ ! -L \"$qk_pasta\" ]; then qk_remover_pasta \"$qk_pasta\" || exit 1; fi; done",
]
HOSTS_LINE_START = "hosts_real=$(readlink -e -- '/etc/hosts') && "
USER_FILES = [layout.user_menu_entry(HOME), layout.desktop_shortcut(HOME)]
HOSTS_BEFORE = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n"
# Added after the installation (before it, its mere mention would make the installer skip its line).
LONGER_NAME = f"10.0.0.1 x{HOST}\n"


def installed_sandbox(test, extra=()):
    """A sandbox with ana's desktop folder and the real installer's work, hosts prepared first."""
    sb = Sandbox(extra_dirs=list(extra))
    sb.start()
    test.addCleanup(sb.close)
    stub_desktop_tools(sb)
    sb.add_user("ana")
    sb.run(["mkdir", "-p", f"{HOME}/Desktop"], user="ana", check=True)
    sb.write("/etc/hosts", HOSTS_BEFORE)
    r = install(sb, user="ana")
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE + f"\n127.0.0.1\t{HOST}\n")
    sb.write("/etc/hosts", sb.read("/etc/hosts") + LONGER_NAME)
    return sb


def choose(test, s, answer, count, confirm="s"):
    s.expect(PROMPT)
    s.send_line(answer)
    s.expect(confirm_prompt(count))
    s.send_line(confirm)


class Removal(unittest.TestCase):
    def test_installer_item_while_a_package_remains_then_the_package(self):
        sb = installed_sandbox(self)
        fake_debian_package(sb)
        pkexec_runs_script(sb)
        s = start_cli(sb, home=HOME)
        self.assertEqual(listed(s.expect(PROMPT)), ["1) [Instalador] Quilmar Kovant (SFX)",
                                                    "2) [Debian] quilmar-kovant - pacote: quilmar-kovant"])
        s.send_line("1")
        s.expect(confirm_prompt(1))
        s.send_line("s")
        # Only the launcher link goes; no result line; the list comes again with fresh numbers.
        self.assertEqual(s.expect(PROMPT), "Foram encontrados 1 itens:\n"
                                           "1) [Debian] quilmar-kovant - pacote: quilmar-kovant\n")
        self.assertEqual([batch_commands(pkexec_script(c)) for c in sb.calls("pkexec")],
                         [[f"rm -f '{layout.LAUNCHER}'"]])
        self.assertFalse(sb.exists(layout.LAUNCHER))
        for kept in [layout.LAUNCHER_IN_TREE, layout.MENU_ENTRY,
                     layout.UNINSTALL_ENTRY, layout.UNINSTALL_ICON] + USER_FILES:
            self.assertTrue(sb.exists(kept), kept)
        self.assertIn(HOST, sb.read("/etc/hosts").replace(f"x{HOST}", ""))

        # The package was the last installation: the shared files and the user's files go with it.
        s.send_line("1")
        s.expect(confirm_prompt(1))
        s.send_line("s")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.rest(), "".join(f"Removido: {f}\n" for f in USER_FILES) +
                         "Nenhum item do Quilmar Kovant encontrado.\n")
        scripts = [batch_commands(pkexec_script(c)) for c in sb.calls("pkexec")]
        self.assertEqual(len(scripts), 2)
        self.assertEqual(scripts[1][:-1], ["DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y "
                                           "'quilmar-kovant'"] + SHARED_LINES)
        self.assertTrue(scripts[1][-1].startswith(HOSTS_LINE_START), scripts[1][-1])
        self.assertFalse(sb.exists(TARGET))
        self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE + LONGER_NAME)

    def test_everything_selected_one_request(self):
        sb = installed_sandbox(self)
        fake_debian_package(sb)
        pkexec_runs_script(sb)
        quoted = "/opt/it's-kovant."
        sb.write(quoted, "x")
        sb.write("/opt/it", "keep")  # what a badly quoted path would hit
        sb.write("/opt/quilmar-old.", "x")
        # The user's folders, made by the user.
        sb.run(["mkdir", "-p", f"{HOME}/Applications"], user="ana", check=True)
        app = sb.write(f"{HOME}/Applications/Kovant-Antigo.AppImage", "x", owner="ana")
        other = sb.write(f"{HOME}/Applications/Some-Tool.AppImage", "x", owner="ana")
        s = start_cli(sb, home=HOME)
        self.assertEqual(listed(s.expect(PROMPT)), [
            "1) [Instalador] Quilmar Kovant (SFX)", "2) [] it's-kovant. - /opt/it's-kovant.",
            "3) [] quilmar-old. - /opt/quilmar-old.", "4) [AppImage] Kovant-Antigo.AppImage",
            "5) [Debian] quilmar-kovant - pacote: quilmar-kovant"])
        s.send_line("all")
        s.expect(confirm_prompt(5))
        s.send_line("s")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.rest(), f"Removido : {HOME}/Applications/Kovant-Antigo.AppImage\n" +
                         "".join(f"Removido: {f}\n" for f in USER_FILES) +
                         "Nenhum item do Quilmar Kovant encontrado.\n")
        calls = sb.calls("pkexec")
        self.assertEqual(len(calls), 1, "exactly one privilege request")
        script = batch_commands(pkexec_script(calls[0]))
        # The launcher link goes with the shared files, after every removal succeeded.
        self.assertEqual(script[:-1], [
            "rm -f '/opt/it'\\''s-kovant.'",
            "rm -f '/opt/quilmar-old.'",
            "DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'",
            f"rm -f '{layout.LAUNCHER}'",
        ] + SHARED_LINES)
        self.assertTrue(script[-1].startswith(HOSTS_LINE_START), script[-1])

        for gone in [quoted, "/opt/quilmar-old.", layout.LAUNCHER, TARGET,
                     layout.MENU_ENTRY, layout.UNINSTALL_ENTRY,
                     layout.UNINSTALL_ICON] + USER_FILES:
            self.assertFalse(sb.exists(gone), gone)
        self.assertFalse(os.path.exists(app))
        self.assertTrue(os.path.exists(other), "another product's image is not ours")
        self.assertEqual(sb.read("/opt/it"), "keep")
        self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE + LONGER_NAME, "only our line left /etc/hosts")
        log = sb.read(layout.UNINSTALL_SYSTEM_LOG)
        self.assertIn("[uninstall] Starting uninstall of 5 items\n", log)
        self.assertIn("[uninstall] privileged batch:\nQK_FALHAS=0\n", log)
        self.assertIn(f"[uninstall] Removido : {HOME}/Applications/Kovant-Antigo.AppImage\n", log)
        self.assertIn("[uninstall] Privileged batch concluído — ", log)
        self.assertEqual(sb.read(layout.uninstall_log(HOME)).count("[uninstall] "), log.count("[uninstall] "))

    def test_a_tree_parked_by_an_installation_cut_short_is_removed(self):
        # An installer killed between the two renames of a switch without exchange left the tree parked
        # and the link dangling: still an installation, which the uninstaller lists and removes whole.
        sb = installed_sandbox(self)
        pkexec_runs_script(sb)
        sb.run(["mv", TARGET, layout.PARKED_TARGET], check=True)
        s = start_cli(sb, home=HOME)
        self.assertEqual(listed(s.expect(PROMPT)), ["1) [Instalador] Quilmar Kovant (SFX)"])
        s.send_line("1")
        s.expect(confirm_prompt(1))
        s.send_line("s")
        self.assertEqual(s.wait(), 0)
        self.assertTrue(s.rest().endswith("Nenhum item do Quilmar Kovant encontrado.\n"))
        for gone in [TARGET, layout.PARKED_TARGET, layout.LAUNCHER]:
            self.assertFalse(sb.exists(gone), gone)


class PortableFiles(unittest.TestCase):
    def test_direct_deletion_twice_and_last(self):
        with Sandbox() as sb:
            sb.add_user("ana")
            fake_debian_package(sb)
            pkexec_runs_script(sb)
            app = f"{HOME}/Applications/Quilmar Kovant 100%.AppImage"
            sb.run(["mkdir", "-p", f"{HOME}/Applications", f"{HOME}/.local/bin"], user="ana", check=True)
            sb.write(app, "x", owner="ana")
            sb.write(f"{HOME}/.local/bin/kovant-signer", "x", owner="ana")

            with self.subTest("listed twice, while a package remains: no privilege request"):
                s = start_cli(sb, home=HOME)
                choose(self, s, "1,1", 2)
                self.assertEqual(s.expect(PROMPT), f"Removido : {app}\n"
                                                   f"Falha ao remover  {app}: remove {app}: No such file or "
                                                   "directory\n"
                                                   "Foram encontrados 2 itens:\n"
                                                   f"1) [Isolado] kovant-signer\n"
                                                   "2) [Debian] quilmar-kovant - pacote: quilmar-kovant\n")
                s.send_line("q")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(sb.calls("pkexec"), [])
                self.assertFalse(sb.exists(app))

            with self.subTest("the last installation: the batch holds only the shared lines"):
                os.unlink(os.path.join(sb.root, "fake-dpkg-quilmar-kovant"))
                s = start_cli(sb, home=HOME)
                choose(self, s, "1", 1)
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.rest(), f"Removido : {HOME}/.local/bin/kovant-signer\n"
                                           "Nenhum item do Quilmar Kovant encontrado.\n")
                calls = sb.calls("pkexec")
                self.assertEqual(len(calls), 1)
                self.assertEqual(batch_commands(pkexec_script(calls[0])), SHARED_LINES,
                                 "no hosts line: /etc/hosts does not name the host")


class Runners(unittest.TestCase):
    def test_neither_pkexec_nor_sudo(self):
        with Sandbox() as sb:
            sb.write("/opt/quilmar-old.", "x")
            path = sb.path_without(["sudo", "pkexec"])
            s = start_cli(sb, env={"PATH": path})
            choose(self, s, "1", 1)
            self.assertEqual(s.wait(), 0)
            self.assertEqual(s.rest(), "Nenhum item do Quilmar Kovant encontrado.\n")
            self.assertFalse(sb.exists("/opt/quilmar-old."))

    def test_sudo_when_pkexec_is_missing(self):
        with Sandbox() as sb:
            sb.write("/opt/quilmar-old.", "x")
            sb.stub("sudo", 'exec /usr/bin/sudo "$@"')
            s = start_cli(sb, env={"PATH": sb.path_without(["pkexec"])})
            choose(self, s, "1", 1)
            self.assertEqual(s.wait(), 0)
            self.assertEqual([c.args[:2] for c in sb.calls("sudo")], [["bash", "-c"]])
            self.assertFalse(sb.exists("/opt/quilmar-old."))

    def test_refused_authentication_is_reported(self):
        with Sandbox() as sb:
            sb.write("/opt/quilmar-old.", "x")
            sb.stub("pkexec", 'echo "Error executing command as another user: Not authorized"; exit 126')
            s = start_cli(sb)
            choose(self, s, "1", 1)
            s.expect(PROMPT)
            self.assertIn("Erro nas operações privilegiadas: exit status 126 — Error executing command as another "
                          "user: Not authorized\n", s.transcript)
            s.send_line("q")
            self.assertEqual(s.wait(), 0)
            self.assertTrue(sb.exists("/opt/quilmar-old."))


class Hosts(unittest.TestCase):
    def test_install_then_uninstall_restores_the_file(self):
        entry = f"127.0.0.1\t{HOST}"
        base = "127.0.0.1\tlocalhost\n"
        admin = f"10.0.0.5 {HOST}\n"
        shared = f"127.0.0.1 localhost {HOST} other\n"
        others = f"10.0.0.1 my.{HOST}\n10.0.0.2 {HOST}.example\n# 10.0.0.9 {HOST}\n"
        # (what, hosts before, installed: what the installation adds, lines the uninstaller reports kept)
        cases = [
            ("final new line", base, f"\n{entry}\n", []),
            ("no final new line", base.rstrip("\n"), f"\n{entry}\n", []),
            ("empty", "", f"\n{entry}\n", []),
            ("an administrator's line", base + admin, "", [admin]),
            # The installer's very line, written by the administrator: the installer did not add it.
            ("an administrator's identical line at the end", base + entry + "\n", "", [entry + "\n"]),
            ("an administrator's identical line in the middle", base + entry + "\n192.168.0.9 printer\n", "",
             [entry + "\n"]),
            ("a shared line", base + shared, "", [shared]),
            ("other names and a comment", base + others, f"\n{entry}\n", others.splitlines(keepends=True)),
        ]
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            pkexec_runs_script(sb)
            for linked in [False, True]:
                for what, before, added, kept in cases:
                    with self.subTest(what, linked=linked):
                        sb.run(["rm", "-f", "/etc/hosts", "/etc/hosts.real", layout.UNINSTALL_SYSTEM_LOG],
                               check=True)
                        real = "/etc/hosts.real" if linked else "/etc/hosts"
                        sb.write(real, before)
                        if linked:
                            sb.run(["ln", "-s", "hosts.real", "/etc/hosts"], check=True)
                        mode = os.stat(sb.host_path(real)).st_mode

                        # A second installation finds the line and keeps the first one's record.
                        for _ in range(2):
                            r = install(sb)
                            self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(sb.read(real), before + added)
                        s = start_cli(sb)
                        choose(self, s, "all", 1)
                        self.assertEqual(s.wait(), 0)

                        with open(sb.host_path(real), "rb") as f:
                            self.assertEqual(f.read(), before.encode(), "byte for byte")
                        # Replaced through a synced temporary file: a new inode, the same mode.
                        self.assertEqual(os.stat(sb.host_path(real)).st_mode, mode)
                        self.assertEqual(os.path.islink(sb.host_path("/etc/hosts")), linked)
                        log = sb.read(layout.UNINSTALL_SYSTEM_LOG)
                        reported = [line.split(": ", 2)[2] + "\n" for line in log.splitlines()
                                    if "linha mantida" in line]
                        self.assertEqual(reported, kept, log)
                        self.assertEqual("/etc/hosts: linha mantida (não escrita pelo instalador): " in log,
                                         bool(kept))


if __name__ == "__main__":
    unittest.main()
