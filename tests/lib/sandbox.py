"""A private mount namespace in which end-to-end tests may write system paths.

A long-lived holder process, made with `unshare --mount --propagation private`, bind-mounts scratch
copies over the system directories that the programs write, then waits. Every `run` enters its mount
namespace with `nsenter`, as root or as a test user, so the programs really write "/opt", "/etc/hosts"
or a home directory while the machine itself stays untouched.

    with Sandbox(extra_dirs=["/usr/local/bin"]) as sb:
        home = sb.add_user("alice")
        sb.allow_sudo("alice")
        sb.stub("dnf", 'echo "dnf $*"')           # a stand-in on PATH, recording its calls
        r = sb.run([installer, "--install"], user="alice", input="\\n")
        assert os.path.islink(sb.host_path("/opt/kovant/tool/quilmar-kovant"))
        sb.calls("dnf")                            # [StubCall(uid=..., args=[...], env={...})]

Scratch trees live below $QK_SANDBOX_DIR, else $QK_BUILD_DIR/sandboxes, else /var/tmp. When the checkout,
the build directory or the scratch tree lie below a directory that the sandbox replaces (a clone made in
/tmp, /root, /home or /opt), their top directory there is carried over into the replacement under the
same name (`kept`; `kept_in_tmp` for /tmp), so that programs and stand-ins keep their paths.
"""

import dataclasses
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import layout


# Copied from the machine (cp -a), so that useradd, sudo, PAM and name lookups work inside.
COPIED_DIRS = ["/etc", layout.APPLICATIONS, layout.ICONS, "/var/log"]
# Started empty, with these modes.
EMPTY_DIRS = {"/opt": 0o755, "/home": 0o755, "/root": 0o700, "/tmp": 0o1777}
# What an installation of the product leaves in the copied directories: gone from the copies, so that a
# machine where the product was installed (the README's first command) tests like a fresh one.
PRODUCT_FILES = [
    layout.SYSTEM_AUTOSTART,
    layout.MENU_ENTRY,
    layout.UNINSTALL_ENTRY,
    layout.SYSTEM_ICON,
    layout.UNINSTALL_ICON,
    layout.UNINSTALL_SYSTEM_LOG,
]
# Missing extra directories are made by copying their nearest existing parent, but never these.
TOO_BIG_TO_COPY = {"/", "/usr", "/usr/share", "/usr/lib", "/var", "/usr/local", "/srv", "/boot"}

ROOT_PATH = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]
USER_PATH = ["/usr/local/bin", "/usr/bin", "/bin"]

STALE_AFTER_SECONDS = 600


class SandboxError(RuntimeError):
    pass


@dataclasses.dataclass
class StubCall:
    uid: int
    args: list
    env: dict


