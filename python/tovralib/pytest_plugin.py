"""pytest fixtures for tests that talk to a tovra server: a local one they start, or yours.

Installed with the package, pytest loads this plugin by itself (entry point "pytest11"); from a
source tree, name it in a conftest.py: ``pytest_plugins = ["tovralib.pytest_plugin"]``.

    def test_invoices(tovra_session_client):
        tovra_session_client.query_database("CREATE TABLE invoices (amount DECIMAL)")
        assert tovra_session_client.query_database("INSERT INTO invoices VALUES (9.99)")[0] == 1

By default the session starts one local server (`tovralib.server.LocalServer`, 127.0.0.1, an
ephemeral port, a temporary data folder). ``--tovra-host HOST`` (and ``--tovra-port PORT``, or
the ini options ``tovra_host`` and ``tovra_port``) runs the same tests against a server of yours
instead: the administrator password comes from TOVRA_ADMIN_PASSWORD, the login from TOVRA_USER
(default admin) and TOVRA_PASSWORD (default: the administrator password), the driver from
TOVRA_DRIVER (default sqlite); every database the fixtures make has a fresh name and is dropped
afterwards.

Fixtures:
    tovra_target           the server the tests run against (`TovraServer`: host, port,
                           address, admin_password, user, password, driver, and ``local``,
                           the LocalServer or None for a server of yours)
    tovra_database         the name of a new, empty database on it, dropped after the test
    tovra_session_client   a tovralib.Client on it, logged in, with ``tovra_database`` open
    tovra_async_client     the same as a tovralib.aio.AsyncClient (needs pytest-asyncio)
    tovra_connect          a factory: ``tovra_connect(user=..., password=..., database=...,
                           new_database=False)`` returns a logged-in Client (with a database
                           open when asked; a new one, dropped afterwards, with new_database);
                           every client is disconnected after the test
    tovra_session_server   the session's local server (`LocalServer`), shared by every test
    tovra_server           a local server of the test's own, stopped at its end
    tovra_address          (host, port) of ``tovra_server``
    tovra_client           a Client on ``tovra_server``, logged in as the administrator, with the
                           new database "test" open
"""

import contextlib
import os
import secrets
import time
import uuid
from typing import (TYPE_CHECKING, Any, AsyncIterator, Callable, Iterator, List, Optional,
                    Tuple)

import pytest

if TYPE_CHECKING:
    import tovralib
    import tovralib.aio
    from tovralib.server import LocalServer

DATABASE = "test"
DRIVER = "sqlite"
DEFAULT_PORT = 51965
BUSY = 2211  # the server's code of a database another session holds open


class TovraServer:
    """Where the session's server is and how the fixtures log in to it."""

    def __init__(self, host: str, port: int, admin_password: str, *, user: str = "admin",
                 password: Optional[str] = None, driver: str = DRIVER,
                 local: "Optional[LocalServer]" = None) -> None:
        self.host = host
        self.port = port
        self.admin_password = admin_password
        self.user = user
        self.password = admin_password if password is None else password
        self.driver = driver
        self.local = local

    @property
    def address(self) -> Tuple[str, int]:
        return (self.host, self.port)

    def __repr__(self) -> str:
        return "<TovraServer %s:%d %s>" % (self.host, self.port,
                                           "local" if self.local is not None else "external")

    def connect(self, user: Optional[str] = None,
                password: Optional[str] = None) -> "tovralib.Client":
        """A new Client, connected and logged in: as ``user`` with ``password``, by default as
        the session's user."""
        import tovralib
        if user is None:
            user, password = self.user, self.password if password is None else password
        elif password is None:
            raise ValueError("the password of user %r is needed" % user)
        client = tovralib.Client()
        client.connect(host=self.host, port=self.port)
        try:
            client.authenticate(user, password)
        except BaseException:
            client.disconnect()
            raise
        return client

    def add_user(self, name: str, password: str) -> None:
        """Adds a user to the local server (a server of yours keeps its own users)."""
        if self.local is None:
            raise RuntimeError("users of a server of yours are added there, not by the tests")
        self.local.set_user(name, password)

    def new_database(self) -> str:
        """Creates a database with a fresh name; returns the name."""
        name = "test_%s" % uuid.uuid4().hex[:12]
        client = self.connect()
        try:
            client.create_database(self.admin_password, self.driver, name)
        finally:
            client.disconnect()
        return name

    def drop_database(self, name: str) -> None:
        """Deletes database ``name``. A session that has just ended may still hold it open on
        the server for a moment: busy (2211) is tried again for up to two seconds."""
        import tovralib
        client = self.connect()
        try:
            for attempt in range(20):
                try:
                    client.delete_database(self.admin_password, self.driver, name)
                    return
                except tovralib.Error as failure:
                    if failure.code != BUSY or attempt == 19:
                        raise
                time.sleep(0.1)
        finally:
            client.disconnect()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tovra", "tovra server fixtures")
    group.addoption("--tovra-host", default=None, metavar="HOST",
                    help="run the tovra fixtures against this server instead of a local one "
                         "(administrator password: TOVRA_ADMIN_PASSWORD)")
    group.addoption("--tovra-port", default=None, type=int, metavar="PORT",
                    help="its port (default %d)" % DEFAULT_PORT)
    parser.addini("tovra_host", "the server of the tovra fixtures (as --tovra-host)")
    parser.addini("tovra_port", "its port (as --tovra-port)")


