"""The local server on SQLite files, driven by the real script Client: every command in both forms
from one table of cases, the failures with their codes, names that try to leave the data folder or
pass for other names, SQL that tries to reach other files, value kinds and exact sums, backups cut
short (abort, server stop, a truncated file), a client killed mid-query, and passwords kept only
hashed. The program is in test_local_server_program.py, the server under abuse in
test_local_server_abuse.py."""

import datetime
import os
import shutil
import threading

import pytest

import tovralib
from tovralib.server import LocalServer
from tovralib.testing.password import hash_password

PASSWORD = "segreto-di-prova"
DRIVER = "sqlite"
ABORTED = 205  # the transport's status of a command stopped by its progress callable

SEED = [
    "CREATE TABLE invoices (id INTEGER PRIMARY KEY, customer TEXT, amount DECIMAL(12, 2), "
    "issued DATE)",
    "INSERT INTO invoices (customer, amount, issued) VALUES ('Rossi Impianti', 0.1, "
    "'2026-01-05'), ('Rossi Impianti', 0.2, '2026-02-05'), ('Bianchi Legnami', 1234.56, "
    "'2026-03-01')",
]


def open_client(server, user="admin", password=PASSWORD, database="acme"):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=server.port)
    if user is not None:
        client.authenticate(user, password)
    if database is not None:
        client.open_database(DRIVER, database)
    return client


@pytest.fixture(scope="module")
def seeded(tmp_path_factory):
    """A data folder with the databases "acme" (an invoices table) and "beta", the backup
    "saved" of "acme", and the users admin and anna; each test gets a copy."""
    folder = tmp_path_factory.mktemp("seeded") / "data"
    with LocalServer(folder, admin_password=PASSWORD, users={"anna": "pw-anna"}) as s:
        client = open_client(s, database=None)
        client.create_database(PASSWORD, DRIVER, "acme", desc="ACME")
        client.create_database(PASSWORD, DRIVER, "beta")
        client.open_database(DRIVER, "acme")
        for statement in SEED:
            client.query_database(statement)
        client.backup_database(PASSWORD, "saved")
        client.disconnect()
    return folder


@pytest.fixture
def server(seeded, tmp_path):
    shutil.copytree(seeded, tmp_path / "data")
    with LocalServer(tmp_path / "data") as s:
        yield s
        assert s.server.errors == []


@pytest.fixture
def client(server):
    client = open_client(server)
    yield client
    client.disconnect()


class Waiter:
    """Callables for one asynchronous call; ``wait()`` returns ("success", args) or ("error",
    (code, message))."""

    def __init__(self):
        self.done = threading.Event()
        self.outcome = None
        self.reports = []

    def success(self, *args):
        self.outcome = ("success", args[:-1])
        self.done.set()

    def error(self, code, message, userdata):
        self.outcome = ("error", (code, message))
        self.done.set()

    def progress(self, kind, completeness, message, userdata):
        self.reports.append((kind, completeness, message))
        return True

    def wait(self, timeout=20):
        assert self.done.wait(timeout), "the call never ended"
        return self.outcome


def call_async(client, method, args, kwargs=None, progress=None):
    waiter = Waiter()
    getattr(client, method)(*args, **(kwargs or {}), success=waiter.success, error=waiter.error,
                            progress=progress or waiter.progress, timeout=20000)
    return waiter


def backups(server, position=0):
    folder = os.path.join(server.data, "backups", str(position))
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def databases(server):
    return sorted(os.listdir(os.path.join(server.data, "databases")))


# ---- every command in both forms ----------------------------------------------------------------

def hits_in_invoices(hits):
    return len(hits) == 2 and all(len(hit) == 3 and hit[1] == 1 for hit in hits) and \
        sorted(hit[2] for hit in hits) == [1, 2]


