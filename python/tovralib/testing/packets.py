"""The packet protocol over TCP: 32-byte headers, messages cut into packets, their encoding.

A packet is a 32-byte little-endian header and at most CHUNK_SIZE payload bytes. A message (one
request, reply or control message) is encoded as a whole (checksum of the plain payload, then
compression when the flags ask for it, then the session cipher over the full length) and cut into
packets whose ``size`` field counts the encoded bytes still to come. The receiver deciphers each
packet's payload by itself and feeds the compressed ones into one decompression stream.

Header layout (offsets in bytes):

    0  magic     uint32  0xF79BF0B7
    4  version   uint32  0x00010002
    8  type      uint16  PacketType
    10 flags     uint16  CONN_FLAG_* and PACKET_FLAG_FIRST
    12 sequence  uint32  the request the packet belongs to
    16 size      uint32  payload bytes of the message from this packet's payload on
    20 word0     uint32  command / completeness / connection id / low half of the server id
    24 word1     uint32  checksum / connection flags or error / high half of the server id
    28 reserved  uint32  zero
"""

import enum
import struct
from dataclasses import dataclass, replace

from .blob import checksum
from .compress import MAX_OUTPUT, Decompressor, compress
from .errors import WireError

PACKET_MAGIC = 0xF79BF0B7
PACKET_VERSION = 0x00010002
HEADER_SIZE = 32
CHUNK_SIZE = 8160

CONN_FLAG_TEA = 0x0001
CONN_FLAG_BLOWFISH = 0x0002
CONN_FLAG_AES = 0x0004
CONN_FLAG_COMPRESS = 0x0100
PACKET_FLAG_FIRST = 0x1000

COMPLETENESS_UNKNOWN = 0xFFFF

STATUS_UNSUPPORTED_PROTOCOL = 101
STATUS_INVALID_REPLY = 201

_HEADER = struct.Struct("<IIHHIIIII")
_MAGIC_BYTES = struct.pack("<I", PACKET_MAGIC)


class PacketType(enum.IntEnum):
    DISCOVER = 1
    SERVER_INFO = 2
    PING = 3
    AUTH = 4
    NO_AUTH = 5
    DATA = 6
    FAILED = 7
    ABORT = 8
    ABORT_ALL = 9
    USER_MESSAGE = 10


# Messages whose word1 carries the checksum of their plain payload.
CHECKSUMMED_TYPES = frozenset((PacketType.DATA, PacketType.FAILED, PacketType.ABORT))


@dataclass(frozen=True)
class PacketHeader:
    """One 32-byte packet header. ``word0``/``word1`` are the two uint32 of the type-specific union;
    the properties name them as each packet type uses them."""

    type: int
    flags: int = 0
    sequence: int = 0
    size: int = 0
    word0: int = 0
    word1: int = 0
    version: int = PACKET_VERSION
    magic: int = PACKET_MAGIC
    reserved: int = 0

    def pack(self):
        """Returns the 32 header bytes; raises struct.error for a field out of its range."""
        return _HEADER.pack(self.magic, self.version, self.type, self.flags, self.sequence,
                            self.size, self.word0, self.word1, self.reserved)

    @classmethod
    def unpack(cls, data, offset=0):
        """Reads a header at ``offset``. Raises WireError when fewer than 32 bytes are there, and
        WireError with status 101 when the magic is wrong."""
        data = memoryview(data).cast("B")
        if len(data) - offset < HEADER_SIZE:
            raise WireError("truncated packet header: %d of %d bytes"
                            % (max(len(data) - offset, 0), HEADER_SIZE))
        magic, version, ptype, flags, sequence, size, w0, w1, reserved = _HEADER.unpack_from(
            data, offset)
        if magic != PACKET_MAGIC:
            raise WireError("not this protocol: magic 0x%08X" % magic, STATUS_UNSUPPORTED_PROTOCOL)
        return cls(ptype, flags, sequence, size, w0, w1, version, magic, reserved)

    def with_(self, **changes):
        """Returns a copy with the given fields changed."""
        return replace(self, **changes)

    @property
    def chunk(self):
        """Payload bytes that follow this header: min(size, CHUNK_SIZE)."""
        return min(self.size, CHUNK_SIZE)

    @property
    def first(self):
        return bool(self.flags & PACKET_FLAG_FIRST)

    # fData
    @property
    def command(self):
        return self.word0

    @property
    def checksum(self):
        return self.word1

    # fPing
    @property
    def completeness(self):
        return self.word0 & 0xFFFF

    # fServer
    @property
    def server_id(self):
        return self.word0 | (self.word1 << 32)

    # fConnection
    @property
    def connection_id(self):
        return self.word0

    @property
    def connection_flags(self):
        return self.word1

    @property
    def error(self):
        return self.word1

    # fMessage
    @property
    def source(self):
        return self.word0

    @property
    def num_targets(self):
        return self.word1


