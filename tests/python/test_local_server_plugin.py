"""The pytest fixtures of a local server, used as a user's tests would use them."""

import os
import subprocess
import sys

import tovralib


def test_a_test_needs_three_lines(tovra_client):
    tovra_client.query_database("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount DECIMAL)")
    assert tovra_client.query_database("INSERT INTO invoices (amount) VALUES (9.99)")[0] == 1


def test_each_test_gets_a_fresh_server(tovra_client):
    assert tovra_client.query_database("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND name = 'invoices'")[2] == []


def test_the_address_and_the_administrator_password(tovra_server, tovra_address):
    host, port = tovra_address
    assert host == "127.0.0.1" and port == tovra_server.port
    client = tovralib.Client()
    client.connect(host=host, port=port)
    client.authenticate("admin", tovra_server.admin_password)
    assert client.list_databases() == {"sqlite": []}


USER_TESTS = """
import tovralib

seen = []


def test_one(tovra_session_server):
    seen.append(tovra_session_server)
    assert tovra_session_server.running


def test_two(tovra_session_server):
    assert seen == [tovra_session_server]
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=tovra_session_server.port)
    client.authenticate("admin", tovra_session_server.admin_password)
"""


def test_the_session_server_is_shared_and_the_plugin_loads_by_name(tmp_path):
    # In a pytest of its own, as a user's suite would load it; the session's server then ends
    # with that session, not this one.
    (tmp_path / "test_user.py").write_text(USER_TESTS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "tovralib.pytest_plugin",
                           "-p", "no:cacheprovider", str(tmp_path / "test_user.py")],
                          capture_output=True, text=True, timeout=120, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "2 passed" in done.stdout
