"""Links planted in the user's home, before or during a run, cannot turn what a root program does there
(writes, ownership, logs, removals) into changes elsewhere, and nothing in the home becomes root's; the
user's own files cannot hold the root installer.

Every link points at a place of root's that the user could write anyway (a directory of mode 0777, files
of mode 0666): the user's ids alone would not stop a write there, only the refusal of links does. Owner,
mode and content of everything outside the home are compared before and after."""

import os
import unittest

from install_env import (LAUNCHER_LINK, MENU_ENTRY, SYSTEM_AUTOSTART, UNINSTALL_ENTRY, UNINSTALL_ICON, changed,
                         install, owned_by_root, snapshot, stub_desktop_tools)
from sandbox import Sandbox
from uninstaller_env import UNINSTALLER, cli_env
from webserver import Nginx
import layout

WATCHED = ["/etc", "/root", "/opt", layout.APPLICATIONS, layout.ICONS, "/home"]
LEGACY_LOOKING = "[Desktop Entry]\nName=Quilmar Kovant\nExec=/home/bob/Kovant.AppImage\n"
# Root's, open to everyone: what a link in the home leads to.
OPEN_DIRS = ["/etc/qk-aberto", "/etc/qk-aberto-2", layout.APPLICATIONS + "/qk-aberto"]
OPEN_FILES = [layout.ENTRY_NAME, "quilmar-launcher.log", "install.log", "update.log", "uninstall.log"]
# A download server that asks its clients to wait: the launcher stores the pause in ~/.kovant.
BUSY_SERVER = "location = /busy { add_header Retry-After 3600 always; return 503; }"
PAUSE_FILE = ".kovant/update_retry_after"
REPORT = "relatorio-kovant.txt"


def plant_open_targets(sb):
    for d in OPEN_DIRS:
        for name in OPEN_FILES:
            sb.write(f"{d}/{name}", "de root\n", mode=0o666)
        os.chmod(sb.host_path(d), 0o777)


def plant(sb, user, links):
    """Links made by the user: {path below the home: target}; parents made as the user."""
    home = f"/home/{user}"
    script = " && ".join(f"mkdir -p \"$(dirname '{home}/{rel}')\" && rm -rf '{home}/{rel}' && "
                         f"ln -s '{target}' '{home}/{rel}'" for rel, target in links.items())
    sb.run(["sh", "-c", script], user=user, check=True)


