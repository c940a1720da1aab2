"""quilmar-kovant's update check against a real web server (nginx on 127.0.0.1) standing in for the
download server, with recording "java" and "relvane" in a scratch application directory."""

import datetime
import glob
import json
import os
import subprocess
import time
import unittest

from launcher_app import LauncherApp, spawned_in_order
from sandbox import Sandbox
from webserver import Nginx, SilentServer, refused_url
import layout

CHECK_LINE = "Verificando atualizações..."


def relvane_args(home, current, new, base):
    return [
        f"--current-version={current}",
        f"--new-version={new}",
        f"--download-url={base}/{new}/Quilmar-Kovant-{new}-Linux-x86_64.bin",
        f"--output-dir={home}/Downloads",
        "--config-path=" + layout.update_config(home),
        f"--installer-path={home}/Downloads/Quilmar-Kovant-{new}-Linux-x86_64.bin",
        f"--changelog-url={base}/{new}/RELEASE_NOTES_{new}.md",
    ]


def check_lines(app):
    """The log lines from the update check on, up to the shell command."""
    lines = app.log_lines()
    start = lines.index(CHECK_LINE)
    end = lines.index("Comando para Shell:")
    return lines[start:end]


class VersionFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = Nginx(extra_config="""
            location = /to-newer { return 302 /newer; }
            location = /to-file { return 302 file:///etc/hostname; }
            location = /to-ftp { return 302 ftp://127.0.0.1/newer; }
            location = /busy { add_header Retry-After 3600 always; return 503; }
            location = /busy-for-a-month { add_header Retry-After 2592000 always; return 429; }
            location = /busy-no-pause { return 503; }
        """)
        cls.web.start()
        files = {
            "newer": "4.6.0",
            "equal": "4.5.1",
            "older": "4.5.0",
            "newline": "4.6.0\n",
            "spaces": " \t4.6.0 \r\n",
            "no-digits": "versão nova",
            "big": "4.6.0" + " " * (5 * 1024),  # 5 KiB: over the cap, although it trims to a version
            "cap": "4.6.0" + " " * (4096 - 5),   # exactly 4 KiB
            "slash": "4.6.0/../../etc",
            "dotdot": "..",
            "dotdot-prefix": "../4.6.0",
            "snapshot": "4.5.1-SNAPSHOT",
            "plain": "4.5.1",
            "empty": "",
        }
        for name, content in files.items():
            cls.web.put(name, content)

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()

    def test_cases(self):
        base = "http://downloads.invalid/downloads"
        cases = [
            # version file path, installed JAR, offered version (None: no offer)
            ("/newer", "kovant-signer-4.5.1.jar", "4.6.0"),
            ("/equal", "kovant-signer-4.5.1.jar", None),
            ("/snapshot", "kovant-signer-4.5.1-SNAPSHOT.jar", None),  # equal text, SNAPSHOT or not
            ("/plain", "kovant-signer-4.5.1-SNAPSHOT.jar", "4.5.1"),
            ("/older", "kovant-signer-4.5.1.jar", None),
            ("/newline", "kovant-signer-4.5.1.jar", "4.6.0"),
            ("/spaces", "kovant-signer-4.5.1.jar", "4.6.0"),
            ("/no-digits", "kovant-signer-4.5.1.jar", None),
            ("/missing", "kovant-signer-4.5.1.jar", None),  # 404
            ("/big", "kovant-signer-4.5.1.jar", None),
            ("/cap", "kovant-signer-4.5.1.jar", "4.6.0"),
            ("/slash", "kovant-signer-4.5.1.jar", None),
            ("/dotdot", "kovant-signer-4.5.1.jar", None),
            ("/dotdot-prefix", "kovant-signer-4.5.1.jar", None),
            ("/empty", "kovant-signer-4.5.1.jar", None),
            ("/to-newer", "kovant-signer-4.5.1.jar", "4.6.0"),
            ("/to-file", "kovant-signer-4.5.1.jar", None),
            ("/to-ftp", "kovant-signer-4.5.1.jar", None),
        ]
        for path, jar, offered in cases:
            with self.subTest(path=path, jar=jar), LauncherApp(jars=(jar,), relvane=True) as app:
                env = app.env(QUILMAR_UPDATE_URL=self.web.url(path), QUILMAR_DOWNLOAD_BASE_URL=base)
                r = app.run(env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(app.calls("java", wait_for=1)), 1)
                installed = jar[len("kovant-signer-"):-len(".jar")]
                if offered is None:
                    self.assertEqual(app.calls("relvane"), [])
                    self.assertEqual(check_lines(app), [CHECK_LINE])
                else:
                    [call] = app.calls("relvane", wait_for=1)
                    want = relvane_args(app.home, installed, offered, base)
                    self.assertEqual(call["argv"][1:], want)
                    self.assertEqual(check_lines(app), [
                        CHECK_LINE, f"Iniciando relvane: {app.dir}/relvane [{' '.join(want)}]"])

    def test_relvane_is_started_detached_with_null_streams_and_not_waited_for(self):
        with LauncherApp(relvane=True) as app:
            # relvane cannot end before the launcher has: it goes on only once the file below exists,
            # which this test makes after the launcher's end. A launcher that waits never ends.
            release = os.path.join(app.root, "release-relvane")
            app.behave("relvane", wait_for=release)
            env = app.env(QUILMAR_UPDATE_URL=self.web.url("/newer"), QUILMAR_DOWNLOAD_BASE_URL=None, EXTRA="x")
            try:
                r = app.run(env=env, timeout=30)
            except subprocess.TimeoutExpired:
                self.fail("the launcher waited for relvane")
            self.assertEqual(r.returncode, 0)
            [call] = app.calls("relvane", wait_for=1)
            self.assertEqual(call["fds"], {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})
            self.assertEqual(call["env"], env)
            self.assertEqual(call["cwd"], app.dir)
            # relvane is started before the application: in the launcher's log, and in the order in which
            # the kernel handed out the two process ids.
            [java] = app.calls("java", wait_for=1)
            lines = app.log_lines()
            self.assertLess(next(i for i, line in enumerate(lines) if line.startswith("Iniciando relvane: ")),
                            lines.index("Comando para Shell:"))
            self.assertTrue(spawned_in_order(call, java),
                            f"java (pid {java['pid']}) was started before relvane (pid {call['pid']})")

            open(release, "w").close()
            done = call["record"] + ".done"
            deadline = time.monotonic() + 60
            while not os.path.exists(done) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(done), "relvane did not outlive the launcher")

    def test_download_base_variable_moves_only_the_download_addresses(self):
        with LauncherApp(relvane=True) as app:
            mirror = self.web.url("/espelho/downloads")
            env = app.env(QUILMAR_UPDATE_URL=self.web.url("/newer"), QUILMAR_DOWNLOAD_BASE_URL=mirror)
            app.run(env=env)
            [call] = app.calls("relvane", wait_for=1)
            self.assertEqual(call["argv"][1:], relvane_args(app.home, "4.5.1", "4.6.0", mirror))
            self.assertNotIn("/espelho/", self.web.log())

    def test_snoozes(self):
        now = time.time()

        def stamp(days_ago):  # RFC 3339 in local time, as relvane writes it
            return datetime.datetime.fromtimestamp(now - days_ago * 86400).astimezone().isoformat(timespec="seconds")

        cases = [
            # preferences file content, offered?
            ({"snoozed_versions": {"4.6.0": stamp(10)}}, False),
            ({"snoozed_versions": {"4.6.0": stamp(31)}}, True),
            ({"snoozed_versions": {"4.5.9": stamp(1)}}, True),
            ({"always_update": True, "snoozed_versions": {"4.6.0": stamp(0)}}, True),
            ({"always_update": "sim", "snoozed_versions": {"4.6.0": stamp(0)}}, False),
            ("isto não é JSON", True),
        ]
        for content, offered in cases:
            with self.subTest(content=content), LauncherApp(relvane=True) as app:
                os.makedirs(os.path.join(app.home, ".kovant"))
                with open(os.path.join(app.home, ".kovant", "update_config.json"), "w") as f:
                    f.write(content if isinstance(content, str) else json.dumps(content))
                app.run(env=app.env(QUILMAR_UPDATE_URL=self.web.url("/newer")))
                self.assertEqual(len(app.calls("relvane", wait_for=1 if offered else 0)), 1 if offered else 0)
                lines = check_lines(app)
                if offered:
                    self.assertEqual(len(lines), 2, lines)
                    self.assertTrue(lines[1].startswith(f"Iniciando relvane: {app.dir}/relvane ["), lines)
                else:
                    self.assertEqual(lines, [CHECK_LINE, "Versão 4.6.0 em snooze."])

    def test_hostile_preferences_file_gives_the_defaults_and_java_starts(self):
        """Whatever sits at the preferences path, the launcher neither blocks nor grows: it logs why it
        used the defaults (so the offer is made) and starts Java."""
        snoozed = json.dumps({"snoozed_versions": {"4.6.0": datetime.datetime.now().astimezone()
                                                   .isoformat(timespec="seconds")}})

        def fifo(path):
            os.mkfifo(path)

        def link_to(target):
            return lambda path: os.symlink(target, path)

        def oversized(path):  # a snooze that would hold, in a file over 64 KiB
            with open(path, "w") as f:
                f.write(snoozed + " " * (64 * 1024))

        def snooze_through_a_link(path):
            real = path + ".real"
            with open(real, "w") as f:
                f.write(snoozed)
            os.symlink(real, path)

        cases = [("FIFO", fifo, "não é um arquivo comum"),
                 ("link to /dev/zero", link_to("/dev/zero"), "é um link simbólico"),
                 ("link to /dev/urandom", link_to("/dev/urandom"), "é um link simbólico"),
                 ("directory", os.mkdir, "não é um arquivo comum"),
                 ("65 KiB", oversized, "maior que 65536 bytes"),
                 ("link to a snoozing file", snooze_through_a_link, "é um link simbólico")]
        for name, make, reason in cases:
            with self.subTest(name), LauncherApp(relvane=True) as app:
                path = os.path.join(app.home, ".kovant", "update_config.json")
                os.makedirs(os.path.dirname(path))
                make(path)
                # A generous bound only for a failing run: before this was mended a FIFO never returned.
                r = app.run(env=app.env(QUILMAR_UPDATE_URL=self.web.url("/newer")), timeout=30)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(len(app.calls("java", wait_for=1)), 1)
                self.assertEqual(len(app.calls("relvane", wait_for=1)), 1, "defaults: the offer is made")
                self.assertIn(f"Preferências de atualização ignoradas: open {path}: {reason}"
                              if "link" in reason else
                              f"Preferências de atualização ignoradas: {path}: {reason}", app.log())

    def test_retry_after_holds_the_next_checks_until_its_moment(self):
        for path, hours in [("/busy", 1), ("/busy-for-a-month", 7 * 24)]:  # at most a week
            with self.subTest(path=path), LauncherApp(relvane=True) as app:
                env = app.env(QUILMAR_UPDATE_URL=self.web.url(path))
                before = datetime.datetime.now().astimezone().replace(microsecond=0)
                app.run(env=env)
                after = datetime.datetime.now().astimezone()
                with open(os.path.join(app.home, ".kovant", "update_retry_after")) as f:
                    until = datetime.datetime.fromisoformat(f.read().strip().replace("Z", "+00:00"))
                pause = datetime.timedelta(hours=hours)
                self.assertTrue(before + pause <= until <= after + pause, (before, until, after))
                self.assertIn("Servidor ocupado; próxima verificação a partir de ", app.log())

                asked = self.web.log().count(f"GET {path} ")
                app.run(env=env)
                self.assertEqual(self.web.log().count(f"GET {path} "), asked, "asked again before the moment")
                [held] = check_lines(app)[1:]
                self.assertRegex(held, r"^Servidor pediu para aguardar até \S+; verificação adiada\.$")
                self.assertEqual(len(app.calls("java", wait_for=2)), 2)

                # Once the moment has passed, the next start asks again.
                with open(os.path.join(app.home, ".kovant", "update_retry_after"), "w") as f:
                    f.write((before - datetime.timedelta(seconds=1)).isoformat())
                app.run(env=env)
                self.assertEqual(self.web.log().count(f"GET {path} "), asked + 1)

    def test_a_503_without_retry_after_holds_nothing(self):
        with LauncherApp(relvane=True) as app:
            env = app.env(QUILMAR_UPDATE_URL=self.web.url("/busy-no-pause"))
            app.run(env=env)
            self.assertFalse(os.path.exists(os.path.join(app.home, ".kovant", "update_retry_after")))
            self.assertEqual(check_lines(app), [CHECK_LINE])

    def test_relvane_that_cannot_start(self):
        with LauncherApp() as app:
            app.touch("relvane", "não é um programa")
            app.run(env=app.env(QUILMAR_UPDATE_URL=self.web.url("/newer")))
            lines = check_lines(app)
            self.assertTrue(lines[1].startswith(f"Iniciando relvane: {app.dir}/relvane ["), lines)
            self.assertTrue(lines[2].startswith("Erro ao iniciar relvane: "), lines)
            self.assertEqual(len(app.calls("java", wait_for=1)), 1)


