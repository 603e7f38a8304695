"""The mock server, driven by a small client built from the wire peer over 127.0.0.1."""

import decimal
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import tovralib.testing as t
import tovralib.testing.operations
import tovralib.testing.password
from tovralib.testing import MockServer, PacketHeader, PacketType, Reply, TestCommand, WireError
from tovralib.testing.wire_client import WireClient as Client

M32 = 0xFFFFFFFF
QUIET = 0.25  # seconds a test listens to show that nothing more arrives


@pytest.fixture
def server():
    with MockServer(test_commands=True) as s:
        yield s
    assert s.errors == []


@pytest.fixture
def client(server):
    c = Client(server.port)
    c.session()
    yield c
    c.close()


def mock_threads():
    return [th for th in threading.enumerate() if th.name.startswith("mockserver")]


# ---------------------------------------------------------------------------------------------
# Sessions


CIPHERS = [("none", 0), ("tea", t.CONN_FLAG_TEA), ("blowfish", t.CONN_FLAG_BLOWFISH),
           ("aes", t.CONN_FLAG_AES)]


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
@pytest.mark.parametrize("cipher, cipher_flag", CIPHERS, ids=[c for c, _ in CIPHERS])
def test_session_under_each_cipher(cipher, cipher_flag, compress):
    flags = cipher_flag | (t.CONN_FLAG_COMPRESS if compress else 0)
    with MockServer(cipher=cipher, compress=compress, test_commands=True, name="Sede",
                    description="Magazzino", data_version=7, multi_tenant=True) as server:
        client = Client(server.port)
        reply = client.session({"user": "anna", "conn_flags": 0x21})
        assert client.server_id == server.server_id and client.server_id & 0xFFFF == server.port
        raw = client.raw[-1].header
        assert (reply.type, raw.flags, raw.connection_flags) == (
            PacketType.AUTH, flags | t.PACKET_FLAG_FIRST, flags)
        assert client.client_id == 1
        info = reply.table()
        assert info == {"port": server.port, "name": "Sede", "desc": "Magazzino",
                        "data_version": 7, "uuid": t.server_uuid(server.server_id),
                        "multitenant_enabled": True}
        [auth] = server.auths
        assert (auth.settings, auth.connection_flags, auth.client_id, auth.session_flags) == (
            {"conn_flags": 0x21, "user": "anna"}, 0x21, 1, flags)

        # A table large enough for three packets each way, enciphered by the session key the
        # client derived on its own.
        table = {"blob": bytes(range(256)) * 80, "text": "però"}
        message, _ = client.execute(TestCommand.ECHO, table)
        assert message.type == PacketType.DATA and message.table() == table
        first = [p for p in client.raw if p.header.sequence == message.sequence][0]
        assert first.header.flags == flags | t.PACKET_FLAG_FIRST
        if cipher != "none" or compress:
            assert t.flatten_table(table)[:64] not in first.payload
        [request] = server.requests
        assert (request.command, request.table, request.sequence) == (
            TestCommand.ECHO, table, message.sequence)
        client.close()
    assert server.errors == []


def test_auth_refused_aborted_and_client_ids():
    with MockServer(refuse=3) as server:
        client = Client(server.port)
        reply = client.session()
        assert (reply.type, reply.header.error, reply.payload) == (PacketType.NO_AUTH, 3, b"")
        server.refuse = None
        server.abort_auth = True
        reply = client.session()
        assert (reply.type, reply.payload) == (PacketType.ABORT, b"")
        server.abort_auth = False
        assert [client.session().header.connection_id for _ in range(2)] == [1, 2]
        server.client_id = 0x12345678
        assert client.session().header.connection_id == 0x12345678
        assert [a.client_id for a in server.auths] == [0, 0, 1, 2, 0x12345678]
        client.close()


def test_session_flags_verbatim_pick_the_first_cipher():
    with MockServer(session_flags=t.CONN_FLAG_TEA | t.CONN_FLAG_AES, test_commands=True) as server:
        client = Client(server.port)
        client.session()
        assert isinstance(client.cipher, t.TEACipher)
        message, _ = client.execute(TestCommand.ECHO, {"a": 1})
        assert message.table() == {"a": 1}
        client.close()


# ---------------------------------------------------------------------------------------------
# Requests


