"""Connecting again while calls wait on the old connection: the failures those calls end with
belong to the closed connection and leave the new session alone, whether the script
disconnected first or the server dropped the connection, in the synchronous, the Deferred and
the asyncio form."""

import asyncio
import threading

import pytest

import tovralib
from tovralib.aio import AsyncClient
from tovralib.testing import MockServer
from tovralib.testing.commands import HANDLERS, TestCommand

SILENT = 700  # never answers: a call waits until its connection closes
CLOSE = 701  # the server closes the connection
ECHO = 702


@pytest.fixture
def server():
    with MockServer() as mock:
        mock.handle(SILENT, HANDLERS[TestCommand.SILENT])
        mock.handle(CLOSE, HANDLERS[TestCommand.CLOSE])
        mock.handle(ECHO, lambda table, ctx: {"eco": table})
        yield mock


def assert_session_works(client, calls):
    """The session is up: it has an id and answers in both forms."""
    assert client.get_id() != 0
    assert client.get_connection_info() is not None
    assert client.execute(ECHO, {"n": 1})["eco"] == {"n": 1}
    client.execute(ECHO, {"n": 2}, success=calls.callable("echo"))
    assert calls.wait_named("echo")[-1][0]["eco"] == {"n": 2}


def start_waiting_calls(client, server, calls, count, threads=4):
    """``count`` asynchronous calls and ``threads`` synchronous ones (each on its own thread)
    waiting on the connection; returns the threads and the codes the synchronous ones raise."""
    for index in range(count):
        client.execute(SILENT, timeout=60000, success=calls.callable("success"),
                       error=calls.callable("error"), userdata=index)
    codes = []

    def wait():
        try:
            client.execute(SILENT, timeout=60000)
        except tovralib.Error as error:
            codes.append(error.args[0])

    waiting = [threading.Thread(target=wait) for _ in range(threads)]
    for thread in waiting:
        thread.start()
    assert len(server.wait_for_requests(count + threads, timeout=30)) == count + threads
    return waiting, codes


LOSSES = [
    # (how the old connection ends, asynchronous calls in flight)
    ("disconnect", 12),
    ("server drops it", 500),
]


@pytest.mark.parametrize("loss,count", LOSSES, ids=[loss for loss, _ in LOSSES])
def test_connecting_again_at_once_keeps_the_new_session(server, calls, loss, count):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=server.port)
    waiting, codes = start_waiting_calls(client, server, calls, count)
    if loss == "disconnect":
        client.disconnect()
    else:
        with pytest.raises(tovralib.Error) as lost:
            client.execute(CLOSE)
        assert lost.value.args[0] in (114, 115)
    client.connect(host="127.0.0.1", port=server.port)
    for thread in waiting:
        thread.join(30)
    errors = calls.wait_named("error", count, timeout=30)
    assert len(errors) == count and calls.named("success") == []
    assert {args[0] for args in errors} | set(codes) <= {114, 115}
    assert len(codes) == len(waiting)
    assert_session_works(client, calls)
    client.disconnect()


def test_an_asyncio_client_connecting_again_keeps_the_new_session(server, calls):
    async def scenario():
        async with AsyncClient(host="127.0.0.1", port=server.port) as client:
            tasks = [asyncio.ensure_future(client.execute(SILENT, timeout=60000))
                     for _ in range(200)]
            await asyncio.get_running_loop().run_in_executor(
                None, server.wait_for_requests, 200, 30)
            await client.disconnect()
            await client.connect(host="127.0.0.1", port=server.port)
            outcomes = await asyncio.gather(*tasks, return_exceptions=True)
            assert all(isinstance(o, tovralib.Error) and o.args[0] == 114 for o in outcomes)
            assert client.get_id() != 0
            assert (await client.execute(ECHO, {"n": 3}))["eco"] == {"n": 3}
            return client.client

    native = asyncio.run(scenario())
    # Leaving the block disconnected it; the native client connects and works as before.
    native.connect(host="127.0.0.1", port=server.port)
    assert_session_works(native, calls)
    native.disconnect()
