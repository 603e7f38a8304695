"""The pytest plugin as a user's suite runs it, in a pytest of its own: a fresh database per test on
the session's server (dropped afterwards), the async client, the factory of clients for other users
and databases, and the same tests against a server of the user's own (--tovra-host, the ini
options)."""

import os
import subprocess
import sys

import pytest

import tovralib
from tovralib.server import LocalServer

PASSWORD = "plugin-segreto"

USER_TESTS = '''
import pytest
import tovralib

seen = []


@pytest.mark.parametrize("round", [1, 2])
def test_each_test_has_a_fresh_empty_database(tovra_session_client, tovra_database, round):
    seen.append(tovra_database)
    assert tovra_session_client.query_database(
        "SELECT COUNT(*) FROM sqlite_master WHERE name = 'invoices'")[2] == [[0]]
    tovra_session_client.query_database("CREATE TABLE invoices (amount DECIMAL)")
    assert tovra_session_client.query_database("INSERT INTO invoices VALUES (9.99)")[0] == 1


def test_the_databases_of_earlier_tests_are_gone(tovra_target):
    client = tovra_target.connect()
    names = client.list_databases()[tovra_target.driver]
    assert len(seen) == 2 and not set(seen) & set(names)
    client.disconnect()


def test_a_factory_for_other_users_and_databases(tovra_target, tovra_connect):
    if tovra_target.local is not None:
        tovra_target.add_user("anna", "pw-anna")
        anna = tovra_connect("anna", "pw-anna", new_database=True)
        assert anna.get_connection_info()["user"]["name"] == "anna"
    first = tovra_connect(new_database=True)
    second = tovra_connect(new_database=True)
    assert first.get_connection_info()["database"]["name"] != \\
        second.get_connection_info()["database"]["name"]
    with pytest.raises(ValueError):
        tovra_connect("someone")
    with pytest.raises(tovralib.Error):
        tovra_connect("admin", "sbagliata")


@pytest.mark.asyncio
async def test_the_async_client(tovra_async_client):
    await tovra_async_client.query_database("CREATE TABLE t (a INTEGER)")
    assert (await tovra_async_client.query_database("SELECT COUNT(*) FROM t"))[2] == [[0]]


def test_where_the_tests_ran(tovra_target, pytestconfig):
    assert (tovra_target.local is None) == bool(pytestconfig.getoption("--tovra-host") or
                                                pytestconfig.getini("tovra_host"))
'''


def run_pytest(folder, *options, env=None, ini=None):
    (folder / "test_user.py").write_text(USER_TESTS)
    if ini is not None:
        (folder / "pytest.ini").write_text(ini)
    full_env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for name in ("TOVRA_ADMIN_PASSWORD", "TOVRA_USER", "TOVRA_PASSWORD", "TOVRA_DRIVER"):
        full_env.pop(name, None)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "tovralib.pytest_plugin",
                           "-p", "no:cacheprovider", *options, str(folder / "test_user.py")],
                          capture_output=True, text=True, timeout=300, env=full_env, cwd=folder)


def test_the_fixtures_on_the_session_local_server(tmp_path):
    done = run_pytest(tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "6 passed" in done.stdout


@pytest.fixture
def yours(tmp_path):
    """A server of the user's own."""
    with LocalServer(tmp_path / "theirs", admin_password=PASSWORD, port=0) as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", PASSWORD)
        client.create_database(PASSWORD, "sqlite", "production")
        yield server
        assert client.list_databases() == {"sqlite": ["production"]}  # nothing left behind


@pytest.mark.parametrize("how", ["options", "ini"])
def test_the_same_tests_against_a_server_of_yours(tmp_path, yours, how):
    work = tmp_path / "work"
    work.mkdir()
    if how == "options":
        done = run_pytest(work, "--tovra-host", "127.0.0.1", "--tovra-port", str(yours.port),
                          env={"TOVRA_ADMIN_PASSWORD": PASSWORD})
    else:
        done = run_pytest(work, ini="[pytest]\ntovra_host = 127.0.0.1\ntovra_port = %d\n"
                          % yours.port, env={"TOVRA_ADMIN_PASSWORD": PASSWORD})
    assert done.returncode == 0, done.stdout + done.stderr
    assert "6 passed" in done.stdout


def test_a_server_of_yours_needs_the_administrator_password(tmp_path, yours):
    done = run_pytest(tmp_path, "--tovra-host", "127.0.0.1", "--tovra-port", str(yours.port))
    assert done.returncode != 0
    assert "TOVRA_ADMIN_PASSWORD" in done.stdout + done.stderr
