"""Byte-buffer helpers shared by the value form and the packets.

The additive checksum that guards packet payloads and discovery answers, the
standard CRC-32, and the blob's own binary form (a uint32 length, then the bytes).
All multi-byte numbers are little-endian.
"""

import struct
import zlib
from typing import Any

from .errors import WireError

_U32 = struct.Struct("<I")
_U64 = struct.Struct("<Q")


def checksum(data: Any) -> int:
    """Returns the runtime's additive checksum of ``data`` (any bytes-like object) as an
    unsigned 32-bit value.

    The odd first byte, then a 16-bit and a 32-bit word as the length's low bits ask, then
    every 8-byte group adds its two 32-bit halves; the sum wraps at 2**32.
    """
    data = memoryview(data).cast("B")
    n = len(data)
    pos = 0
    total = 0
    if n & 1:
        total = data[0]
        pos = 1
    if n & 2:
        total += data[pos] | (data[pos + 1] << 8)
        pos += 2
    if n & 4:
        total += _U32.unpack_from(data, pos)[0]
        pos += 4
    for (word,) in _U64.iter_unpack(data[pos:]):
        total += (word >> 32) + (word & 0xFFFFFFFF)
    return total & 0xFFFFFFFF


def crc32(data):
    """Returns the standard CRC-32 of ``data`` (initial value 0)."""
    return zlib.crc32(data) & 0xFFFFFFFF


def flatten_blob(data):
    """Returns the binary form of a blob: its length as uint32, then its bytes."""
    data = bytes(data)
    if len(data) > 0xFFFFFFFF:
        raise ValueError("a blob holds at most 4294967295 bytes")
    return _U32.pack(len(data)) + data


def read_blob(data, offset=0):
    """Reads one blob form at ``offset``; returns (bytes, offset after it).

    Raises WireError when the length is missing or announces more bytes than remain.
    """
    data = memoryview(data).cast("B")
    if offset < 0 or offset > len(data):
        raise ValueError("offset outside the data")
    if len(data) - offset < 4:
        raise WireError("truncated blob: %d of 4 length bytes at offset %d"
                        % (len(data) - offset, offset))
    (length,) = _U32.unpack_from(data, offset)
    start = offset + 4
    if length > len(data) - start:
        raise WireError("blob at offset %d announces %d bytes, %d remain"
                        % (offset, length, len(data) - start))
    return bytes(data[start:start + length]), start + length


def unflatten_blob(data, *, allow_trailing=False):
    """Reads a whole buffer holding one blob form; returns its bytes.

    Raises WireError on a truncated form, or on bytes after it unless ``allow_trailing``.
    """
    size = len(memoryview(data).cast("B"))
    value, end = read_blob(data)
    if not allow_trailing and end != size:
        raise WireError("%d unexpected bytes after the blob" % (size - end))
    return value
