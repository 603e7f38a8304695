"""The script Client against a mock server: every server method in both forms from one table of
cases (the request it sends, the result it returns or hands to `success`, its failures, its
progress reports and time-outs), the arguments and their errors, session set-up and information,
and the pool of server clients."""

import array
import threading

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import SILENT, Failure, MockServer, PacketType, Typed
from tovralib.testing.password import hash_password

UUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
SERVER_TEXT = "testo del server"
CATALOGUE_4012 = "Nome tabella non trovato"
CATALOGUE_TIMEOUT = "Tempo scaduto"


class Case:
    """One server method: how it is called, the command and request table the server must get
    (keys with their kinds), the reply, what the synchronous form returns and what the
    asynchronous form hands to `success` (before the user data). ``async_request`` when the
    asynchronous form sends another table; ``server_text`` when a synchronous failure carries the
    server's own text rather than the catalogue's."""

    def __init__(self, method, args, kwargs, command, request, reply, result, success,
                 async_request=None, server_text=False):
        self.method = method
        self.args = args
        self.kwargs = kwargs
        self.command = command
        self.request = request
        self.reply = reply
        self.result = result
        self.success = success
        self.async_request = request if async_request is None else async_request
        self.server_text = server_text

    def __repr__(self):
        return "%s%r%r" % (self.method, self.args, self.kwargs)

    def call(self, client, **more):
        return getattr(client, self.method)(*self.args, **self.kwargs, **more)


def same(result):
    """The result as the synchronous form gives it and as `success` gets it."""
    return dict(result=result, success=(result,))


LOG = [[1, 2, 3, "Versione 3"], [1, 2, 3, "Versione 4"]]
ROWS = [[1, "Rossi", 2.5, None], [2, "Bianchi", -1.0, b"\x00\xff"]]
INFO = {"uuid": UUID, "driver": "memory", "name": "demo"}

