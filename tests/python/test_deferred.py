"""The Deferred as something to wait on: result(), exception(), done() and add_done_callback()
for every server method and for timers, the time-outs and interruptions of a wait, and the repr
that says what a Deferred is and where it stands."""

import concurrent.futures
import signal
import threading
import time

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import Failure

from test_client import CASES, FIRST_CASES, answer


def nothing(*args):
    pass


def refuse(table, ctx):
    raise Failure(4012, None)


class Gate:
    """A server handler that answers ``reply`` (raises it when it is a Failure) once the test
    opens the gate."""

    def __init__(self, reply):
        self.reply = reply
        self.event = threading.Event()

    def __call__(self, table, ctx):
        self.event.wait(10)
        if isinstance(self.reply, Exception):
            raise self.reply
        return self.reply

    def open(self):
        self.event.set()


# ---- result(), exception() and done() for every method ----------------------------------------

@pytest.mark.parametrize("case", CASES, ids=repr)
def test_result_gives_what_the_synchronous_form_returns(mock, client, case):
    answer(mock, case)
    deferred = case.call(client, success=nothing)
    assert deferred.result(timeout=10) == case.result
    assert deferred.done() and deferred.exception() is None
    # Waiting again gives the same result at once.
    assert deferred.result(timeout=0) == case.result


@pytest.mark.parametrize("case", FIRST_CASES, ids=repr)
@pytest.mark.parametrize("server_error", ["testo del server", None], ids=["server-text", "no-text"])
def test_result_raises_the_error_the_error_callable_gets(mock, client, calls, case, server_error):
    answer(mock, case, Failure(4012, server_error))
    deferred = case.call(client, success=calls.callable("success"), error=calls.callable("error"))
    with pytest.raises(tovralib.Error) as raised:
        deferred.result(timeout=10)
    [(name, (code, text, _))] = calls.calls
    assert name == "error" and raised.value.args == (code, text) == (4012, raised.value.message)
    assert deferred.exception(timeout=0) is raised.value
    assert deferred.done() and (deferred.pending, deferred.executed) == (False, True)


def test_result_ends_after_the_success_callable_and_the_flags(mock, client):
    mock.handle(500, lambda table, ctx: {"n": 1})
    seen = []

    def success(reply, userdata):
        time.sleep(0.2)
        seen.append(reply["n"])

    deferred = client.execute(500, success=success)
    assert deferred.result(timeout=10)["n"] == 1
    assert seen == [1] and (deferred.pending, deferred.executed) == (False, True)


def test_a_call_that_fails_without_a_server_reaches_result(calls):
    deferred = _tovralib.Client().list_drivers(success=calls.callable("success"))
    with pytest.raises(tovralib.Error) as raised:
        deferred.result(timeout=10)
    assert raised.value.args == (114, "Non connesso")


# ---- Waiting -------------------------------------------------------------------------------------

@pytest.mark.parametrize("timeout", [0, -1, 0.2])
def test_a_wait_that_times_out_raises_timeout_error_and_the_call_goes_on(mock, client, timeout):
    gate = Gate({"fatto": True})
    mock.handle(500, gate)
    deferred = client.execute(500, success=nothing)
    for wait in (deferred.result, deferred.exception):
        started = time.monotonic()
        with pytest.raises(TimeoutError):
            wait(timeout=timeout)
        assert time.monotonic() - started < 5
    assert not deferred.done() and deferred.pending
    gate.open()
    assert deferred.result()["fatto"] is True
    assert deferred.done()


@pytest.mark.parametrize("timeout", ["1", float("nan")])
def test_a_timeout_that_is_no_number_of_seconds_is_refused(mock, client, timeout):
    mock.handle(500, lambda table, ctx: {})
    deferred = client.execute(500, success=nothing)
    with pytest.raises((TypeError, ValueError)):
        deferred.result(timeout=timeout)
    deferred.result(timeout=10)


def test_a_wait_lets_other_threads_run(mock, client):
    gate = Gate({})
    mock.handle(500, gate)
    deferred = client.execute(500, success=nothing)
    ticks = []

    def tick():
        # Runs only while the waiting thread has let go of the interpreter lock.
        for _ in range(5):
            ticks.append(time.monotonic())
            time.sleep(0.02)
        gate.open()

    ticker = threading.Thread(target=tick)
    ticker.start()
    deferred.result(timeout=10)
    ticker.join()
    assert len(ticks) == 5


def test_many_threads_wait_for_one_deferred(mock, client):
    gate = Gate({"n": 7})
    mock.handle(500, gate)
    deferred = client.execute(500, success=nothing)
    results = []
    threads = [threading.Thread(target=lambda: results.append(deferred.result(timeout=10)["n"]))
               for _ in range(8)]
    for thread in threads:
        thread.start()
    time.sleep(0.1)
    gate.open()
    for thread in threads:
        thread.join()
    assert results == [7] * 8


class Interrupted(Exception):
    pass


