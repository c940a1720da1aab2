"""The graphical installation end to end: a desktop user runs the real installer file in the sandbox
on an Xvfb display, and a driver presses the buttons of relvane through the accessibility bus
(dogtail). Elevation is real: no "pkexec", and "sudo" with a NOPASSWD rule in the sandbox's sudoers.
Screenshots of every screen are kept in <build>/artifacts."""

import os
import re
import time
import unittest

from desktop_session import SHOTS, DesktopSession, steps_of
from install_env import TARGET, setting
from installer_case import BUILD_DIR, VERSION, build_file, tarvell_variant
from sandbox import Sandbox
import layout

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = os.path.join(BUILD_DIR, "artifacts")
INSTALLER = tarvell_variant("terms")
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")
AUTOSTART_ENTRY = ("[Desktop Entry]\nType=Application\nName=Quilmar Kovant\nExec=" + layout.LAUNCHER + "\n"
                   "Icon=kovant-signer\nHidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n")
# Nothing leaves the machine: the update check and relvane's events go to a closed local port, and the
# installer's own events to a collector name that resolves to this machine.
CLOSED = "http://127.0.0.1:9"


class GraphicalInstall(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.desk = DesktopSession(self.sb, "ana", ARTIFACTS).start()
        self.addCleanup(self.desk.close)
        self.sb.add_user("ana")
        self.sb.allow_sudo("ana")
        host = re.match(r"https?://([^/:]+)", setting("telemetryEndpointURL")).group(1)
        with open(self.sb.host_path("/etc/hosts"), "a") as f:
            f.write(f"127.0.0.1 {host}\n")

    def drive(self, scenario, program, *args):
        env = {"QK_VERSION": VERSION,
               "QUILMAR_UPDATE_URL": CLOSED + "/current_version_linux",
               "QUILMAR_DOWNLOAD_BASE_URL": CLOSED + "/downloads",
               "KOVANT_TELEMETRIA_URL": CLOSED + "/telemetria/v1/eventos"}
        r = self.desk.drive(os.path.join(HERE, "graphical_install_driver.py"), scenario, program, SHOTS, *args,
                            env=env, timeout=300)
        steps = {}
        for line in steps_of(r):
            key, _, value = line.partition(": ")
            steps[key] = value
        rc = self.desk.shots_path(f"{scenario}.rc")
        for _ in range(600):
            if os.path.exists(rc):
                break
            time.sleep(0.1)
        self.assertTrue(os.path.exists(rc), r.stdout + r.stderr)
        with open(rc) as f:
            steps["exit"] = int(f.read())
        with open(self.desk.shots_path(f"{scenario}.out")) as out:
            with open(self.desk.shots_path(f"{scenario}.err")) as err:
                return steps, out.read(), err.read()

    def assert_installed(self):
        self.assertTrue(self.sb.exists(f"{TARGET}/lib/kovant-signer-{VERSION}.jar"))
        self.assertTrue(os.path.islink(self.sb.host_path(layout.LAUNCHER)))
        self.assertEqual(self.sb.read(layout.user_autostart("/home/ana")), AUTOSTART_ENTRY)
        self.assertEqual([n for n in os.listdir(self.sb.host_path("/tmp")) if n.startswith("kovant-")], [])

    def test_install_with_the_terms_and_real_sudo(self):
        steps, out, err = self.drive("install", INSTALLER)
        self.assertEqual(steps["exit"], 0, out + err)
        self.assertEqual(steps["heading"], f"Instalando Quilmar Kovant {VERSION}\\n\\nBem-vindo! Confira as novidades "
                                           "desta versão antes de instalar.")
        self.assertIn("Para prosseguir com a instalação, leia e aceite o Termo de Uso acima.", steps["terms"])
        self.assertTrue(steps["post-install"].endswith("checked=True"), steps["post-install"])
        self.assert_installed()
        log = self.sb.read(layout.install_log("/home/ana"))
        self.assertIn(f"✓  Quilmar Kovant {VERSION} instalado!", log)
        update_log = self.sb.read(layout.update_log("/home/ana"))
        self.assertIn(f"iniciado — versão atual: , nova: {VERSION}, autônomo: false, instalação: true", update_log)
        self.assertIn("termo de uso aceito", update_log)
        self.assertIn("autostart: true", update_log)

    def test_refused_password_then_retry_installs(self):
        # The first elevation is refused as a dismissed password prompt would be.
        self.sb.stub("sudo", 'if [ ! -e /tmp/recusado ]; then : > /tmp/recusado; exit 126; fi\n'
                             'exec /usr/bin/sudo "$@"')
        steps, out, err = self.drive("retry", INSTALLER)
        self.assertEqual(steps["exit"], 0, out + err)
        self.assertIn("Autenticação necessária", steps["retry"])
        self.assertIn("A instalação requer permissão de administrador.", steps["retry"])
        calls = self.sb.calls("sudo")
        self.assertEqual(len(calls), 2)
        for call in calls:  # the same three arguments each time; the consent's "no" reaches the installer
            self.assertEqual(call.args[:2], ["bash", "-c"])
            self.assertRegex(call.args[2], r"^'/tmp/kovant-installer-\w+' --source '[^']+' --install "
                                           r"--icon-source '/tmp/kovant-icon-\w+\.png' --sem-telemetria$")
        self.assert_installed()
        self.assertIn("iniciando instalação — fonte: ", self.sb.read(layout.update_log("/home/ana")))

    def test_closing_the_window_while_installing_is_refused(self):
        # The privileged run holds until the driver has tried to close the window.
        self.sb.stub("sudo", 'while [ ! -e /tmp/continuar ]; do sleep 0.1; done\nexec /usr/bin/sudo "$@"')
        steps, out, err = self.drive("close-while-installing", INSTALLER)
        self.assertEqual(steps["exit"], 0, out + err)
        self.assertIn(f"Instalando Quilmar Kovant {VERSION}...", steps["after-close"])
        self.assertTrue(steps["post-install"].endswith("checked=True"), steps["post-install"])
        self.assert_installed()
        self.assertIn("janela mantida aberta: a instalação ainda está em andamento",
                      self.sb.read(layout.update_log("/home/ana")))

    def test_closing_the_window_cancels(self):
        steps, out, err = self.drive("close", INSTALLER)
        self.assertEqual(steps["exit"], 1)
        self.assertTrue(out.endswith("Instalação cancelada pelo usuário.\n"), out)
        self.assertFalse(self.sb.exists(TARGET))
        self.assertEqual([n for n in os.listdir(self.sb.host_path("/tmp")) if n.startswith("kovant-")], [])

    def test_error_screen_of_test_mode(self):
        # Test mode wins over the other flags and needs none of them.
        steps, out, err = self.drive("error-screen", RELVANE, "--test-error-screen", "--installation-mode")
        self.assertEqual(steps["exit"], 1)
        self.assertIn("✗  Instalação falhou", steps["labels"])
        self.assertTrue(steps["details"].startswith("A instalação falhou.\\n\\nOcorreu um erro ao instalar o Quilmar "
                                                    "Kovant."), steps["details"])


if __name__ == "__main__":
    unittest.main()
