"""What the installer does with a damaged bundle, a placeholder build, bad options and a target it
cannot write."""

import os
import shutil
import unittest

from install_env import tree_inside
from installer_case import (INSTALLER, LINK, NO_TELEMETRY, TARGET, TOOL_DIR, VERSION, banner, fatal_text,
                            final_block, tarvell_variant)
from installer_file import BUNDLE_SECTION, SEAL_SIZE, flipped, reseal, section_range, write_program
from sandbox import Sandbox
import layout

PLACEHOLDER_MESSAGE = ("bundle de instalação vazio ou inválido.\n"
                       "Este binário é um placeholder de desenvolvimento — use a versão de produção.")
TRUNCATED_MESSAGE = "arquivo do instalador incompleto ou corrompido"
USAGE_BODY = """  -debug
    \tHabilita log detalhado
  -icon-source string
    \tCaminho absoluto para o ícone a instalar
  -install
    \tExecuta instalação sem GUI (chamado pelo relvane)
  -name string
    \tNome da aplicação para os atalhos (default "Quilmar Kovant")
  -sem-telemetria
    \tDesabilita envio de telemetria
  -source string
    \tIgnorado — compatibilidade com installer
  -uninstaller-icon-source string
    \tCaminho absoluto para o ícone do desinstalador
  -uninstaller-source string
    \tCaminho absoluto para o binário do desinstalador
"""


def usage(program):
    return f"Uso: {os.path.basename(program)} [opções]\n\n" + USAGE_BODY