CASES = [
    Case("get_data_dictionary", (), {}, 31, {}, {"DICTIONARY": {"clienti": {"id": "i"}}},
         **same({"clienti": {"id": "i"}})),
    Case("list_drivers", (), {}, 4, {"CONFIGURED": True}, {"DRIVERS": [{"name": "memory"}]},
         **same([{"name": "memory"}])),
    Case("list_drivers", (), {"configured": 0}, 4, {"CONFIGURED": False}, {"DRIVERS": []},
         **same([])),
    Case("list_databases", (), {}, 5, {"DRIVER": "", "QUICK": True},
         {"DATABASES": {"memory": ["demo"]}}, **same({"memory": ["demo"]})),
    Case("list_databases", (), {"driver": b"memory\0x", "quick": ""}, 5,
         {"DRIVER": "memory", "QUICK": False}, {"DATABASES": {}}, **same({})),
    Case("create_database", ("pw", "memory", "nuovo"), {"desc": "Nuovo"}, 6,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "nuovo", "DESC": "Nuovo"},
         {"uuid": UUID, "INFO": INFO}, result=UUID, success=(INFO,)),
    Case("open_database", ("memory", "demo"), {}, 7, {"DRIVER": "memory", "NAME": "demo"},
         {"INFO": INFO}, **same(INFO)),
    Case("close_database", (), {}, 8, {"BACKUP": False}, {}, result=None, success=()),
    Case("close_database", (), {"backup": [0]}, 8, {"BACKUP": True}, {}, result=None,
         success=()),
    Case("upgrade_database", ("pw", "memory", "demo"), {}, 9,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo"},
         {"LOG": LOG, "OLD_VERSION": 3, "NEW_VERSION": 4},
         result=(["Versione 3", "Versione 4"], 3, 4), success=(["Versione 3", "Versione 4"], 3, 4)),
    Case("delete_database", ("pw", "memory", "demo"), {}, 10,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo"}, {}, result=None, success=()),
    Case("delete_database", ("pw", "memory", "demo"), {"delete_cloud_data": None}, 10,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo"}, {}, result=None, success=()),
    Case("delete_database", ("pw", "memory", "demo"), {"delete_cloud_data": 0}, 10,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo", "DELETE_CLOUD_DATA": False}, {},
         result=None, success=()),
    Case("query_database", ("SELECT * FROM clienti",), {}, 11,
         {"QUERY": "SELECT * FROM clienti", "FULL_COLUMNS_LIST": False, "COLLAPSE_BLOBS": False},
         {"AFFECTED_ROWS": 2, "COLUMNS_LIST": ["id", "nome", "saldo", "foto"], "RESULT_SET": ROWS},
         result=(2, ["id", "nome", "saldo", "foto"], ROWS),
         success=(2, ["id", "nome", "saldo", "foto"], ROWS), server_text=True),
    Case("query_database", ("SELECT 1",),
         {"native": True, "full_column_names": 1, "collapse_blobs": "yes"}, 12,
         {"QUERY": "SELECT 1", "FULL_COLUMNS_LIST": True, "COLLAPSE_BLOBS": True},
         {"AFFECTED_ROWS": -1}, result=(-1, [], []), success=(-1, [], []), server_text=True),
    Case("backup_database", ("pw", "copia"), {}, 14,
         {"PASSWORD": "pw", "DRIVER": "", "NAME": "", "BACKUP_NAME": "copia", "AUTO_BACKUP": True,
          "OVERWRITE": False, "POSITION": 0, "STORE_INDEX": False}, {}, result=None, success=(),
         async_request={"PASSWORD": "pw", "BACKUP_NAME": "copia", "AUTO_BACKUP": True,
                        "OVERWRITE": False, "POSITION": 0, "STORE_INDEX": False}),
    Case("backup_database", ("pw", "copia"),
         {"driver": "memory", "name": "demo", "auto": 0, "overwrite": 1, "position": 3,
          "storeindex": True}, 14,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo", "BACKUP_NAME": "copia",
          "AUTO_BACKUP": False, "OVERWRITE": True, "POSITION": 3, "STORE_INDEX": True}, {},
         result=None, success=()),
    Case("restore_database", ("pw", "copia"), {}, 15,
         {"PASSWORD": "pw", "DRIVER": "", "NAME": "", "BACKUP_NAME": "copia", "CHANGE_UUID": True,
          "OVERWRITE": False, "POSITION": 0, "RESTORE_INDEX": True}, {}, result=None, success=()),
    Case("restore_database", ("pw", "copia", "memory", "demo"),
         {"changeUUID": 0, "overWrite": 7, "position": 2, "restoreindex": 0}, 15,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo", "BACKUP_NAME": "copia",
          "CHANGE_UUID": False, "OVERWRITE": True, "POSITION": 2, "RESTORE_INDEX": False}, {},
         result=None, success=()),
    Case("list_backups", (), {}, 16, {"POSITION": 0}, {"BACKUPS": [{"name": "copia"}]},
         **same([{"name": "copia"}])),
    Case("list_backups", (), {"position": 4}, 16, {"POSITION": 4}, {}, **same([])),
    Case("delete_backup", ("pw", "copia", 1), {}, 17,
         {"PASSWORD": "pw", "BACKUP_NAME": "copia", "POSITION": 1}, {}, result=None, success=()),
    Case("delete_backup", ("pw", ["uno", b"due"], 2), {}, 17,
         {"PASSWORD": "pw", "BACKUP_NAME": ["uno", "due"], "POSITION": 2}, {}, result=None,
         success=()),
    Case("delete_backup", ("pw", ("tre",), 0), {}, 17,
         {"PASSWORD": "pw", "BACKUP_NAME": ["tre"], "POSITION": 0}, {}, result=None, success=()),
    Case("optimize_database", ("pw",), {}, 18, {"PASSWORD": "pw", "DRIVER": "", "NAME": ""}, {},
         result=None, success=()),
    Case("repair_database", ("pw", "memory", "demo"), {"output": "log.txt"}, 65,
         {"PASSWORD": "pw", "DRIVER": "memory", "NAME": "demo", "OUTPUT": "log.txt"}, {},
         result=None, success=()),
    Case("index_database", ("pw",), {}, 19,
         {"PASSWORD": "pw", "DRIVER": "", "NAME": "", "RESET": False, "RUN": True}, {},
         result=None, success=()),
    Case("index_database", ("pw",), {"reset": 1, "run": 0}, 19,
         {"PASSWORD": "pw", "DRIVER": "", "NAME": "", "RESET": True, "RUN": False}, {},
         result=None, success=()),
    Case("list_clients", (), {}, 25, {"FULL": False, "ANY": False}, {"CLIENT_LIST": [1, 2]},
         **same([1, 2])),
    Case("list_clients", (), {"full": 1, "any": 1}, 25, {"FULL": True, "ANY": True},
         {"CLIENT_LIST": []}, **same([])),
    Case("get_client_info", ("S-1",), {}, 26, {"CLIENT_ID": "S-1"},
         {"CLIENT_INFO": {"id": 12}}, **same({"id": 12})),
    Case("get_client_info", (12,), {}, 26, {"CLIENT_ID": 12}, {"CLIENT_INFO": {"id": 12}},
         **same({"id": 12})),
    Case("get_client_info", ((1 << 32) + 5,), {}, 26, {"CLIENT_ID": 5}, {"CLIENT_INFO": {}},
         **same({})),
    Case("kill_client", (12, "pw"), {}, 27, {"CLIENT_ID": 12, "PASSWORD": "pw"}, {},
         result=None, success=()),
    Case("kill_client", (b"S-1", "pw"), {}, 27, {"CLIENT_ID": "S-1", "PASSWORD": "pw"}, {},
         result=None, success=()),
    Case("full_text_search", ("rossi",), {}, 21, {"QUERY": "rossi", "LIMIT": 0},
         {"HITS": [[0.9, 1, 1]]}, **same([[0.9, 1, 1]])),
    Case("full_text_search", ("rossi",), {"limit": 5}, 21, {"QUERY": "rossi", "LIMIT": 5}, {},
         **same([])),
    Case("authenticate", ("mario", "segreto"), {}, 32,
         {"USERNAME": "mario", "PASSWORD": hash_password("segreto")},
         {"USERINFO": {"Nome": "Mario"}}, **same({"Nome": "Mario"})),
    Case("authenticate", ("mario", "segreto"), {"new_password": None}, 32,
         {"USERNAME": "mario", "PASSWORD": hash_password("segreto")},
         {"USERINFO": {"Nome": "Mario"}}, **same({"Nome": "Mario"})),
    Case("authenticate", ("mario", "segreto"), {"new_password": "nuovo"}, 32,
         {"USERNAME": "mario", "PASSWORD": hash_password("segreto"),
          "NEW_PASSWORD": hash_password("nuovo")},
         {"USERINFO": {"Nome": "Mario"}}, **same({"Nome": "Mario"})),
    Case("execute", (500, {"a": 1, "b": ["x", None]}), {}, 500, {"a": 1, "b": ["x", None]},
         {"esito": "ok", "CHECKSUM": 7}, **same({"esito": "ok", "CHECKSUM": 7}),
         server_text=True),
    Case("execute", (501,), {"timeout": 5000}, 501, {}, {"ERRNO": 0}, **same({"ERRNO": 0, "CHECKSUM": 7}),
         server_text=True),
]

