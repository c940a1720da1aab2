"""The installed launcher starting the real (demo) signer with the installed Java runtime: the real
installer file is run with "--install" as root in a sandbox, then the launcher is run as a user."""

import os
import shlex
import time
import unittest

from launcher_app import expected_java_args
from sandbox import Sandbox
from webserver import refused_url
import layout

INSTALLER = os.environ.get("QK_INSTALLER", "")
VERSION = os.environ.get("QK_VERSION", "4.5.1")
TARGET = layout.TARGET
LINK = layout.LAUNCHER
MENU_ENTRY = layout.MENU_ENTRY
JAR = f"{TARGET}/lib/kovant-signer-{VERSION}.jar"


class InstalledLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        try:
            r = cls.sb.run([INSTALLER, "--sem-telemetria", "--install"], timeout=600,
                           env={"KOVANT_TELEMETRIA_URL": refused_url("/eventos")})
            if r.returncode != 0:
                raise AssertionError(f"installation failed:\n{r.stdout}\n{r.stderr}")
            cls.user = "ana"
            cls.home = cls.sb.add_user(cls.user)
            # An extra JAR in lib/plugins: the literal "*" of the class path reaches Java, which expands it.
            cls.sb.run(["cp", JAR, f"{TARGET}/lib/plugins/extra.jar"], check=True)
        except BaseException:
            cls.sb.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def env(self, **extra):
        return {"KOVANT_DEMO_EXIT": "1", "QUILMAR_UPDATE_URL": refused_url("/current_version_linux"), **extra}

    def test_demo_signer_receives_the_command_line(self):
        for m in (False, True):
            with self.subTest(m=m):
                r = self.sb.run([LINK, "-v"] + (["-m"] if m else []), user=self.user, env=self.env(), timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = r.stdout.splitlines()
                java = f"{TARGET}/jre_amd64/bin/java"
                args = expected_java_args(TARGET, f"kovant-signer-{VERSION}.jar", m=m)
                self.assertIn(f"Executando comando: {java} {' '.join([java] + args)}", out)
                demo = out[out.index(f"kovant-signer demo {VERSION}"):]
                self.assertEqual(demo, [
                    f"kovant-signer demo {VERSION}",
                    f"args={1 if m else 0}",
                    *(["arg: -m"] if m else []),
                    f"prop: java.home={TARGET}/jre_amd64",
                    f"prop: java.class.path={JAR}:{TARGET}/lib/plugins/extra.jar",
                    f"prop: java.library.path={TARGET}",
                    "prop: file.encoding=UTF-8",
                    "child: exit=0 out=filho-ok",  # the runtime can start programs (lib/jspawnhelper)
                ])
                log = self.sb.read(layout.launcher_log(self.home))
                self.assertIn(f"] Java encontrado em: {java}\n", log)
                self.assertNotIn("ERRO", log)

    def test_menu_entry_command_starts_the_signer(self):
        entry = self.sb.read(MENU_ENTRY)
        [exec_line] = [line for line in entry.splitlines() if line.startswith("Exec=")]
        argv = [w for w in shlex.split(exec_line[len("Exec="):]) if not w.startswith("%")]
        self.assertEqual(self.sb.run(["readlink", "-f", argv[0]]).stdout.strip(), f"{TARGET}/quilmar-kovant")
        jvm_log = f"{self.home}/jvm-iniciada.log"
        # The JVM itself writes this file when it starts: proof of a real start in normal mode, whose
        # output goes to the null device.
        r = self.sb.run(argv, user=self.user, env=self.env(JAVA_TOOL_OPTIONS=f"-Xlog:gc:file={jvm_log}"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "Using" not in self._read_or_empty(jvm_log):
            time.sleep(0.1)
        self.assertIn("Using", self._read_or_empty(jvm_log))
        log = self.sb.read(layout.launcher_log(self.home))
        self.assertIn("] Comando para Shell:\n", log)
        self.assertNotIn("ERRO", log)

    def _read_or_empty(self, path):
        try:
            return self.sb.read(path)
        except FileNotFoundError:
            return ""


if __name__ == "__main__":
    unittest.main()
