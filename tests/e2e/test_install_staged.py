"""An installation over a working one either switches the whole new tree in or leaves the earlier one as
it was, whatever goes wrong: a bundle damaged near its end, a disk that fills up, the installer killed,
the reader of its output gone. Each row starts from the same installed, working tree and tries to
install the build over it."""

import os
import re
import signal
import subprocess
import time
import unittest

from install_env import tree_inside
from installer_case import (BUNDLE, INSTALLER, LINK, NO_TELEMETRY, TARGET, TOOL_DIR, VERSION, bundle_entries,
                            fatal_text, final_block, tarvell_variant)
from sandbox import Sandbox
from webserver import refused_url
import layout

EARLIER = "/root/instalacao-anterior"  # a copy of the earlier installation, put back before each row
STAGING_PREFIX = ".kovant-signer.troca-"
USER = "ana"
# What people added to the installed tree; the new tree takes it over.
CARRIED = {"lib/plugins/meu-plugin.jar": ("plugin", 0o644), "notas-do-administrador.txt": ("notas", 0o600)}


def install_argv(program=INSTALLER):
    return [program, "--install", NO_TELEMETRY]


class FaultInjection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        try:
            cls.sb.add_user(USER)
            r = cls.sb.run(install_argv(), timeout=300)
            if r.returncode != 0:
                raise AssertionError(f"installation failed:\n{r.stdout}\n{r.stderr}")
            cls.fresh = tree_inside(cls.sb, TARGET)
            # The earlier build: marked in a file that the bundle carries, with an earlier JAR beside it.
            cls.sb.write(f"{TARGET}/CHANGELOG.md", "versão anterior\n", mode=0o644)
            cls.sb.write(f"{TARGET}/lib/kovant-signer-4.4.0.jar", "jar anterior")
            for rel, (content, mode) in CARRIED.items():
                cls.sb.write(f"{TARGET}/{rel}", content, mode=mode)
            cls.sb.run(["cp", "-a", layout.KOVANT_DIR, EARLIER], check=True)
            cls.earlier = tree_inside(cls.sb, TARGET)
            # The new build over it: the fresh tree plus what was carried over, the earlier JAR gone.
            cls.expected_new = dict(cls.fresh)
            for rel in CARRIED:
                cls.expected_new[rel] = cls.earlier[rel]
        except BaseException:
            cls.sb.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def setUp(self):
        self.sb.run(["sh", "-c", f"rm -rf {layout.KOVANT_DIR} && cp -a {EARLIER} {layout.KOVANT_DIR}"], check=True)

    # ------------------------------------------------------------------ checks

    def leftovers(self):
        r = self.sb.run(["ls", "-A", TOOL_DIR], check=True)
        return [n for n in r.stdout.split() if n.startswith(STAGING_PREFIX)]

    def assert_starts(self):
        """The launcher, as the menu runs it, starts the signer, whose runtime can start a program."""
        r = self.sb.run([LINK, "-v"], user=USER, timeout=120,
                        env={"KOVANT_DEMO_EXIT": "1", "QUILMAR_UPDATE_URL": refused_url("/current_version_linux")})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"kovant-signer demo {VERSION}\n", r.stdout)
        self.assertIn("child: exit=0 out=filho-ok\n", r.stdout)

    def assert_earlier_intact(self):
        self.assertEqual(tree_inside(self.sb, TARGET), self.earlier)
        self.assert_starts()

    def assert_new_installed(self):
        tree = tree_inside(self.sb, TARGET)
        # Paths first, then what differs at each: a readable failure rather than two whole trees.
        self.assertEqual(sorted(set(tree) ^ set(self.expected_new)), [])
        self.assertEqual({p: (v, self.expected_new[p]) for p, v in tree.items() if self.expected_new[p] != v}, {})
        self.assertEqual(self.leftovers(), [])
        self.assert_starts()

    def assert_extraction_failed(self, r, reason_pattern):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stdout.endswith("Extraindo arquivos...\n"), r.stdout)
        error = r.stderr[r.stderr.index("\nERRO: "):]
        message = error[len("\nERRO: "):].split("\n")[0]
        self.assertEqual(error, fatal_text(message))
        self.assertRegex(message, "^falha na extração: " + reason_pattern)
        self.assertEqual(self.leftovers(), [])

    # ------------------------------------------------------------------ rows

    def test_reinstall_over_a_working_tree(self):
        r = self.sb.run(install_argv(), timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(final_block()), r.stdout)
        self.assert_new_installed()

    def test_bundle_damaged_at_its_checksum(self):
        r = self.sb.run(install_argv(tarvell_variant("checksum")), timeout=300)
        self.assert_extraction_failed(r, ".*zstd: Restored data doesn.t match checksum$")
        # The files had been written when the damage showed: the last progress line came.
        counts = [int(n) for n in re.findall(r"\r  (\d+) arquivos extraídos", r.stderr)]
        self.assertEqual(max(counts), len(bundle_entries()) // 50 * 50)
        self.assert_earlier_intact()

    def test_killed_during_extraction_then_run_again(self):
        proc = self.sb.spawn(install_argv(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            staging = self.wait_for_half_built_tree(proc)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # it ended by itself: the checks below say so
            proc.wait(timeout=30)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertEqual(self.leftovers(), [staging])  # the kill left its half-built tree behind...
        self.assert_earlier_intact()

        r = self.sb.run(install_argv(), timeout=300)  # ...which the next run removes
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_new_installed()

    def wait_for_half_built_tree(self, proc):
        """Waits until the installer is half-way through unpacking: its new tree holds the runtime but
        not yet the programs that come after it in the bundle. Returns the new tree's name."""
        tool = self.sb.host_path(TOOL_DIR)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and proc.poll() is None:
            for name in os.listdir(tool):
                if name.startswith(STAGING_PREFIX) and os.path.isdir(os.path.join(tool, name, "jre_amd64", "lib")):
                    return name
            time.sleep(0.002)
        self.fail(f"no half-built tree seen (installer status {proc.poll()})")

    def test_reader_of_the_output_goes_away(self):
        proc = self.sb.spawn(install_argv(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = b""
        while b"Extraindo arquivos...\n" not in seen:
            line = proc.stdout.readline()
            self.assertNotEqual(line, b"", "output ended before the extraction")
            seen += line
        proc.stdout.close()  # every later write, the progress lines first, meets a closed pipe
        proc.stderr.close()
        self.assertEqual(proc.wait(timeout=300), 0)
        self.assert_new_installed()

    def test_something_mounted_inside_the_tree_is_left_alone(self):
        # An administrator bound a directory of their own into the tree: its files are not the
        # installation's, and removing the earlier tree must not reach them.
        self.sb.write("/root/dados-externos/arquivo", "dados")
        self.sb.run(["mkdir", f"{TARGET}/dados"], check=True)
        self.sb.run(["mount", "--bind", "/root/dados-externos", f"{TARGET}/dados"], check=True)
        try:
            r = self.sb.run(install_argv(), timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.sb.read("/root/dados-externos/arquivo"), "dados")
            self.assertEqual(self.sb.run(["ls", "-A", f"{TARGET}/dados"], check=True).stdout, "")
        finally:
            mounts = self.sb.run(["findmnt", "-rn", "-o", "TARGET"], check=True).stdout.split()
            for m in mounts:
                if m.startswith(TOOL_DIR + "/"):
                    self.sb.run(["umount", m], check=True)
        self.assertEqual(self.sb.read("/root/dados-externos/arquivo"), "dados")

    def test_switch_without_exchange_killed_between_its_renames(self):
        # A file system without RENAME_EXCHANGE (forced): the earlier tree is parked, then the new one
        # takes its place. Killed in between, nothing is installed for a moment...
        r = self.sb.run(install_argv(), env={"QK_TROCA": "sem-exchange-interrompida"}, timeout=300)
        self.assertIn(r.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL), r.stderr)
        self.assertFalse(self.sb.exists(TARGET))
        self.assertEqual(tree_inside(self.sb, f"{TOOL_DIR}/.kovant-signer.anterior"), self.earlier)
        # ...and the next run puts the earlier tree back before it installs the new one.
        r = self.sb.run(install_argv(), env={"QK_TROCA": "sem-exchange"}, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_new_installed()
        self.assertFalse(self.sb.exists(f"{TOOL_DIR}/.kovant-signer.anterior"))

    def test_target_that_is_a_mount_point_of_its_own(self):
        # The target is a file system of its own: it cannot be renamed, so the new tree is built inside it
        # and its entries are exchanged one by one, with a record that the next run finishes or undoes.
        self.sb.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", TARGET], check=True)
        try:
            self.sb.run(["cp", "-a", f"{EARLIER}/tool/kovant-signer/.", TARGET], check=True)
            self.assertEqual(tree_inside(self.sb, TARGET), self.earlier)

            r = self.sb.run(install_argv(tarvell_variant("checksum")), timeout=300)
            self.assert_extraction_failed(r, ".*zstd: Restored data doesn.t match checksum$")
            self.assert_earlier_intact()

            # Killed halfway through the exchanges: a mix of two versions until the next run...
            r = self.sb.run(install_argv(), env={"QK_TROCA": "entradas-interrompida"}, timeout=300)
            self.assertIn(r.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL), r.stderr)
            self.assertNotEqual(tree_inside(self.sb, TARGET), self.earlier)
            # ...which undoes it before anything else, here before its own bundle fails.
            r = self.sb.run(install_argv(tarvell_variant("checksum")), timeout=300)
            self.assert_extraction_failed(r, ".*zstd: Restored data doesn.t match checksum$")
            self.assert_earlier_intact()

            r = self.sb.run(install_argv(), timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assert_new_installed()
        finally:
            self.sb.run(["umount", TARGET], check=True)

    def test_new_runtime_that_does_not_start_is_never_switched_in(self):
        # /opt mounted noexec: the unpacked runtime cannot start, so the new tree does not go live.
        self.sb.run(["mount", "-t", "tmpfs", "-o", "mode=0755,noexec", "tmpfs", "/opt"], check=True)
        try:
            self.sb.run(["cp", "-a", EARLIER, layout.KOVANT_DIR], check=True)
            r = self.sb.run(install_argv(), timeout=300)
            self.assert_extraction_failed(r, "o Java da nova instalação não inicia: ")
            self.assertEqual(tree_inside(self.sb, TARGET), self.earlier)
        finally:
            self.sb.run(["umount", "/opt"], check=True)

    def test_a_second_installer_waits_for_the_first(self):
        # Another installer holds the lock of the directory where trees are switched: this one says that
        # it waits, builds nothing meanwhile, and installs once the lock is free.
        holder = self.sb.spawn(["flock", TOOL_DIR, "sh", "-c", "echo travado; read fim"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        proc = None
        try:
            self.assertEqual(holder.stdout.readline(), b"travado\n")
            proc = self.sb.spawn(install_argv(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            waiting = "  Aviso: outra instalação está em andamento; aguardando que termine...\n".encode()
            seen = b""
            while waiting not in seen:
                line = proc.stderr.readline()
                self.assertNotEqual(line, b"", f"ended without waiting: {seen!r}")
                seen += line
            self.assertEqual(self.leftovers(), [])
            self.assertEqual(tree_inside(self.sb, TARGET), self.earlier)
            holder.stdin.write(b"\n")
            holder.stdin.close()
            self.assertEqual(holder.wait(timeout=30), 0)
            proc.stderr.read()
            self.assertEqual(proc.wait(timeout=300), 0)
        finally:
            for p in (holder, proc):
                if p is not None and p.poll() is None:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        self.assert_new_installed()

    def test_disk_fills_up(self):
        bundle_size = unpacked_bundle_size()
        rows = [
            # Too little room for the new tree beside the earlier one: said before anything is unpacked.
            ("bytes", lambda used, inodes: f"size={used + bundle_size // 2}",
             "espaço insuficiente em " + layout.TOOL_DIR + r": são necessários (\d+) MB e há (\d+) MB livres$"),
            # Room for the bytes but not for the files: the disk fills up during the extraction.
            ("inodes", lambda used, inodes: f"size={used + 2 * bundle_size},nr_inodes={inodes + 60}",
             r".*No space left on device$"),
        ]
        for name, options, reason in rows:
            with self.subTest(full=name):
                used, inodes = self.usage(EARLIER)
                self.sb.run(["mount", "-t", "tmpfs", "-o", "mode=0755," + options(used, inodes), "tmpfs", "/opt"],
                            check=True)
                try:
                    self.sb.run(["cp", "-a", EARLIER, layout.KOVANT_DIR], check=True)
                    self.assertEqual(tree_inside(self.sb, TARGET), self.earlier)
                    r = self.sb.run(install_argv(), timeout=300)
                    self.assert_extraction_failed(r, reason)
                    self.assert_earlier_intact()
                finally:
                    self.sb.run(["umount", "/opt"], check=True)

    def usage(self, directory):
        """Bytes and inodes that a copy of `directory` takes on a tmpfs (whole pages), with some slack
        for the directories above it."""
        r = self.sb.run(["sh", "-c", f"du -s -B4096 {directory} | cut -f1; find {directory} | wc -l"], check=True)
        pages, entries = (int(x) for x in r.stdout.split())
        return (pages + 64) * 4096, entries + 8


def unpacked_bundle_size():
    """The unpacked size that the build's bundle records in its frame header."""
    r = subprocess.run(["zstd", "-lv", BUNDLE], capture_output=True, text=True, check=True)
    return int(re.search(r"Decompressed Size: .*\((\d+) B\)", r.stdout).group(1))


if __name__ == "__main__":
    unittest.main()
