"""A mock of the business-management server: the server side of the packet protocol, for tests.

`MockServer` listens on 127.0.0.1 only. Per connection it answers SERVER_INFO with its 64-bit
identifier (low 16 bits: its TCP port), AUTH with a client identifier, the session flags it
chose and a connection-information table (or NO_AUTH with a status, or ABORT), and executes
DATA requests through handlers registered per command code. Every request runs on its own
thread, so several requests of one connection are in flight at once; a writer lock per
connection keeps packets whole. Optionally it answers discovery datagrams on a UDP port of
127.0.0.1 (`discovery`).

Session: the client identifier (uint32) and the server identifier (uint64), little-endian, form
the 12-byte key of the session cipher the flags choose (TEA, else Blowfish, else AES, else none).
The AUTH reply travels in clear, but its payload is compressed when the session flags include
compression (a client decodes every message by its first packet's flags); its header carries the
session flags both in ``flags`` (offset 10) and in the connection view's flags word (offset 24).
Replies to DATA requests carry the session flags, are compressed when those include
compression, then enciphered; PINGs never are.

Handlers: ``server.handle(code, fn)`` (or ``@server.handle(code)``). ``fn(table, ctx)`` gets the
decoded request table (a dict; an empty request payload reads as an empty table) and a
`RequestContext`, and returns one of:

    a Mapping      DATA reply with the flattened table
    None           DATA reply with an empty table
    bytes          DATA reply with these payload bytes as they are
    Reply(...)     any reply, with optional faults (see `Reply`)
    Raw(data)      these bytes on the connection, as they are
    SILENT         no reply at all
    CLOSE          close the connection without replying

Raising ``Failure(errno, error)`` replies FAILED with {"ERRNO": errno, "ERROR": error}; any other
exception replies FAILED with {"ERRNO": 1999, "ERROR": "Errore fatale del server: <text>"} and is
kept in ``server.errors``. A command code without a handler replies FAILED with
{"ERRNO": 4000, "ERROR": "Comando sconosciuto"}. A request whose payload does not decode (checksum,
compression or table form) replies FAILED with {"ERRNO": 200, "ERROR": "Richiesta di esecuzione
non valida"} without reaching a handler.

Protocol versions: an AUTH or DATA request whose version is above 0x00010002 is
refused (AUTH: NO_AUTH with status 101; DATA: FAILED {"ERRNO": 101, "ERROR": "Protocollo non
supportato"}); to a peer of version 0x00010001 or older, tables are written in the older value
format (format 1).

Aborts: an ABORT for a request still in flight, or ABORT_ALL, marks its context aborted
(``ctx.aborted``; ``ctx.wait`` returns early); the handler decides what to reply
(``Reply.abort()`` for the ABORT reply). An abort that names a request whose packets are still
arriving drops what arrived and replies ABORT at once.

Records, for tests: ``requests`` (RecordedRequest), ``auths`` (RecordedAuth), ``controls``
(RecordedControl: ABORT and ABORT_ALL), ``discoveries`` and ``errors`` (texts: protocol
violations by the client, handler exceptions). ``wait_for(...)`` waits until a record shows up.

The built-in test commands (`register_test_commands`) are listed in `tovralib.testing.commands`.

The parts live in their own modules: `replies` (what handlers return, `Reply` and its faults),
`records` (what the server recorded), `connection` (one client connection and the handler's
`RequestContext`); this module holds the server and its connection loop, and re-exports the
names it always offered.
"""

import itertools
import os
import queue
import select
import socket
import threading
import time
from collections.abc import Mapping
from typing import Any, Callable, Optional

from .ciphers import cipher_for_flags, session_key
from .commands import register_test_commands
from .connection import Connection, RequestContext
from .discovery import DiscoveryResponder, description_block, discovery_answer, server_uuid
from .errors import WireError
from .limits import MAX_REQUEST, NO_ROOM, REQUEST_OVERHEAD, TOO_LARGE, Budget, Limits
from .packets import (CONN_FLAG_AES, CONN_FLAG_BLOWFISH, CONN_FLAG_COMPRESS, CONN_FLAG_TEA,
                      PACKET_FLAG_FIRST, PACKET_VERSION, MessageAssembler, PacketReader,
                      PacketType, connection_header, message_packets, server_header)