def test_echo_returns_the_request_bytes_unchanged(client):
    payload = t.flatten_table([("z", 1), ("a", "x"), ("z", 2)])  # unsorted, repeated key
    sequence = client.request(TestCommand.ECHO, payload=payload)
    message, _ = client.message(sequence)
    assert message.payload == payload


def test_empty_request_reads_as_an_empty_table(server, client):
    sequence = client.send(PacketType.DATA, b"", command=TestCommand.SIZED)
    message, _ = client.message(sequence)
    assert len(message.table()["data"]) == 1000
    assert server.wait_for_requests(1)[0].table == {}


@pytest.mark.parametrize("command, params, errno, error", [
    (TestCommand.FAIL, {}, 4000, "Comando sconosciuto"),
    (TestCommand.FAIL, {"errno": 4008, "error": "no"}, 4008, "no"),
    (999, {}, 4000, "Comando sconosciuto"),
    (TestCommand.SIZED, {"size": "big"}, 200, "Richiesta di esecuzione non valida"),
    (TestCommand.SIZED, {"size": -1}, 200, "Richiesta di esecuzione non valida"),
])
def test_failed_replies(client, command, params, errno, error):
    message, _ = client.execute(command, params)
    assert message.type == PacketType.FAILED
    assert message.table() == {"ERRNO": errno, "ERROR": error}


@pytest.mark.parametrize("params, size", [({}, 1000), ({"size": 0}, 0), ({"size": 20000}, 20000)])
def test_sized(client, params, size):
    message, _ = client.execute(TestCommand.SIZED, params)
    assert message.table() == {"data": bytes(i % 251 for i in range(size))}


def test_bad_checksum(client):
    message, _ = client.execute(TestCommand.BAD_CHECKSUM, {"a": 1}, verify=False)
    assert message.table() == {"a": 1}
    assert message.header.checksum == (t.checksum(message.payload) + 1) & M32


def test_unknown_type(client):
    sequence = client.request(TestCommand.UNKNOWN_TYPE)
    packet = client.packet()
    assert (packet.header.type, packet.header.sequence, packet.header.size) == (77, sequence, 0)


def test_silent_leaves_the_connection_usable(client):
    client.request(TestCommand.SILENT)
    assert client.silent()
    message, _ = client.execute(TestCommand.ECHO, {"still": True})
    assert message.table() == {"still": True}


def test_delay(client):
    start = time.monotonic()
    message, _ = client.execute(TestCommand.DELAY, {"delay_ms": 150})
    assert message.table() == {"delay_ms": 150}
    assert time.monotonic() - start >= 0.14


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
def test_close_mid_reply(compress):
    with MockServer(compress=compress, test_commands=True) as server:
        client = Client(server.port)
        client.session()
        client.request(TestCommand.CLOSE_MID_REPLY)
        data = client.rest()
        header = PacketHeader.unpack(data)
        assert header.type == PacketType.DATA and header.first
        assert len(data) == 32 + header.chunk // 2 and 0 < header.chunk // 2 < header.chunk
        if not compress:
            assert header.size == 20000
        client.close()


@pytest.mark.parametrize("command, check", [
    (TestCommand.BAD_MAGIC,
     lambda data, seq: (len(data) == 32 and data[:4] == bytes.fromhex("0df0ad0b")
                        and PacketHeader.unpack(b"\xb7\xf0\x9b\xf7" + data[4:]).sequence == seq)),
    (TestCommand.GARBAGE, lambda data, seq: len(data) == 64 and data[:4] != b"\xb7\xf0\x9b\xf7"),
    (TestCommand.STOP_MID_PACKET,
     lambda data, seq: data == PacketHeader(PacketType.DATA, t.PACKET_FLAG_FIRST, seq,
                                            len(t.flatten_table({}))).pack()[:16]),
])
def test_faults_that_leave_the_stream_out_of_step(server, client, command, check):
    sequence = client.request(command)
    client.sock.settimeout(2)
    data = b""
    while len(data) < 16:
        data += client.sock.recv(4096)
    # The connection sends nothing more, not even the reply to a later request.
    client.request(TestCommand.ECHO)
    time.sleep(QUIET)
    client.sock.settimeout(0.05)
    try:
        data += client.sock.recv(4096)
    except socket.timeout:
        pass
    assert check(data, sequence), data.hex()


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
def test_huge_announce(compress):
    with MockServer(compress=compress, cipher="tea", test_commands=True) as server:
        client = Client(server.port)
        client.session()
        sequence = client.request(TestCommand.HUGE_ANNOUNCE)
        packet = client.packet()
        assert (packet.header.sequence, packet.header.size, len(packet.payload)) == (
            sequence, 0x7FFFFFF0, 8160)
        piece = client.cipher.decrypt(packet.payload)
        if compress:
            t.Decompressor().feed(piece)  # a valid start of a stream: no error
        assert client.silent()
        client.close()


