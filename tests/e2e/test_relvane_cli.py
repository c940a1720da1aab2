"""relvane's command line before any window: the required flags, help and unknown flags, the start
log line, the telemetry address override and the repair of the toolkit's preferences file. Runs the
real program with a scratch HOME; none of these paths opens a window."""

import os
import subprocess
import tempfile
import unittest

from installer_case import build_file

RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qk-relvane-")
        self.addCleanup(self.tmp.cleanup)
        self.home = self.tmp.name

    def run_relvane(self, *args, env=None):
        full = {"HOME": self.home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        full.update(env or {})
        return subprocess.run([RELVANE, *args], env=full, capture_output=True, text=True, timeout=30)

    def log(self):
        with open(os.path.join(self.home, ".kovant", "update.log"), encoding="utf-8") as f:
            return f.read()

    def test_required_flags(self):
        r = self.run_relvane("--installation-mode")
        self.assertEqual((r.returncode, r.stderr), (1, "relvane: --new-version é obrigatório\n"))
        r = self.run_relvane("--installation-mode", "--new-version=4.5.1", "--changelog-file=/nao/existe")
        self.assertEqual((r.returncode, r.stderr), (1, "relvane: --source- é obrigatório em --installation-mode\n"))
        self.assertIn(" [relvane] iniciado — versão atual: , nova: 4.5.1, autônomo: false, instalação: true\n",
                      self.log())

    def test_new_version_that_is_not_plain_ends_before_any_window(self):
        """It would become window texts and a file name: a long or odd value is refused, with no window
        (there is no display here, so reaching one would fail differently)."""
        message = ('relvane: --new-version inválido: use uma versão simples como 4.6.0 (letras, dígitos, ".", '
                   '"-", "_" e "+", até 64 caracteres)\n')
        for value in ("4" * 3000, "../../.bashrc", "4.6.0 beta", "-4.6.0", "4.6.0\n"):
            for mode in ([], ["--installation-mode", "--source-=/x"]):
                with self.subTest(value=value[:20], mode=mode):
                    r = self.run_relvane(*mode, f"--new-version={value}", env={"DISPLAY": ""})
                    self.assertEqual((r.returncode, r.stderr), (1, message))

    def test_help_and_unknown_flags(self):
        r = self.run_relvane("-h")
        self.assertEqual(r.returncode, 0)
        for line in ("  -source- string\n    \tCaminho do  a instalar (obrigatório em --installation-mode)\n",
                     "  -download-url string\n    \tURL de download do novo  (modo autônomo)\n",
                     "  -test-error-screen\n    \tModo teste: exibe a tela de erro para verificação visual\n"):
            self.assertIn(line, r.stderr)
        r = self.run_relvane("--nao-existe", "--new-version=1")
        self.assertEqual(r.returncode, 2)
        self.assertIn("Uso: relvane [opções]", r.stderr)

    def test_telemetry_address_override_is_logged(self):
        self.run_relvane("--new-version=4.6.0", "--installation-mode",
                         env={"KOVANT_TELEMETRIA_URL": "http://127.0.0.1:9/t"})
        self.assertIn(" [relvane] telemetria: URL sobrescrita via env para http://127.0.0.1:9/t\n", self.log())
        self.run_relvane("--new-version=4.6.0", "--installation-mode", "--telemetry-url", "http://127.0.0.1:8/f",
                         env={"KOVANT_TELEMETRIA_URL": "http://127.0.0.1:9/t"})
        self.assertIn(" [relvane] telemetria: URL sobrescrita via flag para http://127.0.0.1:8/f\n", self.log())

    def test_empty_toolkit_preferences_file_is_repaired_before_the_window(self):
        prefs = os.path.join(self.home, ".config", "org.kovant.updatechecker", "preferences.json")
        os.makedirs(os.path.dirname(prefs))
        open(prefs, "w").close()
        r = self.run_relvane("--new-version=4.6.0", "--installation-mode")
        self.assertEqual(r.returncode, 1)
        with open(prefs) as f:
            self.assertEqual(f.read(), "{}\n")


if __name__ == "__main__":
    unittest.main()