# Every method that sends a request, with the case that tests it first.
FIRST_CASES = list({case.method: case for case in reversed(CASES)}.values())


def typed(table):
    """A table's entries with their kinds, so that True and 1 differ (the binary form keeps
    keys sorted)."""
    return sorted((key, type(value).__name__, typed(value) if isinstance(value, dict) else value)
                  for key, value in table.items())


def answer(mock, case, reply=None):
    """Makes the server answer the case's command with ``reply`` (default: the case's reply)."""
    reply = case.reply if reply is None else reply

    def handle(table, ctx):
        if isinstance(reply, Exception):
            raise reply
        if callable(reply):
            return reply(table, ctx)
        if case.method == "execute" and "CHECKSUM" not in reply:
            return dict(reply, CHECKSUM=7)
        return reply

    mock.handle(case.command, handle)


def last_request(mock):
    requests = mock.requests
    assert requests, "the server got no request"
    return requests[-1]


@pytest.fixture
def userdata():
    return object()


# ---- Every method, both forms ------------------------------------------------------------------

@pytest.mark.parametrize("case", CASES, ids=repr)
def test_synchronous_form_sends_the_request_and_returns_the_result(mock, client, case):
    answer(mock, case)
    assert case.call(client) == case.result
    request = last_request(mock)
    assert request.command == case.command
    assert typed(request.table) == typed(case.request)


