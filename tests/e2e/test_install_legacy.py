"""Removal of the desktop entries left by earlier portable (AppImage) releases."""

import unittest

from install_env import MENU_ENTRY, install, owned_by_root, stub_desktop_tools
from sandbox import Sandbox
import layout


def entry(name, exec_line, icon="application-x-executable"):
    return f"[Desktop Entry]\nType=Application\nName={name}\nExec={exec_line}\nIcon={icon}\n"


class Legacy(unittest.TestCase):
    def test_cleanup_with_source(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            home = sb.add_user("davi")
            source = f"{home}/Downloads/Quilmar-Kovant-4.0.0-x86_64.AppImage"
            ours = entry("Quilmar Kovant", f"{source} %U")
            files = {
                # path: (content, owner, removed)
                f"{layout.APPLICATIONS}/appimagekit-kovant.desktop": (ours, None, True),
                f"{layout.APPLICATIONS}/krita.desktop": (entry("Krita", "/opt/krita.AppImage"), None, False),
                f"{layout.AUTOSTART_DIR}/kovant-appimage.desktop": (entry("Assinador", "/x/x.appimage", "kovant"), None,
                                                               True),
                f"{home}/.local/share/applications/kovant.desktop": (ours, "davi", True),
                f"{home}/.local/share/applications/other.desktop": (entry("Other", "/x/o.AppImage"), "davi", False),
                f"{layout.user_autostart_dir(home)}/kovant.desktop": (entry("Quilmar", "/x/Kovant.APPIMAGE"), "davi", False),
                f"{home}/Desktop/kovant.desktop.bak": (ours, "davi", False),
                f"{home}/Desktop/Quilmar.desktop": (ours, "davi", True),
                f"{home}/Área de Trabalho/Kovant.desktop": (entry("QUILMAR", "/y/k.AppImage"), "davi", True),
                source: ("portable program\n", "davi", False),
            }
            for path, (content, owner, _) in files.items():
                if owner:
                    sb.run(["mkdir", "-p", path.rsplit("/", 1)[0]], user=owner, check=True)
                sb.write(path, content, owner=owner)

            r = install(sb, user="davi", args=["--source", source])
            self.assertEqual(r.returncode, 0, r.stderr)

            for path, (content, _, removed) in files.items():
                self.assertEqual(sb.exists(path), not removed, path)
            self.assertTrue(sb.exists(MENU_ENTRY))
            self.assertTrue(sb.exists(layout.user_menu_entry(home)))
            self.assertIn(
                "Limpando arquivos legados...\n"
                "  Arquivo de origem preservado: Quilmar-Kovant-4.0.0-x86_64.AppImage\n"
                f"  Atalho legado removido: {layout.APPLICATIONS}/appimagekit-kovant.desktop\n"
                f"  Atalho legado removido: {layout.AUTOSTART_DIR}/kovant-appimage.desktop\n"
                f"  Atalho legado removido: {home}/.local/share/applications/kovant.desktop\n"
                f"  Atalho legado removido: {home}/Desktop/Quilmar.desktop\n"
                f"  Atalho legado removido: {home}/Área de Trabalho/Kovant.desktop\n"
                "\n====", r.stdout)
            self.assertEqual(owned_by_root(sb.host_path(home)), [])

    def test_without_source_nothing_is_cleaned(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            sb.add_user("eva")
            old = f"{layout.APPLICATIONS}/appimagekit-kovant.desktop"
            sb.write(old, entry("Quilmar Kovant", "/home/eva/Kovant.AppImage"))
            r = install(sb, user="eva")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(sb.exists(old))
            self.assertNotIn("Limpando", r.stdout)
            self.assertNotIn("legado", r.stdout)

    def test_without_a_real_user_the_installers_own_home(self):
        # As under pkexec: no SUDO_USER; the per-user folders are those of HOME.
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            old = "/root/.local/share/applications/kovant.desktop"
            sb.write(old, entry("Quilmar Kovant", "/root/Kovant.AppImage"))
            r = install(sb, args=["--source=/root/Kovant.AppImage"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertFalse(sb.exists(old))
            self.assertIn(f"  Atalho legado removido: {old}\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
