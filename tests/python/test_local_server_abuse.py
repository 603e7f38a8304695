"""The local server under abuse: replies bounded in rows and bytes, requests bounded before and
after a login (compressed ones included) and in total across connections, a bounded number of
threads, idle connections closed, and failed passwords slowed down per connection and per
address."""

import socket
import threading
import time

import pytest

import tovralib
from tovralib.server import LocalServer, LoginThrottle
from tovralib.testing import PacketType, compress, flatten_table, unflatten_table
from tovralib.testing.limits import Limits
from tovralib.testing.password import hash_password
from tovralib.testing.wire_client import WireClient

PASSWORD = "segreto-sotto-attacco"
QUERY, AUTHENTICATE, CREATE = 11, 32, 6
RUNAWAY = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n"


def local_server(tmp_path, **options):
    options.setdefault("limits", Limits.serving())
    server = LocalServer(tmp_path / "data", admin_password=PASSWORD, **options).start()
    client = logged_in(server)
    client.create_database(PASSWORD, "sqlite", "acme")
    client.disconnect()
    return server


def logged_in(server, database=None):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=server.port)
    client.authenticate("admin", PASSWORD)
    if database:
        client.open_database("sqlite", database)
    return client


def wire(server, login=False):
    """A wire client with its session set up (and the administrator logged in)."""
    client = WireClient(server.port)
    client.session()
    if login:
        reply = table_of(client.execute(AUTHENTICATE, {"USERNAME": "admin",
                                                        "PASSWORD": hash_password(PASSWORD)}))
        assert "ERRNO" not in reply, reply
    return client


def table_of(result):
    message, _ = result
    return unflatten_table(message.payload) if message.payload else {}


def reply_to(client, sequence, timeout=10.0):
    message, _ = client.message(sequence, cipher=client.cipher, timeout=timeout)
    return message.type, (unflatten_table(message.payload) if message.payload else {})


@pytest.fixture
def server(tmp_path):
    server = local_server(tmp_path)
    yield server
    server.close()


# ---- replies bounded --------------------------------------------------------------------------

@pytest.mark.parametrize("bounds,query,fragment", [
    ({"max_reply_rows": 100}, RUNAWAY, "più di 100 righe"),
    ({"max_reply_bytes": 1 << 16}, RUNAWAY, "più di 65536 byte"),
    ({"max_reply_bytes": 1 << 16},
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
     "SELECT printf('%.40000c', 'x') FROM n", "più di 65536 byte"),
])
def test_a_result_past_the_reply_bounds_is_refused_and_the_session_goes_on(tmp_path, bounds,
                                                                              query, fragment):
    server = local_server(tmp_path, **bounds)
    try:
        client = logged_in(server, "acme")
        started = time.monotonic()
        with pytest.raises(tovralib.Error) as caught:
            client.query_database(query)
        assert caught.value.code == 210 and fragment in caught.value.message
        assert time.monotonic() - started < 10
        assert client.query_database("SELECT 1")[2] == [[1]]
    finally:
        server.close()


def test_a_query_the_client_stops_waiting_for_stops_on_the_server(server):
    client = logged_in(server, "acme")
    started = time.monotonic()
    with pytest.raises(tovralib.Error) as caught:
        client.query_database(RUNAWAY, timeout=1000)  # the client aborts it as it gives up
    assert caught.value.code == 4
    # The session's database is free again at once, not after the runaway query's end.
    assert client.query_database("SELECT 3", timeout=5000)[2] == [[3]]
    assert time.monotonic() - started < 8


def test_results_within_the_bounds_come_whole(tmp_path):
    server = local_server(tmp_path, max_reply_rows=1000)
    try:
        client = logged_in(server, "acme")
        rows = client.query_database("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                     "FROM n WHERE i < 1000) SELECT i FROM n")[2]
        assert rows == [[i] for i in range(1, 1001)]
    finally:
        server.close()


# ---- requests bounded -------------------------------------------------------------------------

def big_query(size):
    return {"QUERY": "SELECT '%s'" % ("x" * size), "FULL_COLUMNS_LIST": False,
            "COLLAPSE_BLOBS": False}


