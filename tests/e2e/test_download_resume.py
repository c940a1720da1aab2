"""The update download against a server that misbehaves, as the user meets it: relvane started in the
sandbox under Xvfb (download_driver.py presses its buttons), downloading a signed 4.6.0 installer from an
HTTPS server of ours (tests/lib/faulty_https.py) that cuts, stalls or over-sends, over an installed
4.5.1. A connection cut, or relvane ended, in the middle of the file goes on from where it stopped (a
range request conditioned on the file's ETag); a server that stops sending, or sends more than it
announced, ends on the failure screen with nothing left to run. Screenshots go to
<build>/artifacts/download-resume.
"""

import dataclasses
import json
import os
import re
import unittest

from desktop_session import SHOTS, DesktopSession, step, steps_of
from faulty_https import FaultyHttps, cut_point
from install_env import setting
from installer_case import build_file
from keyed_builds import SOURCE_DIR, WORK, build_installers, run, test_key
from sandbox import Sandbox
from test_ca import TestCA
from webserver import refused_url
import layout

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = build_file("artifacts", "download-resume")

USER = "bruna"
HOME = f"/home/{USER}"
NEW = "4.6.0"
NAME = f"Quilmar-Kovant-{NEW}-Linux-x86_64.bin"
RELVANE = layout.TARGET + "/relvane"
STALL_SECONDS = 3
# A download cut at half may cost at most this share of the file in bytes sent.
RESUME_COST_GOAL = 1.05

REAL_SUDO = 'exec /usr/bin/sudo "$@"'
REFUSED_SUDO = "exit 126"  # a refused password: the download is done, nothing is installed


@dataclasses.dataclass
class Case:
    name: str
    fault: str
    screen: str  # the button of the screen that ends the (last) run
    ranges: list  # the Range header of each GET of the installer file: "" or the offset asked for
    interrupt: str = ""  # a first run ended by this signal at the cut
    stall: bool = False  # the shortened stall limit is set
    detail: str = ""  # in the failure screen's technical detail
    sudo: str = REFUSED_SUDO


CUT = "cut"
CASES = [
    Case("a server that stops sending ends on the failure screen, the partial file kept", "pausa", "Fechar", [""],
         stall=True, detail=f"nenhum byte recebido em {STALL_SECONDS} s; transferência interrompida"),
    Case("announcing less than the file: stopped there, and the short file refused", "anuncia-menos", "Fechar", [""],
         detail="a assinatura não confere com o arquivo"),
    Case("sending past the announced length on the resumed part: stopped and removed", "excede-na-retomada",
         "Fechar", ["", CUT], detail="o servidor enviou mais que os {size} bytes anunciados"),
    Case("ended by SIGTERM, started again: resumes from the partial file", "pausa", "Tentar novamente",
         ["", CUT], interrupt="SIGTERM"),
    Case("ended by SIGKILL, started again: resumes from the partial file", "pausa", "Tentar novamente",
         ["", CUT], interrupt="SIGKILL"),
    Case("cut at half, then served: resumes in the same run, checks and installs", "corte", "Aplicar e Fechar",
         ["", CUT], sudo=REAL_SUDO),
]


