"""The callback bridge of the script Client: Deferred states and cancel(), what the return value
of a progress callable decides, exceptions raised by every kind of callable, texts that are not
UTF-8, idle callables, the session ciphers, discovery, the interpreter lock during a synchronous
call, and the shutdown with calls in flight."""

import gc
import sys
import threading
import time

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import SILENT, Failure, MockServer, Reply, Typed

ABORTED = (205, "Richiesta di esecuzione annullata dall'utente")


def pinging(pings=20, interval=0.05, message="lavoro", then=None):
    """A handler that pings ``pings`` times, ``interval`` seconds apart, then answers ``then``
    (default: an empty table); an abort ends it with the ABORT reply."""
    def handle(table, ctx):
        for k in range(pings):
            if ctx.wait(interval):
                return Reply.abort() if ctx.aborted else SILENT
            ctx.ping(100.0 * (k + 1) / pings, message)
        return {} if then is None else then
    return handle


def held(release, answer=None):
    """A handler that answers once ``release`` is set (or the request is aborted)."""
    def handle(table, ctx):
        while not release.is_set():
            if ctx.wait(0.02):
                return Reply.abort() if ctx.aborted else SILENT
        return answer or {"ok": True}
    return handle


# ---- Deferred -----------------------------------------------------------------------------------

def test_deferred_states_while_running_and_after(mock, client, calls):
    release = threading.Event()
    mock.handle(500, held(release))
    deferred = client.execute(500, success=calls.callable("success"))
    assert (deferred.pending, deferred.executed, deferred.aborted) == (True, False, False)
    release.set()
    calls.wait()
    assert (deferred.pending, deferred.executed, deferred.aborted) == (False, True, False)


def test_cancel_aborts_the_running_call(mock, client, calls):
    mock.handle(500, held(threading.Event()))
    deferred = client.execute(500, success=calls.callable("success"),
                              error=calls.callable("error"), userdata="u")
    mock.wait_for_requests(1)
    assert deferred.cancel() is None
    assert deferred.aborted  # at once
    assert deferred.cancel() is None and deferred.aborted
    assert calls.wait() == [("error", ABORTED + ("u",))]
    assert (deferred.pending, deferred.executed, deferred.aborted) == (False, True, True)
    assert mock.wait_for_controls(1)


def test_a_deferred_the_script_drops_still_delivers(mock, client, calls):
    release = threading.Event()
    mock.handle(500, held(release, {"n": 5}))
    client.execute(500, success=calls.callable("success"), userdata=[1])
    gc.collect()
    release.set()
    [(name, (result, userdata))] = calls.wait()
    assert name == "success" and result["n"] == 5 and userdata == [1]


# ---- Held requests ------------------------------------------------------------------------------

def test_held_requests_go_out_on_release_and_a_forgotten_hold_keeps_none_back(mock, client,
                                                                               calls):
    mock.handle(500, lambda table, ctx: {"n": table["n"]})

    def burst(numbers):
        for n in numbers:
            client.execute(500, {"n": n}, success=calls.callable("success"))

    client.hold_requests()
    burst(range(20))
    assert client.execute(500, {"n": -1})["n"] == -1  # a synchronous call is never held
    client.release_requests()
    client.hold_requests()  # and never released
    burst(range(20, 40))
    arrived = calls.wait(40)
    assert sorted(args[0]["n"] for _, args in arrived) == list(range(40))
    burst(range(40, 60))
    assert len(calls.wait(60)) == 60


# ---- Progress -----------------------------------------------------------------------------------

@pytest.mark.parametrize("answer", [None, True, 1, "sì", [0], 0.5])
def test_a_progress_callable_that_returns_none_or_true_lets_the_call_finish(mock, client, calls,
                                                                           answer):
    mock.handle(500, pinging(pings=4))
    deferred = client.execute(500, success=calls.callable("success"),
                              progress=calls.callable("progress", answer), userdata="u")
    [result] = calls.wait_named("success")
    reports = calls.named("progress")
    assert reports[-1] == (4, 100.0, "", "u")
    assert any(report[2] == "lavoro" for report in reports)
    assert deferred.executed and not deferred.aborted


@pytest.mark.parametrize("answer", [False, 0, 0.0, "", [], (), {}])
def test_a_progress_callable_that_returns_false_aborts_and_is_not_called_again(mock, client, calls,
                                                                              answer):
    mock.handle(500, pinging(pings=100))
    deferred = client.execute(500, success=calls.callable("success"),
                              error=calls.callable("error"),
                              progress=calls.callable("progress", answer), userdata="u")
    calls.wait_named("error")
    assert len(calls.named("progress")) == 1
    assert calls.named("error") == [ABORTED + ("u",)] and calls.named("success") == []
    assert deferred.aborted and deferred.executed and not deferred.pending