class Unreachable(unittest.TestCase):
    def test_connection_refused(self):
        with LauncherApp(relvane=True) as app:
            r = app.run(env=app.env(QUILMAR_UPDATE_URL=refused_url("/current_version_linux")))
            self.assertEqual(r.returncode, 0)
            self.assertEqual(len(app.calls("java", wait_for=1)), 1)
            self.assertEqual(app.calls("relvane"), [])
            self.assertEqual(check_lines(app), [CHECK_LINE])

    def test_server_that_never_answers_holds_the_start_for_5_seconds(self):
        with SilentServer() as silent, LauncherApp(relvane=True) as app:
            r = app.run(env=app.env(QUILMAR_UPDATE_URL=silent.url("/current_version_linux")))
            [call] = app.calls("java", wait_for=1)
            # Not before the time-out: java's first act comes after its start. Not much after: its
            # process was created (the launcher's spawn) well within the margin, however long Python
            # then takes to start on a busy machine.
            self.assertGreaterEqual(call["time"] - r.started, 5.0)
            self.assertLess(call["created"] - r.started, 9.0)
            self.assertEqual(silent.accepted, 1)
            self.assertEqual(app.calls("relvane"), [])
            self.assertEqual(check_lines(app), [CHECK_LINE])
            self.assertEqual(r.returncode, 0)

    def test_without_libcurl_the_check_is_an_unreachable_server_with_a_reason(self):
        libs = sorted({os.path.realpath(p) for p in glob.glob("/usr/lib/x86_64-linux-gnu/libcurl*.so.4")})
        self.assertTrue(libs, "libcurl is not installed here")
        hide = "; ".join(f"mount --bind /dev/null {p}" for p in libs)
        with Nginx() as web, LauncherApp(relvane=True) as app:
            web.put("current_version_linux", "4.6.0")
            env = app.env(QUILMAR_UPDATE_URL=web.url("/current_version_linux"))
            # A private mount namespace in which the libcurl files read as empty.
            r = app.run(env={**env, "PATH": "/usr/bin:/bin"},
                        prefix=["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-ec",
                                f'{hide}; exec env PATH="{app.bin}" "$0" "$@"'])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(len(app.calls("java", wait_for=1)), 1)
            self.assertEqual(app.calls("relvane"), [])
            lines = check_lines(app)
            self.assertEqual(len(lines), 2, lines)
            self.assertTrue(lines[1].startswith("Verificação de atualizações indisponível: libcurl não encontrada"),
                            lines)
            self.assertEqual(web.log(), "")


