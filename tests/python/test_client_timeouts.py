"""A call that times out is stopped on the server as well: the client sends an ABORT for its
request, in both forms, so that the server does not go on working for a caller who has gone."""

import pytest

import tovralib
from tovralib.testing import MockServer
from tovralib.testing.commands import TestCommand
from tovralib.testing.packets import PacketType


@pytest.fixture
def server():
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
def test_a_timed_out_call_sends_an_abort_for_its_request(server, calls, form):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=server.port)
    try:
        assert timed_out_call(client, form, calls) == 4
        request = server.wait_for_requests(1)[0]
        assert request.command == TestCommand.DELAY
        controls = server.wait_for_controls(1)
        assert [(c.type, c.sequence) for c in controls] == [(PacketType.ABORT, request.sequence)]
        # The connection goes on; the late answer of the stopped request is not taken for the
        # next one's.
        assert client.execute(TestCommand.ECHO, {"next": 1})["next"] == 1
        assert client.get_id() != 0
    finally:
        client.disconnect()