def test_ping_echo(client):
    message, pings = client.execute(TestCommand.PING_ECHO, {"interval_ms": 5, "message": "a"})
    assert message.table() == {"interval_ms": 5, "message": "a"}
    assert [p.header.completeness for p in pings] == [21844, 43689, 65534]
    assert {(p.header.flags, p.payload) for p in pings} == {(0, b"a\0")}


def test_ping_echo_default_message(client):
    _, pings = client.execute(TestCommand.PING_ECHO, {"pings": 1, "interval_ms": 1})
    assert [(p.header.completeness, p.payload) for p in pings] == [(65534, b"working\0")]


@pytest.mark.parametrize("command, params", [
    (TestCommand.PING_ECHO, {"pings": -1, "interval_ms": 5}),
    (TestCommand.PING_ECHO, {"pings": 1000, "interval_ms": 5}),
    (TestCommand.PING_SILENT, {"interval_ms": 5}),
    (TestCommand.DELAY, {"delay_ms": 60000}),
])
def test_abort_ends_a_request_with_an_abort_reply(server, client, command, params):
    sequence = client.request(command, params)
    if command != TestCommand.DELAY:
        ping = client.packet()
        assert (ping.header.type, ping.header.sequence) == (PacketType.PING, sequence)
    else:
        server.wait_for_requests(1)
    client.control(PacketType.ABORT, sequence)
    message, _ = client.message(sequence)
    assert (message.type, message.payload, message.header.checksum) == (PacketType.ABORT, b"", 0)
    [control] = server.wait_for_controls(1)
    assert (control.type, control.sequence, control.header) == (
        PacketType.ABORT, sequence, t.control_packet(PacketType.ABORT, sequence))


def test_abort_all_ends_every_request_of_the_connection(server, client):
    first = client.request(TestCommand.PING_SILENT, {"interval_ms": 5})
    second = client.request(TestCommand.PING_ECHO, {"pings": -1, "interval_ms": 5})
    server.wait_for_requests(2)
    client.control(PacketType.ABORT_ALL)
    assert {client.message(s)[0].type for s in (first, second)} == {PacketType.ABORT}
    assert [(c.type, c.sequence) for c in server.wait_for_controls(1)] == [
        (PacketType.ABORT_ALL, 0)]


def test_abort_of_a_request_still_arriving(server, client):
    sequence = client.send(PacketType.DATA, t.flatten_table({"b": bytes(20000)}),
                           command=TestCommand.ECHO, max_bytes=32 + 8160)
    client.control(PacketType.ABORT, sequence)
    message, _ = client.message(sequence)
    assert message.type == PacketType.ABORT
    assert server.requests == []


def test_interleave(client):
    first = client.request(TestCommand.INTERLEAVE, {"size": 20000})
    assert client.silent()  # held until a second one is pending
    second = client.request(TestCommand.INTERLEAVE, {"size": 17000})
    sequences = [client.packet().header.sequence for _ in range(6)]
    assert sequences == [first, second] * 3
    client.queued = list(client.raw)
    for sequence, size in ((first, 20000), (second, 17000)):
        message, _ = client.message(sequence)
        assert message.table() == {"data": bytes(i % 251 for i in range(size))}


def test_protocol_versions(server, client):
    server.handle(60, lambda table, ctx: {"amount": decimal.Decimal("1.5")})
    old = client.send(PacketType.DATA, t.flatten_table({}), command=60, version=0x00010001)
    message, _ = client.message(old)
    assert message.payload == t.flatten_table({"amount": decimal.Decimal("1.5")}, 1)
    assert b"d" in message.payload and b"e1.5" not in message.payload
    new = client.send(PacketType.DATA, t.flatten_table({}), command=60, version=0x00010003)
    assert client.message(new)[0].table() == {"ERRNO": 101, "ERROR": "Protocollo non supportato"}
    assert server.requests[-1].error == "protocol version 0x00010003 refused"
    auth = client.send(PacketType.AUTH, t.flatten_table({}), version=0x00010003)
    reply, _ = client.message(auth)
    assert (reply.type, reply.header.error) == (PacketType.NO_AUTH, 101)