class HomeSafety(unittest.TestCase):
    def check_outside(self, sb, before, allowed=()):
        """Nothing outside the home changed but the installer's own files."""
        after = snapshot([sb.host_path(d) for d in WATCHED], skip={sb.host_path("/home/bob")})
        opt = sb.host_path("/opt")
        allowed = {sb.host_path(p) for p in allowed}
        outside = [p for p in changed(before, after) if p not in allowed and not p.startswith(opt + "/")]
        self.assertEqual(outside, [])
        for d in OPEN_DIRS:
            self.assertEqual(sorted(os.listdir(sb.host_path(d))), sorted(OPEN_FILES), d)

    def test_installer_with_planted_links(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb, xdg_output="/home/bob/Desktop")
            home = sb.add_user("bob")
            plant_open_targets(sb)
            sb.write("/root/segredo", "de root\n", mode=0o600)
            # Entries that the legacy clean-up would remove if it reached them through a link.
            sb.write("/root/kovant.desktop", LEGACY_LOOKING)
            sb.write("/etc/kovant-legacy.desktop", LEGACY_LOOKING)
            # ~/.local/share a middle component: the per-user entry would be the system menu entry.
            links = {".local/share": os.path.dirname(layout.APPLICATIONS),
                     "Desktop/" + layout.ENTRY_NAME: f"{layout.APPLICATIONS}/qk-aberto/{layout.ENTRY_NAME}",
                     ".config/autostart": "/etc/qk-aberto-2", ".kovant": "/etc/qk-aberto"}
            plant(sb, "bob", links)

            before = snapshot([sb.host_path(d) for d in WATCHED], skip={sb.host_path("/home/bob")})
            r = install(sb, user="bob", terminal=True, input="s\n")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("  Inicialização automática habilitada.\n", r.stdout)
            r = install(sb, user="bob", args=["--source", f"{home}/Kovant.AppImage"])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            made_dirs = [os.path.dirname(p) for p in [SYSTEM_AUTOSTART, UNINSTALL_ICON]]
            self.check_outside(sb, before, ["/etc/hosts", SYSTEM_AUTOSTART, MENU_ENTRY, UNINSTALL_ENTRY,
                                            UNINSTALL_ICON, *made_dirs])
            self.assertEqual(sb.read("/root/segredo"), "de root\n")

            # The linked folders are left as they were (the user's link in the shortcut's place may be
            # replaced by the shortcut, written as the user), and nothing in the home is root's.
            for rel, target in links.items():
                if not rel.endswith(layout.ENTRY_NAME):
                    self.assertEqual(os.readlink(os.path.join(sb.host_path(home), rel)), target, rel)
            self.assertEqual(owned_by_root(sb.host_path(home)), [])
            self.assertEqual(sb.calls("chown"), [])

    def test_launcher_relvane_and_uninstaller_as_root_with_the_users_home(self):
        with Sandbox() as sb, Nginx(extra_config=BUSY_SERVER) as web:
            stub_desktop_tools(sb)
            home = sb.add_user("bob")
            r = install(sb, user="bob")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            as_root = {"HOME": home, "DISPLAY": "", "WAYLAND_DISPLAY": ""}
            launch = dict(as_root, KOVANT_DEMO_EXIT="1", QUILMAR_UPDATE_URL=web.url("/busy"))

            # Without links, what root writes in the home (the server's pause, the report) is bob's.
            sb.run([LAUNCHER_LINK, "-v"], env=launch, timeout=120)
            r = sb.run([LAUNCHER_LINK, "--relatorio"], env=as_root, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for made in [PAUSE_FILE, REPORT]:
                self.assertTrue(sb.exists(f"{home}/{made}"), made)
            self.assertEqual(owned_by_root(sb.host_path(home)), [])

            plant_open_targets(sb)
            # Our shortcuts, where the uninstaller would look for them, behind linked folders; the report
            # in the place of a file of root's.
            plant(sb, "bob", {".kovant": "/etc/qk-aberto", "Desktop": "/etc/qk-aberto",
                              ".local/share/applications": f"{layout.APPLICATIONS}/qk-aberto",
                              "Área de Trabalho": "/etc/qk-aberto-2", REPORT: "/etc/qk-aberto-2/install.log"})
            before = snapshot([sb.host_path(d) for d in WATCHED], skip={sb.host_path("/home/bob")})

            # The launcher empties and writes its log and is asked to pause; relvane writes its own log.
            sb.run([LAUNCHER_LINK, "-v"], env=launch, timeout=120)
            # The report reads no log of root's through ~/.kovant and replaces the link with itself.
            r = sb.run([LAUNCHER_LINK, "--relatorio"], env=as_root, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertFalse(os.path.islink(sb.host_path(f"{home}/{REPORT}")))
            self.assertNotIn("de root", sb.read(f"{home}/{REPORT}"))
            r = sb.run([layout.TARGET + "/relvane", "--installation-mode", "--new-version=4.5.1"], env=as_root,
                       timeout=120)
            self.assertIn("--source- é obrigatório", r.stderr)
            # The uninstaller removes everything and then the user's shortcuts.
            r = sb.run([UNINSTALLER], env=cli_env(home, as_root), input="all\ns\n", timeout=120)
            self.assertNotIn(f"Removido: {home}/Desktop", r.stdout + r.stderr)

            gone = [MENU_ENTRY, UNINSTALL_ENTRY, UNINSTALL_ICON, "/etc/hosts", layout.APPLICATIONS, layout.ICONS,
                    layout.ICONS + "/hicolor", os.path.dirname(UNINSTALL_ICON)]
            # (root's own uninstaller, run by the batch with root's home, logs in /root)
            self.check_outside(sb, before, gone + ["/root/.kovant", "/root/.kovant/uninstall.log"])
            self.assertEqual(owned_by_root(sb.host_path(home)), [])

    def test_the_users_files_cannot_hold_the_installer(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            # As the real xdg-user-dir does: it reads the user's file with the shell.
            sb.stub("xdg-user-dir", '. "$HOME/.config/user-dirs.dirs"; eval echo "\\${XDG_${1}_DIR}"')
            home = sb.add_user("bob")
            sb.write(f"{home}/.config/user-dirs.dirs", "sleep 3600\nXDG_DESKTOP_DIR=\"$HOME/Mesa\"\n",
                     owner="bob")
            for start_file in (".profile", ".bashrc", ".bash_profile"):
                sb.write(f"{home}/{start_file}", "sleep 3600\n", owner="bob")
            sb.run(["mkdir", "-p", f"{home}/Desktop"], user="bob", check=True)
            # Ends within the run's own time-out: only the limit of xdg-user-dir is waited for, and no
            # login shell reads the start-up files.
            r = install(sb, user="bob", timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The folder of the list stands in for the answer that never came, and the wait is said.
            self.assertIn(f"  Atalho na área de trabalho: {home}/Desktop\n", r.stdout)
            self.assertIn("  Aviso: xdg-user-dir não terminou em 10 s", r.stderr)
            self.assertTrue(sb.exists(f"{home}/Desktop/{layout.ENTRY_NAME}"))


if __name__ == "__main__":
    unittest.main()
