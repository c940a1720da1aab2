"""The loopback line in /etc/hosts and the autostart question on the terminal."""

import time
import unittest

from install_env import MENU_ENTRY, SYSTEM_AUTOSTART, install, setting, stub_desktop_tools
from sandbox import Sandbox
import layout

QUESTION = "\nDeseja iniciar o Quilmar junto com o sistema? [S/n] (padrão S em 10s): "


class Hosts(unittest.TestCase):
    def test_hosts_file_cases(self):
        line = f"\n127.0.0.1\t{setting('localServiceHost')}\n"
        cases = [
            ("final new line", "127.0.0.1\tlocalhost\n", "127.0.0.1\tlocalhost\n" + line,
             "  /etc/hosts configurado.\n"),
            ("no final new line", "127.0.0.1\tlocalhost", "127.0.0.1\tlocalhost" + line,
             "  /etc/hosts configurado.\n"),
            ("an administrator's entry", f"127.0.0.1 localhost\n10.0.0.5 {setting('localServiceHost')}\n",
             None, "  /etc/hosts já configurado.\n"),
            # Neither maps the name: it would never resolve.
            ("mentioned in a comment", f"127.0.0.1 localhost\n# 10.1.1.1 {setting('localServiceHost')}\n",
             f"127.0.0.1 localhost\n# 10.1.1.1 {setting('localServiceHost')}\n" + line,
             "  /etc/hosts configurado.\n"),
            ("a longer name", f"127.0.0.1 localhost my.{setting('localServiceHost')}\n",
             f"127.0.0.1 localhost my.{setting('localServiceHost')}\n" + line, "  /etc/hosts configurado.\n"),
        ]
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            for what, before, after, message in cases:
                with self.subTest(what):
                    sb.write("/etc/hosts", before)
                    r = install(sb)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("Configurando /etc/hosts...\n" + message, r.stdout)
                    self.assertEqual(sb.read("/etc/hosts"), after or before)
                    # A second installation adds nothing.
                    r = install(sb)
                    self.assertIn("Configurando /etc/hosts...\n  /etc/hosts já configurado.\n", r.stdout)
                    self.assertEqual(sb.read("/etc/hosts"), after or before)

            with self.subTest("unreadable"):
                sb.run(["rm", "/etc/hosts"], check=True)
                r = install(sb)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("  Aviso: não foi possível ler /etc/hosts: open /etc/hosts: No such file or "
                              "directory\n", r.stderr)
                self.assertIn("Configurando /etc/hosts...\nCriando atalhos...\n", r.stdout)
                self.assertFalse(sb.exists("/etc/hosts"))  # never created


class Autostart(unittest.TestCase):
    def test_answers(self):
        # (typed answer, enabled)
        cases = [("", True), ("N", False), ("Não", False), ("NO", False), ("nada", True), ("  NÃO  ", False)]
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            installed = False
            for i, (typed, enabled) in enumerate(cases):
                with self.subTest(typed):
                    user = f"a{i}"
                    home = sb.add_user(user)
                    sb.run(["rm", "-f", SYSTEM_AUTOSTART], check=True)
                    # From the second installation on, the reinstall question takes the first line; the
                    # autostart answer must still arrive although it was read ahead with it.
                    answers = ("\n" if installed else "") + typed + "\n"
                    r = install(sb, user=user, terminal=True, input=answers)
                    installed = True
                    self.assertEqual(r.returncode, 0, r.stderr)
                    user_entry = layout.user_autostart(home)
                    if enabled:
                        self.assertIn(QUESTION + "  Inicialização automática habilitada.\n", r.stdout)
                        self.assertEqual(sb.read(SYSTEM_AUTOSTART), sb.read(MENU_ENTRY))
                        self.assertEqual(sb.read(user_entry), sb.read(MENU_ENTRY))
                    else:
                        self.assertIn(QUESTION + "  Inicialização automática desabilitada.\n", r.stdout)
                        self.assertFalse(sb.exists(SYSTEM_AUTOSTART))
                        self.assertFalse(sb.exists(user_entry))
                    self.assertNotIn("Tempo esgotado", r.stdout)

    def test_declining_keeps_earlier_entries_and_the_install_path_never_asks(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            home = sb.add_user("bia")
            r = install(sb, user="bia", terminal=True, input="s\n")
            self.assertIn("  Inicialização automática habilitada.\n", r.stdout)
            r = install(sb, user="bia", terminal=True, input="\nn\n")
            self.assertIn("  Inicialização automática desabilitada.\n", r.stdout)
            self.assertTrue(sb.exists(SYSTEM_AUTOSTART))
            self.assertTrue(sb.exists(layout.user_autostart(home)))
            sb.run(["rm", "-rf", SYSTEM_AUTOSTART, layout.user_autostart_dir(home)], check=True)
            r = install(sb, user="bia")  # --install: relvane asks its own question
            self.assertNotIn("Deseja iniciar", r.stdout)
            self.assertFalse(sb.exists(SYSTEM_AUTOSTART))
            self.assertFalse(sb.exists(layout.user_autostart_dir(home)))

    def test_end_of_input_takes_the_default_after_ten_seconds(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            home = sb.add_user("caio")
            start = time.monotonic()
            r = install(sb, user="caio", terminal=True, input="")
            elapsed = time.monotonic() - start
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(QUESTION + "\nTempo esgotado. Usando padrão: Sim\n  Inicialização automática habilitada.\n",
                          r.stdout)
            self.assertGreaterEqual(elapsed, 9.5)  # the default comes only after the whole wait
            self.assertTrue(sb.exists(SYSTEM_AUTOSTART))
            self.assertTrue(sb.exists(layout.user_autostart(home)))


if __name__ == "__main__":
    unittest.main()
