"""A program on a pseudo-terminal, driven as a person at the keyboard would: wait for a text, type
a line, read what the screen shows.

    s = PtySession(argv)
    s.expect("(s/N): ")
    s.send_line("s")
    s.send_eof()
    status = s.wait()
    s.transcript   # everything shown, with "\\r\\n" turned into "\\n"

The terminal does not echo what is typed, so the transcript holds only the program's own output.
"""

import os
import select
import signal
import subprocess
import termios
import time


class PtyTimeout(AssertionError):
    pass


class PtySession:
    def __init__(self, argv, timeout=60):
        self.timeout = timeout
        master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                     close_fds=True)
        os.close(slave)
        self.master = master
        self._raw = b""
        self._seen = 0  # how far expect() has consumed the transcript

    @property
    def transcript(self):
        return self._raw.decode("utf-8", "replace").replace("\r\n", "\n")

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.master], [], [], left)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every writer of the terminal is gone
            data = b""
        if not data:
            return None
        self._raw += data
        return True

    def expect(self, text, timeout=None):
        """Waits until `text` appears after what earlier calls consumed; returns what came before it."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            shown = self.transcript
            pos = shown.find(text, self._seen)
            if pos >= 0:
                before = shown[self._seen:pos]
                self._seen = pos + len(text)
                return before
            got = self._read(deadline)
            if not got:
                raise PtyTimeout(f"did not see {text!r}; the screen shows:\n{shown}")

    def send_line(self, line):
        os.write(self.master, line.encode() + b"\n")

    def send_eof(self):
        os.write(self.master, b"\x04")  # ^D at the start of a line: the reader gets the end of input

    def wait(self, timeout=None):
        """Reads the rest of the output and returns the exit status."""
        deadline = time.monotonic() + (timeout or self.timeout)
        try:
            while True:
                got = self._read(min(deadline, time.monotonic() + 0.1))
                if got is None:
                    break
                if got is False and self.proc.poll() is not None:
                    # Ended: take what is still buffered, then stop.
                    while self._read(time.monotonic() + 0.05):
                        pass
                    break
                if time.monotonic() >= deadline:
                    self.kill()
                    raise PtyTimeout(f"the program did not end; the screen shows:\n{self.transcript}")
            return self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            os.close(self.master)

    def rest(self):
        """What came after the last expected text."""
        return self.transcript[self._seen:]

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
