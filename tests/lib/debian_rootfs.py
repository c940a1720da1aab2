"""Minimal Debian root file systems, made with debootstrap and kept as tarballs between runs.

    tarball, made = rootfs_tarball("trixie", ["libcurl4t64"])   # made: seconds spent making it, 0 if cached
    unpack(tarball, "/var/tmp/scratch/root")

A tarball holds `debootstrap --variant=minbase` of the suite, plus the named packages (installed with
apt-get, no recommended packages) when there are any; it is keyed by suite and package set. A system
with packages is made from the cached plain one. Tarballs are written under a temporary name and renamed,
so an interrupted run never leaves a half tarball that a later one would take.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

from chroot_session import ChrootSession, remove_tree

CACHE_DIR = os.environ.get("QK_PORTABILITY_CACHE", "/var/cache/quilmar-portability")
FALLBACK_MIRROR = "http://deb.debian.org/debian"
COMPRESS = "zstd -T0 -3"


def _sources_entries():
    """(uri, suites) of every "deb" source of the machine's apt configuration, both formats."""
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            # "deb [arch=amd64 signed-by=...] uri suite components": options dropped.
            words = re.sub(r"\[[^]]*\]", " ", line.split("#", 1)[0]).split()
            if len(words) >= 3 and words[0] == "deb":
                entries.append((words[1], words[2:3]))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        try:
            with open(path, encoding="utf-8") as f:
                stanzas = f.read().split("\n\n")
        except OSError:
            continue
        for stanza in stanzas:
            fields = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.split()
            if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
                for uri in fields.get("uris", []):
                    entries.append((uri, fields.get("suites", [])))
    return entries


def configured_mirror():
    """The Debian archive that the machine's apt uses (not its security archive)."""
    for uri, suites in _sources_entries():
        if "/debian" in uri and "security" not in uri and not any("security" in s for s in suites):
            return uri.rstrip("/")
    return FALLBACK_MIRROR


def tarball_name(suite, packages):
    return "-".join([suite, "minbase"] + sorted(packages)) + ".tar.zst"


def unpack(tarball, dest):
    os.makedirs(dest, exist_ok=True)
    subprocess.run(["tar", "--numeric-owner", "-I", "zstd -T0", "-xpf", tarball, "-C", dest], check=True)


def _pack(root, tarball):
    tmp = tarball + f".part-{os.getpid()}"
    try:
        subprocess.run(["tar", "--numeric-owner", "--one-file-system", "-I", COMPRESS, "-cpf", tmp, "-C", root, "."],
                       check=True)
        os.rename(tmp, tarball)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def _debootstrap(suite, root, mirror, log):
    subprocess.run(["debootstrap", "--variant=minbase", suite, root, mirror], check=True, stdout=log,
                   stderr=subprocess.STDOUT)


def _add_packages(root, packages, log):
    # Name look-ups for the download, then an apt that starts no services.
    shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    with ChrootSession(root) as ch:
        script = ("set -e; apt-get update -q; apt-get install -y -q --no-install-recommends \"$@\"; "
                  "apt-get clean; rm -rf /var/lib/apt/lists/*")
        r = ch.run(["sh", "-c", script, "sh", *packages], env={"DEBIAN_FRONTEND": "noninteractive"}, timeout=1800)
        log.write((r.stdout + r.stderr).encode())
        if r.returncode != 0:
            raise RuntimeError(f"apt-get install {' '.join(packages)} failed:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")


# What the system's installer writes and debootstrap leaves out; programs expect it.
HOSTS = "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n"


def _finish(root):
    """Downloaded packages and package lists out (the system's size is what it runs with), and the
    files that a system made by the Debian installer has."""
    for pattern in ["var/cache/apt/archives/*.deb", "var/cache/apt/*.bin", "var/lib/apt/lists/*_*"]:
        for path in glob.glob(os.path.join(root, pattern)):
            os.unlink(path)
    hosts = os.path.join(root, "etc/hosts")
    if not os.path.exists(hosts):
        with open(hosts, "w") as f:
            f.write(HOSTS)


def rootfs_tarball(suite, packages=(), cache_dir=CACHE_DIR, mirror=None, log_dir=None):
    """The cached tarball of the system, made first when missing. Returns (path, seconds spent making)."""
    packages = sorted(packages)
    tarball = os.path.join(cache_dir, tarball_name(suite, packages))
    if os.path.exists(tarball):
        return tarball, 0.0
    os.makedirs(cache_dir, exist_ok=True)
    started = time.monotonic()
    base = rootfs_tarball(suite, (), cache_dir, mirror, log_dir)[0] if packages else None
    work = tempfile.mkdtemp(prefix=f"qk-rootfs-{suite}-", dir=cache_dir)
    root = os.path.join(work, "root")
    log_path = os.path.join(log_dir or work, "make-" + tarball_name(suite, packages) + ".log")
    try:
        with open(log_path, "ab") as log:
            if base:
                unpack(base, root)
                _add_packages(root, packages, log)
            else:
                _debootstrap(suite, root, mirror or configured_mirror(), log)
            _finish(root)
        _pack(root, tarball)
    finally:
        remove_tree(work)
    return tarball, time.monotonic() - started
