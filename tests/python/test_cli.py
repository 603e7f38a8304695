"""The command-line tool against a local server: its commands, plain and rich output, numbers
right-aligned, JSON with decimals that keep their digits, progress bars (closed on Ctrl-C), a
file of SQL run in one transaction, options before or after the command, the TOVRA_* variables,
and exit statuses with one line on standard error for a failure."""

import io
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import tovralib
from tovralib import cli
from tovralib.server import LocalServer

PASSWORD = "cli-segreto"
ENV = ("TOVRA_HOST", "TOVRA_PORT", "TOVRA_USER", "TOVRA_DATABASE", "TOVRA_DRIVER")


@pytest.fixture
def server(tmp_path, monkeypatch):
    for name in ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("TOVRA_PASSWORD", PASSWORD)
    monkeypatch.setenv("TOVRA_ADMIN_PASSWORD", PASSWORD)
    with LocalServer(tmp_path / "data", admin_password=PASSWORD) as s:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=s.port)
        client.authenticate("admin", PASSWORD)
        client.create_database(PASSWORD, "sqlite", "acme")
        client.open_database("sqlite", "acme")
        client.query_database("CREATE TABLE t (name TEXT, amount DECIMAL(8, 2), day DATE, "
                              "data BLOB)")
        client.query_database("INSERT INTO t VALUES ('Rossi', 12.50, '2026-12-13', x'0102'), "
                              "('Bianchi', 1234.5, NULL, NULL)")
        client.disconnect()
        yield s


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main([str(a) for a in argv], stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


def address(server):
    return "127.0.0.1:%d" % server.port


# (arguments, exit status, texts in standard output, text in standard error); {a} is the address
CASES = [
    (["info", "{a}"], 0, ["tovralib local server", "uuid"], ""),
    (["databases", "{a}"], 0, ["sqlite", "acme"], ""),
    (["query", "{a}", "acme", "SELECT name, amount, day, data FROM t ORDER BY name"], 0,
     ["Bianchi", "Rossi", "2026-12-13", "<2 bytes>", "(2 rows)"], ""),
    (["query", "{a}", "acme", "UPDATE t SET amount = 1"], 0, ["2 rows affected"], ""),
    (["query", "{a}", "acme", "SELEC"], 1, [],
     "tovra: error 2209: Errore di esecuzione della query: near \"SELEC\": syntax error"),
    (["query", "{a}", "nope", "SELECT 1"], 1, [], "tovra: error 2207: "),
    (["query", "{a}", "acme", "SELECT 1", "--password", "sbagliata"], 1, [], "tovra: error 4008: "),
    (["create", "{a}", "beta", "--desc", "B"], 0, ["created beta ("], ""),
    (["create", "{a}", "acme"], 1, [], "tovra: error 4001: "),
    (["drop", "{a}", "acme"], 0, ["dropped acme"], ""),
    (["drop", "{a}", "nope"], 1, [], "tovra: error 2207: "),
    (["backup", "{a}", "acme", "b1"], 0, ["backed up acme as b1"], ""),
    (["backup", "{a}", "acme", "b1", "--admin-password", "sbagliata"], 1, [],
     "tovra: error 3: "),
    (["backup", "{a}", "acme", "../b1"], 1, [], "tovra: error 2216: "),
    (["restore", "{a}", "nope", "copy"], 1, [], "tovra: error 2012: "),
    (["backups", "{a}"], 0, ["name", "database"], ""),
    (["delete-backup", "{a}", "nope"], 1, [], "tovra: error 2012: "),
    (["clients", "{a}"], 0, ["admin"], ""),
    (["info", "127.0.0.1:1"], 1, [], "tovra: error 103: "),
    (["info", "127.0.0.1:notaport"], 2, [], "tovra: bad port"),
    (["query", "{a}", "acme", "SELECT 1", "more"], 2, [], "at most 3 arguments"),
    (["query"], 2, [], "query needs SQL"),
    (["query", "SELECT 1", "--host", "127.0.0.1"], 2, [], "which database?"),
    ([], 2, [], "the following arguments are required: COMMAND"),
    (["servers", "--timeout", "-5"], 2, [], "not a positive number of milliseconds"),
    (["servers", "--timeout", "1.5"], 2, [], "not a whole number of milliseconds"),
    (["--timeout", "0", "info", "{a}"], 2, [], "not a positive number of milliseconds"),
]


@pytest.mark.parametrize("style", ["plain", "rich"])
@pytest.mark.parametrize("argv,status,outs,err", CASES,
                         ids=["%s-%d" % ((c[0] or ["none"])[0], n) for n, c in enumerate(CASES)])
def test_commands_and_their_exit_status(server, capsys, style, argv, status, outs, err):
    argv = [a.format(a=address(server)) for a in argv]
    code, out, error = run("--style", style, *argv)
    error += capsys.readouterr().err  # argparse writes its usage errors there
    assert code == status, (out, error)
    for text in outs:
        assert text in out, out
    assert err in error
    if status == 1:
        assert error.count("\n") == 1
    assert (error == "") == (err == "")


def test_numbers_are_right_aligned_and_text_left_aligned(server):
    code, out, _ = run("--style", "plain", "query", address(server), "acme",
                       "SELECT name, amount FROM t ORDER BY name")
    assert code == 0
    assert out.splitlines()[:4] == ["name     amount",
                                    "-------  ------",
                                    "Bianchi  1234.5",
                                    "Rossi      12.5"]


def test_json_keeps_every_digit_of_a_decimal(server):
    code, out, _ = run("query", address(server), "acme",
                       'SELECT name, amount, day, data, 0.1 + 0.2 AS "exact [DECIMAL]", '
                       "'123456789012345678.123456789' AS \"long [DECIMAL]\" FROM t "
                       "ORDER BY name", "--json")
    assert code == 0
    document = json.loads(out)
    assert document == {
        "affected_rows": 0,
        "columns": ["name", "amount", "day", "data", "exact", "long"],
        "rows": [["Bianchi", "1234.5", None, None, "0.3", "123456789012345678.123456789"],
                 ["Rossi", "12.5", "2026-12-13", "AQI=", "0.3", "123456789012345678.123456789"]]}


@pytest.mark.parametrize("order", ["before", "after"])
def test_options_go_before_or_after_the_command(server, order):
    options = ["--host", "127.0.0.1", "--port", str(server.port), "--database", "acme", "--json"]
    argv = options + ["query", "SELECT COUNT(*) AS n FROM t"] if order == "before" else \
        ["query", "SELECT COUNT(*) AS n FROM t"] + options
    code, out, err = run(*argv)
    assert code == 0, err
    assert json.loads(out)["rows"] == [[2]]


def test_the_tovra_variables_name_the_server_user_and_database(server, monkeypatch):
    monkeypatch.setenv("TOVRA_HOST", "127.0.0.1")
    monkeypatch.setenv("TOVRA_PORT", str(server.port))
    monkeypatch.setenv("TOVRA_DATABASE", "acme")
    monkeypatch.setenv("TOVRA_USER", "admin")
    monkeypatch.setenv("TOVRA_DRIVER", "sqlite")
    code, out, _ = run("query", "SELECT COUNT(*) AS n FROM t", "--json")
    assert code == 0 and json.loads(out)["rows"] == [[2]]
    # A database given on the command line wins over the variable.
    run("create", "beta")
    code, out, _ = run("query", "beta", "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 't'",
                       "--json")
    assert code == 0 and json.loads(out)["rows"] == [[0]]
    monkeypatch.setenv("TOVRA_USER", "nessuno")
    code, _, err = run("databases")
    assert code == 1 and "error 4006" in err


def test_create_backup_restore_and_delete_backup_with_json(server):
    code, out, _ = run("create", address(server), "beta", "--json")
    assert code == 0 and json.loads(out)["database"] == "beta"
    assert len(json.loads(out)["uuid"]) == 36
    code, out, _ = run("backup", address(server), "acme", "b1", "--json", "--position", "2")
    assert code == 0 and json.loads(out) == {"backup": "b1", "database": "acme", "position": 2}
    code, out, _ = run("restore", address(server), "b1", "copy", "--json", "--position", "2")
    assert code == 0 and json.loads(out) == {"backup": "b1", "database": "copy", "position": 2}
    code, out, _ = run("query", address(server), "copy", "SELECT COUNT(*) AS n FROM t", "--json")
    assert json.loads(out)["rows"] == [[2]]
    code, out, _ = run("backups", address(server), "--position", "2", "--json")
    assert [b["name"] for b in json.loads(out)] == ["b1"]
    code, out, _ = run("delete-backup", address(server), "b1", "--position", "2")
    assert code == 0 and "deleted backup b1" in out
    assert json.loads(run("backups", address(server), "--position", "2", "--json")[1]) == []


def test_the_plain_progress_bar_reaches_its_end(server):
    code, out, _ = run("--style", "plain", "backup", address(server), "acme", "b1")
    assert code == 0 and "backup [####################] 100%" in out


# ---- a file of SQL --------------------------------------------------------------------------------

def sql_file(tmp_path, text, name="script.sql"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


SCRIPT = """-- invoices of the year
CREATE TABLE invoices (id INTEGER PRIMARY KEY, customer TEXT, note TEXT);

INSERT INTO invoices (customer, note) VALUES ('Rossi', 'a; b');
INSERT INTO invoices (customer, note)
  VALUES ('Bianchi', '-- not a comment');
CREATE TRIGGER stamp AFTER INSERT ON invoices BEGIN
  UPDATE invoices SET note = note || '!' WHERE id = new.id;
END;
INSERT INTO invoices (customer, note) VALUES ('Verdi', 'x')
"""


def test_exec_runs_the_statements_in_order_in_one_transaction(server, tmp_path):
    code, out, err = run("exec", address(server), "acme", "-f", sql_file(tmp_path, SCRIPT))
    assert code == 0, err
    assert out == "5 statements run, 3 rows affected\n"
    code, out, _ = run("query", address(server), "acme", "SELECT customer, note FROM invoices "
                       "ORDER BY id", "--json")
    assert json.loads(out)["rows"] == [["Rossi", "a; b"], ["Bianchi", "-- not a comment"],
                                       ["Verdi", "x!"]]


def test_a_failing_statement_is_named_with_its_line_and_nothing_changes(server, tmp_path):
    script = SCRIPT.replace("INSERT INTO invoices (customer, note)\n",
                            "INSERT INTO invoices (customer, nope)\n")
    code, out, err = run("exec", address(server), "acme", "-f", sql_file(tmp_path, script))
    assert code == 1 and out == ""
    assert err.startswith("tovra: error 2209: %s:5: " % (tmp_path / "script.sql"))
    assert "no column named nope" in err and "nothing was changed" in err
    assert err.count("\n") == 1
    code, out, _ = run("query", address(server), "acme", "SELECT COUNT(*) AS n FROM sqlite_master "
                       "WHERE name = 'invoices'", "--json")
    assert json.loads(out)["rows"] == [[0]]


@pytest.mark.parametrize("content,fragment", [
    (b"SELECT 1;\nSELECT '\xff';\n", ":2: not UTF-8 text (byte 0xFF)"),
    (None, "No such file or directory"),
])
def test_a_file_that_cannot_be_used_is_one_line_and_exit_1(server, tmp_path, content, fragment):
    path = sql_file(tmp_path, content) if content is not None else str(tmp_path / "none.sql")
    code, out, err = run("exec", address(server), "acme", "-f", path)
    assert (code, out) == (1, "")
    assert fragment in err and err.count("\n") == 1


def test_a_truncated_backup_file_is_one_line_and_exit_1(server):
    assert run("backup", address(server), "acme", "b1")[0] == 0
    path = os.path.join(server.data, "backups", "0", "b1.backup")
    with open(path, "rb") as handle:
        data = handle.read()
    with open(path, "wb") as handle:
        handle.write(data[:len(data) // 2])
    code, out, err = run("--style", "plain", "restore", address(server), "b1", "copy")
    assert code == 1 and "tovra: error 2013: " in err and err.count("\n") == 1
    assert json.loads(run("databases", address(server), "--json")[1]) == {"sqlite": ["acme"]}


def test_a_corrupt_database_file_is_one_line_and_exit_1(server):
    path = os.path.join(server.data, "databases", "broken.sqlite")
    with open(path, "wb") as handle:
        handle.write(b"this is not a database" * 100)
    for argv in (["query", address(server), "broken", "SELECT 1"],
                 ["backup", address(server), "broken", "b1"]):
        code, out, err = run("--style", "plain", *argv)
        assert code == 1 and "tovra: error 2206: " in err and err.count("\n") == 1, err
    with open(path, "rb") as handle:
        assert handle.read() == b"this is not a database" * 100  # left as it was


# ---- terminals, rich, Ctrl-C ----------------------------------------------------------------------

def test_without_rich_plain_output_still_works_and_rich_style_says_what_is_missing(server,
                                                                                     monkeypatch):
    monkeypatch.setitem(sys.modules, "rich", None)  # as if it were not installed
    code, out, _ = run("databases", address(server))  # not a terminal: plain
    assert code == 0
    assert out.splitlines()[:3] == ["driver  database", "------  --------", "sqlite  acme"]
    code, _, err = run("--style", "rich", "databases", address(server))
    assert code == 2 and "pip install 'tovralib[cli]'" in err


def environment():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


def test_ctrl_c_stops_the_backup_closes_the_bar_and_exits_130(tmp_path, monkeypatch):
    monkeypatch.setenv("TOVRA_ADMIN_PASSWORD", PASSWORD)
    with LocalServer(tmp_path / "data", admin_password=PASSWORD, step_delay=0.05,
                     pages_per_step=1) as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", PASSWORD)
        client.create_database(PASSWORD, "sqlite", "big")
        client.open_database("sqlite", "big")
        client.query_database("CREATE TABLE t (a TEXT)")
        client.query_database("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 2000) INSERT INTO t SELECT printf('%0100d', i) FROM n")
        # Ctrl-C's default, as on a terminal: a suite started in the background by a shell
        # ignores SIGINT, and its children would inherit that.
        process = subprocess.Popen([sys.executable, "-m", "tovralib", "--style", "rich",
                                    "backup", address(server), "big", "cut"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=environment(),
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        folder = os.path.join(server.data, "backups", "0")
        deadline = time.monotonic() + 20
        while not (os.path.isdir(folder) and os.listdir(folder)) and time.monotonic() < deadline:
            time.sleep(0.05)  # the copy has begun
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
        assert process.returncode == 130, err
        assert err == "tovra: interrupted\n"
        assert "backup" in out and out.endswith("\n")  # the bar was drawn and closed
        deadline = time.monotonic() + 10
        while os.listdir(folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert os.listdir(folder) == []  # stopped on the server: no file left


# ---- the documentation's example ------------------------------------------------------------------

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples", "cli.sh")


def test_the_documented_session_runs_and_runs_again(server):
    env = dict(environment(), TOVRA_HOST="127.0.0.1", TOVRA_PORT=str(server.port),
               TOVRA_PASSWORD=PASSWORD, TOVRA_ADMIN_PASSWORD=PASSWORD,
               TOVRA="%s -m tovralib" % sys.executable)
    for name in ("TOVRA_USER", "TOVRA_DATABASE", "TOVRA_DRIVER"):
        env.pop(name, None)
    for _ in range(2):
        done = subprocess.run(["sh", EXAMPLE], capture_output=True, text=True, timeout=300,
                              env=env)
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stderr == ""
        for text in ("created shop", "5 statements run",
                     "Teiera; grande", '{"affected_rows": 0, "columns": ["total"], '
                     '"rows": [["40.7"]]}', "backed up shop as shop-monday",
                     "restored shop-monday as shop_copy", "deleted backup shop-monday",
                     "dropped shop_copy"):
            assert text in done.stdout, (text, done.stdout)


# ---- parsing --------------------------------------------------------------------------------------

@pytest.mark.parametrize("text,expected", [
    ("host", ("host", 51965)), ("host:4000", ("host", 4000)), ("[::1]:4000", ("::1", 4000)),
    ("[::1]", ("::1", 51965)), ("::1", ("::1", 51965)),
])
def test_addresses(text, expected):
    assert cli.parse_address(text) == expected


@pytest.mark.parametrize("text", ["host:0", "host:70000", ":4000", "[::1", "[::1]x", "h:x"])
def test_bad_addresses(text):
    with pytest.raises(cli.UsageError):
        cli.parse_address(text)


def test_the_help_of_servers_shows_its_real_default():
    out = io.StringIO()
    cli.parser()._subparsers._group_actions[0].choices["servers"].print_help(out)
    assert "(default 3000)" in " ".join(out.getvalue().split())


def test_version_and_python_dash_m_tovralib(server):
    done = subprocess.run([sys.executable, "-m", "tovralib", "--version"], capture_output=True,
                          text=True, timeout=60, env=environment())
    assert done.returncode == 0 and done.stdout == "tovra %s\n" % tovralib.__version__
    done = subprocess.run([sys.executable, "-m", "tovralib", "databases", address(server)],
                          capture_output=True, text=True, timeout=60, env=environment())
    assert done.returncode == 0 and "acme" in done.stdout
    done = subprocess.run([sys.executable, "-m", "tovralib", "info", "127.0.0.1:1"],
                          capture_output=True, text=True, timeout=60, env=environment())
    assert done.returncode == 1 and done.stderr.startswith("tovra: error 103: ")


@pytest.mark.discovery
def test_servers_lists_what_answers_discovery_or_says_none(tmp_path):
    with LocalServer(tmp_path, admin_password=PASSWORD, discovery_port=47580,
                     name="Sede CLI") as server:
        code, out, _ = run("servers", "--discovery-port", 47580, "--timeout", 1000, "--json")
        assert code == 0
        assert [(s["name"], s["port"]) for s in json.loads(out)] == [("Sede CLI", server.port)]
    code, out, _ = run("servers", "--discovery-port", 47581, "--timeout", 300)
    assert (code, out) == (0, "no servers found\n")
