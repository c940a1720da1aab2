"""Links planted in the user's home cannot turn the root installer's writes (or removals) into changes
elsewhere, and nothing in the home becomes root's."""

import os
import unittest

from install_env import (MENU_ENTRY, SYSTEM_AUTOSTART, UNINSTALL_ENTRY, UNINSTALL_ICON, changed, install,
                         owned_by_root, snapshot, stub_desktop_tools)
from sandbox import Sandbox
import layout

WATCHED = ["/etc", "/root", "/opt", layout.APPLICATIONS, layout.ICONS, "/home"]
LEGACY_LOOKING = "[Desktop Entry]\nName=Quilmar Kovant\nExec=/home/bob/Kovant.AppImage\n"


class HomeSafety(unittest.TestCase):
    def test_planted_links(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb, xdg_output="/home/bob/Desktop")
            home = sb.add_user("bob")
            sb.write("/root/segredo", "de root\n", mode=0o600)
            # Entries that the legacy clean-up would remove if it reached them through a link.
            sb.write("/root/kovant.desktop", LEGACY_LOOKING)
            sb.write("/etc/kovant-legacy.desktop", LEGACY_LOOKING)
            plant = (f"mkdir -p {home}/.local/share {home}/.config {home}/Desktop && "
                     f"ln -s /etc {home}/.local/share/applications && "
                     f"ln -s /root/segredo {layout.desktop_shortcut(home)} && "
                     f"ln -s /root {layout.user_autostart_dir(home)}")
            sb.run(["sh", "-c", plant], user="bob", check=True)

            home_host = sb.host_path(home)
            before = snapshot([sb.host_path(d) for d in WATCHED], skip={home_host})
            r = install(sb, user="bob", terminal=True, input="s\n")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("  Inicialização automática habilitada.\n", r.stdout)
            r = install(sb, user="bob", args=["--source", f"{home}/Kovant.AppImage"])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            after = snapshot([sb.host_path(d) for d in WATCHED], skip={home_host})

            allowed = {sb.host_path(p) for p in ["/etc/hosts", SYSTEM_AUTOSTART, MENU_ENTRY, UNINSTALL_ENTRY,
                                                  UNINSTALL_ICON]}
            opt = sb.host_path("/opt")
            made_dirs = {sb.host_path(os.path.dirname(p)) for p in [SYSTEM_AUTOSTART, UNINSTALL_ICON]}
            outside = [p for p in changed(before, after)
                       if p not in allowed and not p.startswith(opt + "/") and p not in made_dirs]
            self.assertEqual(outside, [])
            self.assertEqual(sb.read("/root/segredo"), "de root\n")

            # The links are left as they were, nothing was written through them, nothing is root's.
            for link, target in [(".local/share/applications", "/etc"),
                                 ("Desktop/kovant-signer.desktop", "/root/segredo"), (".config/autostart", "/root")]:
                self.assertEqual(os.readlink(os.path.join(home_host, link)), target, link)
            self.assertEqual(owned_by_root(home_host), [])
            self.assertFalse(os.path.lexists(sb.host_path("/etc/" + layout.ENTRY_NAME)))
            self.assertFalse(os.path.lexists(sb.host_path("/root/" + layout.ENTRY_NAME)))


if __name__ == "__main__":
    unittest.main()
