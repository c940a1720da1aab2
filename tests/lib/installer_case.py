"""What the installer file prints and installs, for the end-to-end tests that run it in a sandbox."""

import functools
import hashlib
import os
import re
import subprocess
import tarfile
import layout

BUILD_DIR = os.environ.get("QK_BUILD_DIR", "")
INSTALLER = os.environ.get("QK_INSTALLER", "")
VERSION = os.environ.get("QK_VERSION", "4.5.1")
BUNDLE = os.path.join(BUILD_DIR, "bundle", "bundle.tar.zst")

TOOL_DIR = layout.TOOL_DIR
TARGET = layout.TARGET
LINK = layout.LAUNCHER

RULE = "=" * 42
# Telemetry has tests of its own; here nothing leaves the sandbox.
NO_TELEMETRY = "--sem-telemetria"
# The terminal path ends with the autostart question, which waits 10 seconds for an answer; the tests
# of the other steps answer it at once.
AUTOSTART_ANSWER = "s\n"


def build_file(*parts):
    """A file of the build tree (test installers around other bundles)."""
    return os.path.join(BUILD_DIR, *parts)


def tarvell_variant(name):
    """The installer program built around another bundle: "placeholder", "truncated", "flipped",
    "checksum"."""
    return build_file("installers", "linux", "cmd", "tarvell", f"tarvell-{name}")


def cache_value(name):
    with open(build_file("CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    raise KeyError(name)


def support_line():
    return f"Suporte: {cache_value('QK_SUPPORT_EMAIL')} | {cache_value('QK_SUPPORT_PHONE')}\n"


def banner():
    return f"{RULE}\n  Instalador do Quilmar Kovant {VERSION}\n{RULE}\n\n"


def final_block():
    return (f"\n{RULE}\n  ✓  Quilmar Kovant {VERSION} instalado!\n{RULE}\n\n"
            "Acesse pelo menu de aplicações ou pela área de trabalho.\n" + support_line())


def fatal_text(message):
    return f"\nERRO: {message}\n" + support_line()


def progress_text(count):
    out = "".join(f"\r  {n} arquivos extraídos..." for n in range(50, count + 1, 50))
    return out + f"\r  {count} arquivos extraídos.      \n"


@functools.lru_cache(maxsize=None)
def bundle_entries(path=BUNDLE):
    """The bundle's entries in order: dicts with name (cleaned, "." for the root), kind ("d", "f", "l"),
    mode, size, link, uid, uname and sha256. Read once per test process; do not change the result."""
    zstd = subprocess.Popen(["zstd", "-dcq", path], stdout=subprocess.PIPE)
    entries = []
    with tarfile.open(fileobj=zstd.stdout, mode="r|") as tar:
        for m in tar:
            e = {"name": os.path.normpath(m.name), "mode": m.mode & 0o7777, "size": m.size,
                 "link": m.linkname, "uid": m.uid, "uname": m.uname,
                 "kind": "d" if m.isdir() else "l" if m.issym() else "f" if m.isreg() else "?"}
            if m.isreg():
                e["sha256"] = hashlib.sha256(tar.extractfile(m).read()).hexdigest()
            entries.append(e)
    zstd.stdout.close()
    if zstd.wait() != 0:
        raise RuntimeError(f"zstd could not read {path}")
    return entries


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def assert_in_order(test, text, pieces):
    """Each piece appears in `text`, after the previous one (later steps may add lines in between)."""
    at = 0
    for piece in pieces:
        found = text.find(piece, at)
        test.assertNotEqual(found, -1, f"{piece!r} missing (in order) from:\n{text}")
        at = found + len(piece)