def data_header(ptype=PacketType.DATA, *, sequence=0, flags=0, command=0):
    """Header of a DATA, FAILED or ABORT message (``message_packets`` fills in the checksum)."""
    return PacketHeader(ptype, flags, sequence, 0, command, 0)


def server_header(server_id, *, sequence=0, flags=0):
    """Header of a SERVER_INFO reply carrying the server's 64-bit identifier."""
    server_id &= 0xFFFFFFFFFFFFFFFF
    return PacketHeader(PacketType.SERVER_INFO, flags, sequence, 0,
                        server_id & 0xFFFFFFFF, server_id >> 32)


def connection_header(ptype, *, connection_id=0, connection_flags=0, sequence=0, flags=0):
    """Header of an AUTH request or reply (id and flags) or a NO_AUTH reply (``connection_flags``
    holds the refusal's status there)."""
    return PacketHeader(ptype, flags, sequence, 0, connection_id & 0xFFFFFFFF,
                        connection_flags & 0xFFFFFFFF)


def completeness_from_percent(percent):
    """The PING completeness of a percentage (0..100), COMPLETENESS_UNKNOWN for None."""
    if percent is None:
        return COMPLETENESS_UNKNOWN
    return max(0, min(int(percent * 655.34), 65534))


def percent_from_completeness(value):
    """The percentage a PING completeness stands for; -1.0 for COMPLETENESS_UNKNOWN."""
    if value == COMPLETENESS_UNKNOWN:
        return -1.0
    return value / 655.34


@dataclass(frozen=True)
class Packet:
    """One packet as received: its header and its (still enciphered) payload bytes."""

    header: PacketHeader
    payload: bytes = b""

    def pack(self):
        return self.header.pack() + self.payload


# ---------------------------------------------------------------------------------------------
# Writing


def cut_message(header, encoded):
    """Cuts an encoded message payload into packets; returns their bytes, one item per packet.

    Each packet repeats ``header`` with ``size`` = the bytes still to come and PACKET_FLAG_FIRST
    only on the first; an empty payload gives one header-only packet.
    """
    encoded = bytes(encoded)
    if len(encoded) > 0xFFFFFFFF:
        raise ValueError("a message carries at most 4294967295 payload bytes")
    base = header.flags & ~PACKET_FLAG_FIRST
    packets = []
    offset = 0
    remaining = len(encoded)
    while True:
        flags = base | (PACKET_FLAG_FIRST if offset == 0 else 0)
        chunk = min(remaining, CHUNK_SIZE)
        head = _HEADER.pack(header.magic, header.version, header.type, flags, header.sequence,
                            remaining, header.word0, header.word1, header.reserved)
        packets.append(head + encoded[offset:offset + chunk])
        offset += chunk
        remaining -= chunk
        if remaining == 0:
            return packets


def encode_payload(payload, *, compressed=False, cipher=None):
    """Returns the encoded form of a whole message payload: compressed when asked, then enciphered
    over its full length. An empty payload stays empty."""
    payload = bytes(payload)
    if not payload:
        return b""
    if compressed:
        payload = compress(payload)
    if cipher is not None:
        payload = cipher.encrypt(payload)
    return payload