def test_a_progress_message_that_is_not_utf8_arrives_with_replacement_characters(mock, client,
                                                                               calls):
    mock.handle(500, pinging(pings=3, message=b"caf\xe8"))
    client.execute(500, success=calls.callable("success"), progress=calls.callable("progress"))
    calls.wait_named("success")
    assert {report[2] for report in calls.named("progress")} <= {"", "caf\ufffd"}
    assert "caf\ufffd" in {report[2] for report in calls.named("progress")}


def test_an_error_text_that_is_not_utf8_arrives_with_replacement_characters(mock, client, calls):
    # As the synchronous form raises it.
    mock.handle(500, lambda table, ctx: {"ERRNO": 4012, "ERROR": Typed("s", b"caf\xe8")})
    client.execute(500, success=calls.callable("success"), error=calls.callable("error"))
    assert calls.wait() == [("error", (4012, "caf\ufffd", None))]


# ---- Exceptions raised by script callables --------------------------------------------------------

class Boom(Exception):
    pass


def raising(calls, name, result=None):
    record = calls.callable(name, result)

    def call(*args):
        record(*args)
        raise Boom("boom in " + name)
    return call


def test_an_exception_in_success_or_error_is_printed_and_the_call_ends(mock, client, calls,
                                                                       capfd):
    mock.handle(500, lambda table, ctx: {})
    mock.handle(501, lambda table, ctx: (_ for _ in ()).throw(Failure(4012, "no")))
    first = client.execute(500, success=raising(calls, "success"))
    second = client.execute(501, success=print, error=raising(calls, "error"))
    calls.wait(2)
    # The flags are set once the callable has returned, and printing its exception lets other
    # threads run before that: wait for them, within reason.
    deadline = time.monotonic() + 10
    while not (first.executed and second.executed) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert first.executed and second.executed and not first.pending and not second.pending
    err = capfd.readouterr().err
    assert "boom in success" in err and "boom in error" in err


def test_an_exception_in_progress_is_printed_and_aborts_the_call(mock, client, calls, capfd):
    mock.handle(500, pinging(pings=100))
    deferred = client.execute(500, success=calls.callable("success"),
                              error=calls.callable("error"),
                              progress=raising(calls, "progress"))
    calls.wait_named("error")
    assert len(calls.named("progress")) == 1
    assert calls.named("error") == [ABORTED + (None,)] and deferred.aborted
    assert "boom in progress" in capfd.readouterr().err


def test_an_exception_in_an_idle_callable_is_printed_and_the_call_goes_on(mock, client, calls,
                                                                          capfd):
    mock.handle(500, pinging(pings=5))
    deferred = client.execute(500, success=calls.callable("success"),
                              idle=raising(calls, "idle"))
    calls.wait_named("success")
    assert deferred.executed and not deferred.aborted
    assert calls.named("idle") and all(args == () for args in calls.named("idle"))
    assert "boom in idle" in capfd.readouterr().err


@pytest.fixture
def default_idle():
    yield
    _tovralib.set_default_idle_callback(None)


def test_the_default_idle_callable_runs_on_the_waiting_thread(mock, client, calls, default_idle,
                                                              capfd):
    mock.handle(500, pinging(pings=5))
    threads = []

    def idle(*args):
        threads.append(threading.get_ident())
        return raising(calls, "idle")(*args)

    _tovralib.set_default_idle_callback(idle)
    assert client.execute(500) == {"CHECKSUM": client.execute(500)["CHECKSUM"]}
    assert calls.named("idle") and all(args == () for args in calls.named("idle"))
    assert set(threads) == {threading.get_ident()}
    assert "boom in idle" in capfd.readouterr().err
    # The database methods use it as well.
    mock.handle(4, pinging(pings=3, then={"DRIVERS": []}))
    before = len(calls.named("idle"))
    assert client.list_drivers() == []
    assert len(calls.named("idle")) > before

    _tovralib.set_default_idle_callback(None)
    before = len(calls.named("idle"))
    client.execute(500)
    assert len(calls.named("idle")) == before


def test_set_default_idle_callback_takes_a_keyword_and_needs_an_argument(default_idle):
    _tovralib.set_default_idle_callback(callback=print)
    with pytest.raises(TypeError):
        _tovralib.set_default_idle_callback()


# ---- Session ciphers ---------------------------------------------------------------------------

