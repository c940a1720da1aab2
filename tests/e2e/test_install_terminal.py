"""A terminal installation as a user would run it: the files it leaves, byte for byte, and the commands
it runs for the desktop."""

import os
import subprocess
import sys
import unittest

from install_env import (INSTALLER, LAUNCHER_LINK, MENU_ENTRY, SYSTEM_AUTOSTART, TARGET, UNINSTALL_ENTRY,
                         UNINSTALL_ICON, UNINSTALL_SCRIPT, UNINSTALL_SCRIPT_TEXT, bundle_paths, changed,
                         install, menu_entry_text, mode_of, owned_by_root, setting, snapshot,
                         stub_desktop_tools, uninstall_entry_text)
from sandbox import Sandbox
import layout

WATCHED = ["/opt", "/etc", layout.APPLICATIONS, layout.ICONS, "/home"]


def read_bytes(sb, path):
    with open(sb.host_path(path), "rb") as f:
        return f.read()


class TerminalInstallation(unittest.TestCase):
    def test_as_a_user_through_sudo_with_autostart(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb, xdg_output="/home/ana/Desktop")
            home = sb.add_user("ana")
            sb.allow_sudo("ana")
            # sudo resets PATH; keep it, so that the elevated run also finds the stand-ins.
            sb.stub("sudo", 'exec /usr/bin/sudo env PATH="$PATH" "$@"')
            sb.run(["mkdir", home + "/Desktop"], user="ana", check=True)
            hosts_before = read_bytes(sb, "/etc/hosts")
            host_dirs = {d: sb.host_path(d) for d in WATCHED}
            before = snapshot(host_dirs.values())

            r = sb.run([INSTALLER, "--sem-telemetria"], user="ana", input="\n", timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            after = snapshot(host_dirs.values())

            # Exactly the installed layout, and nothing else.
            expected = {os.path.join(TARGET, p) if p else TARGET for p in bundle_paths()}
            expected |= {UNINSTALL_SCRIPT, LAUNCHER_LINK, MENU_ENTRY, UNINSTALL_ENTRY, UNINSTALL_ICON,
                         SYSTEM_AUTOSTART, "/etc/hosts", TARGET + "/.hosts-entry", layout.user_menu_entry(home),
                         layout.desktop_shortcut(home), layout.user_autostart(home),
                         layout.KEPT_INSTALLER_DIR + "/" + os.path.basename(INSTALLER)}
            expected_host = {sb.host_path(p) for p in expected}
            ancestors = set()  # directories made on the way to the expected files
            for p in expected_host:
                while p != "/":
                    p = os.path.dirname(p)
                    ancestors.add(p)
            extra = [p for p in changed(before, after)
                     if p not in expected_host and not (p in ancestors and after.get(p, ("",))[0] == "dir")]
            self.assertEqual(extra, [])
            missing = [p for p in expected_host if p not in after]
            self.assertEqual(missing, [])

            # Contents, byte for byte.
            entry = menu_entry_text(layout.APP_ICON).encode()
            self.assertEqual(read_bytes(sb, MENU_ENTRY), entry)
            self.assertEqual(mode_of(sb.host_path(MENU_ENTRY)), 0o644)
            for copy in (layout.user_menu_entry(home),
                         layout.desktop_shortcut(home), SYSTEM_AUTOSTART,
                         layout.user_autostart(home)):
                self.assertEqual(read_bytes(sb, copy), entry, copy)
                self.assertEqual(mode_of(sb.host_path(copy)), 0o644, copy)
            self.assertEqual(read_bytes(sb, UNINSTALL_ENTRY), uninstall_entry_text(UNINSTALL_ICON).encode())
            self.assertEqual(mode_of(sb.host_path(UNINSTALL_ENTRY)), 0o644)
            self.assertEqual(read_bytes(sb, UNINSTALL_SCRIPT), UNINSTALL_SCRIPT_TEXT.encode())
            self.assertEqual(mode_of(sb.host_path(UNINSTALL_SCRIPT)), 0o755)
            self.assertEqual(read_bytes(sb, UNINSTALL_ICON), read_bytes(sb, TARGET + "/desinstalador-icon.png"))
            self.assertEqual(read_bytes(sb, "/etc/hosts"),
                             hosts_before + f"\n127.0.0.1\t{setting('localServiceHost')}\n".encode())
            self.assertEqual(os.readlink(sb.host_path(LAUNCHER_LINK)), TARGET + "/quilmar-kovant")
            self.assertEqual(owned_by_root(sb.host_path(home)), [])

            # The console, in the order of the steps.
            steps = ["Configurando /etc/hosts...\n", "  /etc/hosts configurado.\n", "Criando atalhos...\n",
                     f"  Atalho de sistema criado: {layout.MENU_ENTRY}\n",
                     "  Atalho na área de trabalho: /home/ana/Desktop\n",
                     "\nDeseja iniciar o Quilmar junto com o sistema? [S/n] (padrão S em 10s): "
                     "  Inicialização automática habilitada.\n",
                     "Atualizando caches...\n", "  ✓  Quilmar Kovant"]
            pos = 0
            for s in steps:
                found = r.stdout.find(s, pos)
                self.assertGreaterEqual(found, 0, f"{s!r} missing or out of order in:\n{r.stdout}")
                pos = found + len(s)
            self.assertNotIn("Limpando arquivos legados", r.stdout)

            # The desktop's commands: system caches as root, the rest as the user.
            uid = sb.user_ids("ana")[0]
            self.assertEqual([(c.uid, c.args) for c in sb.calls("update-desktop-database")],
                             [(0, [layout.APPLICATIONS])])
            self.assertEqual([(c.uid, c.args) for c in sb.calls("gtk-update-icon-cache")],
                             [(0, ["-f", "-t", layout.HICOLOR])])
            for tool, args in [("gio", ["set", layout.desktop_shortcut("/home/ana"), "metadata::trusted",
                                        "true"]),
                               ("kbuildsycoca6", ["--noincremental"]), ("kbuildsycoca5", ["--noincremental"]),
                               ("xfce4-panel", ["-r"]), ("mate-panel", ["--reset"])]:
                self.assertEqual([(c.uid, c.args) for c in sb.calls(tool)], [(uid, args)], tool)
            # Run directly with the user's ids, never through a login shell; nothing re-owned by name.
            self.assertEqual(sb.calls("su"), [])
            self.assertEqual(sb.calls("chown"), [])

            report_desktop_file_validate(self, [sb.host_path(MENU_ENTRY), sb.host_path(UNINSTALL_ENTRY)])

    def test_as_root_without_a_real_user(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb, xdg_output="/root/Desktop")
            r = install(sb, terminal=True, input="\n")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertNotIn("Usuário detectado", r.stdout)
            self.assertNotIn("Atalho na área de trabalho", r.stdout)
            self.assertIn("  Inicialização automática habilitada.\n", r.stdout)
            # Without a home only the system entry is written.
            self.assertTrue(sb.exists(SYSTEM_AUTOSTART))
            # (a checkout carried into the sandbox is not the installer's doing)
            prune = [a for d, names in sb.kept.items() for n in names
                     for a in ("-path", f"{d}/{n}", "-prune", "-o")]
            found = sb.run(["find", "/root", "/home", *prune, "-name", "*.desktop", "-print"]).stdout
            self.assertEqual(found, "")
            # KDE caches as root, no panel restarted, nothing through su, nothing re-owned.
            self.assertEqual([(c.uid, c.args) for c in sb.calls("kbuildsycoca6")], [(0, ["--noincremental"])])
            self.assertEqual([(c.uid, c.args) for c in sb.calls("kbuildsycoca5")], [(0, ["--noincremental"])])
            for tool in ("su", "xfce4-panel", "mate-panel", "chown", "gio"):
                self.assertEqual(sb.calls(tool), [], tool)


# Known findings on the texts that the installer writes as given; anything else is a new fault.
KNOWN_ERRORS = {
    'key "GenericName[pt_BR]" in group "Desktop Entry" is a localized key, but there is no non-localized key '
    '"GenericName"',
    'key "Comment[pt_BR]" in group "Desktop Entry" is a localized key, but there is no non-localized key '
    '"Comment"',
}


def report_desktop_file_validate(test, paths):
    """Runs desktop-file-validate (when installed) on the entries, shows what it says in the test log and
    fails on any error other than the known ones."""
    if not os.path.exists("/usr/bin/desktop-file-validate"):
        print("desktop-file-validate: not installed", file=sys.stderr)
        return
    for p in paths:
        r = subprocess.run(["/usr/bin/desktop-file-validate", p], capture_output=True, text=True)
        print(f"desktop-file-validate {os.path.basename(p)}:\n{r.stdout}{r.stderr}", file=sys.stderr)
        errors = {line.split(": error: ", 1)[1] for line in (r.stdout + r.stderr).splitlines()
                  if ": error: " in line}
        test.assertLessEqual(errors, KNOWN_ERRORS, p)


if __name__ == "__main__":
    unittest.main()