def test_malformed_request_fails_without_reaching_a_handler(server):
    calls = []
    server.handle(50, lambda table, ctx: calls.append(table))
    client = Client(server.port)
    client.session()
    payload = t.flatten_table({"a": 1})
    header = t.data_header(sequence=9, command=50)
    packets = t.message_packets(header, payload)
    wrong = PacketHeader.unpack(packets[0]).with_(word1=1).pack() + payload
    client.sock.sendall(wrong)
    message, _ = client.message(9)
    assert message.table() == {"ERRNO": 200, "ERROR": "Richiesta di esecuzione non valida"}
    assert calls == []
    [request] = server.requests
    assert request.table is None and "checksum" in request.error and request.header == wrong[:32]
    assert len(server.errors) == 1
    server.clear_records()
    client.close()


def test_bytes_without_the_magic_close_the_connection(server):
    client = Client(server.port)
    client.sock.sendall(b"\0" * 32)
    assert client.rest() == b""
    assert server.wait_for(lambda s: s.errors) and "not packets" in server.errors[0]
    server.clear_records()
    client.close()


# ---------------------------------------------------------------------------------------------
# Handlers


def test_handlers_and_their_context(server, client):
    seen = {}

    @server.handle(100)
    def progress(table, ctx):
        seen.update(command=ctx.command, sequence=ctx.sequence, client=ctx.client_id,
                    raw=ctx.raw_header, table=table)
        ctx.ping(50.0, "metà")
        ctx.ping()
        return {"sum": table["a"] + table["b"]}

    server.handle(101, lambda table, ctx: None)
    server.handle(102, lambda table, ctx: b"\x01\x00\x00\x00a\x00N")

    def failing(table, ctx):
        raise t.Failure(4003, "Nessun database connesso")
    server.handle(103, failing)
    server.handle(104, lambda table, ctx: Reply.data({"x": 1}, flags=0))

    sequence = client.request(100, {"a": 2, "b": 3})
    message, pings = client.message(sequence, cipher=client.cipher)
    assert message.table() == {"sum": 5}
    assert [(p.header.completeness, p.payload) for p in pings] == [
        (32767, "metà\0".encode()), (0xFFFF, b"")]
    assert seen == {"command": 100, "sequence": sequence, "client": client.client_id,
                    "raw": server.requests[0].header, "table": {"a": 2, "b": 3}}
    assert client.execute(101)[0].payload == t.flatten_table({})
    assert client.execute(102)[0].table() == {"a": None}
    assert client.execute(103)[0].table() == {"ERRNO": 4003, "ERROR": "Nessun database connesso"}
    assert client.execute(104)[0].table() == {"x": 1}


@pytest.mark.parametrize("handler, fragment", [
    (lambda table, ctx: 1 / 0, "ZeroDivisionError"),
    (lambda table, ctx: 42, "a handler returned int"),
    (lambda table, ctx: {"bad": object()}, "no wire form"),
])
def test_handler_faults_reply_fatal_error(server, client, handler, fragment):
    server.handle(110, handler)
    message, _ = client.execute(110)
    assert message.type == PacketType.FAILED
    reply = message.table()
    assert reply["ERRNO"] == 1999 and reply["ERROR"].startswith("Errore fatale del server: ")
    assert len(server.errors) == 1 and fragment in server.errors[0]
    server.clear_records()


def test_requests_of_one_connection_run_at_once(server, client):
    second_arrived = threading.Event()

    def first(table, ctx):
        return {"waited": second_arrived.wait(5)}

    def second(table, ctx):
        second_arrived.set()
        return {"second": True}

    server.handle(120, first)
    server.handle(121, second)
    one = client.request(120)
    two = client.request(121)
    # The second reply comes first: the first handler waits for the second request.
    assert client.packet().header.sequence == two
    client.queued = list(client.raw)
    assert client.message(one, cipher=client.cipher)[0].table() == {"waited": True}
    assert client.message(two, cipher=client.cipher)[0].table() == {"second": True}
    assert [(r.sequence, r.command) for r in server.requests] == [(one, 120), (two, 121)]


