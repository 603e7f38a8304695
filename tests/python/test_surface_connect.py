"""Connecting in one call: tovralib.connect and tovralib.aio.connect against the local server,
settings from arguments, then TOVRA_* variables, then defaults; a failure after connecting
disconnects first; no password in a log line, a repr or an exception text."""

import asyncio
import logging

import pytest

import tovralib
import tovralib.aio
from tovralib.connecting import DEFAULT_HOST, DEFAULT_PORT, settings

import _tovralib

ENV_NAMES = ("TOVRA_HOST", "TOVRA_PORT", "TOVRA_USER", "TOVRA_PASSWORD", "TOVRA_DATABASE",
             "TOVRA_DRIVER")


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in ENV_NAMES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def server(tovra_server):
    """The local server with a database "shop" and a user "clerk" whose password is easy to
    find in any text: (server, password)."""
    password = "Pw-3c4f9-never-shown"
    tovra_server.set_user("clerk", password)
    client = tovralib.Client()
    client.connect(host=tovra_server.address[0], port=tovra_server.port)
    client.authenticate("admin", tovra_server.admin_password)
    client.create_database(tovra_server.admin_password, "sqlite", "shop")
    client.disconnect()
    return tovra_server, password


@pytest.fixture
def made(monkeypatch):
    """Every native Client that connect() makes, so a test can look at it after a failure."""
    clients = []
    real = _tovralib.Client

    def make(**kwargs):
        clients.append(real(**kwargs))
        return clients[-1]

    monkeypatch.setattr(_tovralib, "Client", make)
    return clients


def session(client):
    info = client.get_connection_info()
    if info is None:
        return None
    user = info["user"]["name"] if info["user"] else None
    database = info["database"]["name"] if info["database"] else None
    return user, database


# settings(...) with an environment: (arguments, environment, expected fields)
SETTINGS = [
    ({}, {}, dict(host=DEFAULT_HOST, port=DEFAULT_PORT, user=None, password=None,
                  database=None, driver=None)),
    ({}, {"TOVRA_HOST": "db.example", "TOVRA_PORT": "5000", "TOVRA_USER": "u",
          "TOVRA_PASSWORD": "p", "TOVRA_DATABASE": "d", "TOVRA_DRIVER": "sqlite"},
     dict(host="db.example", port=5000, user="u", password="p", database="d", driver="sqlite")),
    (dict(host="10.0.0.1", port=6000, user="a", password="b", database="c", driver="x"),
     {"TOVRA_HOST": "db.example", "TOVRA_PORT": "5000", "TOVRA_USER": "u",
      "TOVRA_PASSWORD": "p", "TOVRA_DATABASE": "d", "TOVRA_DRIVER": "sqlite"},
     dict(host="10.0.0.1", port=6000, user="a", password="b", database="c", driver="x")),
    (dict(port="7000"), {"TOVRA_HOST": ""}, dict(host=DEFAULT_HOST, port=7000)),  # empty: unset
    (dict(host={"host": "srv", "port": 4000, "name": "x"}), {"TOVRA_PORT": "1"},
     dict(host="srv", port=4000)),
    (dict(host={"host": "srv", "port": "4001"}), {}, dict(host="srv", port=4001)),
]


@pytest.mark.parametrize("arguments, environ, expected", SETTINGS)
def test_a_setting_comes_from_the_argument_then_the_environment_then_the_default(
        arguments, environ, expected):
    host = arguments.pop("host", None)
    port = arguments.pop("port", None)
    resolved = settings(host, port, environ=environ, **arguments)
    for field, value in expected.items():
        assert getattr(resolved, field) == value, field


@pytest.mark.parametrize("port, environ, words", [
    ("abc", {}, "port must be a port number"),
    (0, {}, "not 0"),
    (65536, {}, "not 65536"),
    (True, {}, "not True"),
    (-1, {}, "not -1"),
    (None, {"TOVRA_PORT": "50o0"}, "TOVRA_PORT must be"),
])
def test_a_port_that_is_no_port_number_is_refused_by_name(port, environ, words):
    with pytest.raises(ValueError, match=words):
        settings("127.0.0.1", port, environ=environ)


def test_a_host_of_another_type_is_a_type_error():
    with pytest.raises(TypeError, match="host must be a str"):
        settings(5000)  # type: ignore[arg-type]


