"""The installer file's parts, for tests that damage one: where a section of the program lies, where its
bundle is, and the build's own sealing of a changed file."""

import os
import struct
import subprocess

SEAL_SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "seal-installer.sh")
BUNDLE_SECTION = ".quilmar_bundle"
SEAL_SIZE = 56  # version field, XXH3-128, mark


def section_range(data, name):
    """(offset, size) of the ELF64 section `name` in the program bytes `data`."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        # name, type, flags, addr, offset, size
        return struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)

    names_offset = header(shstrndx)[4]
    for i in range(shnum):
        h = header(i)
        start = names_offset + h[0]
        if data[start:data.index(b"\0", start)].decode() == name:
            return h[4], h[5]
    raise KeyError(name)


def flipped(data, offset, bit=0x10):
    out = bytearray(data)
    out[offset] ^= bit
    return bytes(out)


def write_program(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)


def reseal(path, version):
    """Seals the file again as the build does, so that only the checks beyond the seal can refuse it."""
    subprocess.run([SEAL_SCRIPT, path, version], check=True)
