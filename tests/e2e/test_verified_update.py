"""Root runs only an installer it copied and checked itself. The privileged hand-over of an update
(runInstaller through its command-line probe, as the desktop user, with the sandbox's real sudo) runs
the installed assistant's verified run, here the assistant built in this tree installed at its fixed
path. The hand-over step is run, not whole window sessions: that keeps 50 attacked runs to seconds.

- A swap attack: a process of the same user watches the download and temporary directories with
  inotify and keeps replacing the installer and its signature with a script that leaves a marker as
  root, from the start of the hand-over, root's open of the file or the making of its private
  directory, after varied delays. The
  marker never appears; each run installs the signed version or is refused. The same with root's copy
  failing (a full /tmp).
- Key rotation: root trusting keys A and B installs an update signed by B; trusting only A refuses it
  and names both keys; trusting A and B refuses a key C. A key file that the user could change is not
  read at all.
"""

import base64
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from installer_case import BUILD_DIR, build_file
from sandbox import Sandbox

PROBE = build_file("installers", "linux", "cmd", "relvane", "run-installer-probe")
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")
ATTACKER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib", "swap_attacker.py")
VERIFIER = "/opt/kovant/tool/kovant-signer/relvane"
KEYS_FILE = "/etc/kovant/chaves-de-atualizacao.pub"
USER = "ana"
HOME = f"/home/{USER}"
DOWNLOADS = f"{HOME}/Downloads"
NAME = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin"
INSTALLER = f"{DOWNLOADS}/{NAME}"
INSTALLED = "/opt/kovant/tool/versao-instalada"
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
        cls.keys = {}
        for k in "ABC":
            pub, sec = os.path.join(cls.work, f"{k}.pub"), os.path.join(cls.work, f"{k}.key")
            minisign("-G", "-W", "-p", pub, "-s", sec)
            with open(pub) as f:
                lines = f.read().splitlines()
            cls.keys[k] = {"sec": sec, "pub": lines[1].strip(), "id": key_id(lines[1].strip())}
        cls.signatures = {}
        path = os.path.join(cls.work, NAME)
        with open(path, "w") as f:
            f.write(GENUINE)
        for k in "ABC":
            minisign("-S", "-W", "-s", cls.keys[k]["sec"], "-m", path, "-x", path + f".{k}",
                     "-t", f"timestamp:1\tfile:{NAME}\thashed")
            with open(path + f".{k}") as f:
                cls.signatures[k] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.sb.add_user(USER)
        self.sb.allow_sudo(USER)
        self.sb.run(["install", "-D", "-m", "0755", RELVANE, VERIFIER], check=True)
        self.sb.run(["mkdir", "-p", DOWNLOADS, f"{HOME}/ctl"], user=USER, check=True)
        # A copy in the sandbox's own directory: the sandbox has its own /tmp, where a checkout may lie.
        self.attacker = os.path.join(self.sb.root, "swap_attacker.py")
        shutil.copyfile(ATTACKER, self.attacker)
        os.chmod(self.attacker, 0o644)

    def trust(self, keys, owner=None):
        self.sb.run(["mkdir", "-p", "-m", "0755", os.path.dirname(KEYS_FILE)], check=True)
        text = "".join(f"untrusted comment: chave {k}\n{self.keys[k]['pub']}\n" for k in keys)
        self.sb.write(KEYS_FILE, text, mode=0o644, owner=owner)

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
                                          DOWNLOADS, "/tmp"], user=USER)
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
        self.trust("A")
        outcomes, swaps = self.attacked_runs()
        print(f"\n{RUNS} entregas atacadas: instaladas {outcomes['none']}, recusadas {outcomes['rejected']}, "
              f"trocas feitas {swaps}")
        self.assertGreater(swaps, 0)
        # Root's private copies are gone with their runs.
        self.assertEqual([n for n in os.listdir(self.sb.host_path("/tmp")) if n.startswith("kovant-verificado-")],
                         [])

    def test_when_roots_copy_fails_nothing_runs(self):
        self.trust("A")
        # /tmp too small for root's copy of the installer.
        self.sb.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", "/tmp"], check=True)
        outcomes, swaps = self.attacked_runs()
        print(f"\n{RUNS} entregas atacadas com a cópia falhando: recusadas {outcomes['rejected']}, "
              f"trocas feitas {swaps}")
        self.assertEqual(outcomes["none"], 0)
        self.offer()
        kind, message = self.hand_over()
        self.assertEqual(kind, "rejected")
        self.assertIn("falha ao copiar para /tmp/kovant-verificado-", message)

    def test_key_rotation(self):
        a, b, c = (self.keys[k]["id"] for k in "ABC")
        cases = [
            ("A e B confiáveis, assinado por B", "AB", "B", "none", ""),
            ("só A confiável, assinado por B", "A", "B", "rejected",
             f"a assinatura é da chave {b}, mas a chave pública do programa é {a}"),
            ("A e B confiáveis, assinado por C", "AB", "C", "rejected",
             f"a assinatura é da chave {c}, mas as chaves públicas do programa são {a}, {b}"),
        ]
        for name, trusted, signer, expected, reason in cases:
            with self.subTest(name):
                self.trust(trusted)
                self.offer(signer)
                kind, message = self.hand_over()
                self.assertEqual((kind, message), (expected, reason))
                self.assertEqual(self.installed() != "", expected == "none")
        install_log = self.sb.read(f"{HOME}/.kovant/install.log")
        self.assertIn(f"assinatura verificada (chave {b}): {INSTALLER}\n", install_log)

        # A key file the user could change adds nothing: root trusts no key at all then.
        self.trust("AB", owner=USER)
        self.offer("A")
        kind, message = self.hand_over()
        self.assertEqual(kind, "rejected")
        self.assertIn("sem chave pública de atualização", message)


if __name__ == "__main__":
    unittest.main()
