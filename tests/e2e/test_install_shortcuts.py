"""Where the desktop shortcut goes, its trusted mark, and the per-user menu entry."""

import os
import unittest

from install_env import (MENU_ENTRY, install, menu_entry_text, owned_by_root, remove_stub, set_xdg_user_dir,
                         stub_desktop_tools)
from sandbox import Sandbox
import layout

ENTRY = layout.ENTRY_NAME


class Shortcuts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox().__enter__()
        stub_desktop_tools(cls.sb)
        cls.users = 0

    @classmethod
    def tearDownClass(cls):
        cls.sb.__exit__(None, None, None)

    def new_user(self, folders=()):
        """A fresh user with the given folders below the home."""
        Shortcuts.users += 1
        name = f"u{Shortcuts.users}"
        home = self.sb.add_user(name)
        for f in folders:
            self.sb.run(["mkdir", "-p", f"{home}/{f}"], user=name, check=True)
        return name, home

    def shortcuts_of(self, home):
        r = self.sb.run(["find", home, "-name", ENTRY, "-not", "-path", f"{home}/.local/*"])
        return sorted(r.stdout.splitlines())

    def test_desktop_folder_choice(self):
        # (what, xdg-user-dir output or None when it fails or is missing, folders made, shortcut folder)
        cases = [
            ("xdg-user-dir names a folder", "{home}/Mesa", ["Mesa", "Desktop"], "Mesa"),
            ("xdg-user-dir prints the home", "{home}", ["Área de Trabalho"], "Área de Trabalho"),
            ("xdg-user-dir names a missing folder", "{home}/Mesa", ["Bureau"], "Bureau"),
            ("xdg-user-dir missing", "missing", ["Schreibtisch"], "Schreibtisch"),
            ("xdg-user-dir fails", None, ["Escritorio"], "Escritorio"),
        ] + [(f"only {f}", "missing", [f], f)
             for f in ["Desktop", "Área de Trabalho", "Escritorio", "Bureau", "Schreibtisch"]] + [
            ("the list's order", "missing", ["Schreibtisch", "Bureau", "Desktop"], "Desktop"),
            ("no folder at all", "missing", [], None),
        ]
        entry = menu_entry_text(layout.APP_ICON)
        for what, xdg, folders, want in cases:
            with self.subTest(what):
                name, home = self.new_user(folders)
                if xdg == "missing":
                    remove_stub(self.sb, "xdg-user-dir")
                    env = {"PATH": self.sb.path_without(["xdg-user-dir"])}
                else:
                    set_xdg_user_dir(self.sb, None if xdg is None else xdg.format(home=home))
                    env = None
                gio_before = len(self.sb.calls("gio"))
                r = install(self.sb, user=name, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                # The per-user menu entry is there in every case.
                self.assertEqual(self.sb.read(f"{home}/.local/share/applications/{ENTRY}"), entry)
                gio = self.sb.calls("gio")[gio_before:]
                if want is None:
                    self.assertEqual(self.shortcuts_of(home), [])
                    self.assertNotIn("Atalho na área de trabalho", r.stdout)
                    self.assertEqual(gio, [])
                else:
                    shortcut = f"{home}/{want}/{ENTRY}"
                    self.assertEqual(self.shortcuts_of(home), [shortcut])
                    self.assertEqual(self.sb.read(shortcut), entry)
                    self.assertIn(f"  Atalho na área de trabalho: {home}/{want}\n", r.stdout)
                    self.assertEqual([c.args for c in gio], [["set", shortcut, "metadata::trusted", "true"]])
                    self.assertEqual(gio[0].uid, self.sb.user_ids(name)[0])
                self.assertEqual(owned_by_root(self.sb.host_path(home)), [])

    def test_quote_in_the_desktop_path(self):
        name, home = self.new_user(["Mesa d'Ana"])
        set_xdg_user_dir(self.sb, f"{home}/Mesa d'Ana")
        gio_before = len(self.sb.calls("gio"))
        r = install(self.sb, user=name)
        self.assertEqual(r.returncode, 0, r.stderr)
        shortcut = f"{home}/Mesa d'Ana/{ENTRY}"
        self.assertTrue(self.sb.exists(shortcut))
        # gio gets exactly that file, as the user.
        self.assertEqual([(c.uid, c.args) for c in self.sb.calls("gio")[gio_before:]],
                         [(self.sb.user_ids(name)[0], ["set", shortcut, "metadata::trusted", "true"])])

    def test_without_gio_the_shortcut_is_not_marked(self):
        name, home = self.new_user(["Desktop"])
        set_xdg_user_dir(self.sb, None)
        remove_stub(self.sb, "gio")
        try:
            gio_before = len(self.sb.calls("gio"))
            r = install(self.sb, user=name, env={"PATH": self.sb.path_without(["gio"])})
        finally:
            self.sb.stub("gio")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.sb.exists(f"{home}/Desktop/{ENTRY}"))
        self.assertIn(f"  Atalho na área de trabalho: {home}/Desktop\n", r.stdout)
        self.assertEqual(self.sb.calls("gio")[gio_before:], [])

    def test_system_entry_replaced_in_place(self):
        # An earlier entry is rewritten; the installed entry always names the installed icon.
        self.sb.write(MENU_ENTRY, "[Desktop Entry]\nName=old\n" * 50)
        name, _ = self.new_user()
        r = install(self.sb, user=name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sb.read(MENU_ENTRY), menu_entry_text(layout.APP_ICON))


if __name__ == "__main__":
    unittest.main()