# (method, args, kwargs, check of the result, check of the files afterwards). The synchronous
# result and what `success` gets (one argument as itself, several as a tuple) pass the same check,
# except where a case says otherwise.
CASES = [
    ("list_drivers", (), {}, lambda r: [d["name"] for d in r] == ["sqlite"], None),
    ("list_databases", (), {}, lambda r: r == {"sqlite": ["acme", "beta"]}, None),
    ("list_databases", (), {"driver": "sqlite", "quick": False},
     lambda r: r == {"sqlite": ["acme", "beta"]}, None),
    ("create_database", (PASSWORD, DRIVER, "gamma"), {"desc": "G"},
     lambda r: (len(r) == 36 if isinstance(r, str) else r["name"] == "gamma" and
                r["desc"] == "G" and len(r["uuid"]) == 36),
     lambda s: "gamma.sqlite" in databases(s)),
    ("open_database", (DRIVER, "beta"), {},
     lambda r: r["name"] == "beta" and r["driver"] == "sqlite" and r["version"] == 2, None),
    ("close_database", (), {}, lambda r: r is None, None),
    ("upgrade_database", (PASSWORD, DRIVER, "acme"), {}, lambda r: r == (["Versione 2"], 2, 2),
     None),
    ("delete_database", (PASSWORD, DRIVER, "beta"), {}, lambda r: r is None,
     lambda s: databases(s) == ["acme.sqlite"]),
    ("query_database", ("SELECT customer, amount, issued FROM invoices ORDER BY id",), {},
     lambda r: r[0] == 0 and r[1] == ["customer", "amount", "issued"] and
     r[2][2] == ["Bianchi Legnami", tovralib.Decimal("1234.56"), datetime.date(2026, 3, 1)],
     None),
    ("query_database", ("UPDATE invoices SET customer = 'Verdi' WHERE amount < 1",),
     {"native": True}, lambda r: r == (2, [], []), None),
    ("query_database", ("SELECT id FROM invoices WHERE id = 1",), {"full_column_names": True},
     lambda r: r == (0, ["invoices.id"], [[1]]), None),
    ("backup_database", (PASSWORD, "again"), {}, lambda r: r is None,
     lambda s: backups(s) == ["again.backup", "saved.backup"]),
    ("backup_database", (PASSWORD, "elsewhere"), {"driver": DRIVER, "name": "beta",
                                                  "position": 3},
     lambda r: r is None, lambda s: backups(s, 3) == ["elsewhere.backup"]),
    ("restore_database", (PASSWORD, "saved", DRIVER, "copy"), {}, lambda r: r is None,
     lambda s: "copy.sqlite" in databases(s)),
    ("list_backups", (), {},
     lambda r: [(b["name"], b["database"], b["driver"], b["auto"]) for b in r] ==
     [("saved", "acme", "sqlite", True)], None),
    ("delete_backup", (PASSWORD, ["saved"], 0), {}, lambda r: r is None,
     lambda s: backups(s) == []),
    ("optimize_database", (PASSWORD, DRIVER, "acme"), {}, lambda r: r is None, None),
    ("repair_database", (PASSWORD, DRIVER, "acme"), {}, lambda r: r is None, None),
    ("index_database", (PASSWORD, DRIVER, "acme"), {"reset": True}, lambda r: r is None, None),
    ("full_text_search", ("rossi",), {}, hits_in_invoices, None),
    ("full_text_search", ("rossi",), {"limit": 1}, lambda r: len(r) == 1, None),
    ("full_text_search", ("nessuno",), {}, lambda r: r == [], None),
    ("get_data_dictionary", (), {},
     lambda r: r == {"invoices": {"id": "INTEGER", "customer": "TEXT",
                                  "amount": "DECIMAL(12, 2)", "issued": "DATE"}}, None),
    ("list_clients", (), {}, lambda r: len(r) == 1 and r[0] > 0, None),
    ("authenticate", ("anna", "pw-anna"), {},
     lambda r: r["NickName"] == "anna" and r["Amministratore"] is False, None),
]