@pytest.mark.parametrize("case", CASES, ids=repr)
def test_asynchronous_form_returns_a_deferred_and_calls_success(mock, client, calls, userdata,
                                                                 case):
    answer(mock, case)
    deferred = case.call(client, success=calls.callable("success"),
                         error=calls.callable("error"), userdata=userdata)
    assert isinstance(deferred, _tovralib.Deferred)
    calls.wait()
    assert calls.calls == [("success", case.success + (userdata,))]
    assert calls.calls[0][1][-1] is userdata
    assert (deferred.pending, deferred.executed, deferred.aborted) == (False, True, False)
    request = last_request(mock)
    assert request.command == case.command
    assert typed(request.table) == typed(case.async_request)


@pytest.mark.parametrize("case", FIRST_CASES, ids=repr)
@pytest.mark.parametrize("server_error", [SERVER_TEXT, None], ids=["server-text", "no-text"])
def test_a_server_failure_raises_or_reaches_error(mock, client, calls, userdata, case,
                                                  server_error):
    answer(mock, case, Failure(4012, server_error))
    # A synchronous failure carries the server's text only where the method hands it out.
    sync_text = server_error if case.server_text and server_error else CATALOGUE_4012
    with pytest.raises(tovralib.Error) as raised:
        case.call(client)
    assert raised.value.args == (4012, sync_text)

    deferred = case.call(client, success=calls.callable("success"),
                         error=calls.callable("error"), userdata=userdata)
    calls.wait()
    assert calls.calls == [("error", (4012, server_error or CATALOGUE_4012, userdata))]
    assert (deferred.pending, deferred.executed) == (False, True)


def test_every_method_reports_progress_and_completion(mock, client, calls):
    """All methods at once on one connection: each server handler reports half done, waits,
    then answers; every call's progress callable hears of it and of the completion, with its own
    user data."""
    # Each running call's progress reports occupy a dispatcher worker, and the workers grow by one
    # per 100 ms beyond the first eight: the replies wait long enough for every call's reports to
    # start, with room for a loaded machine.
    def slow(case):
        def reply(table, ctx):
            ctx.ping(50.0, "a metà")
            ctx.wait(3.0)
            return dict(case.reply, CHECKSUM=7) if case.method == "execute" else case.reply
        return reply

    for case in FIRST_CASES:
        answer(mock, case, slow(case))
    for index, case in enumerate(FIRST_CASES):
        case.call(client, success=calls.callable("success"), progress=calls.callable("progress"),
                  userdata=index)
    assert len(calls.wait_named("success", len(FIRST_CASES))) == len(FIRST_CASES)
    for index, case in enumerate(FIRST_CASES):
        reports = [args[:3] for args in calls.named("progress") if args[3] == index]
        assert (2, 50.0, "a metà") in reports, case
        assert reports[-1] == (4, 100.0, ""), case


def test_every_method_times_out_asynchronously(mock, client, calls, userdata):
    for case in FIRST_CASES:
        answer(mock, case, lambda table, ctx: SILENT)
    for case in FIRST_CASES:
        case.call(client, success=calls.callable("success"), error=calls.callable("error"),
                  userdata=userdata, timeout=300)
    calls.wait(len(FIRST_CASES))
    assert calls.calls == [("error", (4, CATALOGUE_TIMEOUT, userdata))] * len(FIRST_CASES)


def test_synchronous_execute_honours_its_timeout(mock, client):
    mock.handle(600, lambda table, ctx: SILENT)
    with pytest.raises(tovralib.Error) as raised:
        client.execute(600, timeout=200)
    assert raised.value.args == (4, CATALOGUE_TIMEOUT)


def test_a_server_text_that_is_not_utf8_is_raised_with_replacement_characters(mock, client):
    mock.handle(601, lambda table, ctx: {"ERRNO": 4012, "ERROR": Typed("s", b"caf\xe8!")})
    with pytest.raises(tovralib.Error) as raised:
        client.execute(601)
    assert raised.value.args == (4012, "caf\ufffd!")


# ---- Arguments -------------------------------------------------------------------------------

class Falsehood:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


NOT_TEXT = "Expected 'str' or 'unicode' object"

