"""What a Client method's ``timeout`` bounds: the wait for the server's reply, in milliseconds,
in the synchronous and in the asynchronous form of every method that sends a request; a call
that outlasts it ends with code 4, and the client sends an ABORT for its request so that the
server does not go on working for a caller who has gone."""

import threading

import pytest

import tovralib
from tovralib.testing import MockServer
from tovralib.testing.commands import TestCommand
from tovralib.testing.packets import PacketType

TIMED_OUT = 4

# Every server method with the least arguments it takes, and the command its request carries.
METHODS = [
    ("get_data_dictionary", (), 31),
    ("list_drivers", (), 4),
    ("list_databases", (), 5),
    ("create_database", ("pw", "memory", "x"), 6),
    ("open_database", ("memory", "x"), 7),
    ("close_database", (), 8),
    ("upgrade_database", ("pw", "memory", "x"), 9),
    ("delete_database", ("pw", "memory", "x"), 10),
    ("query_database", ("SELECT 1",), 11),
    ("backup_database", ("pw", "copy"), 14),
    ("restore_database", ("pw", "copy"), 15),
    ("list_backups", (), 16),
    ("delete_backup", ("pw", "copy", 0), 17),
    ("optimize_database", ("pw",), 18),
    ("index_database", ("pw",), 19),
    ("full_text_search", ("x",), 21),
    ("list_clients", (), 25),
    ("get_client_info", (1,), 26),
    ("kill_client", (1, "pw"), 27),
    ("authenticate", ("user", "pw"), 32),
    ("repair_database", ("pw",), 65),
]
IDS = [name for name, _, _ in METHODS]


class SlowServer(MockServer):
    """Answers every command of METHODS with an empty reply after ``work`` seconds (sooner when
    the connection closes)."""

    def __init__(self):
        super().__init__()
        self.work = 3.0
        for _, _, command in METHODS:
            self.handle(command, self._slow)

    def _slow(self, table, ctx):
        ctx.wait(self.work)
        return {}


@pytest.fixture(scope="module")
def slow_server():
    with SlowServer() as server:
        yield server


@pytest.fixture
def slow(slow_server):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=slow_server.port)
    yield client
    client.disconnect()


def call(client, name, args, form, **keywords):
    """Runs the method in ``form``: the synchronous form's result, or the asynchronous form's
    (outcome, arguments) once it ended."""
    if form == "sync":
        return getattr(client, name)(*args, **keywords)
    ended = threading.Event()
    outcome = []

    def end(kind):
        def record(*arguments):
            outcome.append((kind, arguments))
            ended.set()
        return record

    getattr(client, name)(*args, success=end("success"), error=end("error"), **keywords)
    assert ended.wait(30)
    return outcome[0]


@pytest.mark.parametrize("name,args,command", METHODS, ids=IDS)
@pytest.mark.parametrize("form", ["sync", "async"])
def test_a_call_that_outlasts_its_timeout_ends_with_4(slow_server, slow, name, args, command,
                                                      form):
    slow_server.work = 3.0
    if form == "sync":
        with pytest.raises(tovralib.Error) as raised:
            call(slow, name, args, form, timeout=150)
        assert raised.value.args[0] == TIMED_OUT
    else:
        kind, arguments = call(slow, name, args, form, timeout=150)
        assert (kind, arguments[0]) == ("error", TIMED_OUT)
    # The session stays: a time-out is no connection failure.
    assert slow.get_connection_info() is not None


@pytest.mark.parametrize("name,args,command", METHODS, ids=IDS)
def test_a_timeout_longer_than_the_work_lets_the_call_succeed(slow_server, slow, name, args,
                                                              command):
    slow_server.work = 0.1
    call(slow, name, args, "sync", timeout=20000)
    kind, _ = call(slow, name, args, "async", timeout=20000)
    assert kind == "success"


# ---- What a timeout may be ---------------------------------------------------------------------

BAD_TIMEOUTS = [
    (-1, ValueError),
    (-5000, ValueError),
    (1.5, ValueError),
    ("100", ValueError),
    (None, ValueError),
    (2**32, OverflowError),
]


# Every method that takes a timeout: (name, args, keywords); connect gets the server's port.
EVERY_METHOD = [pytest.param(name, args, {}, id=name) for name, args, _ in METHODS] + [
    pytest.param("execute", (1,), {}, id="execute"),
    pytest.param("connect", (), {"host": "127.0.0.1"}, id="connect"),
    pytest.param("list_servers", (), {}, id="list_servers", marks=pytest.mark.discovery),
]