from .operations import Operations
from .records import RecordedAuth, RecordedControl, RecordedRequest
from .replies import (CLOSE, ERRNO_BAD_REQUEST, ERRNO_FATAL, ERRNO_UNKNOWN_COMMAND,
                      ERRNO_UNSUPPORTED, ERROR_BAD_REQUEST, ERROR_FATAL, ERROR_UNKNOWN_COMMAND,
                      ERROR_UNSUPPORTED, SILENT, Failure, Raw, Reply, in_step, value_version)
from .values import flatten_table, unflatten_table

HOST = "127.0.0.1"
"""The only address a mock server listens on."""

CIPHER_FLAGS = {"none": 0, "null": 0, "tea": CONN_FLAG_TEA, "blowfish": CONN_FLAG_BLOWFISH,
                "aes": CONN_FLAG_AES}

MAX_REQUEST_PAYLOAD = MAX_REQUEST
"""Largest decoded request payload a connection accepts by default (64 MiB)."""


class _Incoming:
    """A message whose packets are arriving: its assembler, its first header's bytes, the budget
    bytes it holds, and (for a refused one) the bytes still to drop."""

    __slots__ = ("assembler", "raw_header", "taken", "dropping")

    def __init__(self, assembler, raw_header, taken=0, dropping=None):
        self.assembler = assembler
        self.raw_header = raw_header
        self.taken = taken
        self.dropping = dropping


