"""The graphical hand-over of the installer file to relvane, with a recording stand-in in place of
relvane (a test bundle carries it): the command line and APPDIR it receives, the private directory
and its removal, the exit codes passed through, and the fall-back to the terminal."""

import os
import unittest

from install_env import stub_desktop_tools
from installer_case import NO_TELEMETRY, VERSION, final_block, tarvell_variant
from sandbox import Sandbox
import layout

RECORDER = tarvell_variant("recorder")
NO_RELVANE = tarvell_variant("no-relvane")
DISPLAY = {"DISPLAY": ":0"}
# relvane's code for "no display" (installers/comum/exit_codes.h).
NO_DISPLAY_EXIT = 69


def recorded(stdout, kind):
    return [line[len(kind) + 1:] for line in stdout.splitlines() if line.startswith(kind + " ")]


class HandOver(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.sb.add_user("ana")

    def leftovers(self):
        return [n for n in os.listdir(self.sb.host_path("/tmp")) if n.startswith("kovant-installer-")]

    def test_command_line_environment_and_private_directory(self):
        r = self.sb.run([RECORDER, "--debug", NO_TELEMETRY], user="ana",
                        env={**DISPLAY, "APPDIR": "/herdado/do/usuario"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        env = recorded(r.stdout, "ENV")
        self.assertEqual(len(env), 1, "APPDIR aparece uma vez só")
        appdir = env[0][len("APPDIR="):]
        self.assertRegex(appdir, r"^/tmp/kovant-installer-[^/]+$")
        real = os.path.realpath(RECORDER)
        self.assertEqual(recorded(r.stdout, "ARG"), [
            "--installation-mode",
            f"--new-version={VERSION}",
            "--current-version=",
            f"--installer-path={real}",
            f"--source-={real}",
            f"--changelog-file={appdir}/CHANGELOG.md",
        ])
        files = dict(line.split(" ") for line in recorded(r.stdout, "FILE"))
        self.assertEqual(sorted(files), ["CHANGELOG.md", "instalador-icon.png", "kovant-signer.png", "relvane"])
        self.assertEqual(files["relvane"], "755")
        self.assertIn(f"[DEBUG] launchInstallGUI: {appdir}/relvane [--installation-mode --new-version={VERSION} "
                      f"--current-version= --installer-path={real} --source-={real} "
                      f"--changelog-file={appdir}/CHANGELOG.md]\n", r.stderr)
        self.assertIn(f"[DEBUG] extraído para tmp: {appdir}/relvane\n", r.stderr)
        self.assertEqual(self.leftovers(), [])

    def test_started_through_a_link_the_resolved_path_is_handed_over(self):
        link = "/home/ana/Downloads/instalador.bin"
        self.sb.run(["mkdir", "-p", "/home/ana/Downloads"], user="ana", check=True)
        self.sb.run(["ln", "-s", RECORDER, link], user="ana", check=True)
        r = self.sb.run([link], user="ana", env=DISPLAY)
        real = os.path.realpath(RECORDER)
        self.assertIn(f"--installer-path={real}", recorded(r.stdout, "ARG"))
        self.assertIn(f"--source-={real}", recorded(r.stdout, "ARG"))

    def test_installed_version_is_the_current_one(self):
        self.sb.write(layout.jar("4.4.0"), "x")
        r = self.sb.run([RECORDER], user="ana", env=DISPLAY)
        self.assertIn("--current-version=4.4.0", recorded(r.stdout, "ARG"))

    def test_exit_codes_are_passed_through(self):
        r = self.sb.run([RECORDER], user="ana", env={**DISPLAY, "RECORDER_EXIT": "3"})
        self.assertEqual(r.returncode, 3)
        self.assertTrue(r.stderr.endswith("Instalação encerrada (código 3).\n"), r.stderr)
        r = self.sb.run([RECORDER], user="ana", env={**DISPLAY, "RECORDER_EXIT": "1"})
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.endswith("Instalação cancelada pelo usuário.\n"), r.stdout)
        self.assertEqual(self.leftovers(), [])

    def test_without_relvane_or_when_it_is_killed_the_terminal_installation_runs(self):
        stub_desktop_tools(self.sb)
        for installer, env in ((NO_RELVANE, DISPLAY), (RECORDER, {**DISPLAY, "RECORDER_EXIT": "signal"}),
                               (RECORDER, {**DISPLAY, "RECORDER_EXIT": str(NO_DISPLAY_EXIT)})):
            with self.subTest(installer=os.path.basename(installer)):
                r = self.sb.run([installer, "--debug", NO_TELEMETRY], env=env, input="s\n", timeout=180)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("[DEBUG] relvane não disponível no bundle, usando instalação CLI\n", r.stderr)
                self.assertTrue(r.stdout.endswith(final_block()), r.stdout)
                self.assertTrue(self.sb.exists(layout.jar(VERSION)))
                self.assertEqual(self.leftovers(), [])
                if installer == NO_RELVANE:
                    self.assertIn("[DEBUG] launchInstallGUI: relvane não encontrado no bundle\n", r.stderr)
                if env.get("RECORDER_EXIT") == str(NO_DISPLAY_EXIT):
                    self.assertIn("[DEBUG] launchInstallGUI: relvane não conseguiu abrir o display\n", r.stderr)
                self.assertNotIn("Instalação cancelada pelo usuário.", r.stdout)


if __name__ == "__main__":
    unittest.main()