@pytest.mark.parametrize("result, expect_closed", [(t.SILENT, False), (t.CLOSE, True)])
def test_silent_and_close_markers(server, client, result, expect_closed):
    server.handle(130, lambda table, ctx: result)
    client.request(130)
    if expect_closed:
        assert client.rest() == b""
    else:
        assert client.silent()


# ---------------------------------------------------------------------------------------------
# Life cycle


def test_stop_closes_everything_and_joins_every_thread():
    server = MockServer(test_commands=True, discovery_port=0).start()
    assert server._listener.getsockname()[0] == "127.0.0.1"
    assert server._responder._sock.getsockname()[0] == "127.0.0.1"
    clients = [Client(server.port) for _ in range(2)]
    for c in clients:
        c.session()
        c.request(TestCommand.PING_SILENT, {"interval_ms": 5})
        c.request(TestCommand.SILENT)
    server.wait_for_requests(4)
    assert len(server.connections) == 2
    server.stop()
    assert mock_threads() == []
    for c in clients:
        c.rest()  # returns: the server closed the connection
        c.close()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", server.port), timeout=1).close()
    assert server.errors == []


def test_stop_of_a_never_started_server_and_restart():
    server = MockServer()
    server.stop()
    with server:
        port = server.port
    with server:
        client = Client(server.port)
        assert client.session().type == PacketType.AUTH
        client.close()
    assert port and mock_threads() == []


# ---------------------------------------------------------------------------------------------
# Discovery


def discover(port, request=None):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(QUIET)
        sock.sendto(t.discovery_request() if request is None else request, ("127.0.0.1", port))
        try:
            return sock.recvfrom(4096)[0]
        except socket.timeout:
            return None


def test_discovery_answer():
    with MockServer(discovery_port=0, name="Sede", description="Magazzino centrale",
                    data_version=31, multi_tenant=True) as server:
        data = discover(server.discovery_port)
        answer = t.parse_discovery_answer(data)
        assert (answer.version, answer.server_id, answer.port, answer.checksum_ok) == (
            t.PACKET_VERSION, server.server_id, server.port, True)
        assert answer.description() == t.Description("Sede", "Magazzino centrale", 31, True)
        assert answer.info == b"Sede\0Magazzino centrale\0\x1f\0\0\0\xfb"
        assert data[22 + len(answer.info):] == bytes(1024 - len(answer.info))
        # Not a discovery request: no answer, but recorded.
        assert discover(server.discovery_port, t.control_packet(PacketType.ABORT_ALL)) is None
        assert discover(server.discovery_port, b"short") is None
        assert [d.answered for d in server.discoveries] == [True, False, False]


def test_discovery_answer_layout_and_reader_bounds():
    info = t.description_block("a", "b", 0x01020304, False)
    data = t.discovery_answer(0x1122334455667788, info, version=0x00010001)
    head = bytes.fromhex("b7f09bf7" "01000100" "8877665544332211" "0900")
    assert len(data) == 1046 and data[:22] == head + t.checksum(data[22:]).to_bytes(4, "little")
    damaged = data[:-1] + b"\1"  # a filler byte: outside size, inside the checksum
    assert not t.parse_discovery_answer(damaged).checksum_ok
    for bad in (data[:-1], b"\0" * 4 + data[4:], data[:16] + b"\x01\x04" + data[18:]):
        with pytest.raises(WireError):
            t.parse_discovery_answer(bad)
    for cut in range(len(info)):
        with pytest.raises(WireError):
            t.parse_description(info[:cut])
    with pytest.raises(ValueError):
        t.description_block("x" * 1020, "")
    assert t.server_key(0x1122334455667788) == t.server_uuid(0x1122334455667788).replace("-", "")


