"""`tovralib.connect`: a connected, signed-in client with its database open, in one call.

Every setting comes from the call's argument, else from the environment, else a default:

=============  ==================  ==========================================================
argument       environment         default
=============  ==================  ==========================================================
``host``       ``TOVRA_HOST``      ``127.0.0.1``
``port``       ``TOVRA_PORT``      51965, the server's port
``user``       ``TOVRA_USER``      nobody: the session is not signed in
``password``   ``TOVRA_PASSWORD``  the empty password
``database``   ``TOVRA_DATABASE``  none opened
``driver``     ``TOVRA_DRIVER``    the server's only driver (asked when a database is opened)
=============  ==================  ==========================================================

`tovralib.aio.connect` reads the same settings for an `AsyncClient`.
"""

import logging
import os
from typing import (TYPE_CHECKING, Any, Callable, Generator, Mapping, NamedTuple, Optional,
                    Sequence, Tuple, Union)

if TYPE_CHECKING:
    from _tovralib import Client

__all__ = ["connect", "Settings", "settings", "DEFAULT_HOST", "DEFAULT_PORT",
           "DEFAULT_TIMEOUT"]

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 51965
DEFAULT_TIMEOUT = 30000  # milliseconds, as Client.connect's

# Setting -> its environment variable.
ENVIRONMENT = {
    "host": "TOVRA_HOST",
    "port": "TOVRA_PORT",
    "user": "TOVRA_USER",
    "password": "TOVRA_PASSWORD",
    "database": "TOVRA_DATABASE",
    "driver": "TOVRA_DRIVER",
}

log = logging.getLogger("tovralib")

RowFactory = Callable[[Sequence[str]], Callable[[Sequence[Any]], Any]]


class Settings(NamedTuple):
    """Where and how to connect, every value resolved. Its repr hides the password."""

    host: str
    port: int
    user: Optional[str]
    password: Optional[str]
    database: Optional[str]
    driver: Optional[str]
    server: Optional[Mapping[str, Any]]

    def __repr__(self) -> str:
        return ("Settings(host=%r, port=%r, user=%r, password=%s, database=%r, driver=%r)"
                % (self.host, self.port, self.user, "None" if self.password is None else "'***'",
                   self.database, self.driver))

    @property
    def address(self) -> str:
        return "[%s]:%d" % (self.host, self.port) if ":" in self.host else \
            "%s:%d" % (self.host, self.port)


def _port(value: Any, source: str) -> int:
    number = None
    if isinstance(value, int) and not isinstance(value, bool):
        number = value
    elif isinstance(value, str) and value.strip().isdigit():
        number = int(value.strip())
    if number is None or not 0 < number < 65536:
        raise ValueError("%s must be a port number from 1 to 65535, not %r" % (source, value))
    return number


def settings(host: Union[str, Mapping[str, Any], None] = None,
             port: Union[int, str, None] = None, *, user: Optional[str] = None,
             password: Optional[str] = None, database: Optional[str] = None,
             driver: Optional[str] = None,
             environ: Optional[Mapping[str, str]] = None) -> Settings:
    """The settings `connect` would use for these arguments, resolved against ``environ``
    (default: ``os.environ``). ``host`` may also be a server description from
    ``Client.list_servers()``, which gives host and port."""
    env = os.environ if environ is None else environ

    def pick(name: str, given: Any) -> Any:
        if given is not None:
            return given
        value = env.get(ENVIRONMENT[name])
        return value if value != "" else None

    server = None
    if isinstance(host, Mapping):
        server = host
        if "host" not in server or "port" not in server:
            raise ValueError("a server description needs 'host' and 'port' entries")
        host, port = server["host"], server["port"] if port is None else port
    elif host is not None and not isinstance(host, str):
        raise TypeError("host must be a str (or a server description dict), not %s"
                        % type(host).__name__)
    host = pick("host", host) or DEFAULT_HOST
    if port is None:
        from_env = pick("port", None)
        port = DEFAULT_PORT if from_env is None else _port(from_env, ENVIRONMENT["port"])
    else:
        port = _port(port, "port")
    return Settings(host, port, pick("user", user), pick("password", password),
                    pick("database", database), pick("driver", driver), server)