def _external(config: pytest.Config) -> Optional[TovraServer]:
    host = config.getoption("--tovra-host") or config.getini("tovra_host") or None
    if not host:
        return None
    port = config.getoption("--tovra-port") or config.getini("tovra_port") or DEFAULT_PORT
    admin_password = os.environ.get("TOVRA_ADMIN_PASSWORD")
    if not admin_password:
        raise pytest.UsageError("--tovra-host needs the administrator password in "
                                "TOVRA_ADMIN_PASSWORD")
    return TovraServer(str(host), int(port), admin_password,
                       user=os.environ.get("TOVRA_USER") or "admin",
                       password=os.environ.get("TOVRA_PASSWORD") or None,
                       driver=os.environ.get("TOVRA_DRIVER") or DRIVER)


def _start(folder: Any) -> "LocalServer":
    from tovralib.server import LocalServer
    server = LocalServer(str(folder), admin_password=secrets.token_urlsafe(12), port=0)
    server.start()
    return server


@pytest.fixture(scope="session")
def tovra_session_server(tmp_path_factory: pytest.TempPathFactory) -> Iterator["LocalServer"]:
    """A local server shared by the whole test session."""
    local = _start(tmp_path_factory.mktemp("tovra-data"))
    try:
        yield local
    finally:
        local.close()


@pytest.fixture(scope="session")
def tovra_target(request: pytest.FixtureRequest) -> TovraServer:
    """The server the session's tests run against: yours (--tovra-host) or the session's local
    server."""
    external = _external(request.config)
    if external is not None:
        return external
    local = request.getfixturevalue("tovra_session_server")
    assert local.port is not None and local.admin_password is not None
    return TovraServer(local.address[0], local.port, local.admin_password, local=local)


@pytest.fixture
def tovra_database(tovra_target: TovraServer) -> Iterator[str]:
    """A new, empty database on the session's server for this test, dropped afterwards."""
    name = tovra_target.new_database()
    try:
        yield name
    finally:
        tovra_target.drop_database(name)


@pytest.fixture
def tovra_session_client(tovra_target: TovraServer,
                         tovra_database: str) -> Iterator["tovralib.Client"]:
    """A Client on the session's server, logged in, with the test's own database open."""
    client = tovra_target.connect()
    try:
        client.open_database(tovra_target.driver, tovra_database)
        yield client
        client.close_database()
    finally:
        client.disconnect()


@pytest.fixture
def tovra_connect(tovra_target: TovraServer) -> Iterator[Callable[..., "tovralib.Client"]]:
    """A factory of clients on the session's server, each logged in; all are disconnected (and
    the databases made for them dropped) after the test."""
    clients: List["tovralib.Client"] = []
    databases: List[str] = []

    def connect(user: Optional[str] = None, password: Optional[str] = None,
                database: Optional[str] = None, new_database: bool = False) -> "tovralib.Client":
        if new_database:
            database = tovra_target.new_database()
            databases.append(database)
        client = tovra_target.connect(user, password)
        clients.append(client)
        if database is not None:
            client.open_database(tovra_target.driver, database)
        return client

    try:
        yield connect
    finally:
        for client in clients:
            with contextlib.suppress(Exception):  # it may be closed, or its connection gone
                client.close_database()
            client.disconnect()
        for name in databases:
            tovra_target.drop_database(name)


async def _async_client(tovra_target: TovraServer,
                        tovra_database: str) -> AsyncIterator["tovralib.aio.AsyncClient"]:
    """A tovralib.aio.AsyncClient on the server the tests run against, logged in, with the
    test's own database open (needs pytest-asyncio)."""
    from tovralib.aio import AsyncClient
    client = AsyncClient()
    await client.connect(host=tovra_target.host, port=tovra_target.port)
    try:
        await client.authenticate(tovra_target.user, tovra_target.password)
        await client.open_database(tovra_target.driver, tovra_database)
        yield client
        await client.close_database()
    finally:
        await client.disconnect()


def _needs_asyncio() -> None:
    """A tovralib.aio.AsyncClient (needs pytest-asyncio, which is not installed)."""
    pytest.skip("tovra_async_client needs pytest-asyncio")


try:
    import pytest_asyncio
except ImportError:
    tovra_async_client: Any = pytest.fixture(name="tovra_async_client")(_needs_asyncio)
else:
    tovra_async_client = pytest_asyncio.fixture(name="tovra_async_client")(_async_client)


@pytest.fixture
def tovra_server(tmp_path: Any) -> Iterator["LocalServer"]:
    """A local server of the test's own (stopped, with its files, at the test's end)."""
    server = _start(tmp_path / "tovra-data")
    try:
        yield server
    finally:
        server.close()


@pytest.fixture
def tovra_address(tovra_server: "LocalServer") -> Tuple[str, Optional[int]]:
    """(host, port) of the test's local server."""
    return tovra_server.address


@pytest.fixture
def tovra_client(tovra_server: "LocalServer") -> Iterator["tovralib.Client"]:
    """A Client on the test's local server, logged in as the administrator, with the new
    database "test" open."""
    import tovralib
    assert tovra_server.admin_password is not None
    client = tovralib.Client()
    host, port = tovra_server.address
    client.connect(host=host, port=port or 0)
    try:
        client.authenticate("admin", tovra_server.admin_password)
        client.create_database(tovra_server.admin_password, DRIVER, DATABASE)
        client.open_database(DRIVER, DATABASE)
        yield client
    finally:
        client.disconnect()


__all__ = ["TovraServer", "pytest_addoption", "tovra_address", "tovra_async_client",
           "tovra_client", "tovra_connect", "tovra_database", "tovra_server",
           "tovra_session_client", "tovra_session_server", "tovra_target"]
