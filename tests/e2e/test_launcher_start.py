"""quilmar-kovant start-up: the Java command line, the application directory, dialogs on failure and
the log, with a recording "java" in a scratch application directory."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from launcher_app import LAUNCHER, LauncherApp, expected_java_args
from sandbox import Sandbox
import layout


JRE_MESSAGE = ("JRE não encontrada!\n\nA aplicação requer o Java Runtime Environment (JRE).\n\n"
               "Caminhos verificados:\n  • {d}/jre/bin/java\n  • {d}/jre_amd64/bin/java\n\n"
               "Por favor, reinstale a aplicação ou verifique a instalação do Java.")
NO_JAR_IN_DIR = ("Instalação incompleta!\n\nNão foi encontrado o arquivo kovant-signer*.jar no diretório:\n"
                 "{d}/lib\n\nPor favor, reinstale a aplicação.")
NO_JAR = ("Instalação incompleta!\n\nNão foi encontrado o arquivo kovant-signer*.jar no diretório lib.\n\n"
          "Por favor, reinstale a aplicação.")
TITLE = "Quilmar Kovant - Erro"
FIREFOX_DIRS = ("/opt/firefox", "/usr/lib/firefox", "/usr/lib64/firefox")


def zenity_args(text):
    return ["--error", f"--title={TITLE}", f"--text={text}"]


class JavaCommandLine(unittest.TestCase):
    def test_normal_start_runs_java_detached_with_the_exact_arguments_and_environment(self):
        with LauncherApp() as app:
            env = app.env(SOME_VARIABLE="valor com espaço")
            r = app.run("https://exemplo/arquivo.pdf", env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "")
            [call] = app.calls("java", wait_for=1)
            self.assertEqual(call["argv"][0], f"{app.dir}/jre_amd64/bin/java")
            self.assertEqual(call["argv"][1:], expected_java_args(app.dir))
            if not any(os.path.exists(d) for d in FIREFOX_DIRS):
                self.assertEqual(call["env"], env)
            self.assertEqual(call["fds"], {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})
            self.assertEqual(call["cwd"], app.dir)

    def test_dash_m_is_the_only_argument_passed_on(self):
        with LauncherApp() as app:
            r = app.run("-m", "--", "-v", "arquivo.pdf")
            self.assertEqual(r.returncode, 0, r.stderr)
            [call] = app.calls("java", wait_for=1)
            self.assertEqual(call["argv"][1:], expected_java_args(app.dir, m=True))
            self.assertEqual(len(call["argv"]) - 1, 22)

    def test_shell_line_in_the_log(self):
        with LauncherApp() as app:
            app.run()
            lines = app.log_lines()
            i = lines.index("Comando para Shell:")
            d = app.dir
            self.assertEqual(
                lines[i + 1],
                f"{d}/jre_amd64/bin/java -Xms256m -Xmx4096m '-XX:MinHeapFreeRatio=20' '-XX:MaxHeapFreeRatio=40' "
                "'-Dfile.encoding=UTF-8' '-Duser.timezone=GMT-3' '--add-modules=jdk.crypto.cryptoki' "
                "'--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11.wrapper=ALL-UNNAMED' "
                "'--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11=ALL-UNNAMED' "
                "'--add-opens=java.base/java.lang=ALL-UNNAMED' '--add-opens=java.base/java.util=ALL-UNNAMED' "
                "'--add-opens=java.base/java.io=ALL-UNNAMED' '--add-opens=java.desktop/javax.swing=ALL-UNNAMED' "
                "'--add-opens=java.desktop/java.awt=ALL-UNNAMED' "
                "'--add-opens=java.base/java.lang.reflect=ALL-UNNAMED' "
                "'--add-opens=java.base/sun.security.x509=ALL-UNNAMED' '-Djava.io.tmpdir=/tmp' "
                f"'-Djava.library.path={d}' -cp '{d}/lib/kovant-signer-4.5.1.jar:{d}/lib/plugins/*' "
                "org.varunel.signer.kovant.desktop.Main")

    def test_verbose_runs_java_in_the_foreground_and_waits(self):
        with LauncherApp() as app:
            app.behave("java", print="saída do java", sleep=1, exit=0)
            r = app.run("-v")
            self.assertEqual(r.returncode, 0, r.stderr)
            [call] = app.calls("java")
            self.assertTrue(os.path.exists(call["record"] + ".done"), "the launcher ended before java")
            self.assertEqual(call["fds"]["0"], "/dev/null")
            java = f"{app.dir}/jre_amd64/bin/java"
            joined = " ".join([java] + expected_java_args(app.dir))
            self.assertIn(f"Usando Java em: {java}\n", r.stdout)
            self.assertIn("Usando JAR: kovant-signer-4.5.1.jar\n", r.stdout)
            self.assertIn(f"Executando comando: {java} {joined}\nsaída do java\n", r.stdout)
            self.assertIn(f"Executando comando: {java} {joined}", app.log_lines())

    def test_verbose_failure_of_java_still_ends_with_status_0(self):
        with LauncherApp() as app:
            app.behave("java", exit=3)
            r = app.run("-v")
            self.assertEqual(r.returncode, 0)
            self.assertIn("Erro ao executar o aplicativo de desktop do quilmar: exit status 3\n", r.stdout)
            self.assertIn("ERRO ao executar o aplicativo: exit status 3", app.log_lines())

    def test_options(self):
        with LauncherApp() as app:
            r = app.run("-x")
            self.assertEqual(r.returncode, 2)
            self.assertIn("Exibe saída verbose no console", r.stderr)
            self.assertIn("Repassa o parâmetro -m para o JAR", r.stderr)
            self.assertEqual(app.calls("java"), [])
            r = app.run("-h")
            self.assertEqual(r.returncode, 0)
            self.assertIn("  -m\n", r.stderr)
            self.assertIn("  -v\n", r.stderr)

    def test_runs_only_glibc(self):
        out = subprocess.run(["readelf", "-d", LAUNCHER], capture_output=True, text=True, check=True).stdout
        needed = sorted(line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line)
        self.assertTrue(set(needed) <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}, needed)


class ApplicationDirectory(unittest.TestCase):
    def test_link_resolves_to_the_real_directory(self):
        with LauncherApp() as app:
            tool = os.path.join(app.root, "tool")
            os.makedirs(tool)
            link = os.path.join(tool, "quilmar-kovant")
            os.symlink(app.launcher, link)
            app.run(launcher=link, cwd=app.home)
            [call] = app.calls("java", wait_for=1)
            self.assertEqual(call["argv"][1:], expected_java_args(app.dir))
            self.assertEqual(call["cwd"], app.home)

    def test_copy_below_a_tmp_directory_uses_the_working_directory(self):
        with LauncherApp() as app, LauncherApp(jars=("kovant-signer-4.6.0.jar",)) as work:
            dev = app.install_launcher(os.path.join(app.root, "x", "tmp", "build"))
            r = app.run("-v", launcher=dev, cwd=work.dir)
            self.assertIn("Executando em modo de desenvolvimento (executável em diretório temporário). "
                          "Usando o diretório de trabalho atual.\n", r.stdout)
            [call] = work.calls("java")
            self.assertEqual(call["argv"][1:], expected_java_args(work.dir, "kovant-signer-4.6.0.jar"))
            self.assertTrue(app.log_lines()[0].startswith("Executando em modo de desenvolvimento"))

    def test_copy_directly_in_a_tmp_directory_is_not_development_mode(self):
        with LauncherApp() as app, LauncherApp() as work:
            # ".../tmp/quilmar-kovant": its directory path has no "/tmp/" in it.
            copy = app.install_launcher(os.path.join(app.root, "tmp"))
            app.add_recorder(os.path.join(app.root, "tmp", "jre", "bin", "java"))
            os.makedirs(os.path.join(app.root, "tmp", "lib"))
            shutil.copy(os.path.join(app.dir, "lib", "kovant-signer-4.5.1.jar"), os.path.join(app.root, "tmp", "lib"))
            app.run(launcher=copy, cwd=work.dir)
            [call] = app.calls("java", wait_for=1)
            self.assertEqual(call["argv"][0], f"{app.root}/tmp/jre/bin/java")
            self.assertEqual(work.calls("java"), [])


class Discovery(unittest.TestCase):
    def test_jar_choice(self):
        cases = [
            (["KOVANT-SIGNER-4.5.1.JAR"], "KOVANT-SIGNER-4.5.1.JAR"),
            (["kovant-signer-4.5.1.jar", "kovant-signer-4.6.0.jar"], "kovant-signer-4.6.0.jar"),
            (["kovant-signer-4.5.1.jar", "kovant-signer-4.10.0.jar"], "kovant-signer-4.5.1.jar"),
        ]
        for jars, chosen in cases:
            with self.subTest(jars=jars), LauncherApp(jars=jars) as app:
                r = app.run("-v")
                [call] = app.calls("java")
                self.assertEqual(call["argv"][1:], expected_java_args(app.dir, chosen))
                if chosen.startswith("KOVANT"):
                    self.assertIn("falhou ou não encontrou nada. Tentando listagem manual de diretório...\n",
                                  r.stdout)

    def test_jre_is_preferred_to_jre_amd64(self):
        with LauncherApp() as app:
            app.add_recorder(os.path.join(app.dir, "jre", "bin", "java"))
            app.run()
            [call] = app.calls("java", wait_for=1)
            self.assertEqual(call["argv"][0], f"{app.dir}/jre/bin/java")


class Failures(unittest.TestCase):
    def test_no_runtime_one_dialog_a_pause_and_status_0(self):
        with LauncherApp(java_dir=None) as app:
            app.add_dialog("zenity")
            app.add_dialog("kdialog")
            r = app.run()
            self.assertEqual(r.returncode, 0)
            [dialog] = app.calls("zenity")
            self.assertEqual(dialog["argv"][1:], zenity_args(JRE_MESSAGE.format(d=app.dir)))
            self.assertEqual(app.calls("kdialog"), [])
            self.assertGreaterEqual(r.ended - dialog["time"], 0.5)  # the pause comes after the dialog
            self.assertEqual(app.log_lines()[0],
                             f"ERRO: JRE não encontrada. Caminhos verificados: {app.dir}/jre/bin/java, "
                             f"{app.dir}/jre_amd64/bin/java")

    def test_no_runtime_verbose_prints_instead(self):
        with LauncherApp(java_dir=None) as app:
            app.add_dialog("zenity")
            r = app.run("-v")
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stdout, JRE_MESSAGE.format(d=app.dir) + "\n")
            self.assertEqual(app.calls("zenity"), [])

    def test_no_jar_two_dialogs_in_turn(self):
        with LauncherApp(jars=()) as app:
            app.add_dialog("zenity")
            r = app.run()
            self.assertEqual(r.returncode, 0)
            dialogs = app.calls("zenity")
            self.assertEqual([d["argv"][1:] for d in dialogs],
                             [zenity_args(NO_JAR_IN_DIR.format(d=app.dir)), zenity_args(NO_JAR)])
            self.assertIn("ERRO: Não foi encontrado nenhum arquivo kovant-signer*.jar no diretório lib.",
                          app.log_lines())
            self.assertNotIn("Comando para Shell:", app.log_lines())  # logged before any start of java
            self.assertEqual(app.calls("java"), [])

    def test_kdialog_when_there_is_no_zenity(self):
        with LauncherApp(jars=()) as app:
            app.add_dialog("kdialog")
            app.run()
            dialogs = app.calls("kdialog")
            self.assertEqual([d["argv"][1:] for d in dialogs],
                             [["--error", NO_JAR_IN_DIR.format(d=app.dir), "--title", TITLE],
                              ["--error", NO_JAR, "--title", TITLE]])

    def test_no_dialog_program_leaves_the_message_in_the_log(self):
        with LauncherApp(jars=()) as app:
            r = app.run()
            self.assertEqual(r.returncode, 0)
            log = app.log()
            self.assertIn("] ERRO: " + NO_JAR_IN_DIR.format(d=app.dir) + "\n", log)
            self.assertIn("] ERRO: " + NO_JAR + "\n", log)

    def test_java_that_cannot_start_names_the_cause(self):
        def not_executable(java):
            os.chmod(java, 0o644)

        def directory(java):
            os.remove(java)
            os.mkdir(java)

        cases = [(not_executable, "o arquivo existe mas não é executável"),
                 (directory, "é um diretório, não um programa")]
        for make, cause in cases:
            with self.subTest(cause), LauncherApp() as app:
                app.add_dialog("zenity")
                java = os.path.join(app.dir, "jre_amd64", "bin", "java")
                make(java)
                r = app.run()
                self.assertEqual(r.returncode, 0)
                [dialog] = app.calls("zenity")
                text = dialog["argv"][3]
                self.assertTrue(text.startswith("--text=Não foi possível iniciar a aplicação Java.\n\nErro:\n"
                                                f"exec: \"{java}\": {cause}"), text)
                self.assertNotIn("não encontrado no $PATH", text)
                self.assertTrue(text.endswith(
                    "\n\nVerifique o arquivo de log em:\n" + layout.launcher_log(app.home)), text)
                self.assertIn(f"ERRO ao iniciar o aplicativo: exec: \"{java}\": {cause}", app.log())

    def test_log_holds_only_the_last_run(self):
        with LauncherApp() as app:
            os.makedirs(os.path.dirname(app.log_path))
            with open(app.log_path, "w") as f:
                f.write("[2020-01-01 00:00:00] linha antiga\n")
            app.run()
            app.run("-m")
            lines = app.log_lines()
            self.assertEqual(lines[0], f"Java encontrado em: {app.dir}/jre_amd64/bin/java")
            self.assertEqual(sum(1 for line in lines if line.startswith("Java encontrado em:")), 1)
            self.assertNotIn("linha antiga", app.log())
            self.assertTrue(lines[-1].endswith(" -m"))
            self.assertEqual(oct(os.stat(app.log_path).st_mode & 0o777), oct(0o644))
            self.assertEqual(oct(os.stat(os.path.dirname(app.log_path)).st_mode & 0o777), oct(0o755))

    def test_real_zenity_under_xvfb_closed_with_a_key(self):
        for tool in ("Xvfb", "zenity", "xdotool"):
            if not shutil.which(tool):
                self.fail(f"{tool} is not installed (scripts/packages.txt)")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            with os.fdopen(read_fd) as f:
                display = ":" + f.readline().strip()
            with LauncherApp(java_dir=None) as app:
                env = app.env(PATH="/usr/bin:/bin", DISPLAY=display, NO_AT_BRIDGE="1",
                              DBUS_SESSION_BUS_ADDRESS="disabled:")
                launcher = subprocess.Popen([app.launcher], env=env, cwd=app.dir, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    xenv = {"DISPLAY": display, "PATH": "/usr/bin:/bin"}
                    found = subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], env=xenv,
                                           capture_output=True, text=True, timeout=120)
                    window = found.stdout.split()[0]
                    self.assertIsNone(launcher.poll(), "the launcher must wait for the dialog")
                    # A key sent before the dialog takes focus is lost: press again until it closes (a
                    # loaded machine can take long to map and focus it).
                    deadline = time.monotonic() + 120
                    while launcher.poll() is None and time.monotonic() < deadline:
                        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=xenv,
                                       capture_output=True, timeout=60)
                        try:
                            launcher.wait(timeout=1)
                        except subprocess.TimeoutExpired:
                            pass
                    self.assertEqual(launcher.wait(timeout=5), 0)
                    self.assertIn("ERRO: JRE não encontrada!", app.log())
                finally:
                    if launcher.poll() is None:
                        os.killpg(launcher.pid, signal.SIGKILL)
                        launcher.wait()
        finally:
            xvfb.terminate()
            xvfb.wait()


class BrowserLibraryPath(unittest.TestCase):
    """Browser directories exist only in a sandbox: /opt is scratch there, /usr/lib64 a scratch copy
    and /usr/lib gets an overlay whose upper layer is scratch."""

    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox(extra_dirs=["/usr/lib64"])
        cls.sb.start()
        cls.sb.run(["sh", "-ec", "mkdir -p /tmp/ovl/up /tmp/ovl/work; "
                    "mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=/tmp/ovl/up,workdir=/tmp/ovl/work "
                    "/usr/lib"], check=True)
        fstype = cls.sb.run(["findmnt", "-n", "-o", "FSTYPE", "/usr/lib"]).stdout.strip()
        if fstype != "overlay":
            cls.sb.close()
            raise RuntimeError(f"/usr/lib is not an overlay in the sandbox ({fstype!r})")

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def set_dirs(self, present):
        for d in FIREFOX_DIRS:
            self.sb.run(["mkdir", "-p", d] if d in present else ["rm", "-rf", d], check=True)

    def test_table(self):
        cases = [
            # directories, launcher's LD_LIBRARY_PATH entry, expected entries in java's environment
            ([], None, {}),
            ([], ("LD_LIBRARY_PATH", "/a"), {"LD_LIBRARY_PATH": "/a"}),
            (["/usr/lib/firefox"], None, {"LD_LIBRARY_PATH": "/usr/lib/firefox"}),
            (["/opt/firefox", "/usr/lib64/firefox"], ("LD_LIBRARY_PATH", "/a:/b"),
             {"LD_LIBRARY_PATH": "/opt/firefox:/usr/lib64/firefox:/a:/b"}),
            (["/opt/firefox", "/usr/lib/firefox", "/usr/lib64/firefox"], ("LD_LIBRARY_PATH", ""),
             {"LD_LIBRARY_PATH": "/opt/firefox:/usr/lib/firefox:/usr/lib64/firefox"}),
            (["/opt/firefox"], ("ld_library_path", "/x"), {"LD_LIBRARY_PATH": "/opt/firefox"}),
        ]
        for dirs, entry, want in cases:
            with self.subTest(dirs=dirs, entry=entry), LauncherApp() as app:
                self.set_dirs(dirs)
                env = app.env(**(dict([entry]) if entry else {}))
                r = self.sb.run([app.launcher, "-v"], env=env, cwd=app.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                [call] = app.calls("java")
                got = {k: v for k, v in call["env"].items() if k.upper() == "LD_LIBRARY_PATH"}
                self.assertEqual(got, want)
                for k, v in env.items():
                    if k.upper() != "LD_LIBRARY_PATH" and k != "PATH":
                        self.assertEqual(call["env"][k], v)
                for d in dirs:
                    self.assertIn(f"Encontrado Firefox em: {d}\n", r.stdout)
                if dirs:
                    self.assertIn(f"LD_LIBRARY_PATH atualizado para o processo: {want['LD_LIBRARY_PATH']}\n",
                                  r.stdout)
                else:
                    self.assertNotIn("atualizado para o processo", r.stdout)


if __name__ == "__main__":
    unittest.main()