def message_packets(header, payload=b"", *, cipher=None, payload_checksum=None):
    """Encodes a message and cuts it into packets; returns their bytes.

    For DATA, FAILED and ABORT the header's word1 becomes the checksum of the plain payload
    (``payload_checksum`` when the caller computed it already). The payload is compressed when
    ``header.flags`` has CONN_FLAG_COMPRESS, then enciphered with ``cipher`` (None for messages
    that travel in clear, such as the AUTH reply).
    """
    payload = bytes(payload)
    if header.type in CHECKSUMMED_TYPES:
        if payload_checksum is None:
            payload_checksum = checksum(payload)
        header = replace(header, word1=payload_checksum)
    encoded = encode_payload(payload, compressed=bool(header.flags & CONN_FLAG_COMPRESS),
                             cipher=cipher)
    return cut_message(header, encoded)


def ping_packet(sequence, percent=None, message=None):
    """A PING for a request: completeness from ``percent`` (None: unknown) and the progress message
    as text and one NUL (at most 8159 bytes of text), or an empty payload when ``message`` is None."""
    payload = b""
    if message is not None:
        text = message.encode("utf-8") if isinstance(message, str) else bytes(message)
        payload = text[:CHUNK_SIZE - 1] + b"\0"
    header = PacketHeader(PacketType.PING, 0, sequence, len(payload),
                          completeness_from_percent(percent), 0)
    return header.pack() + payload


def control_packet(ptype, sequence=0):
    """A header-only control message: ABORT for ``sequence``, or ABORT_ALL (sequence 0)."""
    if ptype == PacketType.ABORT_ALL:
        sequence = 0
    return PacketHeader(ptype, PACKET_FLAG_FIRST, sequence).pack()


# ---------------------------------------------------------------------------------------------
# Reading


class PacketReader:
    """Cuts a byte stream into packets.

    ``feed`` bytes as they arrive, then call ``next`` (or iterate) for complete packets; None means
    more bytes are needed. A header whose magic is wrong raises WireError with status 101 without
    consuming anything, and the reader refuses all further use (errors are sticky).
    """

    def __init__(self):
        self._buffer = bytearray()
        self._error = None

    def feed(self, data):
        if self._error is not None:
            raise self._error
        self._buffer += data

    @property
    def pending(self):
        """Bytes received and not yet returned as packets."""
        return len(self._buffer)

    def next(self):
        if self._error is not None:
            raise self._error
        if len(self._buffer) < HEADER_SIZE:
            return None
        try:
            header = PacketHeader.unpack(self._buffer)
        except WireError as exc:
            self._error = exc
            raise
        end = HEADER_SIZE + header.chunk
        if len(self._buffer) < end:
            return None
        packet = Packet(header, bytes(self._buffer[HEADER_SIZE:end]))
        del self._buffer[:end]
        return packet

    def __iter__(self):
        while True:
            packet = self.next()
            if packet is None:
                return
            yield packet

    def close(self):
        """Raises WireError when a partial packet is left over."""
        if self._error is not None:
            raise self._error
        if self._buffer:
            if len(self._buffer) < HEADER_SIZE:
                raise WireError("truncated packet header: %d of %d bytes"
                                % (len(self._buffer), HEADER_SIZE))
            header = PacketHeader.unpack(self._buffer)
            raise WireError("truncated packet: header promises %d payload bytes, %d arrived"
                            % (header.chunk, len(self._buffer) - HEADER_SIZE))


def read_packets(data):
    """Reads a buffer holding whole packets; returns the list of Packet. Raises WireError on a
    wrong magic (status 101) or when the buffer ends inside a packet."""
    reader = PacketReader()
    reader.feed(data)
    packets = list(reader)
    reader.close()
    return packets


@dataclass(frozen=True)
class Message:
    """A decoded message: the first packet's header and the plain payload."""

    header: PacketHeader
    payload: bytes

    @property
    def type(self):
        return self.header.type

    @property
    def sequence(self):
        return self.header.sequence

    def table(self, **options):
        """The payload read as a table (see values.unflatten_table for the options)."""
        from .values import unflatten_table
        return unflatten_table(self.payload, **options)


