"""tovralib.server: a local server with real databases, for development, demos and tests.

``python -m tovralib.server --data DIR`` runs one as a program (see `__main__`); `LocalServer`
runs one inside a Python process:

    from tovralib.server import LocalServer

    with LocalServer("data", admin_password="secret", port=0) as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", "secret")

It speaks the server's packet protocol on 127.0.0.1 only and keeps each company database as a
SQLite file in its data folder:

    server.sqlite                   the users, with their passwords in the hashed form only; the
                                    user "admin" is the administrator
    databases/NAME.sqlite           one file per company database
    backups/POSITION/NAME.backup    the backups, one folder per position (0 to 99)

Modules: `local` (`LocalServer`), `backend` (the operations on SQLite), `store` (the data folder
and the SQLite work), `settings` (users and the administrator password), `encoding` (query
results, written as they come and bounded), `throttle` (failed passwords slowed down). The wire
protocol, the connection loop and the session host come from `tovralib.testing`.
"""

from .backend import DRIVER, SQLiteBackend
from .local import ADMIN, DEFAULT_NAME, LocalServer, PasswordConflict, reset_password
from .throttle import LoginThrottle

__all__ = ["ADMIN", "DEFAULT_NAME", "DRIVER", "LocalServer", "LoginThrottle",
           "PasswordConflict", "SQLiteBackend", "reset_password"]
