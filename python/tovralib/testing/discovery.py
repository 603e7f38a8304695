"""Discovery over UDP: the request datagram, the 1046-byte answer, the server description it
carries, and a responder that answers requests on a loopback port.

Answer layout (little-endian, no padding):

    0   magic     uint32  0xF79BF0B7
    4   version   uint32  the server's protocol version
    8   id        uint64  the server's identifier; its low 16 bits are the server's TCP port
    16  size      uint16  bytes of the info field in use (at most 1024)
    18  checksum  uint32  additive checksum of all 1024 info bytes, filler included
    22  info      1024    the description block, then zero filler

Description block: the name as text and one NUL, the description as text and one NUL, the data
version as uint32, the multi-tenant flag as one byte (0xFB for true, 0 for false). A reader takes
the block from the first ``size`` bytes of the info field and ignores what follows the four
fields.
"""

import hashlib
import select
import socket
import struct
import threading
from dataclasses import dataclass

from .blob import checksum
from .errors import WireError
from .packets import HEADER_SIZE, PACKET_MAGIC, PACKET_VERSION, PacketHeader, PacketType

ANSWER_SIZE = 1046
INFO_SIZE = 1024
DEFAULT_DISCOVERY_PORT = 51967
DISCOVERY_PORT_STEP = 20
DISCOVERY_PORT_COUNT = 10

LOOPBACK = "127.0.0.1"

_ANSWER_HEAD = struct.Struct("<IIQHI")
_U32 = struct.Struct("<I")


def discovery_request():
    """Returns the 32-byte discovery request: a header of type DISCOVER, every other field 0."""
    return PacketHeader(PacketType.DISCOVER).pack()


def _text(value, what):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if b"\0" in data:
        raise ValueError("the %s cannot contain a NUL byte" % what)
    return data


def description_block(name="", description="", data_version=0, multi_tenant=False):
    """Returns the server description block. Raises ValueError when a text holds a NUL byte or
    the block does not fit the 1024-byte info field."""
    block = (_text(name, "name") + b"\0" + _text(description, "description") + b"\0"
             + _U32.pack(data_version & 0xFFFFFFFF) + (b"\xfb" if multi_tenant else b"\0"))
    if len(block) > INFO_SIZE:
        raise ValueError("the description block takes %d bytes, at most %d fit"
                         % (len(block), INFO_SIZE))
    return block


@dataclass(frozen=True)
class Description:
    name: str
    description: str
    data_version: int
    multi_tenant: bool


def parse_description(block):
    """Reads a description block; returns a Description. Bytes after the four fields are
    ignored. Raises WireError when the block ends before them."""
    block = bytes(block)
    texts = []
    pos = 0
    for what in ("name", "description"):
        end = block.find(b"\0", pos)
        if end < 0:
            raise WireError("description block ends inside the %s" % what)
        texts.append(block[pos:end].decode("utf-8", "surrogateescape"))
        pos = end + 1
    if len(block) - pos < 5:
        raise WireError("description block ends before the data version and the flag")
    (version,) = _U32.unpack_from(block, pos)
    return Description(texts[0], texts[1], version, block[pos + 4] != 0)


def discovery_answer(server_id, info, *, version=PACKET_VERSION, checksum_value=None):
    """Returns the 1046-byte answer of a server: ``info`` (at most 1024 bytes) padded with zero
    bytes, its checksum over all 1024 bytes unless ``checksum_value`` overrides it."""
    info = bytes(info)
    if len(info) > INFO_SIZE:
        raise ValueError("the info field holds at most %d bytes, not %d" % (INFO_SIZE, len(info)))
    field = info + bytes(INFO_SIZE - len(info))
    if checksum_value is None:
        checksum_value = checksum(field)
    return _ANSWER_HEAD.pack(PACKET_MAGIC, version & 0xFFFFFFFF,
                             server_id & 0xFFFFFFFFFFFFFFFF, len(info),
                             checksum_value & 0xFFFFFFFF) + field


@dataclass(frozen=True)
class DiscoveryAnswer:
    """A decoded answer; ``info`` holds the first ``size`` bytes of the info field."""

    version: int
    server_id: int
    info: bytes
    checksum: int
    checksum_ok: bool

    @property
    def port(self):
        return self.server_id & 0xFFFF

    def description(self):
        return parse_description(self.info)


