"""What a Python developer expects of the Client beyond its server methods: a context manager,
a clear message for an address given positionally, a repr that shows the session (never a
password), a row factory for query results, and log records on the package's logger."""

import threading

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import Failure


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


def test_close_ends_the_session_as_disconnect_does_and_the_client_connects_again(mock):
    client = tovralib.Client()
    client.close()  # never connected: nothing to say
    for _ in range(2):
        client.connect(host="127.0.0.1", port=mock.port)
        assert mock.wait_for(lambda server: len(server.connections) == 1)
        client.close()
        assert client.get_id() == 0 and client.get_connection_info() is None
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


# ---- Row factory ---------------------------------------------------------------------------------

COLUMNS = ["id", "nome", "saldo"]
ROWS = [[1, "Rossi", 2.5], [2, "Bianchi", None]]
QUERY_REPLY = {"AFFECTED_ROWS": 2, "COLUMNS_LIST": COLUMNS, "RESULT_SET": ROWS}


class DictRows:
    """A row factory that makes dicts and records what it was called with."""

    def __init__(self):
        self.columns = []

    def __call__(self, columns):
        self.columns.append(list(columns))
        return lambda values: dict(zip(columns, values))


DICT_ROWS = [{"id": 1, "nome": "Rossi", "saldo": 2.5}, {"id": 2, "nome": "Bianchi", "saldo": None}]


def query(client, form, calls):
    """query_database in one form; the result as the synchronous form gives it."""
    if form == "sync":
        return client.query_database("SELECT * FROM clienti")
    deferred = client.query_database("SELECT * FROM clienti", success=calls.callable("success"))
    if form == "result":
        return deferred.result(10)
    [args] = calls.wait_named("success")
    return args[:3]


FORMS = ["sync", "result", "success"]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("how", ["keyword", "attribute"])
def test_a_row_factory_makes_the_rows_of_a_query(mock, calls, form, how):
    mock.handle(11, lambda table, ctx: QUERY_REPLY)
    factory = DictRows()
    client = _tovralib.Client(row_factory=factory) if how == "keyword" else _tovralib.Client()
    if how == "attribute":
        client.row_factory = factory
    assert client.row_factory is factory
    client.connect(host="127.0.0.1", port=mock.port)
    assert query(client, form, calls) == (2, COLUMNS, DICT_ROWS)
    assert factory.columns == [COLUMNS]     # once per result, with the column names


@pytest.mark.parametrize("form", FORMS)
def test_without_a_row_factory_rows_stay_lists(mock, calls, form):
    mock.handle(11, lambda table, ctx: QUERY_REPLY)
    client = _tovralib.Client(row_factory=DictRows())
    client.row_factory = None
    assert client.row_factory is None
    client.connect(host="127.0.0.1", port=mock.port)
    assert query(client, form, calls) == (2, COLUMNS, ROWS)


def test_a_call_keeps_the_row_factory_it_started_with(mock, client):
    release = threading.Event()
    mock.handle(11, lambda table, ctx: (release.wait(10), QUERY_REPLY)[1])
    client.row_factory = DictRows()
    deferred = client.query_database("SELECT * FROM clienti", success=lambda *args: None)
    client.row_factory = None
    release.set()
    assert deferred.result(10)[2] == DICT_ROWS
    assert client.query_database("SELECT * FROM clienti")[2] == ROWS


def test_other_methods_ignore_the_row_factory(mock):
    mock.handle(500, lambda table, ctx: {"righe": [[1, 2]]})
    client = _tovralib.Client(row_factory=DictRows())
    client.connect(host="127.0.0.1", port=mock.port)
    assert client.execute(500)["righe"] == [[1, 2]]


class Refused(Exception):
    pass


def refusing_factory(columns):
    raise Refused("no rows")


def refusing_row(columns):
    def make_row(values):
        if values[0] == 2:
            raise Refused("not this row")
        return values
    return make_row


@pytest.mark.parametrize("factory", [refusing_factory, refusing_row])
def test_a_row_factory_that_raises(mock, calls, capfd, factory):
    mock.handle(11, lambda table, ctx: QUERY_REPLY)
    client = _tovralib.Client(row_factory=factory)
    client.connect(host="127.0.0.1", port=mock.port)
    # Synchronously its exception is the call's.
    with pytest.raises(Refused):
        client.query_database("SELECT * FROM clienti")
    # Asynchronously the error callable hears of the end, and result() raises the exception.
    deferred = client.query_database("SELECT * FROM clienti", success=calls.callable("success"),
                                     error=calls.callable("error"))
    with pytest.raises(Refused):
        deferred.result(10)
    [(code, text, userdata)] = calls.wait_named("error")
    assert code != 0 and calls.named("success") == []
    assert "Refused" in capfd.readouterr().err


@pytest.mark.parametrize("value", [5, "dict_row"])
def test_a_row_factory_must_be_callable(value):
    with pytest.raises(TypeError, match="row_factory"):
        _tovralib.Client(row_factory=value)
    client = _tovralib.Client()
    with pytest.raises(TypeError, match="row_factory"):
        client.row_factory = value
    assert client.row_factory is None
    with pytest.raises(AttributeError):
        del client.row_factory