def test_positional_host_and_port_connect_without_signing_in(server):
    srv, _ = server
    client = tovralib.connect("127.0.0.1", srv.port)
    try:
        assert session(client) == (None, None)
        assert client.get_id() != 0
    finally:
        client.disconnect()


def test_keywords_sign_in_and_open_the_database_choosing_the_only_driver(server):
    srv, password = server
    client = tovralib.connect(port=srv.port, user="clerk", password=password, database="shop")
    try:
        assert session(client) == ("clerk", "shop")
        assert client.query_database("SELECT 1 AS one")[2] == [[1]]
    finally:
        client.disconnect()


def test_the_environment_gives_what_the_call_does_not(server, monkeypatch):
    srv, password = server
    monkeypatch.setenv("TOVRA_HOST", "127.0.0.1")
    monkeypatch.setenv("TOVRA_PORT", str(srv.port))
    monkeypatch.setenv("TOVRA_USER", "clerk")
    monkeypatch.setenv("TOVRA_PASSWORD", password)
    monkeypatch.setenv("TOVRA_DATABASE", "shop")
    monkeypatch.setenv("TOVRA_DRIVER", "sqlite")
    client = tovralib.connect()
    try:
        assert session(client) == ("clerk", "shop")
    finally:
        client.disconnect()
    # An argument wins over its variable.
    client = tovralib.connect(user="admin", password=srv.admin_password, database=None)
    try:
        assert session(client) == ("admin", "shop")  # TOVRA_DATABASE still applies
    finally:
        client.disconnect()


@pytest.mark.parametrize("change, error", [
    (dict(password="wrong"), tovralib.AuthenticationFailed),
    (dict(user="nobody"), tovralib.AuthenticationFailed),
    (dict(database="no_such_db"), tovralib.NotFound),
    (dict(driver="no_such_driver"), tovralib.NotFound),
])
def test_a_failure_after_connecting_disconnects_before_raising(server, made, caplog, change,
                                                               error):
    srv, password = server
    arguments = dict(user="clerk", password=password, database="shop")
    arguments.update(change)
    caplog.set_level(logging.DEBUG, logger="tovralib")
    with pytest.raises(error) as info:
        tovralib.connect("127.0.0.1", srv.port, **arguments)
    assert len(made) == 1 and made[0].get_connection_info() is None  # disconnected
    for text in [str(info.value), repr(info.value)] + [r.getMessage() for r in caplog.records]:
        assert password not in text and "wrong" not in text


def test_a_refused_connection_raises_connection_error_and_makes_no_session(made):
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    with pytest.raises(ConnectionError):
        tovralib.connect("127.0.0.1", port, timeout=5000)
    assert made[0].get_connection_info() is None


def test_no_password_in_logs_or_reprs_and_the_log_says_where_and_who(server, caplog):
    srv, password = server
    caplog.set_level(logging.DEBUG, logger="tovralib")
    client = tovralib.connect("127.0.0.1", srv.port, user="clerk", password=password,
                              database="shop")
    try:
        texts = [r.getMessage() for r in caplog.records] + [repr(client)]
        texts.append(repr(settings("127.0.0.1", srv.port, user="clerk", password=password)))
        assert not [t for t in texts if password in t]
        log = "\n".join(r.getMessage() for r in caplog.records)
        assert "127.0.0.1:%d" % srv.port in log and "'clerk'" in log and "'shop'" in log
    finally:
        client.disconnect()


def test_the_package_logger_is_silent_by_default(python_run):
    done = python_run("import logging, tovralib\n"
                      "handlers = logging.getLogger('tovralib').handlers\n"
                      "print([type(h).__name__ for h in handlers])")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['NullHandler']"


def test_asyncio_connect_signs_in_opens_and_disconnects_on_failure(server, made):
    srv, password = server

    async def main():
        client = await tovralib.aio.connect("127.0.0.1", srv.port, user="clerk",
                                            password=password, database="shop")
        async with client:
            assert session(client.client) == ("clerk", "shop")
            assert "'clerk'" in repr(client) and "'shop'" in repr(client)
            assert password not in repr(client)
            assert (await client.query_database("SELECT 5 AS v"))[2] == [[5]]
        assert client.get_connection_info() is None
        with pytest.raises(tovralib.AuthenticationFailed):
            await tovralib.aio.connect("127.0.0.1", srv.port, user="clerk", password="wrong")
        assert made[-1].get_connection_info() is None

    asyncio.run(main())