class DownloadResume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        pub, sec, key = test_key()
        old, new = build_installers(key, ["4.5.1", NEW])
        cls.root = os.path.join(WORK, "download-resume")
        tree = os.path.join(cls.root, "downloads")
        notes = os.path.join(cls.root, "notas.md")
        os.makedirs(cls.root, exist_ok=True)
        with open(notes, "w") as f:
            f.write(f"# Quilmar Kovant {NEW}\n")
        run([os.path.join(SOURCE_DIR, "scripts", "publish-release"), "--installer", new, "--notes", notes,
             "--secret-key", sec, "--public-key", pub, "--tree", tree])
        with open(os.path.join(tree, NEW, NAME), "rb") as f:
            cls.published = f.read()
        cls.ca = TestCA(os.path.join(cls.root, "ca"))
        cls.sb = Sandbox()
        cls.sb.start()
        try:
            r = cls.sb.run([old, "--sem-telemetria", "--install"], timeout=600,
                           env={"KOVANT_TELEMETRIA_URL": refused_url("/eventos")})
            assert r.returncode == 0, r.stdout + r.stderr
            cls.sb.add_user(USER)
            cls.sb.allow_sudo(USER)
            cls.ca.trust_in_sandbox(cls.sb)
            # The installer run through sudo keeps its built-in telemetry address: it must stay here.
            host = re.match(r"https?://([^/:]+)", setting("telemetryEndpointURL")).group(1)
            with open(cls.sb.host_path("/etc/hosts"), "a") as f:
                f.write(f"127.0.0.1 {host}\n")
            cls.sb.write(f"{HOME}/notas.md", f"# Quilmar Kovant {NEW}\n", owner=USER)
            cls.desk = DesktopSession(cls.sb, USER, ARTIFACTS).start()
        except BaseException:
            cls.sb.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()
        cls.sb.close()

    def drive(self, params, env):
        r = self.desk.drive(os.path.join(HERE, "download_driver.py"), SHOTS, json.dumps(params),
                            env={"KOVANT_TELEMETRIA_URL": refused_url("/eventos"), "KOVANT_DEMO_EXIT": "1",
                                 # The launcher that a finished update starts asks no real server.
                                 "QUILMAR_UPDATE_URL": refused_url("/current_version_linux"), **env}, timeout=900)
        steps = steps_of(r)
        self.assertIn("done", steps, r.stdout + r.stderr)
        return steps

    def run_case(self, n, case):
        size = len(self.published)
        cut = cut_point(size)
        out = f"{HOME}/caso{n}"
        dest = f"{out}/{NAME}"
        self.sb.stub("sudo", case.sudo)
        with FaultyHttps(self.root, self.ca, case.fault) as server:
            argv = [RELVANE, "--current-version=4.5.1", f"--new-version={NEW}",
                    f"--download-url={server.url(f'/downloads/{NEW}/{NAME}')}", f"--output-dir={out}",
                    f"--installer-path={dest}", f"--changelog-file={HOME}/notas.md"]
            env = {"QK_TEST_DOWNLOAD_STALL_SECONDS": str(STALL_SECONDS)} if case.stall else {}
            shot = f"caso{n}"
            if case.interrupt:
                steps = self.drive({"argv": argv, "shot": shot,
                                    "end": {"file": dest + ".tmp", "size": cut, "signal": case.interrupt}}, env)
                self.assertRegex(step(steps, "ended "), rf"^-?\d+ at {cut}$")
                self.assertTrue(self.sb.exists(dest + ".tmp.retomada"))
            steps = self.drive({"argv": argv, "shot": shot}, env)
            self.assertTrue(server.settled(), "a request still being answered after relvane ended")
            got = [r for r in server.requests() if r.path.endswith(".bin")]
        texts = step(steps, "texts: ")
        self.assertEqual(step(steps, "screen: "), case.screen, texts)
        if case.detail:
            self.assertIn("Detalhe técnico: ", texts)
            self.assertIn(case.detail.format(size=size), texts)
        wanted = [f"bytes={cut}-" if r == CUT else "" for r in case.ranges]
        self.assertEqual([r.range for r in got], wanted, got)
        # A range is asked only on the validator that the first answer gave.
        self.assertTrue(all(r.if_range.startswith('"') for r in got if r.range), got)
        log = self.sb.read(layout.update_log(HOME))
        if CUT in case.ranges:
            self.assertIn(f"retomando download de {server.url(f'/downloads/{NEW}/{NAME}')} a partir de {cut} bytes",
                          log)
        if case.screen == "Fechar":
            # Nothing was run, nothing with the installer's name is left; only a stalled transfer keeps what
            # arrived, for a later run.
            self.assertFalse(self.sb.exists(dest))
            if case.stall:
                self.assertEqual(os.path.getsize(self.sb.host_path(dest + ".tmp")), cut)
            else:
                self.assertFalse(self.sb.exists(dest + ".tmp"))
                self.assertFalse(self.sb.exists(dest + ".tmp.retomada"))
        else:
            with open(self.sb.host_path(dest), "rb") as f:
                self.assertTrue(f.read() == self.published, "the downloaded file differs from the published one")
            self.assertRegex(log, rf"assinatura verificada \(chave [0-9A-F]{{16}}\): {dest}\n")
            self.assertFalse(self.sb.exists(dest + ".tmp.retomada"))
        return got, size

    def test_downloads_against_a_misbehaving_server(self):
        for n, case in enumerate(CASES):
            with self.subTest(case.name):
                got, size = self.run_case(n, case)
                if case.fault == "corte":
                    sent = sum(r.sent for r in got)
                    print(f"\n  bytes enviados num download cortado na metade: {sent} de {size} "
                          f"({sent / size:.3f}x; meta <= {RESUME_COST_GOAL}x)")
                    self.assertLessEqual(sent, RESUME_COST_GOAL * size)
                    jars = [j for j in os.listdir(self.sb.host_path(layout.TARGET + "/lib")) if j.endswith(".jar")]
                    self.assertEqual(jars, [f"kovant-signer-{NEW}.jar"])
        self.assertEqual(len(self.sb.calls("sudo")), 3, self.sb.calls("sudo"))


if __name__ == "__main__":
    unittest.main()