class InstalledRelvane(unittest.TestCase):
    """relvane looked up beside the launcher, else at its installed place (a sandbox's scratch /opt)."""

    def test_fallback_and_missing(self):
        with Sandbox() as sb, Nginx() as web, LauncherApp() as app:
            web.put("current_version_linux", "4.6.0")
            base = "http://downloads.invalid/downloads"
            env = app.env(QUILMAR_UPDATE_URL=web.url("/current_version_linux"), QUILMAR_DOWNLOAD_BASE_URL=base)

            sb.run([app.launcher], env=env, cwd=app.dir, check=True)
            self.assertEqual(check_lines(app), [CHECK_LINE, "relvane não encontrado."])
            self.assertEqual(len(app.calls("java", wait_for=1)), 1)

            installed = layout.RELVANE
            os.makedirs(os.path.dirname(sb.host_path(installed)))
            app.add_recorder(sb.host_path(installed))
            sb.run([app.launcher], env=env, cwd=app.dir, check=True)
            [call] = app.calls("relvane", wait_for=1)
            self.assertEqual(call["argv"][0], installed)
            self.assertEqual(call["argv"][1:], relvane_args(app.home, "4.5.1", "4.6.0", base))


class OverHttps(unittest.TestCase):
    """The version file over TLS: trusted once the test CA is in the (sandbox's) system trust store."""

    def test_https(self):
        with Sandbox() as sb, Nginx(tls=True) as web, LauncherApp(relvane=True) as app:
            web.put("current_version_linux", "4.6.0")
            env = app.env(QUILMAR_UPDATE_URL=web.url("/current_version_linux"))
            sb.run([app.launcher], env=env, cwd=app.dir, check=True)
            self.assertEqual(check_lines(app), [CHECK_LINE], "an unknown CA must not be trusted")
            self.assertEqual(app.calls("relvane"), [])

            bundle = sb.host_path("/etc/ssl/certs/ca-certificates.crt")
            with open(web.ca_cert) as ca, open(bundle, "a") as f:
                f.write(ca.read())
            sb.run([app.launcher], env=env, cwd=app.dir, check=True)
            [call] = app.calls("relvane", wait_for=1)
            self.assertIn("--new-version=4.6.0", call["argv"])


if __name__ == "__main__":
    unittest.main()
