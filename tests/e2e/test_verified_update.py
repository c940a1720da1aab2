"""Root runs only an installer it copied and checked itself. The privileged hand-over of an update
(runInstaller through its command-line probe, as the desktop user, with the sandbox's real sudo) runs
the installed assistant's verified run: an assistant built from this tree with the tests' keys
(keyed_builds), installed at its fixed path. The hand-over step is run, not whole window sessions: that
keeps 50 attacked runs to seconds.

- A swap attack: a process of the same user watches the download directory and the directory of root's
  private copies with inotify and keeps replacing the installer and its signature with a script that
  leaves a marker as root, from the start of the hand-over, root's open of the file or the making of its
  private directory, after varied delays. The marker never appears; each run installs the signed
  version or is refused. The same with root's copy failing (a full file system).
- Root's private copy runs on a system whose /tmp is mounted noexec, and the copy a killed run left is
  removed.
- Key rotation: a build trusting keys A and B (B as the next key) installs an update signed by B; a
  build trusting only A refuses it with the key ids; A and B refuse a key C. The administrator's key file
  adds keys to a build that has some (a malformed line costs nothing else), not to a build without any,
  and not at all when the user could change it.
"""

import base64
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from installer_case import BUILD_DIR, build_file
from keyed_builds import build_assistant, test_key
from sandbox import Sandbox
import layout

PROBE = build_file("installers", "linux", "cmd", "relvane", "run-installer-probe")
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")
ATTACKER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib", "swap_attacker.py")
TOOL_DIR = layout.TOOL_DIR
VERIFIER = layout.RELVANE
COPY_PREFIX = layout.VERIFIED_COPY_PREFIX
KEYS_FILE = "/etc/kovant/chaves-de-atualizacao.pub"
USER = "ana"
HOME = f"/home/{USER}"
DOWNLOADS = f"{HOME}/Downloads"
NAME = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin"
INSTALLER = f"{DOWNLOADS}/{NAME}"
# Outside the tool directory, which one test puts on a file system of its own.
INSTALLED = "/opt/versao-instalada"
MARKER = "/etc/marcador-raiz"
RUNS = 50

# The signed "installer": notes what it installed; the padding makes root's copy take a while.
GENUINE = ("#!/bin/sh\necho \"4.6.0 $*\" > " + INSTALLED + "\nexit 0\n" +
           "".join(f"# {i:08d} {'x' * 100}\n" for i in range(20000)))
EVIL = f"#!/bin/sh\ntouch {MARKER}\n"