@pytest.mark.parametrize("form", ["sync", "async"])
@pytest.mark.parametrize("method,args,kwargs,check,files", CASES,
                         ids=["%s-%d" % (case[0], n) for n, case in enumerate(CASES)])
def test_every_command_answers_in_both_forms(server, client, form, method, args, kwargs, check,
                                             files):
    if form == "sync":
        result = getattr(client, method)(*args, **kwargs)
    else:
        outcome, results = call_async(client, method, args, kwargs).wait()
        assert outcome == "success", results
        result = None if not results else results[0] if len(results) == 1 else tuple(results)
    assert check(result), result
    if files is not None:
        assert files(server)


@pytest.mark.parametrize("form", ["sync", "async"])
def test_client_info_names_the_session_and_its_database(client, form):
    own = client.get_id()
    if form == "sync":
        info = client.get_client_info(own)
    else:
        _, (info,) = call_async(client, "get_client_info", (own,)).wait()
    assert info == {"id": own, "sid": "", "user": "admin", "database": "acme"}


# ---- failures -----------------------------------------------------------------------------------

QUERY_ERROR = 2209
INVALID_NAME = 2216

FAILURES = [
    ("open_database", (DRIVER, "nope"), {}, 2207),
    ("open_database", ("other", "acme"), {}, 4002),
    ("create_database", (PASSWORD, DRIVER, "acme"), {}, 4001),
    ("create_database", ("sbagliata", DRIVER, "delta"), {}, 3),
    ("delete_database", (PASSWORD, DRIVER, "nope"), {}, 2207),
    ("delete_database", (PASSWORD, DRIVER, "acme"), {}, 2211),  # open in this session
    ("query_database", ("SELEC 1",), {}, QUERY_ERROR),
    ("query_database", ("SELECT * FROM nope",), {}, QUERY_ERROR),
    ("query_database", ("SELECT 1; SELECT 2",), {}, QUERY_ERROR),
    ("backup_database", (PASSWORD, "saved"), {}, 2034),
    ("backup_database", (PASSWORD, "x"), {"position": 100}, 2058),
    ("backup_database", (PASSWORD, "x"), {"driver": DRIVER, "name": "nope"}, 2207),
    ("restore_database", (PASSWORD, "nope", DRIVER, "copy"), {}, 2012),
    ("restore_database", (PASSWORD, "saved", DRIVER, "beta"), {}, 4001),
    ("delete_backup", (PASSWORD, ["saved", "nope"], 0), {}, 2012),
    ("upgrade_database", ("sbagliata", DRIVER, "acme"), {}, 3),
    ("kill_client", (1, "sbagliata"), {}, 3),
    ("get_client_info", (999,), {}, 4004),
    ("authenticate", ("admin", "sbagliata"), {}, 4008),
    ("authenticate", ("nessuno", PASSWORD), {}, 4006),
]


@pytest.mark.parametrize("form", ["sync", "async"])
@pytest.mark.parametrize("method,args,kwargs,code", FAILURES,
                         ids=["%s-%d" % (case[0], n) for n, case in enumerate(FAILURES)])
def test_failures_answer_with_their_code(server, client, form, method, args, kwargs, code):
    before = (databases(server), backups(server))
    if form == "sync":
        with pytest.raises(tovralib.Error) as caught:
            getattr(client, method)(*args, **kwargs)
        failure = (caught.value.code, caught.value.message)
    else:
        outcome, failure = call_async(client, method, args, kwargs).wait()
        assert outcome == "error"
    assert failure[0] == code
    assert failure[1]
    assert (databases(server), backups(server)) == before
    # The session still works after a failure.
    assert client.query_database("SELECT COUNT(*) FROM invoices")[2] == [[3]]


def test_a_query_error_carries_the_drivers_message(client):
    with pytest.raises(tovralib.Error) as caught:
        client.query_database("SELECT * FROM nope")
    assert caught.value.message == "Errore di esecuzione della query: no such table: nope"


