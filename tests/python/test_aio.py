"""The asyncio client: every operation awaited against the mock server (from the Client's table of
cases), server failures, progress as a callable and as an async iterator, cancellation and
time-outs that abort the request, many calls at once, the context manager, and the misuses: two
event loops, a closed loop, a loop closed while calls are in flight."""

import asyncio
import textwrap
import threading

import pytest
import pytest_asyncio

import tovralib
from tovralib.aio import AsyncClient, Progress, ProgressReport, Stage
from tovralib.testing import SILENT, Failure, MockServer, PacketType

from test_client import CASES, CATALOGUE_4012, FIRST_CASES, SERVER_TEXT, answer, last_request, typed

asyncio_test = pytest.mark.asyncio

ABORTED = 205


def awaited(values):
    """What an awaited operation returns for the values the native `success` gets before the
    user data: nothing, the one value, or all of them as a tuple."""
    return None if not values else values[0] if len(values) == 1 else values


def held(release, answer=None, ping=None):
    """A handler that answers once ``release`` is set, or the reply ABORT when the request is
    aborted first; ``ping`` (percent, message) is reported at once."""
    def handle(table, ctx):
        if ping is not None:
            ctx.ping(*ping)
        while not release.is_set():
            if ctx.wait(0.02):
                return SILENT
        return answer or {"ok": True}
    return handle


@pytest_asyncio.fixture
async def aclient(mock):
    async with AsyncClient(host="127.0.0.1", port=mock.port) as client:
        yield client


# ---- Every operation ---------------------------------------------------------------------------

@pytest.mark.parametrize("case", CASES, ids=repr)
@asyncio_test
async def test_every_operation_returns_what_the_native_call_delivers(mock, aclient, case):
    answer(mock, case)
    result = await getattr(aclient, case.method)(*case.args, **case.kwargs)
    assert result == case.result  # the shape the synchronous form returns
    request = last_request(mock)
    assert request.command == case.command
    assert typed(request.table) == typed(case.async_request)


@pytest.mark.parametrize("case", FIRST_CASES, ids=repr)
@pytest.mark.parametrize("server_error", [SERVER_TEXT, None], ids=["server-text", "no-text"])
@asyncio_test
async def test_a_server_failure_raises_error(mock, aclient, case, server_error):
    answer(mock, case, Failure(4012, server_error))
    with pytest.raises(tovralib.Error) as raised:
        await getattr(aclient, case.method)(*case.args, **case.kwargs)
    assert raised.value.args == (4012, server_error or CATALOGUE_4012)
    assert (raised.value.code, raised.value.message) == raised.value.args


@asyncio_test
async def test_connect_list_servers_and_the_session_information(mock):
    client = AsyncClient()
    assert client.get_connection_info() is None and client.get_id() == 0
    info = await client.connect(host="127.0.0.1", port=mock.port)
    assert info["uuid"] == mock.uuid
    assert client.get_id() != 0 and client.get_connection_info()["database"] is None
    await client.disconnect()
    assert client.get_connection_info() is None


@pytest.mark.discovery
@asyncio_test
async def test_list_servers_finds_a_server_to_connect_to():
    port = 47470
    with MockServer(discovery_port=port, name="Sede") as mock:
        client = AsyncClient()
        servers = await client.list_servers(timeout=1000, port=port)
        assert [(s["name"], s["port"], s["uuid"]) for s in servers] == [
            ("Sede", mock.port, mock.uuid)]
        async with AsyncClient(server=servers[0]) as connected:
            assert connected.get_connection_info()["uuid"] == mock.uuid
        # Nobody answers on another port: an empty tuple.
        assert await client.list_servers(timeout=200, port=port + 1) == ()


@pytest.mark.parametrize("call, error", [
    (lambda c: c.execute(), TypeError),                       # a required argument missing
    (lambda c: c.open_database("memory"), TypeError),
    (lambda c: c.list_drivers(nope=1), TypeError),            # an unknown keyword
    (lambda c: c.open_database("memory", 5), ValueError),     # the native method's own check
    (lambda c: c.execute(500, [1]), TypeError),
    (lambda c: c.list_drivers(progress=5), TypeError),
    (lambda c: c.list_drivers(True, 1000, 7), TypeError),     # more than it takes
    (lambda c: c.open_database("memory", "db", driver="x"), TypeError),  # given twice
], ids=["execute", "open_database", "keyword", "text", "data", "progress", "too-many",
        "twice"])