def test_a_client_and_its_row_factory_in_a_cycle_are_collected():
    import gc
    import weakref

    class Factory:
        def __call__(self, columns):
            return list

    factory = Factory()
    client = _tovralib.Client(row_factory=factory)
    factory.client = client
    gone = weakref.ref(factory)
    del client, factory
    gc.collect()
    assert gone() is None


def test_the_async_client_makes_its_rows_with_the_row_factory(mock):
    import asyncio
    from tovralib.aio import AsyncClient
    mock.handle(11, lambda table, ctx: QUERY_REPLY)

    async def main():
        client = AsyncClient(_tovralib.Client(row_factory=DictRows()))
        async with client:
            await client.connect(host="127.0.0.1", port=mock.port)
            return await client.query_database("SELECT * FROM clienti")

    assert asyncio.run(main()) == (2, COLUMNS, DICT_ROWS)


# ---- Log records ---------------------------------------------------------------------------------

SECRET = "parola-segretissima"


def messages(caplog):
    return [(record.levelname, record.getMessage()) for record in caplog.records
            if record.name == "tovralib"]


@pytest.mark.parametrize("form", ["sync", "async"])
def test_the_session_is_logged_and_never_a_password(mock, caplog, form):
    from tovralib.testing.password import hash_password
    mock.handle(32, lambda table, ctx: {"USERINFO": {"Nome": "Mario"}})
    caplog.set_level("DEBUG", logger="tovralib")
    client = _tovralib.Client()
    address = "127.0.0.1:%d" % mock.port
    if form == "sync":
        client.connect(host="127.0.0.1", port=mock.port)
        client.authenticate("mario", SECRET)
    else:
        client.connect(host="127.0.0.1", port=mock.port, success=nothing).result(10)
        client.authenticate("mario", SECRET, success=nothing).result(10)
    session = client.get_id()
    client.disconnect()
    client.disconnect()     # not connected any more: nothing to say
    assert messages(caplog) == [
        ("INFO", "connected to %s, session %d" % (address, session)),
        ("INFO", "authenticated as 'mario' on %s" % address),
        ("INFO", "disconnected from %s, session %d" % (address, session)),
    ]
    for record in caplog.records:
        for text in (record.getMessage(), repr(record.args)):
            assert SECRET not in text and hash_password(SECRET) not in text


def nothing(*args):
    pass


def refuse(code, text):
    def handler(table, ctx):
        raise Failure(code, text)
    return handler


@pytest.mark.parametrize("form", ["sync", "async"])
@pytest.mark.parametrize("call, command, code, record", [
    (lambda c, **kw: c.query_database("SELECT '%s'" % SECRET, **kw), 11, 4012,
     ("DEBUG", "query_database on {} failed: [4012] Nome tabella non trovato")),
    (lambda c, **kw: c.execute(600, {"password": SECRET}, **kw), 600, 4012,
     ("DEBUG", "execute(600) on {} failed: [4012] Nome tabella non trovato")),
    (lambda c, **kw: c.authenticate("mario", SECRET, **kw), 32, 4008,
     ("INFO", "authenticate on {} failed: [4008] La parola chiave dell'utente non è valida")),
    (lambda c, **kw: c.execute(601, timeout=200, **kw), 601, None,
     ("INFO", "execute(601) on {} timed out: [4] Tempo scaduto")),
], ids=["query", "execute", "authenticate", "time-out"])
def test_a_failed_request_is_logged_with_address_command_and_code(mock, client, caplog, form,
                                                                  call, command, code, record):
    from tovralib.testing import SILENT
    if code is None:
        mock.handle(command, lambda table, ctx: (ctx.wait(5), SILENT)[1])
    else:
        # The server's own text may quote the query: only the catalogue's text is logged.
        mock.handle(command, refuse(code, "near '%s': syntax error" % SECRET))
    caplog.set_level("DEBUG", logger="tovralib")
    if form == "sync":
        with pytest.raises(tovralib.Error):
            call(client)
    else:
        with pytest.raises(tovralib.Error):
            call(client, success=nothing).result(10)
    level, text = record
    text = text.format("127.0.0.1:%d" % mock.port)
    assert messages(caplog) == [(level, text)]
    for logged in caplog.records:
        assert SECRET not in logged.getMessage() and SECRET not in repr(logged.args)


def test_a_successful_request_writes_nothing_and_logging_off_writes_nothing(mock, client,
                                                                             caplog):
    mock.handle(500, lambda table, ctx: {})
    mock.handle(501, refuse(4012, None))
    caplog.set_level("DEBUG", logger="tovralib")
    client.execute(500)
    client.execute(500, success=nothing).result(10)
    assert messages(caplog) == []
    caplog.set_level("WARNING", logger="tovralib")
    with pytest.raises(tovralib.Error):
        client.execute(501)
    assert messages(caplog) == []
