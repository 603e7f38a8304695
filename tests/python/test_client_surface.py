"""What a Python developer expects of the Client beyond its server methods: a context manager,
a clear message for an address given positionally, a repr that shows the session (never a
password), a row factory for query results, and log records on the package's logger."""

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)


# ---- Context manager -------------------------------------------------------------------------

def test_with_gives_the_client_and_disconnects_at_the_end(mock):
    with _tovralib.Client() as client:
        assert isinstance(client, _tovralib.Client)
        client.connect(host="127.0.0.1", port=mock.port)
        assert mock.wait_for(lambda server: len(server.connections) == 1)
        assert client.get_id() != 0
    assert client.get_id() == 0 and client.get_connection_info() is None
    assert mock.wait_for(lambda server: not server.connections)


def test_with_disconnects_when_the_block_raises_and_lets_the_exception_go_on(mock):
    with pytest.raises(ZeroDivisionError):
        with _tovralib.Client() as client:
            client.connect(host="127.0.0.1", port=mock.port)
            1 / 0
    assert client.get_id() == 0
    assert mock.wait_for(lambda server: not server.connections)


def test_a_client_that_was_never_connected_leaves_a_with_block_quietly():
    with _tovralib.Client() as client:
        pass
    assert client.get_connection_info() is None


# ---- An address given positionally -------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs", [
    (("127.0.0.1", 5000), {}),
    (("127.0.0.1",), {"port": 5000}),
    ((b"127.0.0.1", 5000), {}),
    ((), {"server": "127.0.0.1", "port": 5000}),
], ids=["host-port", "host-keyword-port", "bytes", "server-keyword"])
@pytest.mark.parametrize("form", ["sync", "async"])
def test_an_address_in_place_of_the_server_dictionary_says_what_to_pass(mock, calls, args,
                                                                        kwargs, form):
    if form == "async":
        kwargs = dict(kwargs, success=calls.callable("success"))
    client = _tovralib.Client()
    with pytest.raises(TypeError) as raised:
        client.connect(*args, **kwargs)
    message = str(raised.value)
    assert "'server' must be a dictionary object" in message
    assert "host=" in message and "port=" in message
    assert mock.connections == [] and calls.calls == []


# ---- repr ----------------------------------------------------------------------------------------

UUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"


def test_the_repr_shows_the_session_as_it_goes(mock):
    from tovralib.testing.password import hash_password
    mock.handle(7, lambda table, ctx: {"INFO": {"uuid": UUID}})
    mock.handle(32, lambda table, ctx: {"USERINFO": {"Nome": "Mario"}})
    client = _tovralib.Client()
    assert repr(client) == "<_tovralib.Client not connected>"
    client.connect(host="127.0.0.1", port=mock.port)
    session = "<_tovralib.Client 127.0.0.1:%d session %d" % (mock.port, client.get_id())
    assert repr(client) == session + ">"
    client.authenticate("mario", "parola-segreta")
    assert repr(client) == session + ", user 'mario'>"
    client.open_database("memory", "demo")
    shown = repr(client)
    assert shown == session + ", user 'mario', database memory/demo>"
    assert "parola-segreta" not in shown and hash_password("parola-segreta") not in shown
    client.disconnect()
    assert repr(client) == "<_tovralib.Client not connected>"