class Failures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        cls.sb.add_user("alice")
        cls.sb.allow_sudo("alice")
        cls.sb.stub("sudo", 'exec /usr/bin/sudo "$@"')

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def setUp(self):
        self.sb.run(["rm", "-rf", layout.KOVANT_DIR], check=True)

    def test_damaged_bundle(self):
        for damage in ["truncated", "flipped"]:
            with self.subTest(damage=damage):
                r = self.sb.run([tarvell_variant(damage), "--install", NO_TELEMETRY])
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stdout.endswith("Extraindo arquivos...\n"), r.stdout)
                self.assertIn("\nERRO: falha na extração: ", r.stderr)
                message = r.stderr[r.stderr.index("\nERRO: ") + len("\nERRO: "):].split("\n")[0]
                self.assertEqual(r.stderr[r.stderr.index("\nERRO: "):], fatal_text(message))
                self.assertGreater(len(message), len("falha na extração: "))
                self.assertFalse(self.sb.exists(LINK))  # nothing after the extraction ran

    def test_placeholder_stops_after_the_banner(self):
        program = tarvell_variant("placeholder")
        for args, user in [([], None), (["--install"], None), (["--debug", "--source", "/x", "resto"], None),
                           (["--install"], "alice"), ([], "alice")]:
            with self.subTest(args=args, user=user):
                r = self.sb.run([program] + args, user=user, env={"DISPLAY": ":9"})
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, banner(), fatal_text(PLACEHOLDER_MESSAGE)))
        self.assertEqual(self.sb.calls("sudo"), [])
        self.assertFalse(self.sb.exists(layout.KOVANT_DIR))

    def test_truncated_file(self):
        # A download cut short: the file still starts (its program comes first) and says so, whatever the
        # options and the user, instead of dying of a signal.
        size = os.path.getsize(INSTALLER)
        copy = self.sb.host_path("/tmp/cortado.bin")
        for length in [size - 1, size // 2, size // 10]:
            shutil.copyfile(INSTALLER, copy)
            os.truncate(copy, length)
            os.chmod(copy, 0o755)
            for args, user in [(["--install", NO_TELEMETRY], None), ([NO_TELEMETRY], "alice")]:
                with self.subTest(length=length, args=args, user=user):
                    r = self.sb.run(["/tmp/cortado.bin"] + args, user=user, env={"DISPLAY": ":9"})
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (1, banner(), fatal_text(TRUNCATED_MESSAGE)))
        self.assertEqual(self.sb.calls("sudo"), [])
        self.assertFalse(self.sb.exists(layout.KOVANT_DIR))

    def test_damaged_file_is_refused_before_anything_changes(self):
        # One bit flipped anywhere (the program, the bundle, the seal), or the bundle of another version
        # put in place of this one's: refused at once, with the same words as a file cut short.
        with open(INSTALLER, "rb") as f:
            good = f.read()
        text_at, text_size = section_range(good, ".text")
        rodata_at, rodata_size = section_range(good, ".rodata")
        bundle_at, bundle_size = section_range(good, BUNDLE_SECTION)
        tag = f"quilmar-kovant-bundle {VERSION}".encode()
        self.assertEqual(good.find(tag, bundle_at, bundle_at + 64), bundle_at + 8)  # the bundle's version frame
        other = f"quilmar-kovant-bundle {'9' * len(VERSION)}".encode()
        other_bundle = good[:bundle_at + 8] + other + good[bundle_at + 8 + len(tag):]
        cases = {
            "program code": (flipped(good, text_at + text_size // 2), False),
            "program data": (flipped(good, rodata_at + rodata_size // 3), False),
            "bundle": (flipped(good, bundle_at + bundle_size // 2), False),
            "bundle end": (flipped(good, bundle_at + bundle_size - 3), False),
            "seal version": (flipped(good, len(good) - SEAL_SIZE), False),
            "seal hash": (flipped(good, len(good) - 20), False),
            "another version's bundle": (other_bundle, False),
            # Sealed again as the build would: only the bundle's own version can tell.
            "another version's bundle, sealed": (other_bundle[:-SEAL_SIZE], True),
        }
        hosts = self.sb.read("/etc/hosts")
        copy = self.sb.host_path("/tmp/danificado.bin")
        for name, (data, sealed_again) in cases.items():
            with self.subTest(name):
                write_program(copy, data)
                if sealed_again:
                    reseal(copy, VERSION)
                r = self.sb.run(["/tmp/danificado.bin", "--install", NO_TELEMETRY, "--debug"])
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertTrue(r.stderr.endswith(fatal_text(TRUNCATED_MESSAGE)), r.stderr)
                self.assertFalse(self.sb.exists(layout.KOVANT_DIR))
                self.assertEqual(self.sb.read("/etc/hosts"), hosts)
        self.assertEqual(self.sb.calls("sudo"), [])

    def test_bad_options_and_help(self):
        for program in [INSTALLER, tarvell_variant("placeholder")]:
            for args in [["--nada"], ["-install=talvez"], ["--install", "--source"], ["-debug", "--x=1"]]:
                with self.subTest(program=program, args=args):
                    r = self.sb.run([program] + args)
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    error_line, rest = r.stderr.split("\n", 1)
                    self.assertNotEqual(error_line, "")
                    self.assertEqual(rest, usage(program))
            for args in [["-h"], ["--help"], ["-help"], ["--install", "-h"]]:
                with self.subTest(program=program, args=args):
                    r = self.sb.run([program] + args)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", usage(program)))
        self.assertFalse(self.sb.exists(layout.KOVANT_DIR))

    def run_read_only(self, directory):
        """Runs the installer with `directory` mounted read-only, in a mount namespace of its own so that
        the other tests do not see it."""
        script = f'mount --bind {directory} {directory} && mount -o remount,bind,ro {directory} && exec "$@"'
        return self.sb.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", INSTALLER,
                            "--install", NO_TELEMETRY])

    def test_read_only_target(self):
        # /opt cannot be written: the target directory cannot be made.
        r = self.run_read_only("/opt")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.endswith("Extraindo arquivos...\n"))
        self.assertTrue(r.stderr.endswith(fatal_text(
            f"falha ao criar diretório de destino: mkdir {layout.KOVANT_DIR}: Read-only file system")), r.stderr)

    def test_read_only_installation(self):
        # An installation that exists but cannot be written (a read-only mount of its own): the new tree
        # cannot be built inside it, and the installation stays as it was.
        r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY])
        self.assertEqual(r.returncode, 0, r.stderr)
        before = tree_inside(self.sb, TARGET)
        r = self.run_read_only(TARGET)
        self.assertEqual(r.returncode, 1)
        error = r.stderr[r.stderr.index("\nERRO: "):]
        self.assertTrue(error.startswith(f"\nERRO: falha na extração: mkdir {TARGET}/.kovant-signer.troca-"), error)
        self.assertIn("Read-only file system", error)
        self.assertEqual(error, fatal_text(error[len("\nERRO: "):].split("\n")[0]))
        self.assertEqual(tree_inside(self.sb, TARGET), before)

    def test_link_in_the_way(self):
        # A non-empty directory where the link goes: a warning, and the installation still succeeds.
        self.sb.write(f"{LINK}/dentro", "x")
        r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY])
        self.assertEqual(r.returncode, 0, r.stderr)
        # The new link is made beside it and renamed over it, which a directory refuses; nothing is left.
        self.assertIn(f"  Aviso: não foi possível criar symlink: rename {TOOL_DIR}/.quilmar-kovant.novo {LINK}: "
                      "Is a directory\n", r.stderr)
        self.assertFalse(self.sb.exists(f"{TOOL_DIR}/.quilmar-kovant.novo"))
        self.assertTrue(r.stdout.endswith(final_block()))
        self.assertTrue(os.path.isdir(self.sb.host_path(LINK)))
        # A file or a link there is replaced.
        for make in [["touch", LINK], ["ln", "-sfn", "/etc", LINK]]:
            with self.subTest(make=make):
                self.sb.run(["rm", "-rf", LINK], check=True)
                self.sb.run(make, check=True)
                r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("Aviso: não foi possível criar symlink", r.stderr)
                self.assertEqual(os.readlink(self.sb.host_path(LINK)), f"{TARGET}/quilmar-kovant")


if __name__ == "__main__":
    unittest.main()