def test_before_a_login_a_compressed_request_is_refused_without_inflating_it(tmp_path):
    server = local_server(tmp_path)  # compression not granted
    try:
        client = wire(server)
        bomb = flatten_table(big_query(64 << 20))
        sequence = client.send(PacketType.DATA, bomb, command=QUERY,
                               flags=client.flags | 0x0100)
        started = time.monotonic()
        kind, reply = reply_to(client, sequence)
        assert kind == PacketType.FAILED and reply["ERRNO"] == 200
        assert "compressione" in reply["ERROR"]
        assert time.monotonic() - started < 5
    finally:
        server.close()


@pytest.mark.parametrize("size,compressed,errno", [
    (60 << 10, False, None),          # a small request before the login: answered (4009)
    (70 << 10, False, 200),           # too large on the wire before the login
    (4 << 20, True, 200),             # small on the wire, too large once inflated
])
def test_before_a_login_requests_are_small(tmp_path, size, compressed, errno):
    server = local_server(tmp_path, compress=True)
    try:
        client = wire(server)
        assert client.flags & 0x0100
        payload = flatten_table(big_query(size))
        sequence = client.send(PacketType.DATA, payload, command=QUERY,
                               flags=client.flags if compressed else client.flags & ~0x0100,
                               cipher=client.cipher)
        kind, reply = reply_to(client, sequence)
        if errno is None:
            assert kind == PacketType.DATA and reply["ERRNO"] == 4009
        else:
            assert kind == PacketType.FAILED and reply["ERRNO"] == errno
            assert "prima dell'autenticazione" in reply["ERROR"] or "al massimo" in \
                reply["ERROR"]
        # The connection stays in step and usable.
        assert table_of(client.execute(AUTHENTICATE, {"USERNAME": "admin", "PASSWORD":
                                                      hash_password(PASSWORD)}))["USERINFO"]
    finally:
        server.close()


def test_after_a_login_large_and_compressed_requests_are_served(tmp_path):
    server = local_server(tmp_path, compress=True)
    try:
        client = wire(server, login=True)
        table_of(client.execute(7, {"DRIVER": "sqlite", "NAME": "acme"}))
        reply = table_of(client.execute(QUERY, big_query(4 << 20)))
        assert len(reply["RESULT_SET"][0][0]) == 4 << 20
    finally:
        server.close()


def test_requests_on_every_connection_share_one_budget(tmp_path):
    server = local_server(tmp_path, limits=Limits.serving(request_budget=1 << 20))
    try:
        first, second = wire(server, login=True), wire(server, login=True)
        whole = flatten_table(big_query(700 << 10))
        # The first request arrives in part and holds its bytes; the second does not fit.
        held = first.send(PacketType.DATA, whole, command=QUERY, cipher=first.cipher,
                          max_bytes=600 << 10)
        time.sleep(0.5)
        sequence = second.send(PacketType.DATA, whole, command=QUERY, cipher=second.cipher)
        kind, reply = reply_to(second, sequence)
        assert kind == PacketType.FAILED and reply["ERRNO"] == 2
        assert "troppe richieste" in reply["ERROR"]
        first.close()  # what it held is given back
        time.sleep(0.5)
        table_of(second.execute(7, {"DRIVER": "sqlite", "NAME": "acme"}))
        assert len(table_of(second.execute(QUERY, big_query(700 << 10)))["RESULT_SET"]) == 1
        assert held
    finally:
        server.close()


# ---- threads and connections ------------------------------------------------------------------

def closed_by_the_server(client, timeout):
    """True when the server closed the connection (within ``timeout`` seconds)."""
    client.sock.settimeout(timeout)
    try:
        return client.sock.recv(1, socket.MSG_PEEK) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_requests_run_on_a_bounded_pool_and_queued_ones_can_be_aborted(tmp_path):
    server = local_server(tmp_path, limits=Limits.serving(workers=2))
    try:
        before = threading.active_count()
        client = logged_in(server, "acme")
        done, failures = [], []
        for _ in range(12):
            client.query_database(RUNAWAY, success=lambda *a: done.append(a),
                                  error=lambda code, message, userdata: failures.append(code),
                                  timeout=60000)
        time.sleep(1.0)
        # Two workers, whatever the requests in flight (the client's own threads aside).
        assert threading.active_count() - before < 12
        client.interrupt()  # ABORT_ALL: running and waiting requests end
        deadline = time.monotonic() + 20
        while len(failures) < 12 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(failures) == 12 and not done
        assert logged_in(server, "acme").query_database("SELECT 2")[2] == [[2]]
    finally:
        server.close()


