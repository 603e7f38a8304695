"""What a mock server's request handler returns, and how a reply goes out on the wire.

A handler returns a Mapping, None, bytes, a `Reply` (any reply, with optional faults), `Raw`
bytes, `SILENT` or `CLOSE`, or raises `Failure` (see `tovralib.testing.server`). `Reply.encode`
turns a reply into packets for a connection's session (flags, cipher, value format).
"""

from typing import Any, Optional

from .errors import WireError
from .packets import (HEADER_SIZE, PACKET_FLAG_FIRST, PacketHeader, PacketReader, PacketType,
                      message_packets)
from .values import flatten_table

ERRNO_FATAL = 1999
ERROR_FATAL = "Errore fatale del server: %s"
ERRNO_UNKNOWN_COMMAND = 4000
ERROR_UNKNOWN_COMMAND = "Comando sconosciuto"
ERRNO_BAD_REQUEST = 200
ERROR_BAD_REQUEST = "Richiesta di esecuzione non valida"

ERRNO_UNSUPPORTED = 101
ERROR_UNSUPPORTED = "Protocollo non supportato"

OLD_VALUES_VERSION = 0x00010001
"""Peers up to this protocol version exchange values in the older format (format 1)."""


class _Marker:
    def __init__(self, name):
        self._name = name

    def __repr__(self):
        return self._name


SILENT = _Marker("SILENT")
"""Handler result: send no reply (the connection stays open)."""

CLOSE = _Marker("CLOSE")
"""Handler result: close the connection without replying."""


class Failure(Exception):
    """Raised by a handler to reply FAILED with {"ERRNO": errno, "ERROR": error} (no "ERROR" when
    ``error`` is None)."""

    def __init__(self, errno, error=None):
        super().__init__(errno, error)
        self.errno = errno
        self.error = error

    def table(self):
        table = {"ERRNO": self.errno}
        if self.error is not None:
            table["ERROR"] = self.error
        return table


