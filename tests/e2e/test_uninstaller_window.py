"""The real uninstaller window under Xvfb, driven through the accessibility bus with dogtail as the
desktop user: the list, "Nada selecionado", the confirmation that counts only files, the result and
the rebuilt list. Screenshots are kept in <build>/artifacts. Also: the program's dynamic libraries."""

import os
import re
import subprocess
import unittest

from desktop_session import SHOTS, DesktopSession, steps_of
from sandbox import Sandbox
from uninstaller_env import BUILD_DIR, UNINSTALLER, batch_commands, fake_debian_package, pkexec_script

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = os.path.join(BUILD_DIR, "artifacts")


class Window(unittest.TestCase):
    def test_remove_from_the_window(self):
        home = "/home/ana"
        app = f"{home}/Applications/Kovant-Tool.AppImage"
        with Sandbox() as sb, DesktopSession(sb, "ana", ARTIFACTS) as desk:
            sb.add_user("ana")
            sb.allow_sudo("ana")
            sb.write("/opt/quilmar-old.", "x")
            sb.run(["mkdir", "-p", os.path.dirname(app)], user="ana", check=True)
            sb.write(app, "x", owner="ana")
            fake_debian_package(sb)
            # The desktop's privilege tool: root through sudo, keeping the stand-ins on PATH.
            sb.stub("pkexec", 'exec sudo -n env "PATH=$PATH" "$@"')
            r = desk.drive(os.path.join(HERE, "uninstaller_window_driver.py"), UNINSTALLER, SHOTS, timeout=180)
            steps = steps_of(r)
            self.assertIn("done", steps, r.stdout + r.stderr)
            self.assertEqual(steps[0], "labels: Foram encontrados 3 itens relacionados ao Quilmar Kovant: | "
                                       "[] quilmar-old. | [AppImage] Kovant-Tool.AppImage | "
                                       "[Debian] quilmar-kovant - pacote: quilmar-kovant")
            self.assertEqual(steps[1], "boxes: [] quilmar-old. | [AppImage] Kovant-Tool.AppImage | "
                                       "[Debian] quilmar-kovant - pacote: quilmar-kovant")
            self.assertEqual(steps[2], "dialog Nada selecionado: Selecione pelo menos um item para desinstalar.")
            self.assertEqual(steps[3], "ticked: [AppImage] Kovant-Tool.AppImage | "
                                       "[Debian] quilmar-kovant - pacote: quilmar-kovant")
            self.assertEqual(steps[4], "dialog Confirmação: Deseja realmente desinstalar 1 (s)?")
            self.assertEqual(steps[5], f"dialog Resultado: Removido : {app}")
            self.assertEqual(steps[6], "labels: Foram encontrados 1 itens relacionados ao Quilmar Kovant: | "
                                       "[] quilmar-old.")
            self.assertFalse(sb.exists(app))
            self.assertFalse(os.path.exists(os.path.join(sb.root, "fake-dpkg-quilmar-kovant")))
            self.assertTrue(sb.exists("/opt/quilmar-old."))
            calls = sb.calls("pkexec")
            self.assertEqual(len(calls), 1)
            self.assertEqual(calls[0].uid, sb.user_ids("ana")[0])
            self.assertEqual(batch_commands(pkexec_script(calls[0])),
                             ["DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'"])
            for name in ["uninstaller-list.png", "uninstaller-result.png"]:
                self.assertGreater(os.path.getsize(os.path.join(ARTIFACTS, name)), 1000)


class Libraries(unittest.TestCase):
    """The program needs only glibc and the GTK 3 stack on the user's machine."""

    ALLOWED = re.compile(r"lib(c|m|pthread|dl|rt)\.so\.\d+|ld-linux-x86-64\.so\.2|"
                         r"lib(gtk-3|gdk-3|glib-2\.0|gobject-2\.0|gio-2\.0|pango[-a-z0-9.]*|cairo[-a-z]*|"
                         r"gdk_pixbuf-2\.0|atk-1\.0|harfbuzz)\.so\.\d+")

    def test_needed_libraries_and_glibc_floor(self):
        dyn = subprocess.run(["readelf", "-d", UNINSTALLER], check=True, capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dyn)
        self.assertIn("libgtk-3.so.0", needed)
        self.assertEqual([n for n in needed if not self.ALLOWED.fullmatch(n)], [])
        versions = subprocess.run(["readelf", "-V", UNINSTALLER], check=True, capture_output=True, text=True).stdout
        glibc = {tuple(int(p) for p in v.split(".")) for v in re.findall(r"GLIBC_(\d+\.\d+(?:\.\d+)?)", versions)}
        self.assertLessEqual(max(glibc), (2, 34))


if __name__ == "__main__":
    unittest.main()
