"""Programs run inside another system's root tree, in a private mount namespace.

A holder process made with `unshare --mount --propagation private` mounts /dev, /proc and /sys into
the tree, then waits; every `run` enters its namespace with `nsenter` and `chroot`s into the tree. The
mounts exist only in that namespace, so when it ends nothing of them is left on the machine, and the
tree (always a scratch copy, never a cached original) is removed with `remove_tree`.

    with ChrootSession("/var/tmp/x/root") as ch:
        ch.run(["useradd", "-m", "ana"], check=True)
        r = ch.run(["/opt/kovant/tool/quilmar-kovant", "-v"], user="ana", env={"DISPLAY": ":5"})
"""

import os
import shlex
import signal
import subprocess

from sandbox import end_processes_in

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def remove_tree(path):
    """rm -rf that stays on the tree's own file system (a mount left in it is never followed)."""
    if path and os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--one-file-system", "--", path], check=False)


class ChrootSession:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.holder = None
        self.ns = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        r = shlex.quote(self.root)
        lines = ["set -e",
                 f"mount --rbind /dev {r}/dev",
                 f"mount -t proc proc {r}/proc",
                 f"mount --rbind /sys {r}/sys",
                 "echo ready",
                 "exec cat >/dev/null"]
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", "\n".join(lines)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.holder.stdout.readline()
        if line.strip() != "ready":
            err = self.holder.stderr.read() if self.holder.poll() is not None else ""
            self.close()
            raise RuntimeError(f"chroot holder failed to start: {line}{err}")
        self.ns = os.readlink(f"/proc/{self.holder.pid}/ns/mnt")

    def close(self):
        if self.holder is None:
            return
        if self.ns:
            end_processes_in(self.ns, self.holder.pid)
        self.holder.stdin.close()
        try:
            self.holder.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.holder.kill()
            self.holder.wait()
        for f in (self.holder.stdout, self.holder.stderr):
            f.close()
        self.holder = None

    def host_path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def user_ids(self, name):
        with open(self.host_path("/etc/passwd")) as f:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if fields[0] == name:
                    return int(fields[2]), int(fields[3]), fields[5]
        raise KeyError(name)

    def command(self, cmd, user=None, env=None):
        """The host-side argument vector that runs `cmd` in the tree, as root or as `user`."""
        name, home = "root", "/root"
        argv = ["nsenter", "--mount", f"--target={self.holder.pid}", "--", "chroot", self.root]
        if user and user != "root":
            uid, gid, home = self.user_ids(user)
            name = user
            argv += ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups", "--"]
        full_env = {"HOME": home, "USER": name, "LOGNAME": name, "LANG": "C.UTF-8", "PATH": PATH}
        full_env.update(env or {})
        argv += ["env", "-i", f"--chdir={home}"] + [f"{k}={v}" for k, v in full_env.items()]
        return argv + [str(c) for c in cmd]

    def spawn(self, cmd, user=None, env=None, **popen_args):
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command(cmd, user, env), start_new_session=True, **popen_args)

    def run(self, cmd, user=None, env=None, input=None, timeout=120, check=False):
        """Runs `cmd` in the tree and waits; stdout and stderr captured as text."""
        proc = self.spawn(cmd, user, env, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(input.encode() if input is not None else None, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            raise subprocess.TimeoutExpired(cmd, timeout, output=out.decode("utf-8", "replace"),
                                            stderr=err.decode("utf-8", "replace"))
        r = subprocess.CompletedProcess(cmd, proc.returncode, out.decode("utf-8", "replace"),
                                        err.decode("utf-8", "replace"))
        if check and r.returncode != 0:
            raise subprocess.CalledProcessError(r.returncode, cmd, r.stdout, r.stderr)
        return r
