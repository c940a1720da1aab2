"""A whole cycle in the sandbox: the real installer file installs (terminal path, autostart accepted),
the uninstaller removes everything it finds; afterwards nothing of the installed layout is left but
the autostart entries (and the user's ~/.kovant), and /etc/hosts is byte for byte what it was."""

import unittest

from install_env import changed, install, snapshot, stub_desktop_tools
from sandbox import Sandbox
from uninstaller_env import PROMPT, confirm_prompt, listed, start_cli
import layout

HOME = "/home/ana"
DESKTOP = f"{HOME}/Desktop"
# Every path that the installation writes outside the target, and the target itself.
LAYOUT = [
    layout.TARGET,
    layout.LAUNCHER,
    layout.UNINSTALL_SCRIPT,
    layout.MENU_ENTRY,
    layout.UNINSTALL_ENTRY,
    layout.UNINSTALL_ICON,
    layout.user_menu_entry(HOME),
    layout.desktop_shortcut(HOME),
]
AUTOSTART = [layout.SYSTEM_AUTOSTART, layout.user_autostart(HOME)]
WATCHED = ["/opt", layout.APPLICATIONS, layout.ICONS, "/etc/xdg", HOME]


class Cycle(unittest.TestCase):
    def test_install_then_uninstall_everything(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            sb.add_user("ana")
            sb.run(["mkdir", "-p", DESKTOP, f"{HOME}/.kovant"], user="ana", check=True)
            sb.write(layout.update_config(HOME), '{"always_update":false}', owner="ana")
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                hosts_before = f.read()
            before = snapshot([sb.host_path(d) for d in WATCHED])

            r = install(sb, user="ana", terminal=True, input="s\n")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            installed = [p for p in LAYOUT + AUTOSTART if sb.exists(p)]
            self.assertIn(layout.LAUNCHER, installed)
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                self.assertNotEqual(f.read(), hosts_before)

            # As "sudo -E" leaves it: root, with the desktop user's home.
            sycoca_before = len(sb.calls("kbuildsycoca5"))
            s = start_cli(sb, home=HOME)
            self.assertEqual(listed(s.expect(PROMPT)), ["1) [Instalador] Quilmar Kovant (SFX)"])
            s.send_line("all")
            s.expect(confirm_prompt(1))
            s.send_line("s")
            self.assertEqual(s.wait(), 0)
            self.assertTrue(s.rest().endswith("Nenhum item do Quilmar Kovant encontrado.\n"), s.rest())

            # KDE's cache tool writes ~/.cache: run as the home's owner, never as root.
            ana_uid = sb.user_ids("ana")[0]
            self.assertEqual([c.uid for c in sb.calls("kbuildsycoca5")[sycoca_before:]], [ana_uid])

            for path in LAYOUT:
                self.assertFalse(sb.exists(path), path)
            for path in AUTOSTART:
                self.assertEqual(sb.exists(path), path in installed, path)
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                self.assertEqual(f.read(), hosts_before)

            # Nothing else is left behind: only directories the installation made, the autostart
            # entries, the uninstaller's log and the update preferences in ~/.kovant.
            after = snapshot([sb.host_path(d) for d in WATCHED])
            kept = ("/autostart/" + layout.ENTRY_NAME, "/.kovant/uninstall.log")
            unexpected = [p for p in changed(before, after)
                          if not (p not in before and after[p][0] == "dir") and not p.endswith(kept)]
            self.assertEqual(unexpected, [])
            self.assertTrue(sb.exists(layout.update_config(HOME)))


if __name__ == "__main__":
    unittest.main()
