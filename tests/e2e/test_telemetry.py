"""The installer's telemetry, end to end: the real .bin installs as root in the sandbox while a
recording collector stands in for the telemetry service.

The installer always posts to its built-in HTTPS address. The collector is reached the way a user
behind a proxy would reach the real one: https_proxy in the environment points at it, it answers
CONNECT and ends TLS with a certificate from a test CA that only the sandbox's certificate store
trusts. The build, the machine's network and its ports stay as they are.
"""

import datetime
import json
import os
import re
import tempfile
import time
import unittest

from collector import Collector
from installer_case import tarvell_variant
from sandbox import Sandbox
from test_ca import TestCA
import layout

INSTALLER = os.environ["QK_INSTALLER"]
VERSION = os.environ.get("QK_VERSION", "4.5.1")
ENDPOINT_HOST = "telemetria.quilmar.com.br"
ENDPOINT_PATH = "/telemetria/v1/eventos"
OS_RELEASE = 'NAME="Fedora Linux"\nVERSION="40 (Workstation Edition)"\nID=fedora\nVERSION_ID=40\n'
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")


def host_inventory():
    """What the installer should report about this machine (and the sandbox's os-release)."""
    hardware = {"nucleos_cpu": len(os.sched_getaffinity(0))}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and ": " in line:
                hardware["modelo_cpu"] = line.split(": ", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                hardware["memoria_mb"] = int(line.split()[1]) // 1024
                break
    with open("/proc/sys/kernel/osrelease") as f:
        kernel = f.read().strip()
    sistema = {"arch": "amd64", "kernel": kernel, "nome": "fedora", "versao": "40"}
    return sistema, hardware


def expected_body(evento, erro, timestamp):
    sistema, hardware = host_inventory()
    doc = {"app": {"versao_nova": VERSION}, "erro": erro, "evento": evento, "hardware": hardware,
           "sistema": sistema, "timestamp": timestamp}
    return json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


class InstallerTelemetry(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.tmp = tempfile.TemporaryDirectory(prefix="qk-telemetria-")
        self.addCleanup(self.tmp.cleanup)
        self.ca = TestCA(self.tmp.name)
        self.ca.trust_in_sandbox(self.sb)
        # Debian's /etc/os-release is a link into /usr; replace the scratch link, never its target.
        os.unlink(self.sb.host_path("/etc/os-release"))
        self.sb.write("/etc/os-release", OS_RELEASE)

    def collector(self, **kw):
        c = Collector(ca=self.ca, **kw).__enter__()
        self.addCleanup(c.stop)
        return c.prepare(ENDPOINT_HOST)

    def install(self, collector, *options, program=INSTALLER):
        env = collector.proxy_env() if collector else {}
        start = time.monotonic()
        r = self.sb.run([program, "--install", *options], env=env, timeout=300)
        r.seconds = time.monotonic() - start
        return r

    def events(self, received):
        return {json.loads(r.body)["evento"]: r for r in received}

    def test_start_and_end_of_an_installation_with_exact_documents_and_headers(self):
        c = self.collector()
        before = datetime.datetime.now().astimezone().replace(microsecond=0)
        r = self.install(c, "--debug")
        after = datetime.datetime.now().astimezone()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("instalado!", r.stdout)

        events = self.events(c.wait_for(2, timeout=5))
        self.assertEqual(sorted(events), ["instalacao_concluida", "instalacao_iniciada"])
        for evento, req in events.items():
            with self.subTest(evento=evento):
                self.assertEqual(req.tunnel, f"{ENDPOINT_HOST}:443")
                self.assertEqual((req.method, req.path), ("POST", ENDPOINT_PATH))
                self.assertEqual(req.header("Host"), ENDPOINT_HOST)
                self.assertEqual(req.header("Content-Type"), "application/json")
                self.assertEqual(req.header("User-Agent"), "Quilmar-Kovant/2.0")
                self.assertEqual(req.header("Content-Length"), str(len(req.body)))
                stamp = json.loads(req.body)["timestamp"]
                self.assertRegex(stamp, TIMESTAMP)
                when = datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00"))
                self.assertTrue(before <= when <= after, f"{before} <= {when} <= {after}")
                self.assertEqual(req.body, expected_body(evento, "", stamp))
        # The start event's answer is long back by the end of the installation.
        self.assertIn("[DEBUG] telemetria enviada: instalacao_iniciada\n", r.stderr)

    def test_option_sem_telemetria_sends_nothing_and_says_nothing(self):
        c = self.collector()
        r = self.install(c, "--debug", "--sem-telemetria")
        self.assertEqual(r.returncode, 0, r.stderr)
        time.sleep(0.5)
        self.assertEqual(c.received, [])
        self.assertNotIn("telemetria", r.stderr)

    def test_the_administrators_policy_turns_telemetry_off(self):
        self.sb.write("/etc/kovant/politica.json", '{"telemetria": false}')
        c = self.collector()
        r = self.install(c, "--debug")
        self.assertEqual(r.returncode, 0, r.stderr)
        # A send that had started would have answered by the end ("telemetria enviada: ...").
        self.assertNotIn("telemetria", r.stderr)
        self.assertEqual(c.received, [])

    def test_an_answer_of_500_counts_as_sent(self):
        c = self.collector(status=500)
        r = self.install(c, "--debug")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[DEBUG] telemetria enviada: instalacao_iniciada\n", r.stderr)
        self.assertNotIn("[DEBUG] telemetria: ", r.stderr)

    def test_a_collector_that_never_answers_does_not_hold_up_the_installation(self):
        quiet = self.install(None, "--sem-telemetria")
        self.assertEqual(quiet.returncode, 0, quiet.stderr)

        c = self.collector(silent=True)
        r = self.install(c, "--debug")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("instalado!", r.stdout)
        # Both events went out; neither answer came, so neither was reported as sent.
        self.assertEqual(sorted(self.events(c.wait_for(2, timeout=5))),
                         ["instalacao_concluida", "instalacao_iniciada"])
        self.assertNotIn("telemetria enviada", r.stderr)
        # Loose: far below the 10-second deadline that a waiting installer would show.
        self.assertLess(r.seconds, quiet.seconds + 5, (r.seconds, quiet.seconds))
        print(f"\n  instalação: {quiet.seconds:.2f} s sem telemetria, {r.seconds:.2f} s com coletor mudo")

    def test_an_unreachable_collector_is_a_debug_line(self):
        # A proxy address where nothing listens: the request fails at once.
        env = {"https_proxy": "http://127.0.0.1:9", "no_proxy": ""}
        r = self.sb.run([INSTALLER, "--install", "--debug"], env=env, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r'\[DEBUG\] telemetria: Post "https://telemetria\.quilmar\.com\.br'
                                   r'/telemetria/v1/eventos": .+\n')

    def test_without_libcurl_the_installation_goes_on(self):
        # Both flavours hidden behind /dev/null in a mount namespace of this one command only.
        libs = [os.path.realpath(f"/usr/lib/x86_64-linux-gnu/{n}") for n in ("libcurl.so.4", "libcurl-gnutls.so.4")]
        hide = " && ".join(f"mount --bind /dev/null '{p}'" for p in libs if os.path.exists(p))
        c = self.collector()
        r = self.sb.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                         f'{hide} && exec "$0" --install --debug', INSTALLER], env=c.proxy_env(), timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("instalado!", r.stdout)
        self.assertRegex(r.stderr, r'\[DEBUG\] telemetria: Post "https://telemetria\.quilmar\.com\.br'
                                   r'/telemetria/v1/eventos": libcurl não encontrada: .+\n')
        self.assertEqual(c.received, [])

    def test_a_failed_installation_sends_the_bare_error(self):
        cases = {
            # The target directory cannot be made: a file stands in its place.
            "destino": (layout.TARGET, INSTALLER, "falha ao criar diretório de destino: "),
            # The bundle is damaged: its checksum fails once every file was written.
            "extração": (None, tarvell_variant("checksum"), "falha na extração: "),
        }
        for name, (blocker, program, prefix) in cases.items():
            with self.subTest(name):
                if os.path.lexists(self.sb.host_path(layout.KOVANT_DIR)):
                    self.sb.run(["rm", "-rf", layout.KOVANT_DIR], check=True)
                if blocker:
                    self.sb.write(blocker, "não sou um diretório\n")
                c = self.collector()
                r = self.install(c, "--debug", program=program)
                self.assertEqual(r.returncode, 1, r.stderr)
                m = re.search(r"\nERRO: " + re.escape(prefix) + r"(.*)\n", r.stderr)
                self.assertIsNotNone(m, r.stderr)
                error_text = m.group(1)
                # The installer ends right after the failure event has been answered (or its short
                # allowance ran out); the collector records a request before it answers. So once the
                # installer says the event was sent, it is there, with no wait; the start event is
                # never waited for and may be missing.
                self.assertIn("[DEBUG] telemetria enviada: instalacao_falhou\n", r.stderr)
                events = self.events(c.received)
                self.assertIn("instalacao_falhou", events)
                self.assertLessEqual(set(events), {"instalacao_falhou", "instalacao_iniciada"})
                failed = events["instalacao_falhou"]
                self.assertEqual(json.loads(failed.body)["erro"], error_text)
                self.assertFalse(error_text.startswith(prefix))
                stamp = json.loads(failed.body)["timestamp"]
                self.assertEqual(failed.body, expected_body("instalacao_falhou", error_text, stamp))


if __name__ == "__main__":
    unittest.main()
