"""A scratch application directory for the launcher, with recording stand-ins.

    with LauncherApp() as app:                 # app.dir holds a copy of quilmar-kovant, lib/ and a
        r = app.run("-m")                      # recording jre_amd64/bin/java; HOME is app.home
        [call] = app.calls("java")             # argv, env, fds, cwd, time of each call
        app.log_lines()                        # ~/.kovant/quilmar-launcher.log

Stand-ins ("java", "relvane", "zenity", "kdialog") are one small Python program that writes a JSON
record of its call (arguments, its initial environment, where its standard streams point, working
directory, pid, the moment its process was created and the moment it ran) into app.records, then
behaves as told: print a text, wait for a file or sleep, end with a status.

An application directory whose path contains "/tmp/" puts the launcher in development mode, and the
checkout (hence the build directory) may well live below /tmp or /var/tmp. So, when the tests run as
root, importing this module moves the test process into a private mount namespace with a tmpfs on an
empty system directory (/media, else /srv or /mnt), and every application directory lives there: a
path without "/tmp/" wherever the repository is, seen alike by the test, the launcher and any sandbox
started afterwards, and gone with the test process. The machine's own mounts are untouched. Without
root the directories live below $QK_BUILD_DIR/launcher-apps, which then must not contain "/tmp/".
Tests that want development mode build a ".../tmp/..." directory of their own inside app.root.
"""

import ctypes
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
started = time.monotonic()
# Field 22 of stat: when the process was created (the launcher's spawn), in ticks since boot;
# brought onto the monotonic clock, with a tick's precision.
with open("/proc/self/stat") as f:
    ticks = int(f.read().rpartition(")")[2].split()[19])
created = ticks / os.sysconf("SC_CLK_TCK") - (time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic())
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
rec = {{"argv": sys.argv, "env": env, "fds": fds, "cwd": os.getcwd(), "time": started, "created": created,
       "pid": os.getpid()}}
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
if "wait_for" in behaviour:  # a file the test makes; a test that failed and cleaned up releases it too
    while not os.path.exists(behaviour["wait_for"]) and os.path.isdir(records):
        time.sleep(0.02)
time.sleep(behaviour.get("sleep", 0))
if behaviour.get("sleep") or "wait_for" in behaviour:
    with open(path + ".done", "w") as f:
        f.write(repr(time.monotonic()))
sys.exit(behaviour.get("exit", 0))
'''


MOUNT_POINTS = ("/media", "/srv", "/mnt")
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x4000, 0x40000


def _private_tmpfs():
    """Moves this process into a mount namespace of its own and mounts a tmpfs on the first empty
    directory of MOUNT_POINTS (so nothing is hidden); returns its path, or None when that cannot be
    done (not root, no empty mount point). Must run while the process has a single thread."""
    if os.geteuid() != 0:
        return None
    for point in MOUNT_POINTS:
        if os.path.isdir(point) and not os.path.islink(point) and not os.listdir(point):
            break
    else:
        return None
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return None
    # Private first, so that nothing mounted here reaches the machine's namespace.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        raise OSError(ctypes.get_errno(), "cannot make the test's mount namespace private")
    if libc.mount(b"qk-launcher-apps", point.encode(), b"tmpfs", MS_NOSUID | MS_NODEV, b"mode=0755") != 0:
        raise OSError(ctypes.get_errno(), f"cannot mount a tmpfs on {point}")
    return point


_APPS_BASE = _private_tmpfs()


def scratch_base():
    base = _APPS_BASE or os.path.join(BUILD_DIR or tempfile.gettempdir(), "launcher-apps")
    if "/tmp/" in base + "/":
        raise RuntimeError(f"{base} contains \"/tmp/\", which would put the launcher in development mode; "
                           "run the tests as root, so that the application copies get a path of their own")
    os.makedirs(base, exist_ok=True)
    return base


def spawned_in_order(first, second):
    """Whether the stand-in call `first` was started before `second`, by their process ids: the kernel
    hands them out in increasing order, wrapping at pid_max, so this holds however the two processes
    were then scheduled."""
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    return 0 < (second["pid"] - first["pid"]) % pid_max < pid_max // 2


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
        """What the stand-in `name` does after recording: print=..., wait_for=a path (it goes on once
        that exists), sleep=seconds, exit=status. With wait_for or sleep it writes "<record>.done",
        holding time.monotonic(), as its last act."""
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
        """Runs the launcher and waits for it; returns the CompletedProcess with `.started` and
        `.ended` (time.monotonic() just before its start and just after its end: the clock of the
        stand-ins' "time" and "created" too) and `.elapsed` (seconds)."""
        argv = list(prefix) + [launcher or self.launcher, *args]
        started = time.monotonic()
        r = subprocess.run(argv, env=env if env is not None else self.env(), cwd=cwd or self.dir,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        r.started = started
        r.ended = time.monotonic()
        r.elapsed = r.ended - started
        return r

    # ------------------------------------------------------------ reading

    def calls(self, name, wait_for=0, timeout=60.0):
        """The recorded calls of a stand-in, oldest first; waits until at least `wait_for` exist (a
        stand-in started detached writes its record only once Python has started, which on a busy
        machine can take seconds; the time-out only bounds a failing test)."""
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
