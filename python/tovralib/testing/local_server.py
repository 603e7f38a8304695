"""A local server with real databases: the packet protocol of `MockServer` in front of SQLite files.

    with LocalServer(tmp_path, admin_password="secret") as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", "secret")

It listens on 127.0.0.1 only (an ephemeral port unless ``port`` is given) and keeps its databases
in the data folder (see `sqlite_store`); ``python -m tovralib.testing --data DIR`` runs one as a
program. What each command does is listed in `sqlite_backend`.
"""

from .server import HOST, MockServer
from .sqlite_backend import SQLiteOperations

DEFAULT_NAME = "tovralib local server"


class LocalServer:
    """A server on 127.0.0.1 whose databases are SQLite files in the folder ``data``.

    Keywords: ``port`` (0: ephemeral), ``admin_password`` (None: the one kept in the folder, or
    a generated one at the first start, written once on standard error and kept in
    ``generated_password``), ``users`` (name -> password as typed), ``name``, ``description``,
    ``discovery_port`` (None: no discovery; 0: an ephemeral UDP port of 127.0.0.1), ``cipher``
    and ``compress`` (the session's, as for `MockServer`), ``step_delay`` (seconds between backup
    steps, to watch progress), ``pages_per_step``, ``log`` (callable taking one line per event).
    Use as a context manager, or call ``start`` and ``stop``.
    """

    def __init__(self, data, *, port=0, admin_password=None, users=None, name=DEFAULT_NAME,
                 description="", discovery_port=None, cipher="none", compress=False,
                 step_delay=0.0, pages_per_step=8, log=None, announce=None):
        self.server = MockServer(port, cipher=cipher, compress=compress, name=name,
                                 description=description, discovery_port=discovery_port,
                                 keep_records=False, log=log)
        self.operations = SQLiteOperations(self.server, data, admin_password=admin_password,
                                           users=users, step_delay=step_delay,
                                           pages_per_step=pages_per_step, announce=announce)
        self.admin_password = admin_password or self.operations.generated_password
        """The administrator password this object was given or generated (None when the folder
        keeps an earlier one)."""

    @property
    def data(self):
        return self.operations.data

    @property
    def generated_password(self):
        return self.operations.generated_password

    @property
    def port(self):
        return self.server.port

    @property
    def discovery_port(self):
        return self.server.discovery_port

    @property
    def address(self):
        return (HOST, self.server.port)

    @property
    def running(self):
        return self.server.running

    def start(self):
        self.server.start()
        return self

    def stop(self, timeout=5.0):
        """Stops serving (requests in flight end; a backup under way leaves no file behind) and
        closes every database."""
        self.server.stop(timeout)
        self.operations.close_sessions()

    def close(self):
        """Stops and releases the settings file; the object cannot start again."""
        self.stop()
        self.operations.close()

    def set_user(self, name, password, admin=False):
        self.operations.set_user(name, password, admin)

    def __enter__(self):
        if not self.server.running:
            self.start()
        return self

    def __exit__(self, *exc):
        self.close()


__all__ = ["DEFAULT_NAME", "LocalServer"]