@asyncio_test
async def test_argument_errors_raise_when_awaited_and_send_nothing(mock, aclient, call, error):
    with pytest.raises(error):
        await call(aclient)
    assert mock.requests == []


@asyncio_test
async def test_a_client_that_is_not_connected_fails_with_114():
    with pytest.raises(tovralib.Error) as raised:
        await AsyncClient().list_drivers()
    assert raised.value.args == (114, "Non connesso")


# ---- Progress ----------------------------------------------------------------------------------

@asyncio_test
async def test_progress_reaches_a_callable_on_the_loop_thread(mock, aclient):
    release = threading.Event()
    mock.handle(500, held(release, ping=(50.0, "a metà")))
    reports, threads = [], []

    def on_progress(report):
        reports.append(report)
        threads.append(threading.get_ident())
        if report.message == "a metà":
            release.set()

    assert (await aclient.execute(500, progress=on_progress))["ok"] is True
    assert all(isinstance(r, ProgressReport) for r in reports)
    assert ProgressReport(Stage.EXECUTE, 50.0, "a metà") in reports
    assert reports[-1].stage == Stage.COMPLETE
    assert set(threads) == {threading.get_ident()}


@asyncio_test
async def test_progress_as_an_async_iterator_ends_with_the_call(mock, aclient):
    release = threading.Event()
    mock.handle(500, held(release, answer={"n": 1}, ping=(25.0, "un quarto")))
    progress = Progress()
    task = asyncio.ensure_future(aclient.execute(500, progress=progress))
    seen = []
    async for report in progress:
        seen.append(report)
        release.set()
    assert (await task)["n"] == 1
    assert ProgressReport(Stage.EXECUTE, pytest.approx(25.0, abs=0.01), "un quarto") in seen
    assert seen[-1].stage == Stage.COMPLETE
    with pytest.raises(RuntimeError):
        await aclient.execute(500, progress=progress)  # one call per Progress


@asyncio_test
async def test_a_progress_iterator_ends_when_the_call_fails_or_is_cancelled(mock, aclient):
    mock.handle(500, lambda table, ctx: Failure(4012, None))
    progress = Progress()
    with pytest.raises(tovralib.Error):
        await aclient.execute(500, progress=progress)
    await asyncio.wait_for(_drain(progress), 5)  # ended, not waiting for more

    mock.handle(501, held(threading.Event()))
    progress = Progress()
    task = asyncio.ensure_future(aclient.execute(501, progress=progress))
    await _started(mock, 2)
    task.cancel()
    await asyncio.wait_for(asyncio.ensure_future(_drain(progress)), 5)
    with pytest.raises(asyncio.CancelledError):
        await task


async def _drain(progress):
    return [report async for report in progress]


# ---- The poster that brings the ends of calls to the loop -------------------------------------

@asyncio_test
async def test_the_poster_settles_futures_and_runs_callables_in_order_from_a_worker():
    import _tovralib
    loop = asyncio.get_running_loop()
    troubles = []
    loop.set_exception_handler(lambda loop, context: troubles.append(context))
    poster = _tovralib._LoopPoster(loop)
    futures = [loop.create_future() for _ in range(5)]
    futures[4].cancel()
    seen = []

    def between(tag):
        seen.append((tag, [f.done() for f in futures[:4]], threading.get_ident()))

    def broken():
        raise ValueError("in a posted callable")

    def worker():
        poster.succeeded(futures[0])
        poster.succeeded({"a": 1}, futures[1])
        poster.succeeded(1, ["c"], None, futures[2])
        poster.post(between, "after three")
        poster.post(broken)
        poster.failed(4012, "Nessun database aperto", futures[3])
        poster.succeeded("late", futures[4])  # cancelled meanwhile: left alone

    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    await asyncio.wait(futures[:4])
    assert [futures[0].result(), futures[1].result(), futures[2].result()] == \
        [None, {"a": 1}, (1, ["c"], None)]
    error = futures[3].exception()
    assert isinstance(error, tovralib.Error) and error.args == (4012, "Nessun database aperto")
    assert seen == [("after three", [True, True, True, False], threading.get_ident())]
    assert futures[4].cancelled()
    [trouble] = troubles
    assert isinstance(trouble["exception"], ValueError) and "broken" in trouble["message"]


