"""Local server processes for tests: started on a free port of 127.0.0.1 and handed over only once they
accept connections, ended by their process group.

    proc, port = start_local_server(lambda port: subprocess.Popen([...port...], start_new_session=True),
                                    "nginx", log=lambda: read(error_log))
    ...
    end_process(proc)

Scratch directories for their configuration and logs come from `scratch_dir` (below $QK_BUILD_DIR/webservers,
else the system's temporary directory).
"""

import os
import signal
import socket
import subprocess
import tempfile
import time

# Tries with a new port when the one picked was taken in between by another test running in parallel.
PORT_TRIES = 5
READY_SECONDS = 10.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scratch_dir(prefix):
    base = os.environ.get("QK_BUILD_DIR")
    if base:
        base = os.path.join(base, "webservers")
        os.makedirs(base, exist_ok=True)
    d = tempfile.mkdtemp(prefix=prefix, dir=base)
    os.chmod(d, 0o755)
    return d


def wait_for_port(port, proc, timeout=READY_SECONDS):
    """True once 127.0.0.1:port accepts a connection; False when `proc` ended first or the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def end_process(proc):
    """SIGTERM, then SIGKILL to its whole group (started with start_new_session) if it lingers."""
    if proc is None:
        return
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def start_local_server(spawn, name, log=lambda: ""):
    """Runs `spawn(port)` (returns a Popen listening on that port) until one answers; returns
    (process, port). Raises RuntimeError with `log()` when none did."""
    for _ in range(PORT_TRIES):
        port = free_port()
        proc = spawn(port)
        if wait_for_port(port, proc):
            return proc, port
        end_process(proc)
    raise RuntimeError(f"{name} did not start:\n" + log())