def parse_discovery_answer(data):
    """Reads one answer datagram. Raises WireError when it is not 1046 bytes, its magic is wrong
    (status 101) or its size field passes 1024; a checksum that does not match is reported in
    ``checksum_ok``, not raised."""
    data = bytes(data)
    if len(data) != ANSWER_SIZE:
        raise WireError("a discovery answer has %d bytes, not %d" % (ANSWER_SIZE, len(data)))
    magic, version, server_id, size, check = _ANSWER_HEAD.unpack_from(data)
    if magic != PACKET_MAGIC:
        raise WireError("not this protocol: magic 0x%08X" % magic, 101)
    if size > INFO_SIZE:
        raise WireError("the answer announces %d info bytes, at most %d fit" % (size, INFO_SIZE))
    field = data[_ANSWER_HEAD.size:]
    return DiscoveryAnswer(version, server_id, field[:size], check, checksum(field) == check)


def server_key(server_id):
    """The key a discovering client lists a server under: the upper-case hexadecimal MD5 of the
    upper-case hexadecimal text of the identifier's 8 little-endian bytes (32 characters)."""
    text = struct.pack("<Q", server_id & 0xFFFFFFFFFFFFFFFF).hex().upper()
    return hashlib.md5(text.encode("ascii")).hexdigest().upper()


def server_uuid(server_id):
    """The same 16 bytes as ``server_key`` in the UUID text form (8-4-4-4-12, upper case)."""
    key = server_key(server_id)
    return "-".join((key[0:8], key[8:12], key[12:16], key[16:20], key[20:32]))


@dataclass(frozen=True)
class RecordedDiscovery:
    """A discovery datagram the responder received: its sender, its bytes and whether it was
    answered."""

    address: tuple
    data: bytes
    answered: bool


class DiscoveryResponder:
    """Answers discovery requests on a UDP port of 127.0.0.1 (never another address).

    ``answer`` is called with the request's PacketHeader and the sender's address and returns the
    answer bytes, or None to stay silent. Datagrams shorter than a header, with a wrong magic or
    of another type are ignored. ``on_datagram`` (optional) receives a RecordedDiscovery for
    every datagram. ``start`` binds the port (0: an ephemeral one, see ``port``) and starts the
    thread; ``stop`` ends it and closes the socket.
    """

    def __init__(self, answer, port=0, *, on_datagram=None):
        if not 0 <= port <= 0xFFFF:
            raise ValueError("port %d outside 0..65535" % port)
        self._answer = answer
        self._requested_port = port
        self._on_datagram = on_datagram
        self._sock = None
        self._wake = None
        self._thread = None
        self._stopping = threading.Event()
        self.port = None

    def start(self):
        if self._sock is not None:
            raise RuntimeError("the responder is already started")
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((LOOPBACK, self._requested_port))
        except OSError:
            sock.close()
            raise
        self._sock = sock
        self.port = sock.getsockname()[1]
        self._wake = socket.socketpair()
        self._stopping.clear()
        self._thread = threading.Thread(target=self._run, daemon=True,
                                        name="mockserver-discovery-%d" % self.port)
        self._thread.start()
        return self

    def stop(self):
        if self._sock is None:
            return
        self._stopping.set()
        try:
            self._wake[1].send(b"\0")
        except OSError:
            pass
        self._thread.join()
        self._sock.close()
        for end in self._wake:
            end.close()
        self._sock = None
        self._wake = None
        self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _run(self):
        sock = self._sock
        while not self._stopping.is_set():
            try:
                readable, _, _ = select.select([sock, self._wake[0]], [], [])
            except OSError:
                return
            if self._stopping.is_set():
                return
            if sock not in readable:
                continue
            try:
                data, address = sock.recvfrom(4096)
            except OSError:
                continue
            answered = False
            reply = None
            if len(data) >= HEADER_SIZE:
                try:
                    header = PacketHeader.unpack(data)
                except WireError:
                    header = None
                if header is not None and header.type == PacketType.DISCOVER:
                    reply = self._answer(header, address)
            if reply is not None:
                try:
                    sock.sendto(reply, address)
                    answered = True
                except OSError:
                    pass
            if self._on_datagram is not None:
                self._on_datagram(RecordedDiscovery(address, data, answered))