class Reply:
    """A reply message for a request, with optional faults.

    ``table`` (flattened) or ``payload`` (bytes as they are) is the plain payload; with neither
    the payload is empty. ``payload_checksum`` is the payload's checksum when the caller has
    computed it (a server that holds a faster one). ``type`` is the packet type (DATA, FAILED, ABORT or any number, such as
    an unknown 77). ``flags`` replaces the session flags in the headers (and so decides
    compression). The header checksum is that of the plain payload.

    Faults:
        delay        seconds to wait before sending (the wait ends early if the connection closes)
        checksum     the value for the headers' checksum word instead of the right one
        magic        the value for the headers' magic instead of 0xF79BF0B7
        size         the ``size`` field of the first packet instead of the encoded length
        max_packets  send only the first N packets
        max_bytes    send only the first N bytes of the packets
        close        close the connection after sending
        interleave   hold this reply until N replies are held on the connection, then send all
                     held replies with their packets interleaved round-robin

    A reply that leaves the byte stream out of step (a wrong magic, a packet cut short, a size
    field that disagrees with the payload sent) mutes the connection: nothing more is sent on it.
    """

    def __init__(self, table: Any = None, *, type: int = PacketType.DATA,
                 payload: Optional[bytes] = None, flags: Optional[int] = None,
                 delay: float = 0.0, checksum: Optional[int] = None,
                 magic: Optional[int] = None, size: Optional[int] = None,
                 max_packets: Optional[int] = None, max_bytes: Optional[int] = None,
                 close: bool = False, interleave: Optional[int] = None,
                 payload_checksum: Optional[int] = None) -> None:
        if table is not None and payload is not None:
            raise ValueError("a reply has a table or a payload, not both")
        self.table = table
        self.payload_checksum = payload_checksum
        self.type = type
        self.payload = payload
        self.flags = flags
        self.delay = delay
        self.checksum = checksum
        self.magic = magic
        self.size = size
        self.max_packets = max_packets
        self.max_bytes = max_bytes
        self.close = close
        self.interleave = interleave

    @classmethod
    def data(cls, table=None, **faults):
        """A DATA reply with the flattened ``table`` (an empty table for None)."""
        return cls({} if table is None else table, **faults)

    @classmethod
    def failed(cls, errno=ERRNO_UNKNOWN_COMMAND, error=ERROR_UNKNOWN_COMMAND, **faults):
        """A FAILED reply with {"ERRNO": errno, "ERROR": error} (no "ERROR" for None)."""
        return cls(Failure(errno, error).table(), type=PacketType.FAILED, **faults)

    @classmethod
    def abort(cls, **faults):
        """The ABORT reply to an aborted request: header only."""
        return cls(type=PacketType.ABORT, **faults)

    def plain_payload(self, value_version=2):
        if self.payload is not None:
            return bytes(self.payload)
        if self.table is not None:
            return flatten_table(self.table, value_version)
        return b""

    def encode(self, sequence, flags, cipher, value_version=2):
        """Returns (packets, in_step): the reply's packets as bytes, faults applied, and whether
        the byte stream stays in step after them. A table is flattened in the value format
        ``value_version`` (1 for peers of protocol version 0x00010001 and older)."""
        if self.flags is not None:
            flags = self.flags
        flags &= ~PACKET_FLAG_FIRST & 0xFFFF
        header = PacketHeader(int(self.type), flags, sequence)
        packets = message_packets(header, self.plain_payload(value_version), cipher=cipher,
                                  payload_checksum=self.payload_checksum)
        if self.checksum is not None or self.magic is not None or self.size is not None:
            changed = []
            for index, packet in enumerate(packets):
                head = PacketHeader.unpack(packet)
                fields = {}
                if self.checksum is not None:
                    fields["word1"] = self.checksum & 0xFFFFFFFF
                if self.magic is not None:
                    fields["magic"] = self.magic & 0xFFFFFFFF
                if self.size is not None and index == 0:
                    fields["size"] = self.size & 0xFFFFFFFF
                changed.append(head.with_(**fields).pack() + packet[HEADER_SIZE:])
            packets = changed
        if self.max_packets is not None:
            packets = packets[:max(self.max_packets, 0)]
        if self.max_bytes is not None:
            cut = []
            left = max(self.max_bytes, 0)
            for packet in packets:
                if left <= 0:
                    break
                cut.append(packet[:left])
                left -= len(packet)
            packets = cut
        return packets, all(_packet_in_step(packet) for packet in packets)


def _packet_in_step(packet):
    """True when ``packet`` is one whole packet as its header describes it."""
    if len(packet) < HEADER_SIZE:
        return False
    try:
        header = PacketHeader.unpack(packet)
    except WireError:
        return False
    return header.chunk == len(packet) - HEADER_SIZE


def value_version(header: Any) -> int:
    """The value format a peer speaks: 1 up to protocol version 0x00010001, else 2."""
    return 1 if header.version <= OLD_VALUES_VERSION else 2


class Raw:
    """Handler result: ``data`` written on the connection as it is, then the connection closed
    when ``close``. Bytes that are not whole packets mute the connection."""

    def __init__(self, data, *, close=False):
        self.data = bytes(data)
        self.close = close


def in_step(data):
    """True when ``data`` is a run of whole packets with the right magic."""
    reader = PacketReader()
    try:
        reader.feed(data)
        for _ in reader:
            pass
    except WireError:
        return False
    return reader.pending == 0


__all__ = [
    "CLOSE", "ERRNO_BAD_REQUEST", "ERRNO_FATAL", "ERRNO_UNKNOWN_COMMAND", "ERRNO_UNSUPPORTED",
    "ERROR_BAD_REQUEST", "ERROR_FATAL", "ERROR_UNKNOWN_COMMAND", "ERROR_UNSUPPORTED",
    "OLD_VALUES_VERSION", "SILENT", "Failure", "Raw", "Reply", "in_step", "value_version",
]