def test_a_batch_the_loop_cannot_take_is_dropped_and_the_next_asks_again():
    import _tovralib
    loop = asyncio.new_event_loop()
    poster = _tovralib._LoopPoster(loop)
    future = loop.create_future()
    loop.close()  # closed: dropped without a word
    poster.succeeded({"a": 1}, future)
    poster.post(print, "never")
    assert not future.done()
    with pytest.raises(TypeError):
        poster.failed(4012, future)

    class Refusing:
        """A loop whose first wake-up fails with an error of its own."""
        asked = []

        def call_soon_threadsafe(self, callback):
            self.asked.append(callback)
            if len(self.asked) == 1:
                raise ValueError("no room")

    refusing = Refusing()
    poster = _tovralib._LoopPoster(refusing)
    seen = []
    with pytest.raises(ValueError):
        poster.post(seen.append, "dropped")
    poster.post(seen.append, "kept")
    refusing.asked[-1]()
    assert seen == ["kept"]


# ---- Cancellation ------------------------------------------------------------------------------

async def _started(mock, count):
    """Waits, without blocking the loop, until the server has ``count`` requests."""
    await asyncio.get_running_loop().run_in_executor(None, mock.wait_for_requests, count)


async def _aborted(mock, count=1):
    return await asyncio.get_running_loop().run_in_executor(None, mock.wait_for_controls, count)


@asyncio_test
async def test_cancelling_the_task_aborts_the_request(mock, aclient):
    loop = asyncio.get_running_loop()
    troubles = []
    loop.set_exception_handler(lambda loop, context: troubles.append(context))
    mock.handle(500, held(threading.Event()))
    reports = []
    task = asyncio.ensure_future(aclient.execute(500, progress=reports.append))
    await _started(mock, 1)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert await _aborted(mock)
    assert mock.controls[-1].type == PacketType.ABORT
    # The aborted call still ends natively, with its error callback: that reaches a cancelled
    # future and changes nothing, and no progress report follows the cancellation.
    seen = len(reports)
    await asyncio.sleep(0.3)
    assert troubles == [] and len(reports) == seen
    # The session goes on.
    mock.handle(501, lambda table, ctx: {"dopo": True})
    assert (await aclient.execute(501))["dopo"] is True


@asyncio_test
async def test_a_wait_for_timeout_aborts_the_request(mock, aclient):
    mock.handle(500, held(threading.Event()))
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(aclient.execute(500), 0.3)
    assert await _aborted(mock)


@asyncio_test
async def test_interrupt_stops_every_request_of_the_session(mock, aclient):
    mock.handle(602, lambda table, ctx: SILENT if not ctx.wait(10) else {"fermato": True})
    task = asyncio.ensure_future(aclient.execute(602))
    await _started(mock, 1)
    await aclient.interrupt()
    assert (await task)["fermato"] is True
    assert mock.controls[-1].type == PacketType.ABORT_ALL


# ---- Many calls, the loop stays free -----------------------------------------------------------

@asyncio_test
async def test_a_thousand_calls_at_once_each_deliver_their_own_result_once(mock, aclient):
    mock.handle(500, lambda table, ctx: {"n": table["n"]})
    results = await asyncio.gather(*(aclient.execute(500, {"n": n}) for n in range(1000)))
    assert [result["n"] for result in results] == list(range(1000))
    assert sorted(r.table["n"] for r in mock.requests if r.command == 500) == list(range(1000))


@asyncio_test
async def test_the_loop_runs_while_calls_wait_for_the_server(mock, aclient):
    release = threading.Event()
    mock.handle(500, held(release, answer={"fine": True}))
    timer = threading.Timer(10.0, release.set)  # a blocked loop would only wake from this
    timer.start()
    try:
        task = asyncio.ensure_future(aclient.execute(500))
        await _started(mock, 1)
        assert not task.done()
        await asyncio.sleep(0.05)  # other work runs meanwhile
        assert not task.done()
        release.set()
        assert (await task)["fine"] is True
    finally:
        timer.cancel()


# ---- The context manager -----------------------------------------------------------------------

