"""Query parameters: ``query_database(query, params=...)`` sends the text with each placeholder
replaced by its value's SQL literal (tovralib.sql.render), in both forms. Hostile values go
through the local server and come back exactly, with no other statement run; a value that
cannot be sent, or a mistake in the parameters, raises before anything is sent; and a value put
where the ``native`` flag stands is refused with a pointer to ``params=``."""

import pytest

import tovralib
from tovralib.testing.local_server import LocalServer

QUERY_DATABASE = 11

HOSTILE = [
    "O'Brien",
    "''",
    "'; DROP TABLE canary; --",
    "x'); DELETE FROM canary; --",
    "back\\slash\\",
    "\\'",
    "a -- not a comment",
    "/* not a comment",
    "*/ end",
    "one; two",
    "? and :name and ?1",
    "\"double\" `back` [bracket]",
    "città, Zürich, Tōkyō, 東京, 🚀",
    "\u202eright-to-left\u200b zero width",
    "line\nbreak\r\ttab",
    "x" * 100000 + "'",
    "",
]


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    """A client with a database open on a local server, with the table notes(id, body) and a
    canary table of one row."""
    with LocalServer(tmp_path_factory.mktemp("data"), admin_password="secret") as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", "secret")
        client.create_database("secret", "sqlite", "params")
        client.open_database("sqlite", "params")
        client.query_database("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
        client.query_database("CREATE TABLE canary (x TEXT)")
        client.query_database("INSERT INTO canary VALUES ('alive')")
        yield client
        client.disconnect()


def schema_and_canary(client):
    _, _, tables = client.query_database("SELECT name, sql FROM sqlite_master ORDER BY name")
    _, _, canary = client.query_database("SELECT x FROM canary")
    return tables, canary


@pytest.mark.parametrize("value", HOSTILE, ids=range(len(HOSTILE)))
@pytest.mark.parametrize("style", ["positional", "named"])
def test_a_hostile_value_is_stored_and_read_back_exactly(database, value, style):
    before = schema_and_canary(database)
    _, _, [[count]] = database.query_database("SELECT COUNT(*) FROM notes")
    if style == "positional":
        affected, _, _ = database.query_database("INSERT INTO notes (body) VALUES (?)",
                                                 params=(value,))
        _, _, rows = database.query_database("SELECT id, body FROM notes WHERE body = ?",
                                             params=[value])
    else:
        affected, _, _ = database.query_database("INSERT INTO notes (body) VALUES (:body)",
                                                 params={"body": value})
        _, _, rows = database.query_database("SELECT id, body FROM notes WHERE body = :b",
                                             params={"b": value})
    assert affected == 1
    assert [body for _, body in rows].count(value) == len(rows) >= 1
    [[newest, body]] = database.query_database(
        "SELECT id, body FROM notes WHERE id = (SELECT MAX(id) FROM notes)")[2]
    assert body == value
    _, _, [[after]] = database.query_database("SELECT COUNT(*) FROM notes")
    assert after == count + 1
    # Only the intended statement ran: the schema and the canary are as they were.
    assert schema_and_canary(database) == before


def test_the_deferred_form_takes_params_too(database, calls):
    database.query_database("INSERT INTO notes (body) VALUES (?)", params=("deferred 'x'",),
                            success=calls.callable("inserted"))
    calls.wait_named("inserted")
    database.query_database("SELECT body FROM notes WHERE body = ?", params=("deferred 'x'",),
                            success=calls.callable("selected"), error=calls.callable("error"))
    [(affected, columns, rows, userdata)] = calls.wait_named("selected")
    assert rows == [["deferred 'x'"]] and calls.named("error") == []


def test_params_none_sends_the_text_as_it_is(mock, client):
    mock.handle(QUERY_DATABASE, lambda table, ctx: {"AFFECTED_ROWS": 0})
    client.query_database("SELECT '?' -- :x", params=None)
    client.query_database("SELECT '?' -- :x")
    assert [r.table["QUERY"] for r in mock.requests] == ["SELECT '?' -- :x"] * 2


# Parameters that cannot be sent: the renderer's error, and nothing goes out.
REFUSED = [
    ("INSERT INTO t VALUES (?)", ("a\x00b",), ValueError),
    ("INSERT INTO t VALUES (:v)", {"v": "nul \x00"}, ValueError),
    ("INSERT INTO t VALUES (?, ?)", ("only one",), ValueError),
    ("INSERT INTO t VALUES (?)", ("one", "too many"), ValueError),
    ("INSERT INTO t VALUES (:v)", {"w": 1}, ValueError),
    ("INSERT INTO t VALUES (?)", (object(),), TypeError),
    ("INSERT INTO t VALUES (?)", (float("nan"),), ValueError),
    ("INSERT INTO t VALUES (?)", 5, TypeError),
]


@pytest.mark.parametrize("query,params,error", REFUSED, ids=range(len(REFUSED)))
@pytest.mark.parametrize("form", ["sync", "async"])
def test_parameters_that_cannot_be_sent_raise_before_anything_is_sent(mock, client, calls, query,
                                                                     params, error, form):
    keywords = {}
    if form == "async":
        keywords = {"success": calls.callable("success"), "error": calls.callable("error")}
    mock.clear_records()
    with pytest.raises(error):
        client.query_database(query, params=params, **keywords)
    assert mock.requests == [] and calls.calls == []


@pytest.mark.parametrize("native", [(1, 2), ["a"], {"v": 1}, 1, "yes", None])
def test_a_value_where_the_native_flag_stands_points_at_params(mock, client, native):
    mock.clear_records()
    with pytest.raises(TypeError, match="params="):
        client.query_database("SELECT ?", native)
    assert mock.requests == []


def test_the_native_flag_still_takes_a_bool_in_its_place(mock, client):
    mock.handle(QUERY_DATABASE, lambda table, ctx: {"AFFECTED_ROWS": 0})
    mock.handle(QUERY_DATABASE + 1, lambda table, ctx: {"AFFECTED_ROWS": 1})
    assert client.query_database("SELECT 1", False)[0] == 0
    assert client.query_database("SELECT 1", True)[0] == 1
    assert client.query_database("SELECT 1", native=(1,))[0] == 1  # by name: its truth