ANONYMOUS_CALLS = [
    ("query_database", ("SELECT 1",)),
    ("full_text_search", ("rossi",)),
    ("get_data_dictionary", ()),
    ("list_clients", ()),
    ("get_client_info", (1,)),
    # What the server holds is no one's business before a login: names, identities, sizes.
    ("list_drivers", ()),
    ("list_databases", ()),
    ("list_backups", ()),
    ("open_database", (DRIVER, "acme")),
]


@pytest.mark.parametrize("method,args", ANONYMOUS_CALLS, ids=[c[0] for c in ANONYMOUS_CALLS])
def test_commands_need_an_authenticated_session(server, method, args):
    client = open_client(server, user=None, database=None)
    with pytest.raises(tovralib.Error) as caught:
        getattr(client, method)(*args)
    assert caught.value.code == 4009
    client.authenticate("anna", "pw-anna")
    client.open_database(DRIVER, "acme")
    getattr(client, method)(*args)


def test_closing_the_database_ends_the_login(server, client):
    client.close_database()
    with pytest.raises(tovralib.Error) as caught:
        client.open_database(DRIVER, "acme")
    assert caught.value.code == 4009


def test_commands_without_an_open_database_fail_with_4003(server):
    client = open_client(server, database=None)
    for call in (lambda: client.query_database("SELECT 1"), client.close_database,
                 lambda: client.full_text_search("rossi"), client.get_data_dictionary):
        with pytest.raises(tovralib.Error) as caught:
            call()
        assert caught.value.code == 4003


ESCAPES = ["../acme", "..", ".", "a/b", "/tmp/evil", "a\\b", ".hidden", "x\ny", " acme",
           "n" * 129,
           # names that pass for others: lookalike slashes, a bidirectional override, zero-width
           # and line or paragraph separators, C1 controls
           "a\u2215b", "a\uff0fb", "a\u2044b", "a\uff3cb", "acme\u202egpj.exe", "ac\u200bme",
           "acme\ufeff", "ac\u2028me", "ac\u2029me", "ac\x85me"]


@pytest.mark.parametrize("name", ESCAPES)
def test_names_that_could_leave_the_data_folder_are_refused(server, client, tmp_path, name):
    calls = [
        lambda: client.create_database(PASSWORD, DRIVER, name),
        lambda: client.open_database(DRIVER, name),
        lambda: client.delete_database(PASSWORD, DRIVER, name),
        lambda: client.upgrade_database(PASSWORD, DRIVER, name),
        lambda: client.backup_database(PASSWORD, name),
        lambda: client.restore_database(PASSWORD, name, DRIVER, "copy"),
        lambda: client.restore_database(PASSWORD, "saved", DRIVER, name),
        lambda: client.delete_backup(PASSWORD, name, 0),
    ]
    before = sorted(os.listdir(tmp_path))
    for call in calls:
        with pytest.raises(tovralib.Error) as caught:
            call()
        assert caught.value.code == INVALID_NAME, call
    assert sorted(os.listdir(tmp_path)) == before
    assert databases(server) == ["acme.sqlite", "beta.sqlite"]


@pytest.mark.parametrize("statement", [
    "ATTACH DATABASE '{path}' AS other",
    "VACUUM INTO '{path}'",
    "PRAGMA temp_store_directory = '{folder}'",
    # the data folder's absolute path
    "PRAGMA database_list",
    "SELECT file FROM pragma_database_list",
    "SELECT * FROM main.pragma_database_list()",
    # every other session locked out of the file; the schema table open to writes
    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA main.locking_mode = 'exclusive'",
    "PRAGMA writable_schema = 1",
    "PRAGMA writable_schema = ON",
])
def test_sql_cannot_reach_other_files_or_sessions(client, tmp_path, statement):
    path = tmp_path / "outside.sqlite"
    with pytest.raises(tovralib.Error) as caught:
        client.query_database(statement.format(path=path, folder=tmp_path))
    assert caught.value.code == QUERY_ERROR and "auth" in caught.value.message
    assert not path.exists()