def choose_driver(drivers: Any, database: str) -> str:
    """The driver to open ``database`` with when none was given: the server's only one."""
    names = [d.get("name") if isinstance(d, Mapping) else d for d in drivers or ()]
    if len(names) == 1 and isinstance(names[0], str):
        return names[0]
    raise ValueError("say which driver holds database %r: driver= or %s (the server has %s)"
                     % (database, ENVIRONMENT["driver"],
                        ", ".join(map(str, names)) or "no drivers"))


def connect(host: Union[str, Mapping[str, Any], None] = None,
            port: Union[int, str, None] = None, *, user: Optional[str] = None,
            password: Optional[str] = None, database: Optional[str] = None,
            driver: Optional[str] = None, timeout: int = DEFAULT_TIMEOUT,
            row_factory: Optional[RowFactory] = None) -> "Client":
    """Returns a new `Client` connected to a server, signed in as ``user`` when one is given and
    with ``database`` open when one is given.

    Arguments not given come from the environment (``TOVRA_HOST``, ``TOVRA_PORT``,
    ``TOVRA_USER``, ``TOVRA_PASSWORD``, ``TOVRA_DATABASE``, ``TOVRA_DRIVER``), else the defaults:
    127.0.0.1, port 51965, no user, no database. ``connect("127.0.0.1", 5000)`` works, and so
    does ``connect(server)`` with a description from ``Client.list_servers()``.

    ``timeout`` (milliseconds, as every Client method's) bounds making the connection; signing
    in and opening the database are bounded by the client's own 10 seconds each.
    ``row_factory`` shapes the rows of query results (`tovralib.rows`).

    A failure after the connection was made (a wrong password, a missing database) closes the
    connection before the exception propagates. No password appears in a log line, a repr or
    an exception text.
    """
    import _tovralib

    config = settings(host, port, user=user, password=password, database=database,
                      driver=driver)
    client = _tovralib.Client() if row_factory is None else \
        _tovralib.Client(row_factory=row_factory)
    log.info("connecting to %s", config.address)
    client.connect(host=config.host, port=config.port, timeout=timeout)
    try:
        setup = SessionSetup(config)
        for method, args in setup:
            setup.result = getattr(client, method)(*args)
    except BaseException as error:
        failed_after_connecting(config, error)
        client.disconnect()
        raise
    return client


class SessionSetup:
    """The calls that make a connected session what ``config`` asks for: iterating gives
    (method name, arguments) pairs, and the caller stores each call's result in ``result``
    before it asks for the next. `connect` and `tovralib.aio.connect` make the calls, each in
    its own way."""

    def __init__(self, config: Settings) -> None:
        self.result: Any = None
        self._steps = _session_steps(config)

    def __iter__(self) -> "SessionSetup":
        return self

    def __next__(self) -> Tuple[str, Tuple[Any, ...]]:
        return self._steps.send(self.result)


def _session_steps(config: Settings) -> Generator[Tuple[str, Tuple[Any, ...]], Any, None]:
    if config.user is not None:
        yield "authenticate", (config.user, config.password or "")
        log.info("signed in to %s as %r", config.address, config.user)
    if config.database is not None:
        chosen = config.driver
        if chosen is None:
            chosen = choose_driver((yield "list_drivers", ()), config.database)
        yield "open_database", (chosen, config.database)
        log.info("opened database %r (driver %r) on %s", config.database, chosen,
                 config.address)


def failed_after_connecting(config: Settings, error: BaseException) -> None:
    # The exception's text is the server's message or ours: neither holds the password.
    log.info("connecting to %s failed after the connection was made: %s", config.address,
             error)
