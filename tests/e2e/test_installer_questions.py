"""The terminal path over an existing installation: the reinstall question and the update line."""

import os
import unittest

from installer_case import (AUTOSTART_ANSWER, INSTALLER, NO_TELEMETRY, TARGET, VERSION, assert_in_order, banner, final_block,
                            support_line)
from sandbox import Sandbox

QUESTION = f"A versão {VERSION} já está instalada.\nDeseja reinstalar? [S/n]: "
ELEVATING = "Privilégios de root são necessários. Solicitando elevação...\n"
MARKER = f"{TARGET}/CHANGELOG.md"  # deleted before each run: back only when the run installed


class ReinstallQuestion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        r = cls.sb.run([INSTALLER, "--install", NO_TELEMETRY])
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def run_answer(self, stdin, user=None):
        if self.sb.exists(MARKER):
            os.unlink(self.sb.host_path(MARKER))
        return self.sb.run([INSTALLER, NO_TELEMETRY], input=stdin, user=user)

    def test_answers_as_root(self):
        # Trimmed and lower-cased (accented capitals too), the first word counts: these decline, anything
        # else goes on.
        declines = ["n", " n ", "N", "\tn\t", "NÃO", "não", "Nao", "nao", "no", "NO", "n foo", "Não quero"]
        accepts = ["", "   ", "nope", "s", "sim", "s n"]
        for answer in declines:
            with self.subTest(answer=answer):
                r = self.run_answer(answer + "\n")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, banner() + QUESTION, ""))
                self.assertFalse(self.sb.exists(MARKER))
        for answer in accepts:
            with self.subTest(answer=answer):
                r = self.run_answer(answer + "\n" + AUTOSTART_ANSWER)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(banner() + QUESTION + f"Diretório de destino: {TARGET}\n"),
                                r.stdout)
                self.assertTrue(r.stdout.endswith(final_block()))
                self.assertTrue(self.sb.exists(MARKER))

    def test_user_is_asked_again_after_elevation(self):
        self.sb.add_user("bob")
        self.sb.allow_sudo("bob")
        self.sb.stub("sudo", 'exec /usr/bin/sudo "$@"')
        # Enter goes on to sudo; the elevated run asks again and "n" ends it there.
        r = self.run_answer("\nn\n", user="bob")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, banner() + QUESTION + ELEVATING + banner() + QUESTION,
                                                               ""))
        self.assertFalse(self.sb.exists(MARKER))
        self.assertEqual(len(self.sb.calls("sudo")), 1)
        # Enter twice installs, for bob.
        r = self.run_answer("\n\n" + AUTOSTART_ANSWER, user="bob")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(banner() + QUESTION + ELEVATING + banner() + QUESTION
                                            + "Usuário detectado   : bob (/home/bob)\n"), r.stdout)
        self.assertTrue(self.sb.exists(MARKER))
        # Declined before elevating: sudo is never run.
        r = self.run_answer("não\n", user="bob")
        self.assertEqual((r.returncode, r.stdout), (0, banner() + QUESTION))
        self.assertEqual(len(self.sb.calls("sudo")), 2)


class OtherVersionInstalled(unittest.TestCase):
    def test_update_line_without_question(self):
        for installed in ["4.6.0", "4.4.0", "4.5.1-beta"]:
            with self.subTest(installed=installed), Sandbox() as sb:
                sb.write(f"{TARGET}/lib/kovant-signer-{installed}.jar", "antigo")
                # A reinstall question would take the autostart answer and go on: the output tells.
                r = sb.run([INSTALLER, NO_TELEMETRY], input=AUTOSTART_ANSWER)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(banner() + f"Atualizando versão {installed} para {VERSION}...\n"
                                                    + f"Diretório de destino: {TARGET}\n"), r.stdout)
                self.assertNotIn("Deseja reinstalar", r.stdout)
                self.assertEqual(sorted(os.listdir(sb.host_path(f"{TARGET}/lib"))),
                                 [".gitignore", f"kovant-signer-{VERSION}.jar", "plugins"])

    def test_installed_version_comes_from_the_first_jar_name(self):
        with Sandbox() as sb:
            # In name order the first "kovant-signer-*.jar" counts; a directory so named counts as well
            # but is never deleted; other names do not count.
            sb.write(f"{TARGET}/lib/kovant-signer.jar", "sem versão")
            sb.write(f"{TARGET}/lib/a-kovant-signer-9.jar", "outro")
            os.makedirs(sb.host_path(f"{TARGET}/lib/kovant-signer-4.0.0.jar"))
            sb.write(f"{TARGET}/lib/kovant-signer-4.6.0.jar", "antigo")
            r = sb.run([INSTALLER, NO_TELEMETRY], input=AUTOSTART_ANSWER)
            self.assertEqual(r.returncode, 0, r.stderr)
            assert_in_order(self, r.stdout, [banner(), f"Atualizando versão 4.0.0 para {VERSION}...\n", support_line()])
            self.assertEqual(sorted(os.listdir(sb.host_path(f"{TARGET}/lib"))),
                             [".gitignore", "a-kovant-signer-9.jar", "kovant-signer-4.0.0.jar",
                              f"kovant-signer-{VERSION}.jar", "kovant-signer.jar", "plugins"])


if __name__ == "__main__":
    unittest.main()
