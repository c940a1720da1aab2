"""A process of the desktop user that replaces the update files under root's feet, for the tests of
the verified run. It watches directories with inotify (through ctypes: no package needed) and, once
its trigger is seen, waits the given delay and then keeps renaming its own script over every
installer file (".bin") and signature (".minisig") in the watched directories, until told to stop.

    swap_attacker.py <ready file> <stop file> <trigger: open|tmpdir|now> <delay ms> <evil file> <dir>...

"open": root opening the installer in the first directory; "tmpdir": any new directory in the others
(root's private copy is made in one); "now": at once, before the hand-over has started. It writes "<n> swaps" to the ready file's path + ".done".
"""

import ctypes
import os
import select
import struct
import sys
import time

IN_OPEN = 0x20
IN_CREATE = 0x100
IN_ISDIR = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


def replace_all(dirs, evil):
    n = 0
    for d in dirs:
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for name in names:
            if not (name.endswith(".bin") or name.endswith(".minisig")):
                continue
            tmp = os.path.join(d, f".troca-{os.getpid()}")
            try:
                with open(tmp, "wb") as f:
                    f.write(evil)
                os.chmod(tmp, 0o755)
                os.rename(tmp, os.path.join(d, name))
                n += 1
            except OSError:
                pass
    return n


def main():
    ready, stop, trigger, delay_ms, evil_path = sys.argv[1:6]
    dirs = sys.argv[6:]
    with open(evil_path, "rb") as f:
        evil = f.read()
    fd = libc.inotify_init1(os.O_NONBLOCK)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    watched = dirs[:1] if trigger == "open" else dirs[1:]
    mask = IN_OPEN if trigger == "open" else IN_CREATE
    for d in watched:
        if libc.inotify_add_watch(fd, d.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), d)
    open(ready, "w").close()
    fired = trigger == "now"
    while not fired and not os.path.exists(stop):
        if not select.select([fd], [], [], 0.05)[0]:
            continue
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            _, ev_mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            at += 16 + length
            if trigger == "open" and name.endswith(".bin") and not name.startswith(".troca"):
                fired = True
            if trigger == "tmpdir" and ev_mask & IN_ISDIR:
                fired = True
    swaps = 0
    if fired:
        time.sleep(int(delay_ms) / 1000)
        while not os.path.exists(stop):
            swaps += replace_all(dirs[:1], evil)
    with open(ready + ".done", "w") as f:
        f.write(f"{swaps} swaps\n")


if __name__ == "__main__":
    main()
