"""A whole cycle in the sandbox: the real installer file installs (terminal path, autostart accepted),
the uninstaller removes everything it finds; afterwards nothing of the installed layout is left but
the autostart entries (and the user's ~/.kovant), and /etc/hosts is byte for byte what it was."""

import unittest

from install_env import changed, install, snapshot, stub_desktop_tools
from sandbox import Sandbox
from uninstaller_env import PROMPT, confirm_prompt, listed, start_cli

HOME = "/home/ana"
DESKTOP = f"{HOME}/Desktop"
# Every path that the installation writes outside the target, and the target itself.
LAYOUT = [
    "/opt/kovant/tool/kovant-signer",
    "/opt/kovant/tool/quilmar-kovant",
    "/opt/kovant/tool/kovant-signer/launch-uninstaller.sh",
    "/usr/share/applications/kovant-signer.desktop",
    "/usr/share/applications/kovant-signer-uninstall.desktop",
    "/usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png",
    f"{HOME}/.local/share/applications/kovant-signer.desktop",
    f"{DESKTOP}/kovant-signer.desktop",
]
AUTOSTART = ["/etc/xdg/autostart/kovant-signer.desktop", f"{HOME}/.config/autostart/kovant-signer.desktop"]
WATCHED = ["/opt", "/usr/share/applications", "/usr/share/icons", "/etc/xdg", HOME]


class Cycle(unittest.TestCase):
    def test_install_then_uninstall_everything(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            sb.add_user("ana")
            sb.run(["mkdir", "-p", DESKTOP, f"{HOME}/.kovant"], user="ana", check=True)
            sb.write(f"{HOME}/.kovant/update_config.json", '{"always_update":false}', owner="ana")
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                hosts_before = f.read()
            before = snapshot([sb.host_path(d) for d in WATCHED])

            r = install(sb, user="ana", terminal=True, input="s\n")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            installed = [p for p in LAYOUT + AUTOSTART if sb.exists(p)]
            self.assertIn("/opt/kovant/tool/quilmar-kovant", installed)
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                self.assertNotEqual(f.read(), hosts_before)

            # As "sudo -E" leaves it: root, with the desktop user's home.
            s = start_cli(sb, home=HOME)
            self.assertEqual(listed(s.expect(PROMPT)), ["1) [Instalador] Quilmar Kovant (SFX)"])
            s.send_line("all")
            s.expect(confirm_prompt(1))
            s.send_line("s")
            self.assertEqual(s.wait(), 0)
            self.assertTrue(s.rest().endswith("Nenhum item do Quilmar Kovant encontrado.\n"), s.rest())

            for path in LAYOUT:
                self.assertFalse(sb.exists(path), path)
            for path in AUTOSTART:
                self.assertEqual(sb.exists(path), path in installed, path)
            with open(sb.host_path("/etc/hosts"), "rb") as f:
                self.assertEqual(f.read(), hosts_before)

            # Nothing else is left behind: only directories the installation made, the autostart
            # entries, the uninstaller's log and the update preferences in ~/.kovant.
            after = snapshot([sb.host_path(d) for d in WATCHED])
            kept = ("/autostart/kovant-signer.desktop", "/.kovant/uninstall.log")
            unexpected = [p for p in changed(before, after)
                          if not (p not in before and after[p][0] == "dir") and not p.endswith(kept)]
            self.assertEqual(unexpected, [])
            self.assertTrue(sb.exists(f"{HOME}/.kovant/update_config.json"))


if __name__ == "__main__":
    unittest.main()