ARGUMENT_ERRORS = [
    ("connect", (), {}, ValueError, "either 'host' or 'server' parameter must be specified"),
    ("connect", (5,), {}, TypeError, "'server' must be a dictionary object"),
    ("connect", ({},), {}, KeyError, "missing 'host' entry in server dictionary"),
    ("connect", ({"host": "127.0.0.1"},), {}, KeyError,
     "missing 'port' entry in server dictionary"),
    ("connect", ({"host": 5, "port": 1},), {}, ValueError, NOT_TEXT),
    ("connect", ({"host": "127.0.0.1", "port": 1.5},), {}, TypeError,
     "'port' entry in 'server' dictionary must be an integer object"),
    ("connect", ({"host": "127.0.0.1", "port": "porta"},), {}, ValueError, None),
    ("connect", (), {"host": 5}, TypeError, None),
    ("execute", (1, [1]), {}, TypeError, None),
    ("execute", ("uno",), {}, TypeError, None),
    ("execute", (1, {5: "chiave"}), {}, ValueError, NOT_TEXT),
    ("execute", (1, {"n": 1 << 64}), {}, OverflowError, None),
    ("open_database", (5, "demo"), {}, ValueError, NOT_TEXT),
    ("list_databases", (), {"driver": 5}, ValueError, NOT_TEXT),
    ("delete_backup", ("pw", 5, 1), {}, TypeError, "Expected 'str' or 'list' object"),
    ("delete_backup", ("pw", ["uno", 2], 1), {}, ValueError, NOT_TEXT),
    ("authenticate", ("mario", "pw"), {"new_password": 5}, ValueError, NOT_TEXT),
    ("authenticate", ("mario", 5), {}, ValueError, NOT_TEXT),
    ("repair_database", (), {}, TypeError, "repair_database"),
    ("get_client_info", (1.5,), {}, TypeError, None),
    ("kill_client", (1,), {}, TypeError, "kill_client"),
    ("close_database", (), {"backup": Falsehood()}, ZeroDivisionError, "no truth"),
    ("list_backups", (), {"position": "0"}, TypeError, None),
    ("list_drivers", (), {"timeout": 1 << 40}, OverflowError, None),
    ("list_drivers", (), {"nonsense": 1}, TypeError, "nonsense"),
    ("query_database", ("q", 1, 2, 3, 4, 5, 6, 7, 8, 9), {}, TypeError, "query_database"),
    ("execute", (500,), {"command": 501}, TypeError, "command"),
    ("execute", (), {"data": {}}, TypeError, "command"),
    ("execute", (500, None, 0, None, None, None, None, None, "more"), {}, TypeError, "execute"),
    ("execute", (500,), {"nonsense": 1}, TypeError, "nonsense"),
    ("execute", (1 << 40,), {}, OverflowError, None),
    ("execute", (500.0,), {}, TypeError, None),
    ("execute", (500,), {"data": [1]}, TypeError, "dict"),
    ("execute", (500,), {"timeout": -1}, ValueError, "timeout must be"),
    ("execute", (500,), {"timeout": 1 << 40}, OverflowError, "timeout must be"),
]


@pytest.mark.parametrize("method,args,kwargs,error,text", ARGUMENT_ERRORS,
                         ids=[e[0] + repr(e[1]) + repr(e[2]) for e in ARGUMENT_ERRORS])
@pytest.mark.parametrize("form", ["sync", "async"])
def test_argument_errors_raise_before_anything_is_sent(mock, client, calls, method, args, kwargs,
                                                       error, text, form):
    if form == "async":
        kwargs = dict(kwargs, success=calls.callable("success"))
    mock.clear_records()
    with pytest.raises(error) as raised:
        getattr(client, method)(*args, **kwargs)
    if text is not None:
        message = raised.value.args[0] if error is KeyError else str(raised.value)
        assert text in message
    assert mock.requests == [] and calls.calls == []


class Code(int):
    pass


@pytest.mark.parametrize("args, kwargs", [
    ((500, {"n": 1}), {}),
    ((), {"data": {"n": 1}, "command": 500}),
    ((500,), {"timeout": 5000, "data": {"n": 1}}),
    ((Code(500), {"n": 1}, Code(5000)), {}),
    ((500, {"n": 1}), {"timeout": 0, "idle": None, "progress": None}),
    ((500,), {"".join(["da", "ta"]): {"n": 1}}),  # a keyword the interpreter did not intern
])
def test_execute_reads_its_arguments_in_every_form(mock, client, calls, args, kwargs):
    mock.handle(500, lambda table, ctx: {"n": table["n"]})
    assert client.execute(*args, **kwargs)["n"] == 1
    client.execute(*args, success=calls.callable("success"), userdata="u", **kwargs)
    [(_, (reply, userdata))] = calls.wait()
    assert reply["n"] == 1 and userdata == "u"


