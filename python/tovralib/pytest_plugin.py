"""pytest fixtures that start a local tovralib server (SQLite files in a temporary folder).

Installed with the package, pytest loads this plugin by itself (entry point "pytest11"); from a
source tree, name it in a conftest.py: ``pytest_plugins = ["tovralib.pytest_plugin"]``.

    def test_invoices(tovra_client):
        tovra_client.query_database("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount DECIMAL)")
        assert tovra_client.query_database("INSERT INTO invoices (amount) VALUES (9.99)")[0] == 1

Fixtures:
    tovra_server           a LocalServer for the test, on 127.0.0.1 with an ephemeral port and a
                           temporary data folder; ``admin_password`` holds its administrator
                           password, ``address`` its (host, port)
    tovra_session_server   the same, shared by every test of the session
    tovra_address          (host, port) of ``tovra_server``
    tovra_client           a tovralib.Client connected to ``tovra_server``, authenticated as the
                           administrator, with a new database "test" (driver "sqlite") open
"""

import secrets

import pytest

DATABASE = "test"
DRIVER = "sqlite"


def _start(folder):
    from tovralib.testing.local_server import LocalServer
    server = LocalServer(str(folder), admin_password=secrets.token_urlsafe(12))
    server.start()
    return server


@pytest.fixture
def tovra_server(tmp_path):
    """A local server for one test (stopped, with its files, at the test's end)."""
    server = _start(tmp_path / "tovra-data")
    try:
        yield server
    finally:
        server.close()


@pytest.fixture(scope="session")
def tovra_session_server(tmp_path_factory):
    """A local server shared by the whole test session."""
    server = _start(tmp_path_factory.mktemp("tovra-data"))
    try:
        yield server
    finally:
        server.close()


@pytest.fixture
def tovra_address(tovra_server):
    """(host, port) of the test's local server."""
    return tovra_server.address


@pytest.fixture
def tovra_client(tovra_server):
    """A Client connected to the test's local server, authenticated as the administrator, with
    the new database "test" open."""
    import tovralib
    client = tovralib.Client()
    host, port = tovra_server.address
    client.connect(host=host, port=port)
    try:
        client.authenticate("admin", tovra_server.admin_password)
        client.create_database(tovra_server.admin_password, DRIVER, DATABASE)
        client.open_database(DRIVER, DATABASE)
        yield client
    finally:
        client.disconnect()
