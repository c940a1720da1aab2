"""Files and trees that other file systems hold, in the sandbox: a mount inside the installed tree, the tree
parked by a run cut short or the kept installer folder outlives an uninstallation, which says what it left,
whether the installed uninstaller or the batch's own shell removes them; a hosts file that cannot be written (a read-only or a full
/etc) is a failure for the installer and for the uninstaller, and the file stays as it was."""

import re
import unittest

from install_env import install, setting, stub_desktop_tools
from sandbox import Sandbox
from uninstaller_env import pkexec_runs_script, run_cli
import layout

HOST = setting("localServiceHost")
HOME = "/home/ana"
TARGET = layout.TARGET
HOSTS_BEFORE = "127.0.0.1\tlocalhost\n"
ENTRY = f"\n127.0.0.1\t{HOST}\n"
# The uninstaller's dialogue: the installer's item, confirmed; then quit if the list comes again.
REMOVE_THE_INSTALLATION = "1\ns\nq\n"
# Removed one by one before the tree, whatever becomes of it.
ICONS_IN_TREE = {layout.APP_ICON, f"{TARGET}/kovant-signer-uninstall.png", f"{TARGET}/desinstalador-icon.png"}


def installed(test):
    sb = Sandbox()
    sb.start()
    test.addCleanup(sb.close)
    stub_desktop_tools(sb)
    pkexec_runs_script(sb)
    sb.add_user("ana")
    sb.write("/etc/hosts", HOSTS_BEFORE)
    r = install(sb, user="ana")
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE + ENTRY)
    return sb


class MountsInsideTheTree(unittest.TestCase):
    def test_a_bind_mount_survives_the_uninstallation_and_is_reported(self):
        sb = installed(self)
        sb.write("/tmp/dados/contrato.pdf", "assinado")
        sb.run(["mkdir", f"{TARGET}/dados"], check=True)
        sb.run(["mount", "--bind", "/tmp/dados", f"{TARGET}/dados"], check=True)

        r = run_cli(sb, REMOVE_THE_INSTALLATION, home=HOME)
        left = f"mantido (outro sistema de arquivos): {TARGET}/dados"
        self.assertIn("Erro nas operações privilegiadas: ", r.stdout)
        self.assertIn(left, r.stdout)
        self.assertNotIn(f"Removido: {TARGET}", r.stdout)
        self.assertIn(left, sb.read(layout.UNINSTALL_SYSTEM_LOG))
        # What the mount shows is untouched, and everything else of the tree went.
        self.assertEqual(sb.run(["cat", f"{TARGET}/dados/contrato.pdf"], check=True).stdout, "assinado")
        self.assertEqual(sb.read("/tmp/dados/contrato.pdf"), "assinado")
        self.assertEqual(sb.run(["ls", "-A", TARGET], check=True).stdout, "dados\n")
        # The other shared files went all the same.
        self.assertFalse(sb.exists(layout.LAUNCHER))
        self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE)

    def test_without_a_trusted_installed_uninstaller_every_folder_with_a_mount_stays_whole(self):
        sb = installed(self)
        # Writable by its group: root will not run it, and the batch's shell removes the tree.
        sb.run(["chmod", "g+w", layout.UNINSTALLER_IN_TREE], check=True)
        sb.run(["cp", "-a", TARGET, layout.PARKED_TARGET], check=True)
        folders = [TARGET, layout.PARKED_TARGET, layout.KEPT_INSTALLER_DIR]
        for i, folder in enumerate(folders):
            sb.write(f"/tmp/dados{i}/contrato.pdf", "assinado")
            sb.run(["mkdir", f"{folder}/dados"], check=True)
            sb.run(["mount", "--bind", f"/tmp/dados{i}", f"{folder}/dados"], check=True)
        before = {f: sb.run(["find", f], check=True).stdout.splitlines() for f in folders}

        r = run_cli(sb, REMOVE_THE_INSTALLATION, home=HOME)
        self.assertIn("Erro nas operações privilegiadas: ", r.stdout)
        for i, folder in enumerate(folders):
            with self.subTest(folder):
                # A line of its own, or the first one after the result line's " — ".
                left = re.escape(f"mantido (outro sistema de arquivos): {folder}")
                self.assertRegex(r.stdout, f"(?m)(^|— ){left}$")
                self.assertNotIn(f"Removido: {folder}", r.stdout)
                after = sb.run(["find", folder], check=True).stdout.splitlines()
                self.assertLessEqual(set(before[folder]) - set(after), ICONS_IN_TREE, "kept whole")
                self.assertEqual(sb.read(f"/tmp/dados{i}/contrato.pdf"), "assinado")
        self.assertFalse(sb.exists(layout.LAUNCHER))
        self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE)


class UnwritableHosts(unittest.TestCase):
    def test_the_installer_warns_and_never_says_configured(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            sb.add_user("ana")
            sb.write("/etc/hosts", HOSTS_BEFORE)
            sb.run(["mount", "-o", "remount,bind,ro", "/etc"], check=True)
            r = install(sb, user="ana")
            self.assertIn("  Aviso: não foi possível escrever em /etc/hosts: ", r.stderr)
            self.assertIn("Read-only file system", r.stderr)
            self.assertNotIn("/etc/hosts configurado.", r.stdout)
            self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE)

    def test_the_uninstaller_reports_the_failure_and_the_file_stays(self):
        sb = installed(self)
        sb.run(["mount", "-o", "remount,bind,ro", "/etc"], check=True)
        r = run_cli(sb, REMOVE_THE_INSTALLATION, home=HOME)
        self.assertIn("Erro nas operações privilegiadas: ", r.stdout)
        self.assertIn("falhou (código 1): hosts_real=", r.stdout)
        self.assertEqual(sb.read("/etc/hosts"), HOSTS_BEFORE + ENTRY)
        self.assertFalse(sb.exists(TARGET), "the tree went all the same")


if __name__ == "__main__":
    unittest.main()
