"""A desktop user's graphical session for the end-to-end tests of the windows.

The X server runs outside the sandbox on the first free display (-displayfd); clients inside reach it
through its abstract socket. Each driver (a Python program that presses buttons with dogtail) runs
inside the sandbox as the desktop user under "dbus-run-session": a session bus of its own, on which
the accessibility bus is started for the programs it opens. Drivers save screenshots into SHOTS, a
directory of the sandbox open to every user; after each run its files are copied to `artifacts`.

    with Sandbox() as sb, DesktopSession(sb, "ana", artifacts) as desk:
        r = desk.drive(driver, "scenario", SHOTS, env={...})   # subprocess.CompletedProcess
        steps_of(r)                                            # the driver's "STEP ..." lines
"""

import os
import shutil
import subprocess

SHOTS = "/tmp/shots"


class Xvfb:
    """An X server on a free display."""

    def __init__(self):
        self.proc = None
        self.display = None

    def start(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False


class DesktopSession:
    def __init__(self, sb, user, artifacts):
        self.sb = sb
        self.user = user
        self.artifacts = artifacts
        self.x = Xvfb()

    @property
    def display(self):
        return self.x.display

    def start(self):
        self.x.start()
        self.sb.run(["install", "-d", "-m", "1777", SHOTS], check=True)
        return self

    def close(self):
        self.x.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    def shots_path(self, name=""):
        """A file of the screenshot directory as seen from outside the sandbox."""
        return os.path.join(self.sb.host_path(SHOTS), name)

    def drive(self, driver, *args, env=None, timeout=300):
        """Runs the driver with its arguments as the desktop user on this display and keeps the
        screenshots it left; returns the CompletedProcess."""
        r = self.sb.run(["dbus-run-session", "--", "/usr/bin/python3", driver, *args], user=self.user,
                        env={"DISPLAY": self.display, **(env or {})}, timeout=timeout)
        os.makedirs(self.artifacts, exist_ok=True)
        for name in os.listdir(self.shots_path()):
            shutil.copy(self.shots_path(name), self.artifacts)
        return r


def steps_of(result):
    """The driver's observations: its "STEP " lines, without that word."""
    return [line[5:] for line in result.stdout.splitlines() if line.startswith("STEP ")]


def step(steps, prefix):
    """The first observation that starts with `prefix`, without it."""
    found = [s[len(prefix):] for s in steps if s.startswith(prefix)]
    if not found:
        raise AssertionError(f"no step {prefix!r} in {steps}")
    return found[0]
