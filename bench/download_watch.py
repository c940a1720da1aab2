"""Run by bench/download_bench.py inside the sandbox as the desktop user, under "dbus-run-session":
starts relvane with the given arguments, presses "Próximo", and stamps (monotonic seconds) the creation
of the ".tmp" file, the moment it holds the whole file and the moment the destination exists.

    download_watch.py <destination> <size> <relvane argv...>    -> "CLIENT <t0> <tb> <t1>"
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lib"))
import window_driver as wd  # noqa: E402  (tests/lib, put on the path just above)

DEST, SIZE, ARGV = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
POLL_SECONDS = 0.001
stamps = {}


def watch():
    deadline = time.monotonic() + wd.INSTALL_SECONDS
    partial = DEST + ".tmp"
    while time.monotonic() < deadline:
        now = time.monotonic()
        try:
            size = os.path.getsize(partial)
            stamps.setdefault("t0", now)
            if size == SIZE:
                stamps.setdefault("tb", now)
        except OSError:
            pass
        if os.path.exists(DEST):
            stamps["t1"] = now
            return
        time.sleep(POLL_SECONDS)


proc = wd.start(ARGV, stdin=subprocess.DEVNULL)
try:
    window = wd.window_of(wd.application("relvane"), wd.UPDATE_TITLE)
    next_button = wd.button(window, "Próximo")
    # Started before the press: the press returns only after dogtail's own pause.
    watcher = threading.Thread(target=watch)
    watcher.start()
    wd.press(next_button)
    watcher.join()
    print(f"CLIENT {stamps.get('t0')} {stamps.get('tb')} {stamps.get('t1')}", flush=True)
finally:
    proc.terminate()
    proc.wait(timeout=30)