@asyncio_test
async def test_the_context_manager_connects_and_disconnects(mock):
    async with AsyncClient(host="127.0.0.1", port=mock.port) as client:
        assert client.get_connection_info()["uuid"] == mock.uuid
    assert client.get_connection_info() is None

    server = {"host": "127.0.0.1", "port": mock.port}
    with pytest.raises(ZeroDivisionError):
        async with AsyncClient(server=server) as client:
            assert client.get_id() != 0
            1 / 0
    assert client.get_connection_info() is None


@asyncio_test
async def test_close_ends_the_session_as_disconnect_does(mock):
    client = AsyncClient()
    await client.connect(host="127.0.0.1", port=mock.port)
    assert client.get_id() != 0
    await client.close()
    assert client.get_connection_info() is None
    assert mock.wait_for(lambda server: not server.connections)


@asyncio_test
async def test_the_context_manager_wraps_a_connected_client(mock):
    mock.handle(500, lambda table, ctx: {"n": 2})
    native = tovralib.Client()
    native.connect(host="127.0.0.1", port=mock.port)
    async with AsyncClient(native) as client:
        assert client.client is native
        assert (await client.execute(500))["n"] == 2
    assert native.get_connection_info() is None


@asyncio_test
async def test_a_refused_connect_raises_error():
    with MockServer(refuse=3) as refusing:
        with pytest.raises(tovralib.Error) as raised:
            async with AsyncClient(host="127.0.0.1", port=refusing.port):
                pass
    assert raised.value.code == 3


# ---- Event loops -------------------------------------------------------------------------------

def test_a_client_used_from_another_running_loop_raises_runtime_error(mock):
    release = threading.Event()
    mock.handle(500, held(release, answer={"n": 1}))
    client = AsyncClient(host="127.0.0.1", port=mock.port)
    outcome = {}

    async def first():
        await client.connect(host="127.0.0.1", port=mock.port)
        task = asyncio.ensure_future(client.execute(500))
        await _started(mock, 1)
        other = threading.Thread(target=lambda: outcome.update(second=_run_in_new_loop(client)))
        other.start()
        await asyncio.get_running_loop().run_in_executor(None, other.join)
        release.set()
        return await task

    assert asyncio.run(first())["n"] == 1
    assert isinstance(outcome["second"], RuntimeError)
    assert "another event loop" in str(outcome["second"])
    # The first loop is closed now: every later use says so.
    error = _run_in_new_loop(client)
    assert isinstance(error, RuntimeError) and "closed" in str(error)
    client.client.disconnect()


def _run_in_new_loop(client):
    async def use():
        await client.list_drivers()
    try:
        asyncio.run(use())
    except Exception as exc:  # noqa: BLE001 - the test inspects it
        return exc
    return None


def test_awaiting_without_a_running_loop_raises_runtime_error():
    coroutine = AsyncClient().list_drivers()
    with pytest.raises(RuntimeError):
        coroutine.send(None)
    coroutine.close()


def test_a_loop_closed_with_calls_in_flight_prints_nothing(python_run):
    """The server answers only after the loop is closed: the worker threads find nobody to tell
    and say nothing; the process exits cleanly."""
    code = textwrap.dedent("""
        import asyncio, gc, threading, time
        from tovralib.aio import AsyncClient
        from tovralib.testing import MockServer

        release = threading.Event()
        def handle(table, ctx):
            ctx.ping(10.0, "x")
            release.wait(10)
            return {"late": True}

        with MockServer() as mock:
            mock.handle(500, handle)
            mock.handle(501, lambda table, ctx: {"ERRNO": 4012})
            loop = asyncio.new_event_loop()
            client = AsyncClient(host="127.0.0.1", port=mock.port)
            loop.run_until_complete(client.connect(host="127.0.0.1", port=mock.port))
            tasks = [loop.create_task(client.execute(500, progress=print)) for _ in range(5)]
            tasks += [loop.create_task(client.execute(501)) for _ in range(5)]
            loop.run_until_complete(asyncio.sleep(0))
            mock.wait_for_requests(10)
            loop.close()
            release.set()
            time.sleep(1.0)
            del tasks
            gc.collect()
            client.client.disconnect()
        print("clean exit")
    """)
    done = python_run(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith("clean exit")
    for marker in ("Traceback", "Exception", "Error"):
        assert marker not in done.stderr, done.stderr