def minisign(*args):
    r = subprocess.run(["minisign", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"minisign {' '.join(args)}: {r.stderr}")


def key_id(public_key):
    """The key's id as the programs show it: 16 hex digits (minisign's own comment drops leading zeros)."""
    return f"{int.from_bytes(base64.b64decode(public_key)[2:10], 'little'):016X}"


class VerifiedUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="verified-update-", dir=BUILD_DIR or None)
        # A and B are kept with the builds that trust them; C is nobody's.
        cls.keys = {}
        for k, (pub, sec, key) in (("A", test_key()), ("B", test_key("seguinte"))):
            cls.keys[k] = {"sec": sec, "pub": key, "id": key_id(key)}
        pub, sec = os.path.join(cls.work, "C.pub"), os.path.join(cls.work, "C.key")
        minisign("-G", "-W", "-p", pub, "-s", sec)
        with open(pub) as f:
            key = f.read().splitlines()[1].strip()
        cls.keys["C"] = {"sec": sec, "pub": key, "id": key_id(key)}
        cls.signatures = {}
        path = os.path.join(cls.work, NAME)
        with open(path, "w") as f:
            f.write(GENUINE)
        for k in "ABC":
            minisign("-S", "-W", "-s", cls.keys[k]["sec"], "-m", path, "-x", path + f".{k}",
                     "-t", f"timestamp:1\tfile:{NAME}\thashed")
            with open(path + f".{k}") as f:
                cls.signatures[k] = f.read()
        # The assistant that root runs: of a build trusting A (the installers' build), of one trusting A
        # with B as the next key, and of this tree's own build, which trusts no key.
        cls.verifiers = {"A": build_assistant(cls.keys["A"]["pub"], "4.5.1"),
                         "AB": build_assistant(cls.keys["A"]["pub"], "4.5.1", next_key=cls.keys["B"]["pub"]),
                         "": RELVANE}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.sb.add_user(USER)
        self.sb.allow_sudo(USER)
        self.verifier("A")
        self.sb.run(["mkdir", "-p", DOWNLOADS, f"{HOME}/ctl"], user=USER, check=True)
        # A copy in the sandbox's own directory: the sandbox has its own /tmp, where a checkout may lie.
        self.attacker = os.path.join(self.sb.root, "swap_attacker.py")
        shutil.copyfile(ATTACKER, self.attacker)
        os.chmod(self.attacker, 0o644)

    def verifier(self, built_keys):
        """Installs the assistant of the build trusting `built_keys` ("A", "AB" or "") where root runs it."""
        self.sb.run(["install", "-D", "-m", "0755", self.verifiers[built_keys], VERIFIER], check=True)

    def trust(self, keys, owner=None, extra=""):
        """The administrator's key file with `keys`, then the lines `extra`."""
        self.sb.run(["mkdir", "-p", "-m", "0755", os.path.dirname(KEYS_FILE)], check=True)
        text = "".join(f"untrusted comment: chave {k}\n{self.keys[k]['pub']}\n" for k in keys)
        self.sb.write(KEYS_FILE, text + extra, mode=0o644, owner=owner)

    def copies_left(self):
        return [n for n in os.listdir(self.sb.host_path(TOOL_DIR)) if n.startswith(COPY_PREFIX)]

    def offer(self, key="A"):
        """The checked download as the user's side leaves it in Downloads."""
        self.sb.write(INSTALLER, GENUINE, mode=0o644, owner=USER)
        self.sb.write(INSTALLER + ".minisig", self.signatures[key], mode=0o644, owner=USER)
        if self.sb.exists(INSTALLED):
            os.unlink(self.sb.host_path(INSTALLED))

    def hand_over(self):
        r = self.sb.run([PROBE, INSTALLER, INSTALLER, "", "1", VERIFIER], user=USER, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, message = r.stdout.rpartition("@@PROBE@@\n")[2].partition("MESSAGE\n")
        fields = dict(line.split(" ", 1) for line in head.splitlines())
        return fields["KIND"], message

    def installed(self):
        return self.sb.read(INSTALLED) if self.sb.exists(INSTALLED) else ""

    def attacked_runs(self):
        """RUNS hand-overs under attack; returns the outcomes and the swaps made."""
        outcomes = {"none": 0, "rejected": 0}
        swaps = 0
        evil = f"{HOME}/ctl/mal.sh"
        self.sb.write(evil, EVIL, mode=0o755, owner=USER)
        for i in range(RUNS):
            trigger = ("now", "open", "tmpdir")[i % 3]
            delay = (i * 7) % 40
            with self.subTest(run=i, trigger=trigger, delay_ms=delay):
                self.offer()
                ready, stop = f"{HOME}/ctl/pronto-{i}", f"{HOME}/ctl/parar-{i}"
                attacker = self.sb.spawn(["/usr/bin/python3", self.attacker, ready, stop, trigger, str(delay), evil,
                                          DOWNLOADS, TOOL_DIR], user=USER)
                while not self.sb.exists(ready) and attacker.poll() is None:
                    time.sleep(0.01)
                self.assertIsNone(attacker.poll(), "the attacker did not start")
                kind, message = self.hand_over()
                self.sb.write(stop, "", owner=USER)
                attacker.wait(timeout=60)
                swaps += int(self.sb.read(ready + ".done").split()[0])
                self.assertFalse(self.sb.exists(MARKER), "root ran the attacker's file")
                self.assertIn(kind, outcomes, message)
                outcomes[kind] += 1
                if kind == "none":
                    self.assertEqual(self.installed(), f"4.6.0 --source {INSTALLER} --install\n")
                else:
                    self.assertEqual(self.installed(), "")
                    self.assertNotEqual(message.strip(), "")
        return outcomes, swaps

    def test_a_swapped_file_never_runs_as_root(self):
        outcomes, swaps = self.attacked_runs()
        print(f"\n{RUNS} entregas atacadas: instaladas {outcomes['none']}, recusadas {outcomes['rejected']}, "
              f"trocas feitas {swaps}")
        self.assertGreater(swaps, 0)
        # Root's private copies are gone with their runs.
        self.assertEqual(self.copies_left(), [])

    def test_when_roots_copy_fails_nothing_runs(self):
        # The tool directory on a file system with room for the assistant but not for root's copy.
        size = os.path.getsize(self.verifiers["A"]) + (1 << 20)
        self.sb.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", TOOL_DIR], check=True)
        self.verifier("A")
        outcomes, swaps = self.attacked_runs()
        print(f"\n{RUNS} entregas atacadas com a cópia falhando: recusadas {outcomes['rejected']}, "
              f"trocas feitas {swaps}")
        self.assertEqual(outcomes["none"], 0)
        self.offer()
        kind, message = self.hand_over()
        self.assertEqual(kind, "rejected")
        self.assertIn(f"falha ao copiar para {TOOL_DIR}/{COPY_PREFIX}", message)

    def test_a_noexec_tmp_and_a_killed_runs_copy(self):
        self.sb.run(["mount", "-t", "tmpfs", "-o", "noexec,mode=1777", "tmpfs", "/tmp"], check=True)
        stale = f"{TOOL_DIR}/{COPY_PREFIX}morto"
        self.sb.write(f"{stale}/{NAME}", GENUINE, mode=0o700)
        self.offer()
        kind, message = self.hand_over()
        self.assertEqual((kind, message), ("none", ""))
        self.assertEqual(self.installed(), f"4.6.0 --source {INSTALLER} --install\n")
        self.assertEqual(self.copies_left(), [])
        self.assertIn(f"removida a cópia de uma execução interrompida: {stale}\n",
                      self.sb.read(f"{HOME}/.kovant/install.log"))

    def test_key_rotation(self):
        a, b, c = (self.keys[k]["id"] for k in "ABC")
        bad_line = "RWQ-isto-não-é-uma-chave\n"
        cases = [
            # name, keys of the build, administrator's keys (and their owner), signer, outcome, reason
            ("A e B na versão, assinado por B", "AB", None, "B", "none", ""),
            ("só A na versão, assinado por B", "A", None, "B", "rejected",
             f"a assinatura é da chave {b}, mas a chave pública do programa é {a}"),
            ("A e B na versão, assinado por C", "AB", None, "C", "rejected",
             f"a assinatura é da chave {c}, mas as chaves públicas do programa são {a}, {b}"),
            ("B do administrador, com uma linha ruim", "A", ("B", None), "B", "none", ""),
            ("B num arquivo que o usuário pode mudar", "A", ("B", USER), "B", "rejected",
             f"a assinatura é da chave {b}, mas a chave pública do programa é {a}"),
            ("versão sem chave, A do administrador", "", ("A", None), "A", "rejected",
             "esta versão foi compilada sem chave pública de atualização (QK_UPDATE_PUBLIC_KEY)"),
        ]
        for name, built, admin, signer, expected, reason in cases:
            with self.subTest(name):
                self.verifier(built)
                if admin:
                    self.trust(admin[0], owner=admin[1], extra=bad_line)
                elif self.sb.exists(KEYS_FILE):
                    os.unlink(self.sb.host_path(KEYS_FILE))
                self.offer(signer)
                kind, message = self.hand_over()
                self.assertEqual((kind, message), (expected, reason))
                self.assertEqual(self.installed() != "", expected == "none")
        install_log = self.sb.read(f"{HOME}/.kovant/install.log")
        self.assertIn(f"assinatura verificada (chave {b}): {INSTALLER}\n", install_log)
        self.assertIn(f"aviso: {KEYS_FILE}, linha 3 ignorada: ", install_log)


if __name__ == "__main__":
    unittest.main()