def test_a_signal_handler_ends_a_wait_on_the_main_thread(mock, client):
    gate = Gate({})
    mock.handle(500, gate)
    deferred = client.execute(500, success=nothing)

    def handler(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        started = time.monotonic()
        with pytest.raises(Interrupted):
            deferred.result()
        assert time.monotonic() - started < 5
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    gate.open()
    deferred.result(timeout=10)


# ---- add_done_callback() -------------------------------------------------------------------------

def test_done_callbacks_are_called_once_after_the_callables(mock, client, calls):
    gate = Gate({"n": 1})
    mock.handle(500, gate)
    deferred = client.execute(500, success=calls.callable("success"))
    deferred.add_done_callback(calls.callable("first"))
    deferred.add_done_callback(calls.callable("second"))
    gate.open()
    calls.wait(3)
    time.sleep(0.1)
    assert [name for name, _ in calls.calls] == ["success", "first", "second"]
    assert calls.named("first") == [(deferred,)] and calls.named("second") == [(deferred,)]
    # Added after the end: called at once, on this thread.
    later = []
    deferred.add_done_callback(lambda d: later.append((d, threading.current_thread())))
    assert later == [(deferred, threading.current_thread())]


def test_a_done_callback_that_raises_is_printed_and_the_others_still_run(mock, client, calls,
                                                                        capfd):
    def broken(deferred):
        raise RuntimeError("rotto")

    gate = Gate(Failure(4012, None))
    mock.handle(500, gate)
    deferred = client.execute(500, success=nothing, error=calls.callable("error"))
    deferred.add_done_callback(broken)
    deferred.add_done_callback(calls.callable("after"))
    gate.open()
    assert calls.wait_named("after") == [(deferred,)]
    assert "RuntimeError: rotto" in capfd.readouterr().err


def test_a_done_callback_added_after_the_end_that_raises_is_printed(mock, client, capfd):
    mock.handle(500, lambda table, ctx: {})
    deferred = client.execute(500, success=nothing)
    deferred.result(timeout=10)

    def broken(deferred):
        raise RuntimeError("rotto dopo")

    assert deferred.add_done_callback(broken) is None
    assert "RuntimeError: rotto dopo" in capfd.readouterr().err


def test_a_done_callback_can_wait_on_its_own_deferred(mock, client, calls):
    mock.handle(500, lambda table, ctx: {"n": 3})
    deferred = client.execute(500, success=nothing)
    deferred.add_done_callback(lambda d: calls.callable("result")(d.result(timeout=0)["n"]))
    assert calls.wait_named("result") == [(3,)]


# ---- Timers --------------------------------------------------------------------------------------

def test_a_timer_that_fires_gives_none(calls):
    deferred = _tovralib.start_timer(50, calls.callable("fired"), "dati")
    deferred.add_done_callback(calls.callable("done"))
    assert deferred.result(timeout=10) is None
    assert calls.wait_named("done") == [(deferred,)]
    assert calls.named("fired") == [("dati",)]
    assert deferred.done() and deferred.executed and deferred.exception() is None


def test_a_cancelled_timer_raises_cancelled_error(calls):
    deferred = _tovralib.start_timer(60000, calls.callable("fired"))
    deferred.add_done_callback(calls.callable("done"))
    assert not deferred.done()
    deferred.cancel()
    with pytest.raises(concurrent.futures.CancelledError):
        deferred.result(timeout=10)
    assert calls.wait_named("done") == [(deferred,)]
    assert deferred.done() and not deferred.executed and calls.named("fired") == []


# ---- repr ----------------------------------------------------------------------------------------

def test_the_repr_says_what_the_deferred_is_and_where_it_stands(mock, client):
    gate = Gate({"ok": 1})
    mock.handle(500, gate)
    running = client.execute(500, success=nothing)
    assert repr(running) == "<_tovralib.Deferred execute: pending>"
    gate.open()
    running.result(timeout=10)
    assert repr(running) == "<_tovralib.Deferred execute: executed>"

    mock.handle(4, refuse)
    failed = client.list_drivers(success=nothing)
    failed.exception(timeout=10)
    assert repr(failed) == "<_tovralib.Deferred list_drivers: failed (4012)>"

    timer = _tovralib.start_timer(60000, nothing)
    assert repr(timer) == "<_tovralib.Deferred timer: pending>"
    timer.cancel()
    timer.exception(timeout=10)
    assert repr(timer) == "<_tovralib.Deferred timer: cancelled>"


def test_a_cancelled_call_shows_as_cancelled(mock, client):
    mock.handle(500, lambda table, ctx: {} if ctx.wait(10) else {})
    deferred = client.execute(500, success=nothing)
    mock.wait_for_requests(1)
    deferred.cancel()
    assert repr(deferred) in ("<_tovralib.Deferred execute: cancelled, not ended yet>",
                              "<_tovralib.Deferred execute: cancelled>")
    deferred.exception(timeout=10)
    assert repr(deferred) == "<_tovralib.Deferred execute: cancelled>"
