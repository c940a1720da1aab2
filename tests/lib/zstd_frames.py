"""The frames of a Zstandard file, read from their headers and block headers alone."""

import dataclasses

FRAME_MAGIC = 0xFD2FB528
SKIPPABLE_MASK, SKIPPABLE_MAGIC = 0xFFFFFFF0, 0x184D2A50


@dataclasses.dataclass
class Frame:
    offset: int
    length: int
    skippable: bool
    content_size: int | None = None  # None when the header does not record it
    checksum: bool = False


def _frame(data, at):
    magic = int.from_bytes(data[at:at + 4], "little")
    if magic & SKIPPABLE_MASK == SKIPPABLE_MAGIC:
        return Frame(at, 8 + int.from_bytes(data[at + 4:at + 8], "little"), True)
    if magic != FRAME_MAGIC:
        raise ValueError(f"não é um quadro Zstandard em {at}")
    fhd = data[at + 4]
    single_segment = bool(fhd & 0x20)
    pos = at + 5 + (0 if single_segment else 1) + (0, 1, 2, 4)[fhd & 3]
    fcs_bytes = (1 if single_segment else 0, 2, 4, 8)[fhd >> 6]
    size = int.from_bytes(data[pos:pos + fcs_bytes], "little") if fcs_bytes else None
    if fcs_bytes == 2:
        size += 256
    pos += fcs_bytes
    while True:
        header = int.from_bytes(data[pos:pos + 3], "little")
        kind, block = (header >> 1) & 3, header >> 3
        pos += 3 + (1 if kind == 1 else block)
        if header & 1:
            break
    checksum = bool(fhd & 0x04)
    pos += 4 if checksum else 0
    if pos > len(data):
        raise ValueError(f"quadro cortado em {at}")
    return Frame(at, pos - at, False, size, checksum)


def frames(data):
    """Every frame of `data`, in order."""
    out, at = [], 0
    while at < len(data):
        out.append(_frame(data, at))
        at += out[-1].length
    return out