def test_a_success_of_none_selects_the_synchronous_form(mock, client):
    mock.handle(4, lambda table, ctx: {"DRIVERS": [1]})
    assert client.list_drivers(success=None, error=print) == [1]


# ---- Session ---------------------------------------------------------------------------------

def test_connect_returns_the_connection_information(mock):
    client = _tovralib.Client()
    info = client.connect(host="127.0.0.1", port=mock.port)
    assert info["uuid"] == mock.uuid and info["name"] == mock.name
    assert client.get_id() == mock.auths[-1].client_id != 0


@pytest.mark.parametrize("server", [
    lambda port: {"host": "127.0.0.1", "port": port, "name": "ignored"},
    lambda port: {"host": b"127.0.0.1\0rubbish", "port": str(port)},
    lambda port: {"host": "127.0.0.1", "port": str(port).encode()},
    lambda port: {"host": "127.0.0.1", "port": port + (1 << 16)},
], ids=["int", "text-port", "bytes-port", "low-16-bits"])
def test_connect_takes_a_server_dictionary(mock, server):
    client = _tovralib.Client()
    client.connect(server(mock.port))
    assert client.get_connection_info()["uuid"] == mock.uuid


def test_connect_sends_the_options_with_sid_and_remote_address(mock):
    client = _tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port,
                   options={"sid": "S-77", "remote_address": "10.1.2.3", "lingua": "it"})
    settings = mock.auths[-1].settings
    assert (settings["sid"], settings["remote_address"], settings["lingua"]) == \
        ("S-77", "10.1.2.3", "it")
    assert settings["host"] == "127.0.0.1" and settings["port"] == mock.port


def test_connect_ignores_options_that_are_not_a_dictionary(mock):
    client = _tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port, options=["sid", "S-77"])
    assert mock.auths[-1].settings["sid"] == ""


@pytest.mark.parametrize("form", ["sync", "async"])
def test_a_refused_connect_fails_with_the_servers_status(calls, userdata, form):
    with MockServer(refuse=202) as mock:
        client = _tovralib.Client()
        if form == "sync":
            with pytest.raises(tovralib.Error) as raised:
                client.connect(host="127.0.0.1", port=mock.port)
            assert raised.value.args == (202, "Autorizzazione fallita")
        else:
            client.connect(host="127.0.0.1", port=mock.port, success=calls.callable("success"),
                           error=calls.callable("error"), userdata=userdata)
            assert calls.wait() == [("error", (202, "Autorizzazione fallita", userdata))]
        assert client.get_connection_info() is None


def test_connect_asynchronously(mock, calls, userdata):
    client = _tovralib.Client()
    deferred = client.connect(host="127.0.0.1", port=mock.port,
                              success=calls.callable("success"), userdata=userdata)
    [(name, (info, data))] = calls.wait()
    assert name == "success" and info["uuid"] == mock.uuid and data is userdata
    assert deferred.executed and client.get_connection_info()["uuid"] == mock.uuid


def test_connection_information_follows_the_session(mock):
    mock.handle(7, lambda table, ctx: {"INFO": {"uuid": UUID, "desc": "x"}})
    mock.handle(32, lambda table, ctx: {"USERINFO": {"Nome": "Mario"}})
    client = _tovralib.Client()
    assert client.get_connection_info() is None
    client.connect(host="127.0.0.1", port=mock.port)
    info = client.get_connection_info()
    assert info["uuid"] == mock.uuid
    assert info["database"] is None and info["user"] is None
    client.open_database("memory", "demo")
    client.authenticate("mario", "segreto")
    info = client.get_connection_info()
    assert info["database"] == {"driver": "memory", "name": "demo", "uuid": UUID}
    # Never a password, in any form.
    assert info["user"] == {"name": "mario"}
    assert "segreto" not in repr(info) and hash_password("segreto") not in repr(info)
    client.disconnect()
    assert client.get_connection_info() is None and client.get_id() == 0


