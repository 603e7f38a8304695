"""`LocalServer`: the packet protocol of the server in front of SQLite files in a data folder.

    with LocalServer(folder, admin_password="secret") as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", "secret")

It listens on 127.0.0.1 only (an ephemeral port unless ``port`` is given), keeps its databases in
the data folder (see `store`) and its users in ``server.sqlite`` (see `settings`), and bounds what
its clients may take (`tovralib.testing.limits.Limits.serving`). What each command does is listed
in `backend`.
"""

import os
import secrets
import sys
from typing import Any, Callable, Dict, Optional, Tuple

from ..testing.limits import Limits
from ..testing.server import HOST, MockServer
from .backend import SQLiteBackend
from .encoding import MAX_REPLY_BYTES, MAX_REPLY_ROWS
from .settings import ADMIN, RESET_COMMAND, PasswordConflict, Settings
from .throttle import LoginThrottle

DEFAULT_NAME = "tovralib local server"

_PASSWORD_BYTES = 16  # randomness of a generated administrator password


def _stderr(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


class LocalServer:
    """A server on 127.0.0.1 whose databases are SQLite files in the folder ``data``.

    Keywords:
        port              TCP port (0, the default: an ephemeral one)
        admin_password    the administrator password (the ``admin`` login's). On a new folder it
                          is set; on a folder that has one it must be that one, else
                          `PasswordConflict` (change it with ``reset-password``). None: the
                          folder's, or on a new folder a generated one, written once through
                          ``announce`` (standard error by default) and kept in
                          ``generated_password``
        users             name -> password as typed: users added or changed in the folder
                          (not ``admin``)
        name, description the server's name and description (connection information,
                          discovery answers)
        discovery_port    UDP port of 127.0.0.1 answering discovery (None: no discovery; 0: an
                          ephemeral one)
        cipher, compress  the session cipher and compression granted (see `MockServer`)
        step_delay        seconds between the steps of a backup or restore (to watch progress)
        pages_per_step    database pages a backup step copies
        limits            `Limits` for the connections (default `Limits.serving()`)
        max_reply_rows, max_reply_bytes
                          the bounds of one query's result (10,000,000 rows, 256 MiB)
        throttle          the `LoginThrottle` of failed passwords (a new one by default)
        log               callable taking one line of text per connection event, or None

    Raises OSError when the folder cannot be used, `PasswordConflict` as above. Use as a context
    manager, or call `start` and `close`.
    """

    def __init__(self, data: "os.PathLike[str] | str", *, port: int = 0,
                 admin_password: Optional[str] = None,
                 users: Optional[Dict[str, str]] = None, name: str = DEFAULT_NAME,
                 description: str = "", discovery_port: Optional[int] = None,
                 cipher: str = "none", compress: bool = False, step_delay: float = 0.0,
                 pages_per_step: int = 8, limits: Optional[Limits] = None,
                 max_reply_rows: int = MAX_REPLY_ROWS, max_reply_bytes: int = MAX_REPLY_BYTES,
                 throttle: Optional[LoginThrottle] = None,
                 log: Optional[Callable[[str], None]] = None,
                 announce: Optional[Callable[[str], None]] = None) -> None:
        folder = os.path.abspath(os.fspath(data))
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.settings = Settings(folder)
        try:
            self.generated_password: Optional[str] = None
            """The administrator password this start generated for a new folder (else None)."""
            self.admin_password = self._admin_password(admin_password, announce or _stderr)
            """The administrator password given or generated (None: the folder's own)."""
            for user, password in (users or {}).items():
                self.settings.set_user(user, password)
            self.server = MockServer(port, cipher=cipher, compress=compress, name=name,
                                     description=description, discovery_port=discovery_port,
                                     keep_records=False,
                                     limits=limits if limits is not None else Limits.serving(),
                                     log=log)
            self.backend = SQLiteBackend(self.server, folder, self.settings,
                                         step_delay=step_delay, pages_per_step=pages_per_step,
                                         max_reply_rows=max_reply_rows,
                                         max_reply_bytes=max_reply_bytes, throttle=throttle)
        except BaseException:
            self.settings.close()
            raise
        self._closed = False

    def _admin_password(self, given: Optional[str],
                        announce: Callable[[str], None]) -> Optional[str]:
        if self.settings.fresh:
            if given is None:
                given = self.generated_password = secrets.token_urlsafe(_PASSWORD_BYTES)
                announce("tovra local server: administrator password (shown only now): %s"
                         % given)
            self.settings.set_admin_password(given)
        elif given is not None and not self.settings.check_admin(given):
            raise PasswordConflict(
                "the data folder %s keeps another administrator password; start without "
                "--admin-password and TOVRA_ADMIN_PASSWORD to use it, or change it with: %s"
                % (self.settings.data, RESET_COMMAND % self.settings.data))
        return given

    # -- what it is ----------------------------------------------------------------------------

    @property
    def data(self) -> str:
        """The data folder (absolute)."""
        return self.backend.data

    @property
    def port(self) -> Optional[int]:
        """The TCP port it listens on (None before `start`)."""
        port: Optional[int] = self.server.port
        return port

    @property
    def discovery_port(self) -> Optional[int]:
        port: Optional[int] = self.server.discovery_port
        return port

    @property
    def address(self) -> Tuple[str, Optional[int]]:
        """(host, port) to connect to."""
        return (HOST, self.port)

    @property
    def running(self) -> bool:
        return bool(self.server.running)

    def __repr__(self) -> str:
        where = "%s:%d" % (HOST, self.port or 0) if self.running else "not listening"
        return "<%s %s data=%r>" % (type(self).__name__, where, self.data)

    # -- life cycle ----------------------------------------------------------------------------

    def start(self) -> "LocalServer":
        """Starts listening; raises OSError when the port cannot be bound, RuntimeError after
        `close`."""
        if self._closed:
            raise RuntimeError("the local server was closed")
        self.server.start()
        return self

    def stop(self, timeout: float = 5.0) -> None:
        """Stops serving (requests in flight end; a backup under way leaves no file behind) and
        closes every database; `start` serves again."""
        self.server.stop(timeout)
        self.backend.close()

    def close(self) -> None:
        """Stops and releases the data folder; the object cannot start again."""
        if self._closed:
            return
        self.stop()
        self.settings.close()
        self._closed = True

    def set_user(self, name: str, password: str) -> None:
        """Adds user ``name`` or changes its password (as typed; only its hashed form is kept).
        The administrator password changes with `reset_password`."""
        self.settings.set_user(name, password)

    def __enter__(self) -> "LocalServer":
        if not self.running:
            self.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def reset_password(data: "os.PathLike[str] | str", password: str) -> None:
    """Sets the administrator password (the ``admin`` login's) of the data folder ``data``; a
    running server uses it from its next check on."""
    folder = os.path.abspath(os.fspath(data))
    if not os.path.isdir(folder):
        raise FileNotFoundError("no data folder %s" % folder)
    settings = Settings(folder, replacing_admin=True)
    try:
        settings.set_admin_password(password)
    finally:
        settings.close()


__all__ = ["ADMIN", "DEFAULT_NAME", "LocalServer", "PasswordConflict", "reset_password"]
