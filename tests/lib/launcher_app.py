"""A scratch application directory for the launcher, with recording stand-ins.

    with LauncherApp() as app:                 # app.dir holds a copy of quilmar-kovant, lib/ and a
        r = app.run("-m")                      # recording jre_amd64/bin/java; HOME is app.home
        [call] = app.calls("java")             # argv, env, fds, cwd, time of each call
        app.log_lines()                        # ~/.kovant/quilmar-launcher.log

Stand-ins ("java", "relvane", "zenity", "kdialog") are one small Python program that writes a JSON
record of its call (arguments, its initial environment, where its standard streams point, working
directory, time) into app.records, then behaves as told: print a text, sleep, end with a status.

The directory lives below $QK_BUILD_DIR/launcher-apps, whose path must not contain "/tmp/" (that would
put the launcher in development mode); the launcher runs with the application directory as its
working directory all the same.
"""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import time

from webserver import refused_url

BUILD_DIR = os.environ.get("QK_BUILD_DIR", "")
LAUNCHER = os.path.join(BUILD_DIR, "installers", "lancador-comum-a-todas-as-plataformas", "quilmar-kovant")
EXPECTED_JVM_OPTIONS = [
    "-Xms256m",
    "-Xmx4096m",
    "-XX:MinHeapFreeRatio=20",
    "-XX:MaxHeapFreeRatio=40",
    "-Dfile.encoding=UTF-8",
    "-Duser.timezone=GMT-3",
    "--add-modules=jdk.crypto.cryptoki",
    "--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11.wrapper=ALL-UNNAMED",
    "--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11=ALL-UNNAMED",
    "--add-opens=java.base/java.lang=ALL-UNNAMED",
    "--add-opens=java.base/java.util=ALL-UNNAMED",
    "--add-opens=java.base/java.io=ALL-UNNAMED",
    "--add-opens=java.desktop/javax.swing=ALL-UNNAMED",
    "--add-opens=java.desktop/java.awt=ALL-UNNAMED",
    "--add-opens=java.base/java.lang.reflect=ALL-UNNAMED",
    "--add-opens=java.base/sun.security.x509=ALL-UNNAMED",
    "-Djava.io.tmpdir=/tmp",
]
MAIN_CLASS = "org.varunel.signer.kovant.desktop.Main"


def expected_java_args(app_dir, jar_name="kovant-signer-4.5.1.jar", m=False):
    """The launcher's 21 (22 with -m) arguments after the Java path."""
    args = EXPECTED_JVM_OPTIONS + [
        f"-Djava.library.path={app_dir}",
        "-cp",
        f"{app_dir}/lib/{jar_name}:{app_dir}/lib/plugins/*",
        MAIN_CLASS,
    ]
    return args + ["-m"] if m else args


RECORDER = r'''#!/usr/bin/python3
import json, os, sys, time
started = time.time()
name = os.path.basename(sys.argv[0])
records = {records!r}
env = {{}}
with open("/proc/self/environ", "rb") as f:
    for entry in f.read().split(b"\0"):
        if entry:
            k, _, v = entry.decode("utf-8", "replace").partition("=")
            env.setdefault(k, v)
fds = {{}}
for fd in (0, 1, 2):
    try:
        fds[fd] = os.readlink(f"/proc/self/fd/{{fd}}")
    except OSError:
        fds[fd] = None
rec = {{"argv": sys.argv, "env": env, "fds": fds, "cwd": os.getcwd(), "time": started, "pid": os.getpid()}}
path = os.path.join(records, f"{{name}}-{{time.monotonic_ns()}}-{{os.getpid()}}.json")
with open(path + ".part", "w") as f:
    json.dump(rec, f)
os.rename(path + ".part", path)
try:
    with open(os.path.join(records, name + ".behaviour")) as f:
        behaviour = json.load(f)
except FileNotFoundError:
    behaviour = {{}}
if "print" in behaviour:
    print(behaviour["print"], flush=True)
time.sleep(behaviour.get("sleep", 0))
if behaviour.get("sleep"):
    open(path + ".done", "w").close()
sys.exit(behaviour.get("exit", 0))
'''


