"""Power loss, modelled: a sandbox whose /opt, /etc, /home and the menu entries lie on ext4 in an image
file on a loop device, copies of that image file taken at chosen moments, and each copy replayed and
read back.

    with Sandbox() as sb:
        sb.add_user("ana")
        disk = CrashImage(sb)                     # from here on /opt, /etc, /home... are on the image
        before = disk.state(WATCHED)              # synced first: what the disk holds before the run
        copies, r = disk.copies_of_run([...])
        after = disk.state(WATCHED)
        for copy, held in zip(copies, disk.replay_all(copies, WATCHED)):
            ...                                   # held: {path: state} in the copy after e2fsck

What a copy holds. The loop driver writes each request of ext4 into the image file through the page
cache of the machine and completes the request only then, so the image file, read plainly, holds every
write that the "disk" has acknowledged and nothing that ext4 still keeps in memory (data not yet written
back, a journal transaction not yet committed). That is the state after a power loss on a disk that
keeps what it acknowledged, the fault that matters here: data never sent to the disk. An O_DIRECT read
of the image file would show the same bytes (the kernel writes the cached range back before a direct
read), and "losetup --direct-io=on" only moves the same writes past the page cache; a model that also
loses acknowledged but unflushed writes needs device-mapper's log-writes target, which the test machines
lack (no device-mapper at all). A copy is made while the loop device is quiet (no write in flight or
completed during the copy, by its counters), so it is one moment and not a mix of two.

Writes to those directories go through the sandbox as before: host_path() leads, through the holder's
/proc/<pid>/root, into the image. When no loop device can be had, CrashImage fails and says so.
"""

import concurrent.futures
import dataclasses
import hashlib
import json
import os
import shutil
import stat
import subprocess
import threading
import time
import layout

# Big enough for a working installation, a staged new tree beside it and the copied /etc.
IMAGE_MIB = 640
ON_IMAGE = ["/etc", "/opt", "/home", layout.APPLICATIONS]
# Moments after the program returned: up to past the ext4 commit interval (5 s), well before the
# kernel writes back data left in memory (dirty_expire_centisecs, 30 s or more).
AFTER_RETURN = [0, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 4.75, 5.25, 5.75, 6.5, 8]
MIN_COPIES = 20
# Between two copies while the program runs: enough moments without hundreds of copies of a quick run.
DURING_SPACING = 0.25
# /sys/block/loopN/stat: writes completed, sectors written, requests in flight, discards, sectors discarded.
WRITE_COUNTERS = (4, 6, 8, 11, 13)
IN_FLIGHT = 8
QUIET_TRIES = 400
HERE = os.path.dirname(os.path.abspath(__file__))
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


class CrashImageError(AssertionError):
    pass


@dataclasses.dataclass
class Copy:
    moment: str  # when it was taken, for the failure messages ("durante +1.20s", "após +5.00s")
    path: str