class MessageAssembler:
    """Puts one message back together from its packets in arrival order.

    ``add`` returns the Message once its last packet arrived, None before. Each payload is
    deciphered by itself with ``cipher`` (None: in clear); a first packet with CONN_FLAG_COMPRESS
    makes every payload go through one decompression stream. For DATA, FAILED and ABORT the
    header checksum must match the decoded payload unless ``verify_checksum`` is false. PING
    packets are not part of the message: they are kept in ``pings``. Raises WireError for packets
    that do not continue the message, damaged compressed data (status 400) and a checksum that
    does not match (status 201); errors are sticky.
    """

    def __init__(self, cipher=None, *, verify_checksum=True, max_payload=MAX_OUTPUT):
        self.cipher = cipher
        self.verify_checksum = verify_checksum
        self.max_payload = max_payload
        self.pings = []
        self._header = None
        self._remaining = 0
        self._parts = []
        self._size = 0
        self._decompressor = None
        self._error = None
        self._done = False
        self.too_large = False
        """True once the message failed because it decodes to more than ``max_payload``."""

    def _fail(self, message, code=None):
        self._error = WireError(message, code)
        raise self._error

    @property
    def received(self):
        """Plain payload bytes decoded so far."""
        return self._size

    def add(self, packet):
        if self._error is not None:
            raise self._error
        header = packet.header
        if header.type == PacketType.PING:
            self.pings.append(packet)
            return None
        if self._done:
            self._fail("packet after the end of the message")
        if len(packet.payload) != header.chunk:
            self._fail("packet carries %d payload bytes, its header says %d"
                       % (len(packet.payload), header.chunk))
        if self._header is None:
            if not header.first:
                self._fail("message does not start with a first packet")
            self._header = header
            self._remaining = header.size
            if header.flags & CONN_FLAG_COMPRESS:
                self._decompressor = Decompressor(self.max_payload)
        else:
            if header.first:
                self._fail("a new message starts before the last one ended")
            if header.type != self._header.type or header.sequence != self._header.sequence:
                self._fail("packet of type %d, sequence %d inside a message of type %d, "
                           "sequence %d" % (header.type, header.sequence, self._header.type,
                                            self._header.sequence))
            if header.size != self._remaining:
                self._fail("packet announces %d bytes to come where %d remain"
                           % (header.size, self._remaining))
        piece = packet.payload
        if piece and self.cipher is not None:
            piece = self.cipher.decrypt(piece)
        if self._decompressor is not None:
            try:
                piece = self._decompressor.feed(piece)
            except WireError as exc:
                self.too_large = self._decompressor.over_limit
                self._error = exc
                raise
        elif self._size + len(piece) > self.max_payload:
            self.too_large = True
            self._fail("message larger than %d bytes" % self.max_payload)
        self._parts.append(piece)
        self._size += len(piece)
        self._remaining -= header.chunk
        if self._remaining:
            return None
        return self._complete()

    def _complete(self):
        self._done = True
        header = self._header
        if self._decompressor is not None and header.size:
            try:
                self._decompressor.finish()
            except WireError as exc:
                self._error = exc
                raise
        payload = b"".join(self._parts)
        if (self.verify_checksum and header.type in CHECKSUMMED_TYPES
                and checksum(payload) != header.checksum):
            self._fail("checksum 0x%08X of the payload does not match 0x%08X in the header"
                       % (checksum(payload), header.checksum), STATUS_INVALID_REPLY)
        return Message(header, payload)


def decode_message(packets, cipher=None, *, verify_checksum=True, max_payload=MAX_OUTPUT):
    """Decodes one whole message from its packets (Packet objects, or one bytes buffer holding
    them). PINGs are skipped. Raises WireError when the packets do not form exactly one message."""
    if isinstance(packets, (bytes, bytearray, memoryview)):
        packets = read_packets(packets)
    assembler = MessageAssembler(cipher, verify_checksum=verify_checksum, max_payload=max_payload)
    message = None
    for packet in packets:
        if message is not None and packet.header.type != PacketType.PING:
            raise WireError("packets after the end of the message")
        result = assembler.add(packet)
        if result is not None:
            message = result
    if message is None:
        raise WireError("message ends early")
    return message