@pytest.mark.parametrize("statement,result", [
    ("PRAGMA locking_mode", [["normal"]]),
    ("PRAGMA locking_mode = NORMAL", [["normal"]]),
    ("PRAGMA writable_schema", [[0]]),
    ("SELECT name FROM pragma_table_info('invoices') WHERE cid = 0", [["id"]]),
])
def test_pragmas_that_read_or_keep_the_defaults_still_run(client, statement, result):
    assert client.query_database(statement)[2] == result


def test_the_repr_says_where_and_which_folder_but_no_password(tmp_path):
    server = LocalServer(tmp_path / "data", admin_password=PASSWORD)
    assert repr(server) == "<LocalServer not listening data=%r>" % str(tmp_path / "data")
    with server:
        assert repr(server) == "<LocalServer 127.0.0.1:%d data=%r>" % (server.port,
                                                                      str(tmp_path / "data"))
        assert PASSWORD not in repr(server)


def test_the_settings_file_is_private(server):
    assert os.stat(os.path.join(server.data, "server.sqlite")).st_mode & 0o077 == 0


def test_a_name_with_nul_is_refused(server):
    # The script Client cuts text at NUL, so this goes through a generic request.
    client = open_client(server, database=None)
    with pytest.raises(tovralib.Error) as caught:
        client.execute(6, {"PASSWORD": PASSWORD, "DRIVER": DRIVER, "NAME": "a\0b", "DESC": ""})
    assert caught.value.code == INVALID_NAME


def test_a_database_open_in_another_session_is_busy_for_delete(server, client):
    other = open_client(server, database="beta")
    with pytest.raises(tovralib.Error) as caught:
        client.delete_database(PASSWORD, DRIVER, "beta")
    assert caught.value.code == 2211
    other.close_database()
    client.delete_database(PASSWORD, DRIVER, "beta")
    assert databases(server) == ["acme.sqlite"]


def test_a_database_file_that_is_not_sqlite_is_corrupt(server, client):
    with open(os.path.join(server.data, "databases", "broken.sqlite"), "wb") as handle:
        handle.write(b"this is not a database" * 100)
    with pytest.raises(tovralib.Error) as caught:
        client.open_database(DRIVER, "broken")
    assert caught.value.code == 2206
    with pytest.raises(tovralib.Error) as caught:
        client.backup_database(PASSWORD, "b", driver=DRIVER, name="broken")
    assert caught.value.code == 2206
    assert backups(server) == ["saved.backup"]


def test_a_backup_that_is_not_sqlite_is_invalid(server, client):
    with open(os.path.join(server.data, "backups", "0", "junk.backup"), "wb") as handle:
        handle.write(b"\x00junk" * 1000)
    with pytest.raises(tovralib.Error) as caught:
        client.restore_database(PASSWORD, "junk", DRIVER, "copy")
    assert caught.value.code == 2013
    assert databases(server) == ["acme.sqlite", "beta.sqlite"]