def test_connections_past_the_bound_are_closed_and_idle_ones_time_out(tmp_path):
    # The idle time-out is long beside the set-up of eight connections, which a loaded machine
    # may stretch to a second or more: only the refused ones are closed at the first look.
    server = local_server(tmp_path, limits=Limits.serving(max_connections=5, idle_timeout=5.0))
    try:
        clients = [WireClient(server.port) for _ in range(8)]
        time.sleep(0.5)
        assert sum(closed_by_the_server(c, 0.01) for c in clients) == 3
        threads = threading.active_count()
        time.sleep(5.5)  # silent longer than the idle time-out
        assert all(closed_by_the_server(c, 1.0) for c in clients)
        assert threading.active_count() < threads
        busy = wire(server, login=True)
        table_of(busy.execute(7, {"DRIVER": "sqlite", "NAME": "acme"}))
        slow = busy.request(QUERY, {"QUERY": "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                              "SELECT i + 1 FROM n WHERE i < 3000000) "
                                              "SELECT COUNT(*) FROM n"})
        kind, reply = reply_to(busy, slow, timeout=30)  # a request running is not idleness
        assert kind == PacketType.DATA and reply["RESULT_SET"] == [[3000000]]
    finally:
        server.close()


# ---- failed passwords -------------------------------------------------------------------------

class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def test_the_throttle_waits_longer_after_each_failure_and_forgets():
    clock = Clock()
    throttle = LoginThrottle(free=2, first_delay=1.0, max_delay=4.0, forget_after=60.0,
                             clock=clock)
    keys = [("connection", 1), ("address", "127.0.0.1")]
    waits = []
    for _ in range(6):
        waits.append(throttle.wait(keys))
        throttle.failed(keys)
        clock.now += 0.1
    assert waits[:3] == [0.0, 0.0, 0.0]
    assert throttle.wait(keys) == pytest.approx(4.0 - 0.1)  # 1, 2, 4, then at most 4
    assert throttle.wait([("connection", 2), ("address", "127.0.0.1")]) > 0  # same address
    assert throttle.wait([("connection", 2), ("address", "10.0.0.9")]) == 0.0
    throttle.succeeded(keys[:1])
    assert throttle.wait(keys[:1]) == 0.0 and throttle.wait(keys[1:]) > 0
    clock.now += 61
    assert throttle.wait(keys) == 0.0


def authenticate(client, password):
    return table_of(client.execute(AUTHENTICATE, {"USERNAME": "admin",
                                                  "PASSWORD": hash_password(password)}))


def create(client, password):
    return table_of(client.execute(CREATE, {"PASSWORD": password, "DRIVER": "sqlite",
                                            "NAME": "nuovo", "DESC": ""}))


@pytest.mark.parametrize("attempt,code", [(authenticate, 4008), (create, 3)])
def test_repeated_wrong_passwords_are_slowed_down_per_connection_and_address(tmp_path, attempt,
                                                                               code):
    server = local_server(tmp_path, throttle=LoginThrottle(free=3, first_delay=1.5,
                                                           max_delay=1.5))
    try:
        client = wire(server)
        started = time.monotonic()
        refusals = []
        while time.monotonic() - started < 1.0:
            reply = attempt(client, "sbagliata")
            assert reply["ERRNO"] == code
            refusals.append(reply["ERROR"])
        checked = [text for text in refusals if "troppi tentativi" not in text]
        assert len(checked) == 4 < len(refusals)  # three free, one that starts the wait
        # While the address waits, even the right password is not looked at, on any connection.
        other = wire(server)
        assert "troppi tentativi" in attempt(other, PASSWORD)["ERROR"]
        time.sleep(1.6)
        assert "ERRNO" not in attempt(other, PASSWORD)
    finally:
        server.close()
