"""The uninstaller's terminal dialogue, typed on a pseudo-terminal: every answer rule, the
confirmation, the list printed again after a removal, and the root requirement."""

import unittest

from sandbox import Sandbox
from uninstaller_env import (NOTHING_SELECTED, PROMPT, ROOT_MESSAGE, confirm_prompt, pkexec_runs_script,
                             run_cli, start_cli)
import layout

FILES = ["/opt/quilmar-a.", "/opt/quilmar-b.", "/opt/quilmar-c."]
LIST = "Foram encontrados 3 itens:\n" + "".join(f"{i}) [] {f[5:]} - {f}\n" for i, f in enumerate(FILES, 1))
EOF_ = object()  # the end of input in place of an answer


class Dialogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        pkexec_runs_script(cls.sb)

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def start(self):
        for f in FILES:
            self.sb.write(f, "x")
        s = start_cli(self.sb)
        self.assertEqual(s.expect(PROMPT), LIST)
        return s

    @staticmethod
    def answer(s, text):
        if text is EOF_:
            s.send_eof()
        else:
            s.send_line(text)

    def test_selection_answers(self):
        # (answer, what is printed before the confirmation or the end, selected count or None)
        cases = [
            ("q", "", "quit"), ("Q", "", "quit"), ("  q ", "", "quit"),
            ("all", "", 3), ("ALL", "", 3),
            ("2 , 3", "", 2), ("1,1", "", 2), ("+2", "", 1), ("3,1", "", 2),
            ("0", NOTHING_SELECTED, None), ("-1", NOTHING_SELECTED, None), ("99", NOTHING_SELECTED, None),
            ("99999999999999999999999", NOTHING_SELECTED, None),
            ("2a", "Ignorando entrada inválida: 2a\n" + NOTHING_SELECTED, None),
            ("2a, 3", "Ignorando entrada inválida: 2a\n", 1),
            ("x,,1 2", "Ignorando entrada inválida: x\nIgnorando entrada inválida: 1 2\n" + NOTHING_SELECTED, None),
            ("", NOTHING_SELECTED, None), (" , ", NOTHING_SELECTED, None), (EOF_, NOTHING_SELECTED, None),
        ]
        for typed, printed, selected in cases:
            with self.subTest(typed=typed if typed is not EOF_ else "end of input"):
                s = self.start()
                self.answer(s, typed)
                if isinstance(selected, int):
                    self.assertEqual(s.expect(confirm_prompt(selected)), printed)
                    s.send_line("n")
                    self.assertEqual(s.wait(), 0)
                    self.assertEqual(s.rest(), "Cancelado.\n")
                else:
                    self.assertEqual(s.wait(), 0)
                    self.assertEqual(s.rest(), printed)
                for f in FILES:
                    self.assertTrue(self.sb.exists(f), f)

    def test_confirmation_answers(self):
        cases = [("s", True), ("S", True), (" Sim ", True), ("SIM", True), ("y", True), ("Y", True),
                 ("n", False), ("não", False), ("yes", False), ("sim!", False), ("", False), (EOF_, False)]
        for typed, confirmed in cases:
            with self.subTest(typed=typed if typed is not EOF_ else "end of input"):
                s = self.start()
                s.send_line("1")
                s.expect(confirm_prompt(1))
                self.answer(s, typed)
                if confirmed:
                    # Removed; the list comes again with fresh numbers.
                    self.assertEqual(s.expect(PROMPT), "Foram encontrados 2 itens:\n"
                                                       "1) [] quilmar-b. - /opt/quilmar-b.\n"
                                                       "2) [] quilmar-c. - /opt/quilmar-c.\n")
                    s.send_line("q")
                    self.assertEqual(s.wait(), 0)
                    self.assertFalse(self.sb.exists(FILES[0]))
                else:
                    self.assertEqual(s.wait(), 0)
                    self.assertEqual(s.rest(), "Cancelado.\n")
                    self.assertTrue(self.sb.exists(FILES[0]))

    def test_removal_rounds_until_nothing_is_left(self):
        s = self.start()
        s.send_line("2 , 3")
        s.expect(confirm_prompt(2))
        s.send_line("s")
        self.assertEqual(s.expect(PROMPT), "Foram encontrados 1 itens:\n1) [] quilmar-a. - /opt/quilmar-a.\n")
        s.send_line("1")
        s.expect(confirm_prompt(1))
        s.send_line("s")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.rest(), "Nenhum item do Quilmar Kovant encontrado.\n")
        for f in FILES:
            self.assertFalse(self.sb.exists(f), f)


class ModeAndRoot(unittest.TestCase):
    def test_mode_choice_and_root(self):
        with Sandbox() as sb:
            sb.add_user("ana")
            sb.write("/opt/quilmar-a.", "x")
            cases = [
                # (user, environment, what happens)
                ("ana", {}, "root"),
                ("ana", {"DISPLAY": ":0", "QUILMAR_UNINSTALLER_CLI": "1"}, "root"),
                ("ana", {"DISPLAY": "", "WAYLAND_DISPLAY": "", "QUILMAR_UNINSTALLER_CLI": "0"}, "root"),
                (None, {"QUILMAR_UNINSTALLER_CLI": "0"}, "dialogue"),
                (None, {"WAYLAND_DISPLAY": "wayland-9", "QUILMAR_UNINSTALLER_CLI": "1"}, "dialogue"),
                # A display without "1" chooses the window: with no X server there, it cannot open.
                (None, {"DISPLAY": ":9973", "QUILMAR_UNINSTALLER_CLI": "yes"}, "window"),
                ("ana", {"DISPLAY": ":9973", "QUILMAR_UNINSTALLER_CLI": "true"}, "window"),
            ]
            for user, env, outcome in cases:
                with self.subTest(user=user, env=env):
                    r = run_cli(sb, "q\n", user=user, env=env)
                    if outcome == "root":
                        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", ROOT_MESSAGE))
                    elif outcome == "dialogue":
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertTrue(r.stdout.endswith(PROMPT), r.stdout)
                    else:
                        self.assertEqual(r.returncode, 1)
                        self.assertEqual(r.stdout, "")
                        self.assertIn("Não foi possível abrir a janela do desinstalador.\n", r.stderr)
            log = sb.read(layout.uninstall_log("/home/ana"))
            self.assertIn("[uninstall] uninstaller started\n", log)


if __name__ == "__main__":
    unittest.main()