def _run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise CrashImageError(f"{' '.join(argv)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def state_of(path):
    """What a path holds, links not followed: None when missing; for a file, link or directory alone a
    tuple (kind and content, mode, uid, gid); for a directory tree {relative path: tuple} of every entry,
    the directory itself as ""."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISDIR(st.st_mode):
        return _entry(path, st)
    out = {}
    for dirpath, dirnames, filenames in os.walk(path):
        for name in [""] + dirnames + filenames:
            p = os.path.join(dirpath, name) if name else dirpath
            out[os.path.relpath(p, path) if p != path else ""] = _entry(p, os.lstat(p))
    return out


def _entry(p, st):
    if stat.S_ISLNK(st.st_mode):
        what = "link:" + os.readlink(p)
    elif stat.S_ISREG(st.st_mode):
        h = hashlib.sha256()
        with open(p, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        what = "file:" + h.hexdigest()
    elif stat.S_ISDIR(st.st_mode):
        what = "dir"
    else:
        what = f"other:{stat.S_IFMT(st.st_mode)}"
    return [what, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid]


def states_below(root, paths):
    """state_of for each sandbox path, read below `root` (a mounted copy)."""
    return {p: state_of(os.path.join(root, p.lstrip("/"))) for p in paths}


def is_empty_file(entry):
    return entry is not None and entry[0] == "file:" + EMPTY_SHA256


def describe(state):
    """A state in a few words."""
    if state is None:
        return "missing"
    if isinstance(state, dict):
        return f"a tree of {len(state)} entries"
    if is_empty_file(state):
        return "an empty file"
    kind, _, content = state[0].partition(":")
    return f"{kind} {content[:12]} mode {state[1]:o}"


def differences(held, allowed):
    """Why a held state is none of the allowed ones, in a few words, against the nearest allowed state;
    "" when it is one of them."""
    if any(held == a for a in allowed):
        return ""
    if not isinstance(held, dict):
        return f"{describe(held)}, expected {' or '.join(describe(a) for a in allowed)}"
    trees = [a for a in allowed if isinstance(a, dict)]
    if not trees:
        return f"{describe(held)}, expected {' or '.join(describe(a) for a in allowed)}"
    nearest = max(trees, key=lambda a: sum(1 for p, v in held.items() if a.get(p) == v))
    empty = sorted(p for p, v in held.items() if is_empty_file(v) and not is_empty_file(nearest.get(p)))
    missing = sorted(set(nearest) - set(held))
    extra = sorted(set(held) - set(nearest))
    other = sorted(p for p, v in held.items() if p in nearest and v != nearest[p] and p not in empty)
    parts = []
    for label, names in (("empty", empty), ("missing", missing), ("unexpected", extra), ("different", other)):
        if names:
            parts.append(f"{len(names)} {label} ({', '.join(names[:4])}{', ...' if len(names) > 4 else ''})")
    return f"{len(held)} entries, against the nearest complete tree: " + "; ".join(parts)


class CrashImage:
    def __init__(self, sb, size_mib=IMAGE_MIB):
        self.sb = sb
        self.image = os.path.join(sb.root, "disco.img")
        self.mountpoint = os.path.join(sb.root, "disco")  # the same path inside the sandbox and out
        self.copies_dir = os.path.join(sb.root, "copias")
        self.device = None
        self._count = 0
        os.makedirs(self.mountpoint)
        os.makedirs(self.copies_dir)
        with open(self.image, "wb") as f:
            f.truncate(size_mib << 20)
        # Tables and journal written now, so that no background initialisation disturbs the copies.
        _run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard", self.image])
        r = subprocess.run(["losetup", "--find", "--show", self.image], capture_output=True, text=True)
        if r.returncode != 0:
            raise CrashImageError("no loop device could be attached, so the power-loss test cannot run "
                                  f"(losetup: {r.stderr.strip()}); it needs root and /dev/loop-control")
        self.device = r.stdout.strip()
        try:
            self._move_onto_image()
        finally:
            # Detached once the sandbox's mount of it goes away (autoclear), even if the test is killed.
            subprocess.run(["losetup", "--detach", self.device], capture_output=True)

    def _move_onto_image(self):
        busy = [d for d in ON_IMAGE if self.sb.kept.get(d)]
        if busy:
            raise CrashImageError(f"the checkout or build lies below {busy}: cannot put them on the image")
        lines = ["set -e", f"mount -t ext4 {self.device} {self.mountpoint}"]
        for d in ON_IMAGE:
            inside = self.mountpoint + d
            lines += [f"mkdir -p {inside}", f"cp -a {d}/. {inside}/", f"chmod --reference={d} {inside}",
                      f"mount --bind {inside} {d}"]
        self.sb.run(["sh", "-c", "\n".join(lines)], check=True, timeout=300)
        for d in ON_IMAGE:
            self.sb.mounts[d] = f"/proc/{self.sb.holder.pid}/root{d}"

    # ------------------------------------------------------------------ the live system

    def sync(self):
        self.sb.run(["sync", "-f", self.mountpoint], check=True)

    def state(self, paths):
        """{path: state_of} of sandbox paths as the running system sees them, after a sync of the image
        (what a disk holds once everything was written)."""
        self.sync()
        return {p: state_of(self.sb.host_path(p)) for p in paths}

    # ------------------------------------------------------------------ copies

    def _write_counters(self):
        with open(f"/sys/block/{os.path.basename(self.device)}/stat") as f:
            fields = f.read().split()
        return tuple(int(fields[i]) for i in WRITE_COUNTERS)

    def copy(self, moment):
        """A copy of the image file as one moment, while the device neither receives nor completes a
        write."""
        self._count += 1
        dest = os.path.join(self.copies_dir, f"{self._count:03d}.img")
        for _ in range(QUIET_TRIES):
            before = self._write_counters()
            if before[WRITE_COUNTERS.index(IN_FLIGHT)]:
                time.sleep(0.002)
                continue
            _run(["cp", "--sparse=always", "--reflink=never", self.image, dest])
            if self._write_counters() == before:
                return Copy(moment, dest)
            os.unlink(dest)
        raise CrashImageError(f"the loop device was never quiet long enough for a copy at {moment}")

    def copies_around(self, running, spacing=DURING_SPACING, after_return=AFTER_RETURN):
        """Copies while `running()` is true, `spacing` seconds apart, then at the moments after it
        returned."""
        copies = []
        start = time.monotonic()
        while running():
            taken = time.monotonic()
            copies.append(self.copy(f"durante +{taken - start:.2f}s"))
            while running() and time.monotonic() < taken + spacing:
                time.sleep(0.01)
        returned = time.monotonic()
        for offset in after_return:
            delay = returned + offset - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            copies.append(self.copy(f"após +{offset:.2f}s"))
        while len(copies) < MIN_COPIES:  # a quick run: more moments after it, a second apart
            time.sleep(1)
            copies.append(self.copy(f"após +{time.monotonic() - returned:.2f}s"))
        return copies

    def copies_of_run(self, argv, user=None, env=None, input=None):
        """Runs a program in the sandbox, copying the image around it. Returns (copies, CompletedProcess)."""
        proc = self.sb.spawn(argv, user=user, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        output = {}

        def talk():
            output["out"], output["err"] = proc.communicate(input.encode() if input else None)

        talker = threading.Thread(target=talk)
        talker.start()
        copies = self.copies_around(lambda: proc.poll() is None)
        talker.join()
        return copies, subprocess.CompletedProcess(argv, proc.returncode, output["out"].decode(errors="replace"),
                                                   output["err"].decode(errors="replace"))

    def replay_all(self, copies, paths):
        """replay() of each copy, two at a time (one checks its file system while the other is read)."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            return list(pool.map(lambda c: self.replay(c, paths), copies))

    def replay(self, copy, paths):
        """The states of `paths` in a copy, after e2fsck replayed its journal and repaired what a power
        loss leaves; the copy is removed afterwards."""
        try:
            r = subprocess.run(["e2fsck", "-fy", copy.path], capture_output=True, text=True)
            if r.returncode & ~3:  # 1 and 2: errors corrected; anything more: left broken
                raise CrashImageError(f"{copy.moment}: e2fsck could not repair the copy ({r.returncode}):\n"
                                      f"{r.stdout[-3000:]}")
            mnt = copy.path + ".d"
            os.mkdir(mnt)
            script = ("import crash_image, json, sys\n"
                      "print(json.dumps(crash_image.states_below(sys.argv[1], json.loads(sys.argv[2]))))")
            # Mounted read-only in a mount namespace of its own: gone with the reader, loop device included.
            r = _run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                      'mount -o ro,noload,loop "$1" "$2" && exec /usr/bin/python3 -c "$3" "$2" "$4"', "sh",
                      copy.path, mnt, script, json.dumps(list(paths))], env=dict(os.environ, PYTHONPATH=HERE))
            return json.loads(r.stdout)
        finally:
            for p in (copy.path, copy.path + ".d"):
                if os.path.isdir(p):
                    shutil.rmtree(p, ignore_errors=True)
                elif os.path.exists(p):
                    os.unlink(p)