class MockServer:
    """The server side of the packet protocol on 127.0.0.1, for tests.

    Arguments (all keywords but ``port``):
        port            TCP port; 0 picks an ephemeral one (see ``port`` after ``start``)
        cipher          "none", "tea", "blowfish" or "aes": the session cipher granted
        compress        grant compression
        session_flags   the session flags verbatim (overrides ``cipher`` and ``compress``)
        client_id       the client identifier every AUTH gets; None numbers them from 1
        refuse          a status: refuse every AUTH with NO_AUTH and this status
        abort_auth      answer every AUTH with ABORT
        server_id       high 48 bits of the identifier (its low 16 bits become the port);
                        None picks them at random
        name, description, data_version, multi_tenant
                        the description sent in discovery answers and in the connection
                        information ("name", "desc", "data_version", "multitenant_enabled")
        connection_info extra entries of the connection-information table
        discovery_port  UDP port for discovery answers; None: no discovery; 0: an ephemeral port
        discovery_version  protocol version written in discovery answers
        test_commands   register the built-in test commands
        operations      answer the server's database and administration operations in memory
                        (`tovralib.testing.operations`; registered after the test commands,
                        whose codes they share, so they take precedence); the state is in
                        ``server.operations``
        keep_records    keep what clients sent (``requests``, ``auths``, ...); a long-running
                        server turns it off (errors are kept all the same)
        limits          `Limits`: threads, connections, idle time and request memory the
                        clients may take (default: no bounds but 64 MiB a request)
        log             callable taking one line of text per event, or None

    ``refuse``, ``abort_auth``, ``client_id``, ``session_flags`` and the description fields are
    plain attributes that tests may change while the server runs (they apply to the next AUTH or
    discovery answer). Use as a context manager, or call ``start`` and ``stop``.
    """

    def __init__(self, port: int = 0, *, cipher: str = "none", compress: bool = False,
                 session_flags: Optional[int] = None, client_id: Optional[int] = None,
                 refuse: Optional[int] = None, abort_auth: bool = False,
                 server_id: Optional[int] = None, name: str = "tovralib mock server",
                 description: str = "", data_version: int = 0, multi_tenant: bool = False,
                 connection_info: Optional[Mapping[str, Any]] = None,
                 discovery_port: Optional[int] = None,
                 discovery_version: int = PACKET_VERSION, test_commands: bool = False,
                 operations: bool = False, keep_records: bool = True,
                 limits: Optional[Limits] = None,
                 log: Optional[Callable[[str], None]] = None) -> None:
        if not 0 <= port <= 0xFFFF:
            raise ValueError("port %d outside 0..65535" % port)
        if cipher not in CIPHER_FLAGS:
            raise ValueError("unknown cipher %r (none, tea, blowfish, aes)" % (cipher,))
        if discovery_port is not None and not 0 <= discovery_port <= 0xFFFF:
            raise ValueError("discovery port %d outside 0..65535" % discovery_port)
        self._requested_port = port
        if session_flags is None:
            session_flags = CIPHER_FLAGS[cipher] | (CONN_FLAG_COMPRESS if compress else 0)
        self.session_flags = session_flags & 0xFFFF & ~PACKET_FLAG_FIRST
        self.client_id = client_id
        self.refuse = refuse
        self.abort_auth = abort_auth
        if server_id is None:
            server_id = int.from_bytes(os.urandom(8), "little")
        self._server_id_base = server_id & 0xFFFFFFFFFFFF0000
        self.name = name
        self.description = description
        self.data_version = data_version
        self.multi_tenant = multi_tenant
        self.connection_info = dict(connection_info or {})
        self.discovery_version = discovery_version
        self._discovery_port = discovery_port
        self._log = log
        self.keep_records = keep_records
        self.limits = limits if limits is not None else Limits()
        self._budget = Budget(self.limits.request_budget)
        self._work = None  # requests waiting for a worker, with bounded workers
        description_block(name, description, data_version, multi_tenant)  # fails early

        self._handlers = {}
        self._lock = threading.RLock()  # predicates of wait_for read the records under it
        self._records = threading.Condition(self._lock)
        self._requests = []
        self._auths = []
        self._controls = []
        self._discoveries = []
        self._errors = []
        self._threads = set()
        self._connections = {}
        self._connection_numbers = itertools.count(1)
        self._client_ids = itertools.count(1)
        self._listener = None
        self._wake = None
        self._responder = None
        self._stopping = False
        self.port = None
        self.discovery_port = None
        if test_commands:
            self.register_test_commands()
        self.operations = Operations(self) if operations else None

    # -- life cycle ----------------------------------------------------------------------------

    @property
    def server_id(self):
        """The 64-bit identifier: the high 48 bits chosen at construction, the port below."""
        return self._server_id_base | (self.port or 0)

    @property
    def uuid(self):
        """The server's identity as UUID text (the same bytes as its discovery key)."""
        return server_uuid(self.server_id)

    @property
    def address(self):
        return (HOST, self.port)

    @property
    def running(self):
        return self._listener is not None

    def start(self) -> "MockServer":
        """Binds the TCP port (and the discovery port) on 127.0.0.1 and starts serving.
        Raises OSError when a port cannot be bound."""
        if self._listener is not None:
            raise RuntimeError("the server is already running")
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((HOST, self._requested_port))
            listener.listen(16)
        except OSError:
            listener.close()
            raise
        self.port = listener.getsockname()[1]
        if self._discovery_port is not None:
            responder = DiscoveryResponder(self._discovery_answer, self._discovery_port,
                                           on_datagram=self._record_discovery)
            try:
                responder.start()
            except OSError:
                listener.close()
                self.port = None
                raise
            self._responder = responder
            self.discovery_port = responder.port
        self._listener = listener
        self._wake = socket.socketpair()
        self._stopping = False
        self._spawn("mockserver-accept-%d" % self.port, self._accept_loop)
        if self.limits.workers:
            self._work = queue.Queue()
            for number in range(self.limits.workers):
                self._spawn("mockserver-worker-%d-%d" % (self.port, number), self._worker,
                            self._work)
        self._note("listening on %s:%d, server id 0x%016X" % (HOST, self.port, self.server_id))
        return self

    def stop(self, timeout: float = 5.0) -> None:
        """Stops serving: closes the listener and every connection, ends discovery and joins
        every thread of the server (handlers that ignore ``ctx.wait`` get ``timeout`` seconds;
        one still running after that is reported in ``errors``)."""
        if self._listener is None:
            return
        with self._lock:
            self._stopping = True
            connections = list(self._connections.values())
        try:
            self._wake[1].send(b"\0")
        except OSError:
            pass
        if self._work is not None:
            for _ in range(self.limits.workers):
                self._work.put(None)
        for conn in connections:
            conn.interrupt()
        if self._responder is not None:
            self._responder.stop()
            self._responder = None
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                threads = [t for t in self._threads if t.is_alive()]
                connections = list(self._connections.values())
            for conn in connections:
                conn.interrupt()
            if not threads:
                break
            for thread in threads:
                thread.join(max(deadline - time.monotonic(), 0))
            if time.monotonic() >= deadline:
                still = [t.name for t in threads if t.is_alive()]
                if still:
                    self._error(None, "threads still running after stop: %s" % ", ".join(still))
                break
        with self._lock:
            self._threads = {t for t in self._threads if t.is_alive()}
        self._listener.close()
        for end in self._wake:
            end.close()
        self._listener = None
        self._wake = None
        self._note("stopped")

    def __enter__(self):
        if self._listener is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- handlers ------------------------------------------------------------------------------

    def handle(self, code, fn=None):
        """Registers ``fn(table, ctx)`` for command ``code``; without ``fn`` returns a decorator.
        A later registration replaces an earlier one."""
        if not 0 <= code <= 0xFFFFFFFF:
            raise ValueError("command code %d outside 0..4294967295" % code)
        if fn is None:
            def decorator(function):
                self.handle(code, function)
                return function
            return decorator
        with self._lock:
            self._handlers[code] = fn
        return fn

    def remove_handler(self, code):
        with self._lock:
            self._handlers.pop(code, None)

    def register_test_commands(self):
        """Registers the built-in test commands (codes 1 to 15, see tovralib.testing.commands)."""
        register_test_commands(self)

    # -- records -------------------------------------------------------------------------------

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def auths(self):
        with self._lock:
            return list(self._auths)

    @property
    def controls(self):
        with self._lock:
            return list(self._controls)

    @property
    def discoveries(self):
        with self._lock:
            return list(self._discoveries)

    @property
    def errors(self):
        with self._lock:
            return list(self._errors)

    @property
    def connections(self):
        """Numbers of the connections open now."""
        with self._lock:
            return sorted(n for n, c in self._connections.items() if not c.closed.is_set())

    def clients(self):
        """The connections open now: dicts of "connection" (number), "client_id" (0 before
        an AUTH is granted) and "sid" (the session identifier its settings named, or "")."""
        with self._lock:
            return [{"connection": n, "client_id": c.client_id, "sid": c.sid}
                    for n, c in sorted(self._connections.items()) if not c.closed.is_set()]

    def close_connection(self, number):
        """Closes connection ``number`` (no effect when it is not open)."""
        with self._lock:
            conn = self._connections.get(number)
        if conn is not None:
            conn.shutdown()

    def clear_records(self):
        with self._lock:
            for records in (self._requests, self._auths, self._controls, self._discoveries,
                            self._errors):
                records.clear()

    def wait_for(self, predicate, timeout=5.0):
        """Waits until ``predicate(server)`` is true, checked whenever a record is added;
        returns its last result (false when ``timeout`` seconds passed first)."""
        deadline = time.monotonic() + timeout
        with self._records:
            while True:
                result = predicate(self)
                left = deadline - time.monotonic()
                if result or left <= 0:
                    return result
                self._records.wait(min(left, 0.1))

    def wait_for_requests(self, count, timeout=5.0):
        """Waits until ``count`` requests are recorded; returns the requests recorded."""
        self.wait_for(lambda s: len(s._requests) >= count, timeout)
        return self.requests

    def wait_for_controls(self, count, timeout=5.0):
        self.wait_for(lambda s: len(s._controls) >= count, timeout)
        return self.controls

    def _record(self, records, item):
        with self._records:
            if self.keep_records or records is self._errors:
                records.append(item)
            self._records.notify_all()

    def _error(self, connection, text):
        if connection is not None:
            text = "connection %d: %s" % (connection, text)
        self._record(self._errors, text)
        self._note(text)

    def _note(self, text, connection=None):
        if self._log is not None:
            self._log(text if connection is None else "[%d] %s" % (connection, text))

    # -- threads -------------------------------------------------------------------------------

    def _spawn(self, name, target, *args):
        thread = threading.Thread(target=self._thread_main, args=(target, args), name=name,
                                  daemon=True)
        with self._lock:
            if self._stopping:
                return None
            self._threads = {t for t in self._threads if t.is_alive()}
            self._threads.add(thread)
            thread.start()
        return thread

    def _thread_main(self, target, args):
        try:
            target(*args)
        except Exception as exc:  # a fault of the mock itself: keep it visible to tests
            self._error(None, "%s failed: %r" % (threading.current_thread().name, exc))

    def _accept_loop(self):
        listener = self._listener
        wake = self._wake[0]
        while True:
            try:
                readable, _, _ = select.select([listener, wake], [], [])
            except OSError:
                return
            with self._lock:
                if self._stopping:
                    return
            if listener not in readable:
                continue
            try:
                sock, peer = listener.accept()
            except OSError:
                continue
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.limits.write_timeout is not None:
                sock.settimeout(self.limits.write_timeout)  # reads wait in select() first
            conn = Connection(sock, next(self._connection_numbers), peer)
            with self._lock:
                if self.limits.max_connections is not None and sum(
                        1 for c in self._connections.values()
                        if not c.closed.is_set()) >= self.limits.max_connections:
                    self._note("connection from %s:%d refused: %d connections already"
                               % (peer[0], peer[1], self.limits.max_connections))
                    sock.close()
                    continue
                refused = self._stopping
                if not refused:
                    self._connections[conn.number] = conn
            if refused or self._spawn("mockserver-conn-%d" % conn.number,
                                      self._serve, conn) is None:
                sock.close()
                with self._lock:
                    self._connections.pop(conn.number, None)
                return
            self._note("connection from %s:%d" % peer, conn.number)

    # -- one connection ------------------------------------------------------------------------

    def _serve(self, conn):
        reader = PacketReader()
        partial = {}
        waits = self.limits.idle_timeout is not None or self.limits.write_timeout is not None
        try:
            while not conn.closed.is_set():
                if waits and not self._readable(conn, partial):
                    break
                try:
                    data = conn.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                reader.feed(data)
                for packet in reader:
                    if not self._on_packet(conn, packet, partial):
                        return
        except WireError as exc:
            self._error(conn.number, "bytes that are not packets: %s" % exc)
        finally:
            for incoming in partial.values():
                self._budget.give(incoming.taken)
            conn.interrupt()
            with conn._write_lock:
                conn.sock.close()
            with self._lock:
                self._connections.pop(conn.number, None)
            self._note("connection closed", conn.number)

    def _readable(self, conn, partial):
        """Waits until the connection has bytes to read; False once it stayed silent for the
        idle time-out with no request of it received in part, waiting or running."""
        while not conn.closed.is_set():
            try:
                readable, _, _ = select.select([conn.sock], [], [], self.limits.idle_timeout)
            except (OSError, ValueError):
                return False
            if readable:
                return True
            if not partial and not conn.contexts():
                self._note("connection idle for %g s: closed" % self.limits.idle_timeout,
                           conn.number)
                return False
        return False

    def _on_packet(self, conn, packet, partial):
        """Handles one packet from the client; returns False to close the connection."""
        header = packet.header
        ptype = header.type
        if ptype in (PacketType.ABORT, PacketType.ABORT_ALL):
            self._on_abort(conn, packet, partial)
            return True
        if ptype not in (PacketType.SERVER_INFO, PacketType.AUTH, PacketType.DATA):
            self._error(conn.number, "unexpected packet of type %d from the client" % ptype)
            return True
        entry = partial.get(header.sequence)
        if entry is None or (header.first and entry.dropping is not None):
            entry = self._incoming(conn, packet)
            if entry.dropping is None:
                partial[header.sequence] = entry
            elif entry.dropping > 0:  # refused at its first packet: the others go nowhere
                partial[header.sequence] = entry
                return True
            else:
                partial.pop(header.sequence, None)
                return True
        if entry.dropping is not None:  # a refused request: its bytes go nowhere
            entry.dropping -= header.chunk
            if entry.dropping <= 0:
                del partial[header.sequence]
            return True
        before = entry.assembler.received
        try:
            message = entry.assembler.add(packet)
        except WireError as exc:
            del partial[header.sequence]
            self._budget.give(entry.taken)
            if entry.assembler.too_large:
                detail = "più di %d byte una volta decodificata" % entry.assembler.max_payload
                if entry.assembler.max_payload < self.limits.max_request:
                    detail += " prima dell'autenticazione"
                self._refuse(conn, partial, header, entry.raw_header,
                             (TOO_LARGE[0], TOO_LARGE[1] % detail), header.size - header.chunk)
                return True
            if exc.code is None or ptype != PacketType.DATA:
                self._error(conn.number, "malformed message of type %d, sequence %d: %s"
                            % (ptype, header.sequence, exc))
                return False
            self._bad_request(conn, header, entry.raw_header, b"", str(exc))
            return True
        grown = entry.assembler.received - before
        if grown and not self._budget.take(grown):
            self._budget.give(entry.taken)
            self._refuse(conn, partial, header, entry.raw_header, NO_ROOM,
                         header.size - header.chunk)
            return True
        entry.taken += grown
        if message is None:
            return True
        del partial[header.sequence]
        if ptype == PacketType.SERVER_INFO:
            self._budget.give(entry.taken)
            self._note("SERVER_INFO, sequence %d" % header.sequence, conn.number)
            reply = server_header(self.server_id, sequence=header.sequence, flags=PACKET_FLAG_FIRST)
            conn.write(reply.pack())
        elif ptype == PacketType.AUTH:
            self._budget.give(entry.taken)
            self._on_auth(conn, message, entry.raw_header)
        else:
            self._on_data(conn, message, entry.raw_header, entry.taken)
        return True

    def _incoming(self, conn, packet):
        """The record of a message whose first packet this is: an assembler within the
        limits, or (for a message past them, or over the budget) a refusal already sent."""
        header = packet.header
        raw_header = header.pack()
        limits = self.limits
        bound = limits.max_request
        if limits.max_anonymous_request is not None and not conn.authenticated:
            bound = min(bound, limits.max_anonymous_request)
            if header.type == PacketType.DATA and header.flags & CONN_FLAG_COMPRESS and \
                    not conn.flags & CONN_FLAG_COMPRESS:
                return self._refusal(conn, header, raw_header,
                                     "compressione non concessa alla sessione")
            if header.size > bound:
                return self._refusal(conn, header, raw_header,
                                     "%d byte prima dell'autenticazione (al massimo %d)"
                                     % (header.size, bound))
        if header.size > bound + (bound >> 3) + 64:  # room for incompressible compressed data
            return self._refusal(conn, header, raw_header,
                                 "%d byte (al massimo %d)" % (header.size, bound))
        if not self._budget.take(REQUEST_OVERHEAD):
            return self._refusal(conn, header, raw_header, None)
        cipher = conn.cipher if header.type == PacketType.DATA else None
        return _Incoming(MessageAssembler(cipher, max_payload=bound), raw_header,
                         REQUEST_OVERHEAD)

    def _refusal(self, conn, header, raw_header, detail):
        """Refuses a request at its first packet (as too large with ``detail``, or over the
        budget for None); returns the record that drops the rest of its bytes."""
        failure = NO_ROOM if detail is None else (TOO_LARGE[0], TOO_LARGE[1] % detail)
        self._refuse(conn, None, header, raw_header, failure, header.size - header.chunk)
        return _Incoming(None, raw_header, dropping=header.size - header.chunk)

    def _refuse(self, conn, partial, header, raw_header, failure, remaining):
        """Answers a request FAILED with ``failure`` before its last packet arrived; the
        ``remaining`` bytes it still sends are dropped (``partial`` records that, when given)."""
        errno, text = failure
        self._record(self._requests, RecordedRequest(conn.number, header.sequence,
                                                     header.command, None, raw_header, b"",
                                                     text))
        self._note("request %d refused: %s" % (header.sequence, text), conn.number)
        if header.type == PacketType.DATA:
            self._fail_request(conn, header, errno, text)
        else:
            conn.shutdown()  # a session set-up past the limits: nothing to answer it with
        if partial is not None:
            if remaining > 0:
                partial[header.sequence] = _Incoming(None, raw_header, dropping=remaining)
            else:
                partial.pop(header.sequence, None)

    def _on_abort(self, conn, packet, partial):
        header = packet.header
        self._record(self._controls, RecordedControl(conn.number, header.type, header.sequence,
                                                     header.pack()))
        if header.type == PacketType.ABORT:
            self._note("ABORT for sequence %d" % header.sequence, conn.number)
            sequences = [header.sequence] if header.sequence in partial else []
            contexts = conn.contexts(header.sequence)
            reason = "abort"
        else:
            self._note("ABORT_ALL", conn.number)
            sequences = list(partial)
            contexts = conn.contexts()
            reason = "abort_all"
        # A request cut short by its sender's abort: nothing to execute, but the sender waits
        # for a reply to it.
        for sequence in sequences:
            incoming = partial.pop(sequence)
            self._budget.give(incoming.taken)
            if incoming.dropping is not None:
                continue  # refused already
            packets, _ = Reply.abort().encode(sequence, conn.flags, conn.cipher)
            conn.write(b"".join(packets))
        for ctx in contexts:
            ctx._abort(reason)

    def _on_auth(self, conn, message, raw_header):
        settings, error = None, None
        try:
            settings = unflatten_table(message.payload) if message.payload else {}
        except WireError as exc:
            error = "settings do not decode: %s" % exc
            self._error(conn.number, error)
        sequence = message.sequence
        client_id = flags = 0
        if message.header.version > PACKET_VERSION:
            reply = connection_header(PacketType.NO_AUTH, connection_flags=ERRNO_UNSUPPORTED,
                                      sequence=sequence, flags=PACKET_FLAG_FIRST).pack()
            outcome = "refused: protocol version 0x%08X" % message.header.version
        elif self.abort_auth:
            packets, _ = Reply.abort().encode(sequence, 0, None)
            reply = b"".join(packets)
            outcome = "aborted"
        elif self.refuse is not None:
            reply = connection_header(PacketType.NO_AUTH, connection_flags=self.refuse,
                                      sequence=sequence, flags=PACKET_FLAG_FIRST).pack()
            outcome = "refused with status %d" % self.refuse
        else:
            client_id = next(self._client_ids) if self.client_id is None else self.client_id
            client_id &= 0xFFFFFFFF
            flags = self.session_flags
            header = connection_header(PacketType.AUTH, connection_id=client_id,
                                       connection_flags=flags, sequence=sequence, flags=flags)
            info = flatten_table(self._connection_table(), value_version(message.header))
            reply = b"".join(message_packets(header, info))
            conn.client_id = client_id
            conn.sid = settings.get("sid", "") if isinstance(settings, dict) else ""
            if not isinstance(conn.sid, str):
                conn.sid = ""
            conn.flags = flags
            conn.cipher = cipher_for_flags(flags, session_key(client_id, self.server_id))
            outcome = "granted: client id %d, session flags 0x%04X" % (client_id, flags)
        self._record(self._auths, RecordedAuth(conn.number, sequence, settings,
                                               message.header.connection_flags, raw_header,
                                               client_id, flags, error))
        self._note("AUTH %s" % outcome, conn.number)
        conn.write(reply)

    def _connection_table(self):
        table = {
            "port": self.port,
            "name": self.name,
            "desc": self.description,
            "data_version": self.data_version,
            "uuid": self.uuid,
            "multitenant_enabled": bool(self.multi_tenant),
        }
        table.update(self.connection_info)
        return table

    def _bad_request(self, conn, header, raw_header, payload, error):
        self._record(self._requests, RecordedRequest(conn.number, header.sequence, header.command,
                                                     None, raw_header, payload, error))
        self._error(conn.number, "request %d (command %d) rejected: %s"
                    % (header.sequence, header.command, error))
        self._fail_request(conn, header, ERRNO_BAD_REQUEST, ERROR_BAD_REQUEST)

    def _fail_request(self, conn, header, errno, error):
        packets, _ = Reply.failed(errno, error).encode(header.sequence, conn.flags, conn.cipher,
                                                       value_version(header))
        conn.write(b"".join(packets))

    def _on_data(self, conn, message, raw_header, taken=0):
        header = message.header
        try:
            table = unflatten_table(message.payload) if message.payload else {}
        except WireError as exc:
            self._budget.give(taken)
            self._bad_request(conn, header, raw_header, message.payload,
                              "the payload is not a table: %s" % exc)
            return
        if header.version > PACKET_VERSION:
            # A newer protocol than this server speaks: refused, as a client may legitimately
            # try, so not a fault of the client.
            refusal = "protocol version 0x%08X refused" % header.version
            self._record(self._requests, RecordedRequest(
                conn.number, header.sequence, header.command, table, raw_header,
                message.payload, refusal))
            self._note("request %d: %s" % (header.sequence, refusal), conn.number)
            self._budget.give(taken)
            self._fail_request(conn, header, ERRNO_UNSUPPORTED, ERROR_UNSUPPORTED)
            return
        self._record(self._requests, RecordedRequest(conn.number, header.sequence, header.command,
                                                     table, raw_header, message.payload))
        self._note("request %d, command %d" % (header.sequence, header.command), conn.number)
        ctx = RequestContext(self, conn, message, raw_header, table)
        ctx._taken = taken
        if not conn.register(ctx):
            self._error(conn.number, "sequence %d reused while its request is in flight"
                        % header.sequence)
        if self._work is not None:
            self._work.put((conn, ctx))
        elif self._spawn("mockserver-request-%d-%d" % (conn.number, header.sequence),
                         self._execute, conn, ctx) is None:
            self._budget.give(taken)
            conn.unregister(ctx)

    def _worker(self, work):
        """Runs the requests of every connection, one at a time, until a None arrives."""
        while True:
            item = work.get()
            if item is None:
                return
            conn, ctx = item
            try:
                if ctx.aborted or ctx.closed:  # ended while it waited its turn
                    try:
                        self._deliver(conn, ctx, SILENT if ctx.closed else Reply.abort())
                    finally:
                        conn.unregister(ctx)
                        self._budget.give(ctx._taken)
                else:
                    self._execute(conn, ctx)
            except Exception as exc:  # a fault of the server itself: keep it visible
                self._error(None, "worker failed: %r" % exc)

    def _execute(self, conn, ctx):
        try:
            with self._lock:
                handler = self._handlers.get(ctx.command)
            if handler is None:
                result = Reply.failed(ERRNO_UNKNOWN_COMMAND, ERROR_UNKNOWN_COMMAND)
            else:
                try:
                    result = handler(ctx.table, ctx)
                except Failure as failure:
                    result = Reply.failed(failure.errno, failure.error)
                except Exception as exc:
                    result = self._fatal(conn, ctx, "handler raised %r" % exc, exc)
            try:
                self._deliver(conn, ctx, result)
            except Exception as exc:
                self._deliver(conn, ctx, self._fatal(conn, ctx, "bad handler result: %r" % exc,
                                                     exc))
        finally:
            conn.unregister(ctx)
            self._budget.give(ctx._taken)

    def _fatal(self, conn, ctx, text, exc):
        self._error(conn.number, "request %d (command %d): %s" % (ctx.sequence, ctx.command, text))
        return Reply.failed(ERRNO_FATAL, ERROR_FATAL % exc)

    def _deliver(self, conn, ctx, result):
        if result is SILENT:
            return
        if result is CLOSE:
            conn.shutdown()
            return
        if isinstance(result, Raw):
            conn.write(result.data, mute=not in_step(result.data), close=result.close)
            return
        if result is None:
            result = Reply.data()
        elif isinstance(result, Mapping):
            result = Reply(result)
        elif isinstance(result, (bytes, bytearray, memoryview)):
            result = Reply(payload=bytes(result))
        elif not isinstance(result, Reply):
            raise TypeError("a handler returned %s" % type(result).__name__)
        packets, step = ctx.encode(result)
        if result.delay and conn.closed.wait(result.delay):
            return
        if result.interleave is not None:
            conn.hold(packets, step, max(int(result.interleave), 1))
            return
        conn.write(b"".join(packets), mute=not step, close=result.close)

    # -- discovery -----------------------------------------------------------------------------

    def _discovery_answer(self, header, address):
        info = description_block(self.name, self.description, self.data_version,
                                 self.multi_tenant)
        return discovery_answer(self.server_id, info, version=self.discovery_version)

    def _record_discovery(self, record):
        self._record(self._discoveries, record)
        self._note("discovery datagram from %s:%d%s"
                   % (record.address[0], record.address[1],
                      "" if record.answered else " (not answered)"))


__all__ = [
    "CLOSE", "HOST", "SILENT", "Failure", "MockServer", "Raw", "RecordedAuth",
    "RecordedControl", "RecordedRequest", "Reply", "RequestContext",
    "in_step",
]