def remove_product_traces(fs_root):
    """Removes PRODUCT_FILES and the product's /etc/hosts line from a tree that mirrors "/"."""
    def inside(path):
        return os.path.join(fs_root, path.lstrip("/"))

    for path in PRODUCT_FILES:
        try:
            os.remove(inside(path))
        except FileNotFoundError:
            pass
    hosts = inside("/etc/hosts")
    try:
        with open(hosts, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return
    kept = []
    for line in lines:
        names = line.split("#", 1)[0].split()[1:]
        if any("kovant" in name.lower() for name in names):
            if kept and not kept[-1].strip():
                kept.pop()  # the blank line that the installer writes above its line
            continue
        kept.append(line)
    if kept != lines:
        with open(hosts, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(kept))


def _scratch_base():
    base = os.environ.get("QK_SANDBOX_DIR")
    if not base and os.environ.get("QK_BUILD_DIR"):
        base = os.path.join(os.environ["QK_BUILD_DIR"], "sandboxes")
    if not base:
        base = "/var/tmp"
    os.makedirs(base, exist_ok=True)
    return base


def _mount_ns(pid):
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None


def end_processes_in(ns, spare_pid):
    """Kills every process of the mount namespace `ns` except `spare_pid` (its holder)."""
    for _ in range(20):
        alive = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != spare_pid and _mount_ns(entry) == ns:
                alive.append(int(entry))
        if not alive:
            return
        for pid in alive:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def _remove_stale(base):
    """Scratch trees whose holder is gone (a test killed by a time-out) are removed."""
    for name in os.listdir(base):
        if not name.startswith("qk-sandbox-"):
            continue
        root = os.path.join(base, name)
        marker = os.path.join(root, "holder")
        try:
            if os.path.exists(marker):
                with open(marker) as f:
                    pid, ns = f.read().split()
                if _mount_ns(int(pid)) == ns:
                    continue
            elif time.time() - os.stat(root).st_mtime < STALE_AFTER_SECONDS:
                continue  # being set up right now by another test
            shutil.rmtree(root, ignore_errors=True)
        except (OSError, ValueError):
            continue


class Sandbox:
    def __init__(self, extra_dirs=()):
        self.extra_dirs = [os.path.normpath(d) for d in extra_dirs]
        self.root = None  # scratch tree, as seen from outside
        self.mounts = {}  # in-sandbox directory -> scratch copy
        self.holder = None
        self.ns = None
        self.stub_dir = None  # on PATH first in every run; same path inside and outside
        self.stub_log_dir = None
        self.kept = {}  # replaced directory -> names of the machine's entries carried into it

    # ----------------------------------------------------------------- life cycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        if os.geteuid() != 0:
            raise SandboxError("the sandbox needs root (run the tests with sudo)")
        base = _scratch_base()
        _remove_stale(base)
        self.root = tempfile.mkdtemp(prefix="qk-sandbox-", dir=base)
        os.chmod(self.root, 0o755)
        try:
            self._prepare()
            self._start_holder()
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.holder is not None:
            self._kill_namespace()
            try:
                self.holder.stdin.close()
            except OSError:
                pass
            try:
                self.holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait()
            for f in (self.holder.stdout, self.holder.stderr):
                if f:
                    f.close()
            self.holder = None
        if self.root:
            self._remove_in_background(self.root)
            self.root = None

    @staticmethod
    def _remove_in_background(root):
        """Removing thousands of copied files takes seconds; the test need not wait for it. The tree is
        renamed first, so nothing can use it any more, and an rm of our own deletes it afterwards (one
        left over by a killed run is removed by the next sandbox, see _remove_stale)."""
        try:
            os.unlink(os.path.join(root, "holder"))
        except FileNotFoundError:
            pass
        trash = root + ".removing"
        try:
            os.rename(root, trash)
        except OSError:
            shutil.rmtree(root, ignore_errors=True)
            return
        subprocess.run(["sh", "-c", 'rm -rf -- "$1" &', "sh", trash], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def _kill_namespace(self):
        """Ends every process still inside the namespace (daemons a test left running)."""
        if self.ns:
            end_processes_in(self.ns, self.holder.pid)

    def _scratch_of(self, path):
        return os.path.join(self.root, "fs", path.lstrip("/"))

    def _prepare(self):
        for d in COPIED_DIRS:
            self._add_copy(d)
        remove_product_traces(os.path.join(self.root, "fs"))
        for d, mode in EMPTY_DIRS.items():
            scratch = self._scratch_of(d)
            os.makedirs(scratch)
            os.chmod(scratch, mode)
            self.mounts[d] = scratch
        for p in (self.root, os.environ.get("QK_BUILD_DIR"), os.environ.get("QK_SOURCE_DIR")):
            p = os.path.realpath(p) if p else ""
            d = self._covering_mount(p) if p else None
            if d is None or p == d:
                continue
            name = p[len(d):].lstrip("/").split("/")[0]
            if name not in self.kept.setdefault(d, []):
                self.kept[d].append(name)
                os.makedirs(os.path.join(self.mounts[d], name), exist_ok=True)
                # Test users run programs and stand-ins from there (root's home is 0700).
                os.chmod(self.mounts[d], os.stat(self.mounts[d]).st_mode | 0o111)
        for d in self.extra_dirs:
            if self._covering_mount(d):
                os.makedirs(self._host_path_unchecked(d), exist_ok=True)
                continue
            if os.path.isdir(d):
                self._add_copy(d)
                continue
            parent = d
            while not os.path.isdir(parent):
                parent = os.path.dirname(parent)
            if parent in TOO_BIG_TO_COPY:
                raise SandboxError(f"cannot sandbox {d}: it is missing and {parent} is too big to copy")
            self._add_copy(parent)
            os.makedirs(self._host_path_unchecked(d), exist_ok=True)

        self.stub_dir = os.path.join(self.root, "bin")
        self.stub_log_dir = os.path.join(self.root, "stub-log")
        os.makedirs(self.stub_dir)
        os.makedirs(self.stub_log_dir)
        os.chmod(self.stub_dir, 0o755)
        os.chmod(self.stub_log_dir, 0o1777)

        # sudo inside keeps its traces inside: no syslog lines, time stamps in the scratch /root
        # rather than the machine's /run/sudo.
        self.write("/etc/sudoers.d/00-qk-sandbox",
                   "Defaults !syslog\nDefaults !lecture\nDefaults timestampdir=/root/.sudo-ts\n", mode=0o440)

    def _add_copy(self, d):
        scratch = self._scratch_of(d)
        os.makedirs(os.path.dirname(scratch), exist_ok=True)
        if os.path.isdir(d):
            subprocess.run(["cp", "-a", "--", d, scratch], check=True)
        else:
            os.makedirs(scratch)
            os.chmod(scratch, 0o755)
        self.mounts[d] = scratch

    def _start_holder(self):
        # Parents before children, so that a child's mount is not hidden by its parent's; directories
        # that hold kept entries last, as the scratch copies may lie below them. Each kept entry is bound
        # into its replacement first and carried along by a recursive bind.
        lines = ["set -e"]
        for d in sorted(self.mounts, key=lambda p: (self._holds_kept(p), p.count("/"))):
            bind = "--bind"
            for name in self.kept.get(d, []):
                keep = shlex.quote(os.path.join(d, name))
                lines.append(f"mount --bind {keep} {shlex.quote(os.path.join(self.mounts[d], name))}")
                bind = "--rbind"
            lines.append(f"mount {bind} {shlex.quote(self.mounts[d])} {shlex.quote(d)}")
        lines.append("echo ready")
        # Waits until the test closes its end of the pipe (or dies).
        lines.append("exec cat >/dev/null")
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", "\n".join(lines)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.holder.stdout.readline()
        if line.strip() != "ready":
            err = self.holder.stderr.read() if self.holder.poll() is not None else ""
            raise SandboxError(f"sandbox holder failed to start: {line}{err}")
        self.ns = _mount_ns(self.holder.pid)
        with open(os.path.join(self.root, "holder"), "w") as f:
            f.write(f"{self.holder.pid} {self.ns}\n")

    # ----------------------------------------------------------------- paths

    @property
    def kept_in_tmp(self):
        return self.kept.get("/tmp", [])

    def _holds_kept(self, path):
        return any(path == d or path.startswith(d.rstrip("/") + "/") or d.startswith(path.rstrip("/") + "/")
                   for d in self.kept)

    def _covering_mount(self, path):
        best = None
        for d in self.mounts:
            if path == d or path.startswith(d.rstrip("/") + "/"):
                if best is None or len(d) > len(best):
                    best = d
        return best

    def _host_path_unchecked(self, path):
        d = self._covering_mount(path)
        return self.mounts[d] + path[len(d):]

    def host_path(self, path):
        """The scratch copy, seen from outside, of a path inside the sandbox."""
        path = os.path.normpath(path)
        if not os.path.isabs(path):
            raise ValueError(f"not an absolute path: {path}")
        if path == self.root or path.startswith(self.root + "/"):
            return path  # the stub directory and logs: the same path inside and outside
        if not self._covering_mount(path):
            raise ValueError(f"{path} is not sandboxed: writing it would change the machine")
        return self._host_path_unchecked(path)

    def write(self, path, content, mode=0o644, owner=None):
        """Writes a file inside the sandbox (parents made as root, mode 0755)."""
        hp = self.host_path(path)
        os.makedirs(os.path.dirname(hp), exist_ok=True)
        data = content.encode() if isinstance(content, str) else content
        with open(hp, "wb") as f:
            f.write(data)
        os.chmod(hp, mode)
        if owner is not None:
            uid, gid = self.user_ids(owner)
            os.chown(hp, uid, gid)
        return hp

    def read(self, path):
        with open(self.host_path(path), encoding="utf-8") as f:
            return f.read()

    def exists(self, path):
        return os.path.lexists(self.host_path(path))

    # ----------------------------------------------------------------- users

    def add_user(self, name):
        """Makes a user with a home directory inside the sandbox; returns the home path."""
        self.run(["useradd", "-m", "-s", "/bin/bash", name], check=True)
        return f"/home/{name}"

    def user_ids(self, name):
        with open(self.host_path("/etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == name:
                    return int(fields[2]), int(fields[3])
        raise KeyError(name)

    def user_home(self, name):
        with open(self.host_path("/etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == name:
                    return fields[5]
        raise KeyError(name)

    def allow_sudo(self, user):
        """A NOPASSWD rule for the user in the sandbox's own sudoers."""
        self.write(f"/etc/sudoers.d/qk-{user}", f"{user} ALL=(ALL:ALL) NOPASSWD: ALL\n", mode=0o440)

    # ----------------------------------------------------------------- running

    def command(self, cmd, user=None, env=None, path_prepend=(), cwd=None):
        """The host-side argument vector that runs `cmd` inside the sandbox."""
        if isinstance(cmd, str):
            cmd = [cmd]
        if user is None or user == "root":
            name, home, base_path = "root", "/root", ROOT_PATH
        else:
            name, home, base_path = user, self.user_home(user), USER_PATH
        env = dict(env or {})
        path = list(path_prepend) + [self.stub_dir]
        path += env.pop("PATH").split(":") if "PATH" in env else base_path
        full_env = {"HOME": home, "USER": name, "LOGNAME": name, "LANG": "C.UTF-8",
                    "PATH": ":".join(p for p in path if p)}
        full_env.update(env)
        if cwd is None:
            cwd = "/" if name == "root" else home
        argv = ["nsenter", "--mount", f"--target={self.holder.pid}", "--"]
        if name != "root":
            uid, gid = self.user_ids(name)
            argv += ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups", "--"]
        argv += ["env", "-i", f"--chdir={cwd}"]
        argv += [f"{k}={v}" for k, v in full_env.items()]
        argv += [str(c) for c in cmd]  # env takes no "--" after the assignments
        return argv

    def spawn(self, cmd, user=None, env=None, path_prepend=(), cwd=None, **popen_args):
        """Starts `cmd` inside the sandbox without waiting; its own process group."""
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command(cmd, user, env, path_prepend, cwd),
                                start_new_session=True, **popen_args)

    def run(self, cmd, user=None, env=None, input=None, timeout=60, path_prepend=(), cwd=None,
            check=False, text=True):
        """Runs `cmd` inside the sandbox and waits; stdout and stderr captured, as UTF-8 text with
        every byte kept (carriage returns included), or as bytes with text=False.

        The environment is minimal: HOME, USER, LOGNAME, LANG=C.UTF-8 and PATH (path_prepend, the stub
        directory, then the standard directories, or env["PATH"] in their place), plus `env`.
        """
        argv = self.command(cmd, user, env, path_prepend, cwd)
        if isinstance(input, str):
            input = input.encode()
        # Bytes on the pipes, decoded here: Python's text mode would turn the carriage returns of progress
        # lines into new lines.
        proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        decode = (lambda b: b.decode("utf-8", "replace")) if text else (lambda b: b)
        try:
            out, err = proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            raise subprocess.TimeoutExpired(cmd, timeout, output=decode(out), stderr=decode(err))
        out, err = decode(out), decode(err)
        result = subprocess.CompletedProcess(cmd, proc.returncode, out, err)
        if check and result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, cmd, out, err)
        return result

    # ----------------------------------------------------------------- stand-ins

    def stub(self, name, body="", record=True, record_env=()):
        """Writes a bash stand-in `name` into the stub directory (first on PATH in every run).

        With `record`, each call appends the caller's uid, the variables named in `record_env` and
        its arguments to a log that `calls(name)` reads; then `body` runs with the same arguments
        ("exec /usr/bin/sudo \\"$@\\"" hands over to the real program). Returns the stub's path.
        """
        path = os.path.join(self.stub_dir, name)
        log = os.path.join(self.stub_log_dir, name)
        lines = ["#!/bin/bash"]
        if record:
            env_fields = " ".join(f'"{v}=${{{v}-}}" ' for v in record_env)
            lines.append(f'printf \'%s\\0\' "$(id -u)" "{len(record_env)}" {env_fields}"$#" "$@" '
                         f'>> {shlex.quote(log)}')
            if not os.path.exists(log):
                with open(log, "w"):
                    pass
                os.chmod(log, 0o666)
        lines.append(body)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, 0o755)
        return path

    def calls(self, name):
        """The recorded calls of a stub, oldest first."""
        try:
            with open(os.path.join(self.stub_log_dir, name), "rb") as f:
                fields = f.read().decode("utf-8", "replace").split("\0")
        except FileNotFoundError:
            return []
        out = []
        i = 0
        while i + 1 < len(fields):
            uid = int(fields[i])
            nenv = int(fields[i + 1])
            i += 2
            env = {}
            for kv in fields[i:i + nenv]:
                k, _, v = kv.partition("=")
                env[k] = v
            i += nenv
            nargs = int(fields[i])
            args = fields[i + 1:i + 1 + nargs]
            i += 1 + nargs
            out.append(StubCall(uid, args, env))
        return out

    def path_without(self, names):
        """A directory for PATH holding links to every program of the standard directories except
        `names` (to run something where, say, "getent" is missing). Returns its path."""
        d = tempfile.mkdtemp(prefix="path-", dir=self.root)
        os.chmod(d, 0o755)
        for src in reversed(ROOT_PATH):
            if not os.path.isdir(src):
                continue
            for entry in os.listdir(src):
                if entry in names:
                    continue
                link = os.path.join(d, entry)
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(os.path.join(src, entry), link)
        return d