@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
@pytest.mark.parametrize("cipher", ["none", "tea", "blowfish", "aes"])
def test_every_session_cipher_with_and_without_compression(cipher, compress, calls):
    table = {"testo": "abc" * 5000, "numeri": list(range(3000)), "byte": bytes(range(256)) * 40}
    with MockServer(cipher=cipher, compress=compress) as mock:
        mock.handle(500, lambda request, ctx: {"eco": request})
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=mock.port)
        assert client.execute(500, table)["eco"] == table
        client.execute(500, table, success=calls.callable("success"))
        [(reply, _)] = calls.wait_named("success")
        assert reply["eco"] == table
        assert mock.requests[-1].flags & 0x0F00 == mock.session_flags & 0x0F00


# ---- Discovery ----------------------------------------------------------------------------------

@pytest.mark.discovery
def test_list_servers_finds_the_mock_server_in_both_forms(calls):
    port = 47460
    with MockServer(discovery_port=port, name="Sede centrale", description="Server di prova",
                    data_version=5, multi_tenant=True) as mock:
        client = tovralib.Client()
        expected = {"host": "127.0.0.1", "port": mock.port, "name": "Sede centrale",
                    "description": "Server di prova", "data_version": 5, "uuid": mock.uuid,
                    "multitenant_enabled": True}
        servers = client.list_servers(timeout=1000, port=port)
        assert servers == (expected,)
        deferred = client.list_servers(timeout=1000, port=port,
                                       success=calls.callable("success"), userdata="u")
        assert calls.wait() == [("success", ((expected,), "u"))]
        assert deferred.executed
        # A server found is one to connect to.
        client.connect(servers[0])
        assert client.get_connection_info()["uuid"] == mock.uuid


@pytest.mark.discovery
def test_list_servers_with_nobody_answering_is_empty():
    assert tovralib.Client().list_servers(timeout=300, port=47480) == ()


# ---- The interpreter lock ----------------------------------------------------------------------

def test_a_thread_computes_while_another_waits_in_a_synchronous_call(mock, client):
    """The server answers only once a second Python thread has done its sums: that thread can
    only get there if the waiting call let go of the interpreter lock."""
    computed = threading.Event()
    mock.handle(500, lambda table, ctx: {"done": computed.wait(20)})
    totals = []

    def compute():
        mock.wait_for_requests(1)
        totals.append(sum(i * i for i in range(300000)))
        computed.set()

    worker = threading.Thread(target=compute)
    worker.start()
    reply = client.execute(500, timeout=30000)
    worker.join()
    assert reply["done"] is True and totals == [sum(i * i for i in range(300000))]


# ---- Shutdown ----------------------------------------------------------------------------------

CLEANUP_SCRIPT = r"""
import os, threading
import tovralib, _tovralib
from tovralib.testing import MockServer, SILENT

with MockServer() as mock:
    mock.handle(500, lambda table, ctx: SILENT if not ctx.wait(30) else {})
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port)
    late = []
    deferreds = [client.execute(500, success=lambda *a: late.append(a),
                                error=lambda *a: late.append(a),
                                progress=lambda *a: late.append(a)) for _ in range(5)]
    mock.wait_for_requests(5)
    late.clear()
    idle = []
    _tovralib.set_default_idle_callback(lambda: idle.append(1))
    discovering = os.environ.get("TOVRALIB_NETNS") == "1"
    if discovering:
        # A discovery keeps a worker busy until its next progress report stops it.
        client.list_servers(timeout=3000, port=47490, success=late.append, error=late.append)

    # Only the thread that imported the module may shut it down.
    other = threading.Thread(target=_tovralib._cleanup)
    other.start(); other.join()
    assert tovralib.Client() is not None

    assert _tovralib._cleanup() is None
    assert all(not d.pending for d in deferreds), [d.pending for d in deferreds]
    assert late == [], late          # no script was called once shut down
    assert not mock.wait_for(lambda s: s.connections, timeout=0.5)
    try:
        tovralib.Client()
    except RuntimeError as error:
        assert str(error) == "cannot instantiate Client object during termination"
    else:
        raise AssertionError("a Client was made after the shutdown")
    assert _tovralib._cleanup() is None   # a second time: nothing to do
    # The existing client still answers, without calling scripts.
    try:
        client.list_drivers()
    except tovralib.Error as error:
        assert error.args[0] == 114, error.args
    # The idle callable runs while the dispatcher drains.
    assert idle or not discovering
print("ok")
"""


def test_cleanup_with_calls_in_flight(python_run):
    run = python_run(CLEANUP_SCRIPT)
    assert run.returncode == 0 and run.stdout.split()[:1] == ["ok"], run.stderr
