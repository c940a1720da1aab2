"""The installer under hostile conditions: links that a user plants where the root installer writes in
the home, a desktop folder asked for in root's environment, and a display that cannot be opened."""

import hashlib
import os
import unittest

from install_env import install, stub_desktop_tools
from installer_case import VERSION, final_block
from sandbox import Sandbox
import layout

SHADOW = "/etc/shadow"


def fingerprint(sb, path):
    """Content hash, owner and mode of a file in the sandbox, links not followed."""
    host = sb.host_path(path)
    st = os.lstat(host)
    with open(host, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), st.st_uid, st.st_gid, st.st_mode


class PlantedLinks(unittest.TestCase):
    def test_links_to_shadow_from_every_user_path_the_installer_writes(self):
        planted = [layout.user_menu_entry("."), layout.desktop_shortcut("."), layout.user_autostart(".")]
        with Sandbox() as sb:
            home = sb.add_user("bob")
            stub_desktop_tools(sb, xdg_output=f"{home}/Desktop")
            for rel in planted:
                sb.run(["sh", "-c", f'mkdir -p "$(dirname "$1")" && ln -s {SHADOW} "$1"', "sh", f"{home}/{rel}"],
                       user="bob", check=True)
            shadow = fingerprint(sb, SHADOW)

            # The terminal path (autostart accepted) and the path that relvane takes.
            for how, kwargs in [("terminal", {"terminal": True, "input": "s\n"}), ("--install", {})]:
                with self.subTest(how):
                    r = install(sb, user="bob", **kwargs)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertTrue(r.stdout.endswith(final_block()), r.stdout)
                    self.assertEqual(fingerprint(sb, SHADOW), shadow)
                    for rel in planted:
                        self.assertEqual(os.readlink(sb.host_path(f"{home}/{rel}")), SHADOW, rel)
            # The entries that do not depend on the home were written all the same.
            self.assertTrue(sb.exists(layout.MENU_ENTRY))
            self.assertTrue(sb.exists(layout.SYSTEM_AUTOSTART))


class DesktopFolder(unittest.TestCase):
    def test_xdg_user_dir_answers_for_the_user(self):
        with Sandbox() as sb:
            home = sb.add_user("bob")
            stub_desktop_tools(sb)
            # The answer depends on the caller's HOME, as the real tool's does (~/.config/user-dirs.dirs).
            sb.stub("xdg-user-dir", '[ "$1" = DESKTOP ] && printf "%s\\n" "$HOME/Mesa"', record_env=["HOME"])
            sb.run(["mkdir", "-p", f"{home}/Mesa"], user="bob", check=True)
            sb.run(["mkdir", "-p", "/root/Mesa"], check=True)
            r = install(sb, user="bob", env={"XDG_CONFIG_HOME": "/root/.config"})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(f"  Atalho na área de trabalho: {home}/Mesa\n", r.stdout)
            self.assertTrue(sb.exists(layout.desktop_shortcut(home, "Mesa")))
            self.assertFalse(sb.exists(layout.desktop_shortcut("/root", "Mesa")))
            uid, _ = sb.user_ids("bob")
            self.assertEqual([(c.uid, c.env["HOME"]) for c in sb.calls("xdg-user-dir")], [(uid, home)])


class StaleDisplay(unittest.TestCase):
    def test_a_display_that_cannot_be_opened_leads_to_the_terminal_installation(self):
        # Nothing listens on these (the sandbox's /tmp holds no X socket, and no server uses the number).
        cases = [("DISPLAY", {"DISPLAY": ":4711"}), ("WAYLAND_DISPLAY", {"WAYLAND_DISPLAY": "wayland-4711"})]
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            for what, env in cases:
                with self.subTest(what):
                    sb.run(["rm", "-rf", layout.KOVANT_DIR], check=True)
                    r = install(sb, terminal=True, input="s\n", args=["--debug"], env=env)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertNotIn("Instalação cancelada pelo usuário.", r.stdout)
                    self.assertIn("[DEBUG] launchInstallGUI: relvane não conseguiu abrir o display\n", r.stderr)
                    self.assertIn("[DEBUG] relvane não disponível no bundle, usando instalação CLI\n", r.stderr)
                    self.assertTrue(r.stdout.endswith(final_block()), r.stdout)
                    self.assertTrue(sb.exists(layout.jar(VERSION)))
                    self.assertIn("não foi possível abrir o display", sb.read(layout.update_log("/root")))


if __name__ == "__main__":
    unittest.main()