@pytest.mark.parametrize("timeout,error", BAD_TIMEOUTS, ids=[repr(t) for t, _ in BAD_TIMEOUTS])
@pytest.mark.parametrize("form", ["sync", "async"])
@pytest.mark.parametrize("name,args,keywords", EVERY_METHOD)
def test_a_timeout_that_is_no_count_of_milliseconds_is_refused_before_anything_is_sent(
        slow_server, slow, calls, name, args, keywords, form, timeout, error):
    if name == "connect":
        keywords = dict(keywords, port=slow_server.port)
    if form == "async":
        keywords = dict(keywords, success=calls.callable("success"), error=calls.callable("error"))
    sent = len(slow_server.requests)
    with pytest.raises(error, match="timeout must be an integer from 0 to 4294967295"):
        getattr(slow, name)(*args, timeout=timeout, **keywords)
    assert len(slow_server.requests) == sent
    assert calls.calls == []
    assert slow.get_connection_info() is not None


@pytest.mark.parametrize("timeout", [0, 1, 2**31, 2**32 - 1])
def test_every_count_of_milliseconds_a_uint32_holds_is_taken(slow_server, slow, timeout):
    # 0 is the connection's default, 0xFFFFFFFF no limit.
    slow_server.work = 0.0
    assert slow.query_database("SELECT 1", timeout=timeout) == (0, [], [])
    assert slow.execute(31, timeout=timeout)["CHECKSUM"] >= 0


# ---- A server that keeps sending PINGs ---------------------------------------------------------

PING_FOREVER = 800


@pytest.mark.parametrize("form", ["sync", "async"])
def test_pings_keep_a_call_alive_beyond_its_timeout_until_it_is_stopped(calls, form):
    """Each PING is a sign of life that starts the wait afresh (as the docstrings say): the
    call outlives many times its timeout and ends only when it is stopped."""
    from tovralib.testing.commands import HANDLERS, TestCommand
    with MockServer() as server:
        server.handle(PING_FOREVER, HANDLERS[TestCommand.PING_SILENT])
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        # PINGs 20 ms apart against a 400 ms time-out: a loaded machine may delay one PING,
        # never twenty in a row.
        pings = {"interval_ms": 20}
        if form == "async":
            deferred = client.execute(PING_FOREVER, pings, timeout=400,
                                      success=calls.callable("success"),
                                      error=calls.callable("error"),
                                      progress=calls.callable("progress"))
            # Twenty progress reports come 100 ms apart: five times the timeout.
            calls.wait_named("progress", 20)
            assert deferred.pending and calls.named("error") == []
            deferred.cancel()
            [(code, _, _)] = calls.wait_named("error")
        else:
            codes = []

            def run():
                try:
                    client.execute(PING_FOREVER, pings, timeout=400)
                except tovralib.Error as error:
                    codes.append(error.args[0])

            thread = threading.Thread(target=run)
            thread.start()
            server.wait_for_requests(1)
            thread.join(2.0)  # five times the timeout
            assert thread.is_alive()
            client.interrupt()
            thread.join(30)
            [code] = codes
        assert code == 205
        client.disconnect()


# ---- A call that times out is stopped on the server ----------------------------------------

@pytest.fixture
def commands_server():
    with MockServer(test_commands=True) as server:
        yield server


def timed_out_call(client, form, calls):
    """A DELAY request the server would answer after 3 s, with a time-out of 200 ms: the
    code it ended with."""
    params = {"delay_ms": 3000}
    if form == "sync":
        with pytest.raises(tovralib.Error) as raised:
            client.execute(TestCommand.DELAY, params, timeout=200)
        return raised.value.args[0]
    client.execute(TestCommand.DELAY, params, timeout=200, success=calls.callable("success"),
                   error=calls.callable("error"))
    ended = calls.wait(1)
    assert [name for name, _ in ended] == ["error"]
    return ended[0][1][0]


@pytest.mark.parametrize("form", ["sync", "async"])
def test_a_timed_out_call_sends_an_abort_for_its_request(commands_server, calls, form):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=commands_server.port)
    try:
        assert timed_out_call(client, form, calls) == 4
        request = commands_server.wait_for_requests(1)[0]
        assert request.command == TestCommand.DELAY
        controls = commands_server.wait_for_controls(1)
        assert [(c.type, c.sequence) for c in controls] == [(PacketType.ABORT, request.sequence)]
        # The connection goes on; the late answer of the stopped request is not taken for the
        # next one's.
        assert client.execute(TestCommand.ECHO, {"next": 1})["next"] == 1
        assert client.get_id() != 0
    finally:
        client.disconnect()
