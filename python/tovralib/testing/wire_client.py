"""A client of the packet protocol in pure Python: one TCP connection to a server, for tests.

`WireClient(port)` speaks as the native client does, but every step is the test's: ``session()``
sets up a session (SERVER_INFO, then AUTH), ``request``/``execute`` send a DATA request (and read
its reply), ``send`` writes any message (whole or cut short), ``control`` an ABORT or ABORT_ALL;
``message(sequence)`` assembles the reply of a request while the packets of others wait in a
queue, ``silent``/``rest`` say what the server sends next. Nothing here checks what the server
does: the tests do.
"""

import itertools
import socket
import time

from .ciphers import cipher_for_flags, session_key
from .packets import (PACKET_FLAG_FIRST, PACKET_VERSION, MessageAssembler, PacketReader,
                      PacketType, connection_header, control_packet, data_header,
                      message_packets)
from .values import flatten_table


class WireClient:
    """One TCP connection to 127.0.0.1:``port`` speaking the packet protocol as a client does."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.reader = PacketReader()
        self.queued = []
        self.raw = []  # every packet read, in arrival order
        self.sequences = itertools.count(1)
        self.flags = 0
        self.cipher = None
        self.client_id = 0
        self.server_id = 0

    def close(self):
        self.sock.close()

    # writing
    def send(self, ptype, payload=b"", *, command=0, connection_flags=0, cipher=None,
             flags=None, max_bytes=None, version=PACKET_VERSION):
        sequence = next(self.sequences)
        flags = self.flags if flags is None else flags
        if ptype == PacketType.AUTH:
            header = connection_header(ptype, connection_flags=connection_flags,
                                         sequence=sequence, flags=0)
        else:
            header = data_header(ptype, sequence=sequence, flags=flags, command=command)
        header = header.with_(version=version)
        data = b"".join(message_packets(header, payload, cipher=cipher))
        self.sock.sendall(data if max_bytes is None else data[:max_bytes])
        return sequence

    def request(self, command, table=None, *, payload=None):
        if payload is None:
            payload = flatten_table(table or {})
        return self.send(PacketType.DATA, payload, command=command, cipher=self.cipher)

    def control(self, ptype, sequence=0):
        self.sock.sendall(control_packet(ptype, sequence))

    # reading
    def packet(self, timeout=5.0):
        """The next packet from the socket; None at end of stream or after ``timeout``."""
        deadline = time.monotonic() + timeout
        while True:
            packet = self.reader.next()
            if packet is not None:
                self.raw.append(packet)
                return packet
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.reader.feed(data)

    def message(self, sequence, *, cipher=None, verify=True, timeout=5.0):
        """The reply for ``sequence``: (Message, pings), packets of other sequences queued."""
        assembler = MessageAssembler(cipher, verify_checksum=verify)
        pending = [p for p in self.queued if p.header.sequence == sequence]
        self.queued = [p for p in self.queued if p.header.sequence != sequence]
        while True:
            packet = pending.pop(0) if pending else self.packet(timeout)
            assert packet is not None, "no reply for sequence %d" % sequence
            if packet.header.sequence != sequence:
                self.queued.append(packet)
                continue
            message = assembler.add(packet)
            if message is not None:
                return message, assembler.pings

    def execute(self, command, table=None, **options):
        sequence = self.request(command, table)
        return self.message(sequence, cipher=self.cipher, **options)

    def silent(self, seconds=0.25):
        """True when nothing arrives for ``seconds`` and the connection stays open."""
        if self.reader.pending:
            return False
        self.sock.settimeout(seconds)
        try:
            self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        return False

    def rest(self, timeout=5.0):
        """Every byte until the server closes the connection (a reset counts as a close)."""
        self.sock.settimeout(timeout)
        data = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return data
            if not chunk:
                return data
            data += chunk

    # session
    def session(self, settings=None):
        sequence = self.send(PacketType.SERVER_INFO)
        info, _ = self.message(sequence)
        self.server_id = info.header.server_id
        sequence = self.send(PacketType.AUTH, flatten_table(settings or {"user": "x"}),
                             connection_flags=0x21)
        reply, _ = self.message(sequence)
        if reply.type == PacketType.AUTH:
            self.client_id = reply.header.connection_id
            self.flags = reply.header.flags & ~PACKET_FLAG_FIRST
            self.cipher = cipher_for_flags(self.flags,
                                             session_key(self.client_id, self.server_id))
        return reply


__all__ = ["WireClient"]
