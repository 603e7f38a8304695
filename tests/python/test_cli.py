"""The command-line tool against a local server: its commands, plain and rich output, JSON,
progress bars, passwords from the environment, and exit statuses with the code and message of a
failure on standard error."""

import io
import json
import os
import subprocess
import sys

import pytest

import tovralib
from tovralib import cli
from tovralib.testing.local_server import LocalServer

PASSWORD = "cli-segreto"


@pytest.fixture
def server(tmp_path, monkeypatch):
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
                              "('Bianchi', NULL, NULL, NULL)")
        client.disconnect()
        yield s


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main([str(a) for a in argv], stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


def address(server):
    return "127.0.0.1:%d" % server.port


# (arguments after the address, exit status, texts in standard output, text in standard error)
CASES = [
    (["info", "{a}"], 0, ["tovralib local server", "uuid"], ""),
    (["databases", "{a}"], 0, ["sqlite", "acme"], ""),
    (["query", "{a}", "acme", "SELECT name, amount, day, data FROM t ORDER BY name"], 0,
     ["Bianchi", "Rossi    12.5", "2026-12-13", "<2 bytes>", "(2 rows)"], ""),
    (["query", "{a}", "acme", "UPDATE t SET amount = 1"], 0, ["2 rows affected"], ""),
    (["query", "{a}", "acme", "SELEC"], 1, [],
     "tovra: error 2209: Errore di esecuzione della query: near \"SELEC\": syntax error"),
    (["query", "{a}", "nope", "SELECT 1"], 1, [], "tovra: error 2207: Database non trovato"),
    (["query", "{a}", "acme", "SELECT 1", "--password", "sbagliata"], 1, [],
     "tovra: error 4008: La parola chiave dell'utente non è valida"),
    (["backup", "{a}", "acme", "b1"], 0, ["backup [####################] 100%",
                                          "backed up acme as b1"], ""),
    (["backup", "{a}", "acme", "b1", "--admin-password", "sbagliata"], 1, [],
     "tovra: error 3: Accesso negato"),
    (["backup", "{a}", "acme", "../b1"], 1, [], "tovra: error 2216: Nome non valido"),
    (["restore", "{a}", "nope", "copy"], 1, [], "tovra: error 2012: File di backup non trovato"),
    (["backups", "{a}"], 0, ["name  database"], ""),
    (["clients", "{a}"], 0, ["admin"], ""),
    (["info", "127.0.0.1:1"], 1, [], "tovra: error 103: "),
    (["info", "127.0.0.1:notaport"], 2, [], "tovra: bad port"),
    (["query", "{a}"], 2, [], "the following arguments are required"),
    ([], 2, [], "the following arguments are required: COMMAND"),
]


@pytest.mark.parametrize("style", ["plain", "rich"])
@pytest.mark.parametrize("argv,status,outs,err", CASES,
                         ids=["%s-%d" % ((c[0] or ["none"])[0], n) for n, c in enumerate(CASES)])
def test_commands_and_their_exit_status(server, capsys, style, argv, status, outs, err):
    argv = [a.format(a=address(server)) for a in argv]
    code, out, error = run("--style", style, *argv)
    error += capsys.readouterr().err  # argparse writes its usage errors there
    assert code == status, (out, error)
    if style == "plain":
        for text in outs:
            assert text in out, out
    else:
        for text in outs:
            if "[" not in text and "  " not in text:  # rich draws its own tables and bars
                assert text in out, out
    assert err in error
    assert (error == "") == (err == "")


def test_query_prints_json_with_exact_decimals_and_dates(server):
    code, out, _ = run("query", address(server), "acme", "SELECT * FROM t ORDER BY name",
                       "--json")
    assert code == 0
    document = json.loads(out)
    assert document == {"affected_rows": 0, "columns": ["name", "amount", "day", "data"],
                        "rows": [["Bianchi", None, None, None],
                                 ["Rossi", 12.5, "2026-12-13", "AQI="]]}


def test_restore_after_backup_makes_a_database(server):
    assert run("backup", address(server), "acme", "b1")[0] == 0
    code, out, _ = run("restore", address(server), "b1", "copy")
    assert code == 0 and "restored b1 as copy" in out
    code, out, _ = run("query", address(server), "copy", "SELECT COUNT(*) AS n FROM t")
    assert code == 0 and "2" in out.splitlines()[2]
    code, out, _ = run("backups", address(server), "--json")
    assert [b["name"] for b in json.loads(out)] == ["b1"]


def test_without_rich_the_output_is_plain(server, monkeypatch):
    monkeypatch.setitem(sys.modules, "rich", None)  # as if it were not installed
    code, out, _ = run("--style", "rich", "databases", address(server))
    assert code == 0
    assert out.splitlines()[:3] == ["driver  database", "------  --------", "sqlite  acme"]


def test_a_missing_password_is_a_usage_error(server, monkeypatch):
    monkeypatch.delenv("TOVRA_PASSWORD")
    code, _, err = run("query", address(server), "acme", "SELECT 1")
    assert code == 2 and "--password" in err and "TOVRA_PASSWORD" in err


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


def test_python_dash_m_tovralib_runs_the_tool(server):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-m", "tovralib", "databases", address(server)],
                          capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0 and "acme" in done.stdout
    done = subprocess.run([sys.executable, "-m", "tovralib", "info", "127.0.0.1:1"],
                          capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 1 and done.stderr.startswith("tovra: error 103: ")


@pytest.mark.discovery
def test_servers_lists_what_answers_discovery(tmp_path):
    with LocalServer(tmp_path, admin_password=PASSWORD, discovery_port=47580,
                     name="Sede CLI") as server:
        code, out, _ = run("servers", "--discovery-port", 47580, "--timeout", 1000, "--json")
    assert code == 0
    assert [(s["name"], s["port"]) for s in json.loads(out)] == [("Sede CLI", server.port)]
