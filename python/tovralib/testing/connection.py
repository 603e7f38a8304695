"""One client connection of a mock server, and what a request handler sees of its request.

`Connection` owns the socket of one client: its session state (flags, cipher, client
identifier), a writer lock that keeps packets whole, the requests in flight (for aborts) and the
replies held back to be interleaved. `RequestContext` is the handler's view of one request.
"""

import socket
import threading

from .ciphers import Cipher
from .packets import ping_packet
from .replies import in_step, value_version


class Connection:
    """One client connection: its socket, session state, requests in flight and held replies."""

    def __init__(self, sock, number, peer):
        self.sock = sock
        self.number = number
        self.peer = peer
        self.flags = 0
        self.cipher = Cipher()
        self.client_id = 0
        self.sid = ""
        # Set by the host once a user logged in on this session; the server's limits for
        # requests before that are stricter.
        self.authenticated = False
        self.muted = False
        self.closed = threading.Event()
        self._write_lock = threading.Lock()
        self._state_lock = threading.Lock()
        self._active = {}
        self._held = []

    def write(self, data, *, mute=False, close=False):
        """Writes whole under the writer lock; returns False when nothing could be written."""
        with self._write_lock:
            if self.muted or self.closed.is_set():
                return False
            try:
                if data:
                    self.sock.sendall(data)
            except OSError:
                self._shutdown_locked()
                return False
            if mute:
                self.muted = True
            if close:
                self._shutdown_locked()
            return True

    def shutdown(self):
        """Closes the connection once no packet is being written."""
        with self._write_lock:
            self._shutdown_locked()

    def _shutdown_locked(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.mark_closed()

    def interrupt(self):
        """Wakes a writer blocked on a peer that does not read, and the reader."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.mark_closed()

    def mark_closed(self):
        self.closed.set()
        with self._state_lock:
            contexts = list(self._active.values())
            self._held.clear()
        for ctx in contexts:
            ctx._wake.set()

    def register(self, ctx):
        with self._state_lock:
            known = ctx.sequence in self._active
            self._active[ctx.sequence] = ctx
        if self.closed.is_set():
            ctx._wake.set()
        return not known

    def unregister(self, ctx):
        with self._state_lock:
            if self._active.get(ctx.sequence) is ctx:
                del self._active[ctx.sequence]

    def contexts(self, sequence=None):
        with self._state_lock:
            if sequence is None:
                return list(self._active.values())
            ctx = self._active.get(sequence)
            return [] if ctx is None else [ctx]

    def hold(self, packets, in_step_after, group):
        """Holds one reply's packets; once ``group`` replies are held, sends them all with their
        packets interleaved round-robin."""
        with self._state_lock:
            self._held.append((packets, in_step_after))
            if len(self._held) < group:
                return
            held, self._held = self._held, []
        stream = []
        for index in range(max(len(p) for p, _ in held)):
            for packets_of_one, _ in held:
                if index < len(packets_of_one):
                    stream.append(packets_of_one[index])
        self.write(b"".join(stream), mute=not all(step for _, step in held))


class RequestContext:
    """What a handler sees of its request and its connection.

    Attributes: ``server``, ``connection`` (number of the connection, from 1), ``peer`` (the
    client's address and port), ``sequence``,
    ``command``, ``table`` (the decoded request), ``payload`` (plain request bytes), ``header``
    (PacketHeader of the first request packet), ``raw_header`` (its 32 bytes), ``client_id`` and
    ``session_flags`` of the connection.
    """

    def __init__(self, server, conn, message, raw_header, table):
        self.server = server
        self._conn = conn
        self.connection = conn.number
        self.peer = conn.peer
        self.header = message.header
        self.raw_header = raw_header
        self.sequence = message.header.sequence
        self.command = message.header.command
        self.payload = message.payload
        self.table = table
        self.abort_reason = None
        self._taken = 0  # bytes of the server's request budget this request holds
        self._wake = threading.Event()

    @property
    def client_id(self):
        return self._conn.client_id

    @property
    def session_flags(self):
        return self._conn.flags

    @property
    def authenticated(self):
        """True once a user logged in on this connection (the host sets it)."""
        return self._conn.authenticated

    @authenticated.setter
    def authenticated(self, value):
        self._conn.authenticated = bool(value)

    @property
    def aborted(self):
        """True once an ABORT for this request or an ABORT_ALL arrived."""
        return self.abort_reason is not None

    @property
    def closed(self):
        """True once the connection is closed (by the client, a fault or the server's stop)."""
        return self._conn.closed.is_set()

    def wait(self, seconds):
        """Waits up to ``seconds``; returns True as soon as the request is aborted or the
        connection closes, False when the time ran out."""
        if self.aborted or self.closed:
            return True
        self._wake.wait(max(seconds, 0))
        return self.aborted or self.closed

    def ping(self, percent=None, message=None):
        """Sends a PING with ``percent`` complete (None: unknown) and an optional message; returns
        False when the connection can no longer take it."""
        return self._conn.write(ping_packet(self.sequence, percent, message))

    def encode(self, reply):
        """Returns (packets, in_step) of ``reply`` as it would go out on this connection now
        (see Reply.encode)."""
        return reply.encode(self.sequence, self._conn.flags, self._conn.cipher,
                            value_version(self.header))

    def send(self, data):
        """Writes raw bytes on the connection under its writer lock."""
        return self._conn.write(bytes(data), mute=not in_step(data))

    def _abort(self, reason):
        if self.abort_reason is None:
            self.abort_reason = reason
        self._wake.set()


__all__ = ["Connection", "RequestContext"]