def test_interrupt_stops_every_request_of_the_connection(mock, client, calls):
    mock.handle(602, lambda table, ctx: SILENT if not ctx.wait(10) else {"fermato": True})
    client.execute(602, success=calls.callable("success"), error=calls.callable("error"))
    mock.wait_for_requests(1)
    client.interrupt()
    mock.wait_for_controls(1)
    assert mock.controls[-1].type == PacketType.ABORT_ALL
    assert calls.wait() == [("success", ({"fermato": True, "CHECKSUM": calls.calls[0][1][0]["CHECKSUM"]}, None))]


def test_a_method_of_a_client_that_is_not_connected_fails_with_114(calls):
    client = _tovralib.Client()
    with pytest.raises(tovralib.Error) as raised:
        client.list_drivers()
    assert raised.value.args == (114, "Non connesso")
    client.list_drivers(success=calls.callable("success"), error=calls.callable("error"))
    assert calls.wait() == [("error", (114, "Non connesso", None))]


# ---- Types, the pool and the module functions --------------------------------------------------

def test_types_cannot_be_subclassed_and_deferred_not_made_by_scripts():
    with pytest.raises(TypeError):
        type("Mine", (_tovralib.Client,), {})
    with pytest.raises(TypeError):
        type("Mine", (_tovralib.Deferred,), {})
    with pytest.raises(TypeError):
        _tovralib.Deferred()
    assert isinstance(_tovralib.Client(1, 2, anything=3), _tovralib.Client)


def test_a_released_client_is_disconnected(mock):
    client = _tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port)
    assert mock.wait_for(lambda server: len(server.connections) == 1)
    del client
    assert mock.wait_for(lambda server: not server.connections)


POOL_SCRIPT = r"""
import tovralib, _tovralib
from tovralib.testing import MockServer

with MockServer() as mock:
    mock.handle(500, lambda table, ctx: {})

    def session(client, requests):
        client.connect(host="127.0.0.1", port=mock.port)
        for _ in range(requests):
            client.execute(500)
        return mock.requests[-1].sequence if requests else mock.auths[-1].sequence

    # The transport numbers messages on, across sessions: a reused server client goes on from
    # where it stopped, a new one starts again.
    first, second = _tovralib.Client(), _tovralib.Client()
    opening = session(first, 0)  # the sequence of a new client's session set-up
    last_first = session(first, 5)
    last_second = session(second, 1)
    del first   # released first: the one reused first
    del second
    third, fourth = _tovralib.Client(), _tovralib.Client()
    assert session(third, 0) == last_first + opening, mock.auths
    assert session(fourth, 0) == last_second + opening, mock.auths
    fifth = _tovralib.Client()
    assert session(fifth, 0) == opening
print("ok")
"""


def test_the_pool_reuses_the_client_released_longest_ago(python_run):
    run = python_run(POOL_SCRIPT)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr


def test_check_all_ignores_keyword_arguments():
    ids = array.array("q", [5, 0, 7])
    assert _tovralib._check_all(ids, ignored=1, also="x") == 2
    assert _tovralib._check_all(b"\x01" * 20) == 2


def test_threads_share_one_client(mock, client):
    mock.handle(500, lambda table, ctx: {"n": table["n"]})
    results = {}

    def work(n):
        results[n] = [client.execute(500, {"n": n * 100 + i})["n"] for i in range(20)]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == {n: [n * 100 + i for i in range(20)] for n in range(8)}


@pytest.mark.parametrize("form", ["sync", "async"])
def test_no_password_shows_in_a_failure_or_a_deferred(mock, client, calls, form):
    mock.handle(32, lambda table, ctx: {"ERRNO": 4008})
    secret, new_secret = "parola-segretissima", "nuova-segretissima"
    if form == "sync":
        with pytest.raises(tovralib.Error) as raised:
            client.authenticate("mario", secret, new_password=new_secret)
        shown = [str(raised.value), repr(raised.value)]
    else:
        deferred = client.authenticate("mario", secret, new_password=new_secret,
                                       success=calls.callable("success"),
                                       error=calls.callable("error"))
        shown = [repr(calls.wait()), repr(deferred)]
    for text in shown:
        for password in (secret, new_secret, hash_password(secret), hash_password(new_secret)):
            assert password not in text