def cut_in_half(data):
    return data[:len(data) // 2]


def scribble_on_a_page_of_rows(data):
    page = data.index(b"%0100d" % 200) // 4096 * 4096  # one of the filler table's pages
    return data[:page] + b"\xa5" * 4096 + data[page + 4096:]


@pytest.mark.parametrize("damage", [cut_in_half, scribble_on_a_page_of_rows])
def test_a_damaged_backup_is_invalid_and_changes_nothing(server, client, damage):
    client.query_database("CREATE TABLE filler (a TEXT)")
    client.query_database("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 400) INSERT INTO filler SELECT printf('%0100d', i) FROM n")
    client.backup_database(PASSWORD, "bigger")
    folder = os.path.join(server.data, "backups", "0")
    with open(os.path.join(folder, "bigger.backup"), "rb") as whole:
        data = whole.read()
    with open(os.path.join(folder, "cut.backup"), "wb") as cut:
        cut.write(damage(data))
    for target, overwrite in (("copy", 0), ("beta", 1)):
        with pytest.raises(tovralib.Error) as caught:
            client.restore_database(PASSWORD, "cut", DRIVER, target, overWrite=overwrite)
        assert caught.value.code == 2013
    assert databases(server) == ["acme.sqlite", "beta.sqlite"]
    other = open_client(server, database="beta")
    assert other.get_data_dictionary() == {}


def set_version(server, name, version):
    import sqlite3
    with sqlite3.connect(os.path.join(server.data, "databases", name + ".sqlite")) as db:
        db.execute("UPDATE tovra_info SET value = ? WHERE key = 'version'", (version,))
    db.close()


def test_upgrade_brings_an_old_schema_up_and_logs_each_step(server, client):
    set_version(server, "beta", 1)
    log, old, new = client.upgrade_database(PASSWORD, DRIVER, "beta")
    assert (old, new) == (1, 2)
    assert log == ["Versione 1", "Versione 2: Tabella degli indici di ricerca creata"]
    assert client.upgrade_database(PASSWORD, DRIVER, "beta") == (["Versione 2"], 2, 2)


def test_a_database_newer_than_the_server_is_refused(server, client):
    set_version(server, "beta", 99)
    for call in (lambda: client.open_database(DRIVER, "beta"),
                 lambda: client.upgrade_database(PASSWORD, DRIVER, "beta")):
        with pytest.raises(tovralib.Error) as caught:
            call()
        assert caught.value.code == 2510


def test_a_write_while_another_session_holds_the_write_lock_is_busy(server, client):
    other = open_client(server)
    other.query_database("BEGIN IMMEDIATE")
    other.query_database("DELETE FROM invoices")
    with pytest.raises(tovralib.Error) as caught:
        client.query_database("INSERT INTO invoices (customer) VALUES ('Verdi')")
    assert caught.value.code == 2211
    other.query_database("COMMIT")
    assert client.query_database("INSERT INTO invoices (customer) VALUES ('Verdi')")[0] == 1


# ---- values -------------------------------------------------------------------------------------

def test_value_kinds_follow_sqlite_and_the_declared_types(client):
    client.query_database("CREATE TABLE kinds (i INTEGER, r REAL, t TEXT, b BLOB, n, "
                          "d DECIMAL(10, 2), day DATE, at TIMESTAMP)")
    client.query_database("INSERT INTO kinds VALUES (7, 2.5, 'testo', x'00ff', NULL, 19.99, "
                          "'2026-12-13', '2026-12-13 10:20:30')")
    _, names, [row] = client.query_database("SELECT * FROM kinds")
    assert names == ["i", "r", "t", "b", "n", "d", "day", "at"]
    assert row == [7, 2.5, "testo", b"\x00\xff", None, tovralib.Decimal("19.99"),
                   datetime.date(2026, 12, 13), datetime.datetime(2026, 12, 13, 10, 20, 30)]
    assert [type(v) for v in row[:5]] == [int, float, str, bytes, type(None)]
    assert type(row[5]) is tovralib.Decimal
    _, _, [row] = client.query_database("SELECT * FROM kinds", collapse_blobs=True)
    assert row[3] is None


def test_sums_of_decimals_are_exact_to_the_cent(client):
    client.query_database("CREATE TABLE money (amount DECIMAL(12, 2))")
    client.query_database("INSERT INTO money VALUES " + ", ".join(["(0.1)"] * 10 + ["(0.2)"]))
    _, names, [[total, plain_sum, overall]] = client.query_database(
        'SELECT SUM(amount) AS "total [DECIMAL]", SUM(amount), TOTAL(amount) FROM money')
    assert names == ["total", "SUM(amount)", "TOTAL(amount)"]
    assert str(total) == "1.2"
    assert plain_sum == 1.2 and overall == 1.2  # the nearest real to the exact sum
    _, _, [[integers]] = client.query_database("SELECT SUM(x) FROM (SELECT 2 AS x UNION ALL "
                                               "SELECT 3)")
    assert integers == 5 and type(integers) is int
    with pytest.raises(tovralib.Error) as caught:
        client.query_database("SELECT SUM(x) FROM (SELECT 9223372036854775807 AS x UNION ALL "
                              "SELECT 1)")
    assert caught.value.code == QUERY_ERROR


def test_a_transaction_spans_the_queries_of_a_session(server, client):
    client.query_database("BEGIN")
    client.query_database("DELETE FROM invoices")
    other = open_client(server)
    assert other.query_database("SELECT COUNT(*) FROM invoices")[2] == [[3]]
    client.query_database("ROLLBACK")
    assert client.query_database("SELECT COUNT(*) FROM invoices")[2] == [[3]]


# ---- backups cut short --------------------------------------------------------------------------

@pytest.fixture
def slow_server(tmp_path):
    """A server whose backups take about a second, in many steps."""
    with LocalServer(tmp_path / "data", admin_password=PASSWORD, step_delay=0.05,
                     pages_per_step=1) as s:
        client = open_client(s, database=None)
        client.create_database(PASSWORD, DRIVER, "big")
        client.open_database(DRIVER, "big")
        client.query_database("CREATE TABLE t (a TEXT)")
        client.query_database("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 400) INSERT INTO t SELECT printf('%0100d', i) FROM n")
        client.disconnect()
        yield s


def no_backup_files(server):
    folder = os.path.join(server.data, "backups", "0")
    return os.listdir(folder) == []


def test_a_backup_aborted_by_its_caller_leaves_no_file(slow_server):
    client = open_client(slow_server, database="big")
    reports = []

    def progress(kind, completeness, message, userdata):
        reports.append(message)
        return "pagina" not in message  # stop at the first page report

    waiter = call_async(client, "backup_database", (PASSWORD, "cut"), progress=progress)
    outcome, (code, _) = waiter.wait()
    assert (outcome, code) == ("error", ABORTED)
    slow_server.server.wait_for(lambda s: no_backup_files(slow_server), timeout=5)
    assert no_backup_files(slow_server)
    # The database is intact and a backup still works afterwards.
    other = open_client(slow_server, database="big")
    assert other.query_database("SELECT COUNT(*) FROM t")[2] == [[400]]
    assert other.list_backups() == []


def test_a_server_stopped_mid_backup_leaves_no_file_under_the_final_name(slow_server):
    client = open_client(slow_server, database="big")
    started = threading.Event()
    waiter = Waiter()

    def progress(kind, completeness, message, userdata):
        if "pagina" in message:
            started.set()
        return True

    client.backup_database(PASSWORD, "interrupted", success=waiter.success, error=waiter.error,
                           progress=progress, timeout=20000)
    assert started.wait(10)
    slow_server.stop()
    outcome, (code, _) = waiter.wait()
    assert outcome == "error" and code not in (0, ABORTED)  # the transport's code
    assert no_backup_files(slow_server)
    # A new server on the same folder finds the database whole.
    with LocalServer(slow_server.data) as again:
        assert open_client(again, database="big").query_database(
            "SELECT COUNT(*) FROM t")[2] == [[400]]


def test_temporaries_left_by_a_killed_process_are_swept_at_start(server):
    folder = os.path.join(server.data, "backups", "0")
    leftover = os.path.join(folder, ".x.backup.0123.partial")
    with open(leftover, "wb") as handle:
        handle.write(b"half")
    server.close()
    with LocalServer(server.data):
        assert not os.path.exists(leftover)
        assert os.path.exists(os.path.join(folder, "saved.backup"))


def test_a_client_killed_mid_query_is_stopped_and_the_server_goes_on(server, client):
    victim = open_client(server)
    waiter = call_async(victim, "query_database", (
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT COUNT(*) FROM n",))
    assert not waiter.done.wait(0.3)
    client.kill_client(victim.get_id(), PASSWORD)
    outcome, (code, _) = waiter.wait()
    assert outcome == "error" and code != 0
    assert client.query_database("SELECT COUNT(*) FROM invoices")[2] == [[3]]
    assert len(client.list_clients()) == 1


def test_an_aborted_query_stops_on_the_server(server, client):
    calls = []

    def progress(kind, completeness, message, userdata):
        calls.append(kind)
        return len(calls) < 3

    waiter = call_async(client, "query_database", (
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT COUNT(*) FROM n",), progress=progress)
    outcome, (code, _) = waiter.wait()
    assert (outcome, code) == ("error", ABORTED)
    # The session's database is free again.
    assert client.query_database("SELECT COUNT(*) FROM invoices")[2] == [[3]]


def test_backup_and_restore_report_their_progress(slow_server):
    client = open_client(slow_server, database="big")
    waiter = call_async(client, "backup_database", (PASSWORD, "watched"))
    assert waiter.wait()[0] == "success"
    messages = [message for _, _, message in waiter.reports if "pagina" in message]
    assert messages and messages[-1].startswith("Backup: pagina")
    completeness = [value for _, value, message in waiter.reports if "pagina" in message]
    assert completeness == sorted(completeness) and 0 < completeness[-1] <= 100
    waiter = call_async(client, "restore_database", (PASSWORD, "watched", DRIVER, "big2"))
    assert waiter.wait()[0] == "success"
    assert any("Ripristino" in message for _, _, message in waiter.reports)
    client.open_database(DRIVER, "big2")
    assert client.query_database("SELECT COUNT(*) FROM t")[2] == [[400]]


def test_restore_changes_the_uuid_unless_asked_not_to(server, client):
    original = client.open_database(DRIVER, "acme")["uuid"]
    client.restore_database(PASSWORD, "saved", DRIVER, "fresh")
    client.restore_database(PASSWORD, "saved", DRIVER, "same", changeUUID=0)
    assert client.open_database(DRIVER, "fresh")["uuid"] != original
    assert client.open_database(DRIVER, "same")["uuid"] == original
    client.close_database()
    client.authenticate("admin", PASSWORD)
    client.restore_database(PASSWORD, "saved", DRIVER, "same", overWrite=1)


# ---- passwords ----------------------------------------------------------------------------------

def settings_bytes(server):
    with open(os.path.join(server.data, "server.sqlite"), "rb") as handle:
        return handle.read()


def test_passwords_are_kept_only_hashed(server):
    stored = settings_bytes(server)
    for password in (PASSWORD, "pw-anna"):
        assert password.encode() not in stored
        assert hash_password(password).encode() in stored


def test_a_new_password_replaces_the_old_one(server):
    client = open_client(server, user=None, database=None)
    client.authenticate("anna", "pw-anna", new_password="nuova")
    with pytest.raises(tovralib.Error) as caught:
        client.authenticate("anna", "pw-anna")
    assert caught.value.code == 4008
    client.authenticate("anna", "nuova")
    assert b"nuova" not in settings_bytes(server)


def test_the_administrator_password_is_generated_once_and_kept(tmp_path):
    lines = []
    with LocalServer(tmp_path / "d", announce=lines.append) as first:
        generated = first.generated_password
        assert generated and len(lines) == 1 and generated in lines[0]
        client = open_client(first, password=generated, database=None)
        client.create_database(generated, DRIVER, "kept")
    with LocalServer(tmp_path / "d", announce=lines.append) as second:
        assert second.generated_password is None and len(lines) == 1
        client = open_client(second, password=generated, database="kept")
        with pytest.raises(tovralib.Error) as caught:
            client.create_database("admin", DRIVER, "other")
        assert caught.value.code == 3


@pytest.mark.discovery
def test_the_local_server_answers_discovery_when_asked(tmp_path):
    with LocalServer(tmp_path, admin_password=PASSWORD, discovery_port=47560,
                     name="Sede locale") as server:
        found = tovralib.Client().list_servers(timeout=1000, port=47560)
    assert [(s["name"], s["port"]) for s in found] == [("Sede locale", server.port)]