def scratch_base():
    base = os.path.join(BUILD_DIR or tempfile.gettempdir(), "launcher-apps")
    os.makedirs(base, exist_ok=True)
    return base


class LauncherApp:
    def __init__(self, java_dir="jre_amd64", jars=("kovant-signer-4.5.1.jar",), relvane=False,
                 launcher=LAUNCHER):
        self.java_dir = java_dir
        self.jars = jars
        self.with_relvane = relvane
        self.launcher_source = launcher
        self.root = None

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="app-", dir=scratch_base())
        os.chmod(self.root, 0o755)
        self.dir = os.path.join(self.root, "app")
        self.home = os.path.join(self.root, "home")
        self.bin = os.path.join(self.root, "bin")  # PATH for dialog stand-ins
        self.records = os.path.join(self.root, "records")
        for d in (self.dir, self.home, self.bin, self.records, os.path.join(self.dir, "lib", "plugins")):
            os.makedirs(d, mode=0o755, exist_ok=True)
        os.chmod(self.records, 0o777)
        self.launcher = self.install_launcher(self.dir)
        if self.java_dir:
            self.add_recorder(os.path.join(self.dir, self.java_dir, "bin", "java"))
        for jar in self.jars:
            self.touch(f"lib/{jar}")
        if self.with_relvane:
            self.add_recorder(os.path.join(self.dir, "relvane"))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    # ------------------------------------------------------------ building

    def install_launcher(self, directory):
        os.makedirs(directory, exist_ok=True)
        dst = os.path.join(directory, "quilmar-kovant")
        shutil.copy2(self.launcher_source, dst)
        return dst

    def add_recorder(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(RECORDER.format(records=self.records))
        os.chmod(path, 0o755)
        return path

    def add_dialog(self, name):
        """A recording "zenity" or "kdialog" in app.bin."""
        return self.add_recorder(os.path.join(self.bin, name))

    def behave(self, name, **behaviour):
        """What the stand-in `name` does after recording: print=..., sleep=seconds, exit=status."""
        with open(os.path.join(self.records, name + ".behaviour"), "w") as f:
            json.dump(behaviour, f)

    def touch(self, rel, content=""):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)
        return path

    # ------------------------------------------------------------ running

    def env(self, **extra):
        """The launcher's environment: HOME, PATH with only the dialog stand-ins, and a version file
        address where nothing listens, unless `extra` says otherwise (None removes a variable)."""
        env = {"HOME": self.home, "PATH": self.bin, "LANG": "C.UTF-8",
               "QUILMAR_UPDATE_URL": refused_url("/current_version_linux")}
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def run(self, *args, env=None, cwd=None, launcher=None, timeout=60, prefix=()):
        """Runs the launcher and waits for it; returns the CompletedProcess with `.elapsed` (seconds)
        and `.ended` (wall-clock time of its end)."""
        argv = list(prefix) + [launcher or self.launcher, *args]
        started = time.monotonic()
        r = subprocess.run(argv, env=env if env is not None else self.env(), cwd=cwd or self.dir,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        r.elapsed = time.monotonic() - started
        r.ended = time.time()
        return r

    # ------------------------------------------------------------ reading

    def calls(self, name, wait_for=0, timeout=10.0):
        """The recorded calls of a stand-in, oldest first; waits until at least `wait_for` exist."""
        deadline = time.monotonic() + timeout
        while True:
            files = sorted(glob.glob(os.path.join(self.records, f"{name}-*.json")))
            if len(files) >= wait_for or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        out = []
        for path in files:
            with open(path) as f:
                rec = json.load(f)
            rec["record"] = path
            out.append(rec)
        return out

    @property
    def log_path(self):
        return os.path.join(self.home, ".kovant", "quilmar-launcher.log")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines(self):
        """Messages of the log without their "[date time] " stamps (continuation lines kept as they are)."""
        out = []
        for line in self.log().splitlines():
            if line.startswith("[") and "] " in line[:23]:
                line = line[line.index("] ") + 2:]
            out.append(line)
        return out