# ---------------------------------------------------------------------------------------------
# Program mode


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def start_program(*options):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.Popen([sys.executable, "-m", "tovralib.testing"] + list(options),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def test_program_serves_until_stdin_closes():
    udp = free_udp_port()
    proc = start_program("--test-commands", "--cipher", "aes", "--compress",
                         "--discovery-port", str(udp), "--client-id", "77")
    try:
        port = int(proc.stdout.readline().decode().strip())
        assert proc.stdout.readline().decode() == "discovery %d\n" % udp
        client = Client(port)
        reply = client.session()
        assert reply.header.connection_id == 77
        assert client.flags == t.CONN_FLAG_AES | t.CONN_FLAG_COMPRESS
        assert client.execute(TestCommand.ECHO, {"x": "y"})[0].table() == {"x": "y"}
        assert t.parse_discovery_answer(discover(udp)).port == port
        client.close()
        proc.stdin.close()
        assert proc.wait(10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.stdout.read() == b""


@pytest.mark.parametrize("options, expect", [
    (["--refuse", "202"], (PacketType.NO_AUTH, 202)),
    (["--abort-auth"], (PacketType.ABORT, 0)),
])
def test_program_refusals_and_sigterm(options, expect):
    proc = start_program(*options)
    try:
        port = int(proc.stdout.readline())
        client = Client(port)
        reply = client.session()
        assert (reply.type, reply.header.error) == expect
        client.close()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_program_rejects_a_port_in_use():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        proc = start_program("--port", str(taken.getsockname()[1]))
        out, err = proc.communicate(timeout=10)
    assert (proc.returncode, out) == (1, b"") and b"cannot listen" in err


# ---------------------------------------------------------------------------------------------
# Operations answered in memory


@pytest.fixture
def ops_server():
    with MockServer(test_commands=True, operations=True) as s:
        s.operations.users["CORP\\mario"] = "typed"
        s.operations.tokens.add("aaa.bbb.ccc")
        yield s
    assert s.errors == []


@pytest.fixture
def ops(ops_server):
    c = Client(ops_server.port)
    c.session({"sid": "S-1"})
    yield c
    c.close()


def reply_table(client, command, table=None):
    message, _ = client.execute(command, table)
    assert message.type == PacketType.DATA
    return t.unflatten_table(message.payload)


C = t.operations.Command
OPEN_DEMO = (C.OPEN_DATABASE, {"DRIVER": "memory", "NAME": "demo"})


@pytest.mark.parametrize("setup, command, params, check", [
    ([], C.LIST_DRIVERS, {"CONFIGURED": True},
     lambda r: [d["name"] for d in r["DRIVERS"]] == ["memory"]
     and set(r["DRIVERS"][0]) == {"name", "description", "icon"}),
    ([], C.LIST_DRIVERS, {"CONFIGURED": False},
     lambda r: [d["name"] for d in r["DRIVERS"]] == ["memory", "archive"]),
    ([], C.LIST_DATABASES, {"DRIVER": "", "QUICK": True},
     lambda r: r["DATABASES"] == {"memory": ["demo"], "archive": []}),
    ([], C.CREATE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory", "NAME": "new", "DESC": "d"},
     lambda r: r["uuid"] == r["INFO"]["uuid"] and r["INFO"]["desc"] == "d"),
    ([], C.OPEN_DATABASE, {"DRIVER": "memory", "NAME": "demo"},
     lambda r: set(r["INFO"]) >= {"uuid", "driver", "name"} and r["INFO"]["name"] == "demo"),
    ([], C.UPGRADE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory", "NAME": "demo"},
     lambda r: (r["OLD_VERSION"], r["NEW_VERSION"]) == (3, 4)
     and all(isinstance(e, list) and len(e) == 4 for e in r["LOG"])
     and r["LOG"][-1][3] == "Aggiornato alla versione 4"),
    ([OPEN_DEMO], C.QUERY_DATABASE, {"QUERY": "SELECT * FROM clienti", "FULL_COLUMNS_LIST": True,
                                     "COLLAPSE_BLOBS": False},
     lambda r: r["COLUMNS_LIST"] == ["clienti.id", "clienti.nome"]
     and r["RESULT_SET"] == [[1, "Rossi"], [2, "Bianchi"]] and r["AFFECTED_ROWS"] == 0),
    ([OPEN_DEMO], C.QUERY_DATABASE_NATIVELY, {"QUERY": "DELETE FROM clienti",
                                              "FULL_COLUMNS_LIST": False,
                                              "COLLAPSE_BLOBS": False},
     lambda r: r["AFFECTED_ROWS"] == 2),
    ([OPEN_DEMO, (C.BACKUP_DATABASE, {"PASSWORD": "admin", "BACKUP_NAME": "b1", "POSITION": 2,
                                      "AUTO_BACKUP": False, "OVERWRITE": False,
                                      "STORE_INDEX": False})],
     C.LIST_BACKUPS, {"POSITION": 2},
     lambda r: r["BACKUPS"] == [{"name": "b1", "driver": "memory", "database": "demo",
                                 "auto": False}]),
    ([OPEN_DEMO], C.SEARCH, {"QUERY": "rossi", "LIMIT": 1},
     lambda r: r["HITS"] == [[0.9, 1, 1]]),
    ([OPEN_DEMO], C.GET_DATA_DICTIONARY, None,
     lambda r: r["DICTIONARY"]["clienti"] == {"id": "integer", "nome": "text"}),
    ([], C.GET_CLIENT_LIST, {"FULL": False, "ANY": False}, lambda r: r["CLIENT_LIST"] == [1]),
    ([OPEN_DEMO], C.GET_CLIENT_INFO, {"CLIENT_ID": "S-1"},
     lambda r: r["CLIENT_INFO"]["id"] == 1 and r["CLIENT_INFO"]["database"] == "demo"),
    ([], C.AUTHENTICATE, {"USERNAME": "admin", "PASSWORD": t.password.hash_password("admin")},
     lambda r: r["USERINFO"]["NickName"] == "admin"),
    ([], C.LOGIN_SSO, {"TOKEN": "aaa.bbb.ccc"},
     lambda r: r["USERINFO"]["ParolaChiave"] == "aaa.bbb.ccc"),
])
def test_operations_answer_with_the_shapes_a_client_reads(ops, setup, command, params, check):
    for step_command, step_request in setup:
        assert "ERRNO" not in reply_table(ops, step_command, step_request)
    reply = reply_table(ops, command, params)
    assert "ERRNO" not in reply, reply
    assert check(reply), reply


@pytest.mark.parametrize("setup, command, params, errno", [
    ([], C.OPEN_DATABASE, {"DRIVER": "memory", "NAME": "nope"}, 2207),
    ([], C.CLOSE_DATABASE, {"BACKUP": False}, 4003),
    ([], C.GET_DATA_DICTIONARY, None, 4003),
    ([], C.QUERY_DATABASE, {"QUERY": "SELECT 1"}, 4003),
    ([OPEN_DEMO], C.QUERY_DATABASE, {"QUERY": "DROP everything"}, 2209),
    ([OPEN_DEMO], C.QUERY_DATABASE, {"QUERY": "SELECT * FROM nope"}, 4012),
    ([], C.CREATE_DATABASE, {"PASSWORD": "x", "DRIVER": "memory", "NAME": "n"}, 3),
    ([], C.CREATE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory", "NAME": "demo"}, 4001),
    ([], C.CREATE_DATABASE, {"PASSWORD": "admin", "DRIVER": "none", "NAME": "n"}, 4002),
    ([], C.DELETE_BACKUP, {"PASSWORD": "admin", "BACKUP_NAME": ["a"], "POSITION": 0}, 2012),
    ([], C.BACKUP_DATABASE, {"PASSWORD": "admin", "BACKUP_NAME": "b"}, 4003),
    ([], C.RESTORE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory", "NAME": "x",
                              "BACKUP_NAME": "none"}, 2012),
    ([], C.AUTHENTICATE, {"USERNAME": "admin", "PASSWORD": "admin"}, 4008),
    ([], C.AUTHENTICATE, {"USERNAME": "ghost", "PASSWORD": "x"}, 4006),
    ([], C.GET_CLIENT_INFO, {"CLIENT_ID": 99}, 4004),
    ([], C.LIST_DRIVERS, {"CONFIGURED": "yes"}, 200),
])
def test_operations_refusals_are_data_replies_with_errno_and_error(ops, setup, command, params,
                                                                  errno):
    for step_command, step_request in setup:
        reply_table(ops, step_command, step_request)
    reply = reply_table(ops, command, params)
    assert reply["ERRNO"] == errno
    assert isinstance(reply["ERROR"], str) and reply["ERROR"]


@pytest.mark.parametrize("user, password, accepted", [
    ("admin", t.password.hash_password("admin"), True),
    ("admin", "admin", False),                      # a plain user's password travels hashed
    ("CORP\\mario", "typed", True),                 # a domain account's as typed
    ("CORP\\mario", t.password.hash_password("typed"), False),
    ("admin", "aaa.bbb.ccc", True),                 # an access token as it is
])
def test_authenticate_accepts_each_password_form(ops, user, password, accepted):
    reply = reply_table(ops, C.AUTHENTICATE, {"USERNAME": user, "PASSWORD": password})
    assert ("ERRNO" not in reply) == accepted, reply


def test_authenticate_new_password_replaces_the_old_one(ops):
    hashed = t.password.hash_password
    reply = reply_table(ops, C.AUTHENTICATE, {"USERNAME": "admin", "PASSWORD": hashed("admin"),
                                              "NEW_PASSWORD": hashed("nuova")})
    assert "ERRNO" not in reply
    assert reply_table(ops, C.AUTHENTICATE,
                       {"USERNAME": "admin", "PASSWORD": hashed("admin")})["ERRNO"] == 4008
    assert "ERRNO" not in reply_table(ops, C.AUTHENTICATE,
                                      {"USERNAME": "admin", "PASSWORD": hashed("nuova")})
    # RESET forgets the change, the databases made and the open database.
    reply_table(ops, C.CREATE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory", "NAME": "n"})
    reply_table(ops, *OPEN_DEMO)
    reply_table(ops, C.RESET, {})
    assert "ERRNO" not in reply_table(ops, C.AUTHENTICATE,
                                      {"USERNAME": "admin", "PASSWORD": hashed("admin")})
    assert reply_table(ops, C.LIST_DATABASES, {})["DATABASES"]["memory"] == ["demo"]
    assert reply_table(ops, C.CLOSE_DATABASE, {"BACKUP": False})["ERRNO"] == 4003


def test_requests_command_reports_keys_kinds_and_wire_order(ops):
    reply_table(ops, C.DELETE_DATABASE, {"PASSWORD": "x", "NAME": "n", "DRIVER": "d",
                                         "DELETE_CLOUD_DATA": True})
    ops.message(ops.request(C.GET_DATA_DICTIONARY, payload=b""), cipher=ops.cipher)
    reply_table(ops, C.DELETE_BACKUP, {"PASSWORD": "x", "BACKUP_NAME": ["a", "b"], "POSITION": 3})
    records = reply_table(ops, t.REQUESTS_COMMAND, {})["REQUESTS"]
    assert [(r["command"], r["keys"], r["kinds"]) for r in records] == [
        (C.DELETE_DATABASE, ["DELETE_CLOUD_DATA", "DRIVER", "NAME", "PASSWORD"], "bsss"),
        (C.GET_DATA_DICTIONARY, [], ""),
        (C.DELETE_BACKUP, ["BACKUP_NAME", "PASSWORD", "POSITION"], "Lsi"),
    ]
    assert records[1]["size"] == 0 and records[0]["size"] > 0
    assert records[2]["table"]["BACKUP_NAME"] == ["a", "b"]
    only = reply_table(ops, t.REQUESTS_COMMAND, {"command": int(C.DELETE_BACKUP), "clear": True})
    assert [r["command"] for r in only["REQUESTS"]] == [C.DELETE_BACKUP]
    assert reply_table(ops, t.REQUESTS_COMMAND, {})["REQUESTS"] == []


def test_kill_client_closes_that_connection_only(ops_server, ops):
    other = Client(ops_server.port)
    other.session({"sid": "S-2"})
    try:
        assert reply_table(ops, C.GET_CLIENT_LIST, {})["CLIENT_LIST"] == [1, 2]
        assert reply_table(ops, C.KILL_CLIENT, {"CLIENT_ID": "S-2", "PASSWORD": "x"})["ERRNO"] == 3
        assert "ERRNO" not in reply_table(ops, C.KILL_CLIENT, {"CLIENT_ID": 2, "PASSWORD": "admin"})
        assert other.rest() == b""
        assert reply_table(ops, C.GET_CLIENT_LIST, {})["CLIENT_LIST"] == [1]
    finally:
        other.close()


def test_program_runs_operations_with_its_users_and_tokens():
    proc = subprocess.Popen([sys.executable, "-m", "tovralib.testing", "--operations",
                             "--admin-password", "pw", "--user", "u=p", "--token", "x.y.z"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        c = Client(port)
        c.session()
        assert "ERRNO" not in reply_table(c, C.AUTHENTICATE, {"USERNAME": "u", "PASSWORD":
                                                              t.password.hash_password("p")})
        assert "ERRNO" not in reply_table(c, C.AUTHENTICATE, {"USERNAME": "u",
                                                              "PASSWORD": "x.y.z"})
        assert reply_table(c, C.OPTIMIZE_DATABASE, {"PASSWORD": "admin", "DRIVER": "memory",
                                                    "NAME": "demo"})["ERRNO"] == 3
        c.close()
    finally:
        proc.stdin.close()
        assert proc.wait(10) == 0
