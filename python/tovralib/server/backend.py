"""The server's database and administration operations on real SQLite files.

`SQLiteBackend(server, data)` is the SQLite backend of a `tovralib.testing.host.Host`, which
registers a handler per command code on the server and keeps the sessions; the request and
reply shapes are those of the in-memory backend (`tovralib.testing.operations`), but the
databases are SQLite files in a data folder (see `store` for its layout) and the one driver is
"sqlite". `tovralib.server.LocalServer` puts the server and this backend together.

What each command does here:

    LIST_DRIVERS, LIST_DATABASES      "sqlite" and the files in databases/
    CREATE_DATABASE                   a new file with a new UUID and the current schema
    OPEN_DATABASE, CLOSE_DATABASE     a SQLite connection for the session
    UPGRADE_DATABASE                  runs the schema steps up to SCHEMA_VERSION, logging each
    DELETE_DATABASE                   removes the file (busy while a session has it open)
    QUERY_DATABASE[_NATIVELY]         runs the SQL on the session's database, as given: that is
                                      the job; an abort or the client's end interrupts it, and a
                                      result past the reply bounds (rows, bytes) is refused
    BACKUP_DATABASE, RESTORE_DATABASE SQLite's online backup in steps, with PINGs of the pages
                                      copied; the copy is checked and renamed into place once
                                      whole
    LIST_BACKUPS, DELETE_BACKUP       the files in backups/POSITION/
    OPTIMIZE_DATABASE                 VACUUM
    REPAIR_DATABASE                   integrity check, REINDEX when it fails, check again
    INDEX_DATABASE                    (re)builds the full-text index (FTS5) over the text
                                      columns of every table; it is a snapshot until rebuilt
    SEARCH                            the index's hits: [score, table id, row id], best first
                                      (the index is built first when there is none)
    GET_CLIENT_LIST, GET_CLIENT_INFO, KILL_CLIENT
                                      the server's live sessions
    GET_DATA_DICTIONARY               {table: {column: declared type}}
    AUTHENTICATE                      users of server.sqlite, by the hashed password form

The commands that take "PASSWORD" need the administrator password (`settings`), which is kept
only hashed; every other command but AUTHENTICATE needs an authenticated session. Failed
passwords, at login or as "PASSWORD", are slowed down per connection and per address
(`throttle`).
"""

import datetime
import errno
import hmac
import os
import re
import sqlite3
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple

from ..testing import fields
from ..testing.fields import (ACCESS_DENIED, BACKUP_EXISTS, BACKUP_NOT_FOUND, BAD_REQUEST,
                              DATABASE_EXISTS, DATABASE_NOT_FOUND, DISK_FULL, DRIVER_NOT_FOUND,
                              IO_ERROR, NO_DATABASE, NOT_AUTHENTICATED, QUERY_ERROR, USER_NAME,
                              USER_PASSWORD, Refused)
from ..testing.fields import Failure
from ..testing.host import Host, Session, Stopped
from ..testing.operations import Command
from ..testing.replies import value_version
from . import store
from .encoding import MAX_REPLY_BYTES, MAX_REPLY_ROWS, ResultWriter
from .settings import Settings
from .throttle import LoginThrottle

Table = Dict[str, Any]

DRIVER = "sqlite"

BUSY: Failure = (2211, "Il database è occupato")
CORRUPT: Failure = (2206, "Il database è corrotto o non valido")
BACKUP_INVALID: Failure = (2013, "Il file di backup non è valido")
BAD_POSITION: Failure = (2058, "Posizione del backup non valida")
TOO_NEW: Failure = (2510, "Il database ha una versione troppo nuova per essere aperto dal server")
UP_TO_DATE = 2509
TOO_MANY_ATTEMPTS = "%s: troppi tentativi falliti, riprovare tra %d secondi"

# SQLite's primary result codes that have a meaning of their own here.
_SQLITE_BUSY, _SQLITE_LOCKED, _SQLITE_INTERRUPT, _SQLITE_IOERR = 5, 6, 9, 10
_SQLITE_CORRUPT, _SQLITE_FULL, _SQLITE_NOTADB = 11, 13, 26

# The commands of the in-memory operations that this backend does not offer.
COMMANDS = [code for code in Command
            if code not in (Command.LOGIN_SSO, Command.REQUESTS, Command.RESET)]

_HASHED = re.compile(r"[0-9A-Fa-f]{32}")  # the hashed form of a password
_FETCH_ROWS = 4096  # rows read and encoded at a time


def sql_failure(exc: BaseException) -> Refused:
    """The server's failure for a sqlite3 exception: busy, corrupt, input/output, disk full, or a
    query error carrying SQLite's own message."""
    code = getattr(exc, "sqlite_errorcode", None)
    text = str(exc)
    primary = code & 0xFF if isinstance(code, int) else None
    if primary in (_SQLITE_BUSY, _SQLITE_LOCKED) or "is locked" in text:
        return Refused(BUSY)
    if primary in (_SQLITE_CORRUPT, _SQLITE_NOTADB) or "malformed" in text or \
            "not a database" in text:
        return Refused(CORRUPT)
    if primary == _SQLITE_FULL:
        return Refused(DISK_FULL)
    if primary == _SQLITE_IOERR:
        return Refused(IO_ERROR)
    return Refused(QUERY_ERROR, text)


def _interrupted(exc: BaseException) -> bool:
    code = getattr(exc, "sqlite_errorcode", None)
    return (isinstance(code, int) and code & 0xFF == _SQLITE_INTERRUPT) or str(exc) == \
        "interrupted"


class OpenDatabase:
    """A session's open database: its name, file and SQLite connection (used under ``lock``)."""

    driver = DRIVER

    def __init__(self, name: str, path: str, connection: sqlite3.Connection,
                 info: Table) -> None:
        self.name = name
        self.path = path
        self.connection = connection
        self.info = info
        self.lock = threading.Lock()

    def close(self) -> None:
        with self.lock:
            self.connection.close()


class SQLiteBackend:
    """The operations on the SQLite files of the folder ``data`` (created when missing), hosted on
    ``server``.

    Keywords: ``settings`` (the folder's `settings.Settings`: users and the administrator
    password), ``step_delay`` (seconds to wait between the steps of a backup or restore, so that
    progress can be watched; 0 by default), ``pages_per_step`` (pages a backup step copies),
    ``max_reply_rows`` and ``max_reply_bytes`` (the bounds of one query's result), ``throttle``
    (a `LoginThrottle`; a new one by default).
    """

    def __init__(self, server: Any, data: str, settings: Settings, *, step_delay: float = 0.0,
                 pages_per_step: int = 8, max_reply_rows: int = MAX_REPLY_ROWS,
                 max_reply_bytes: int = MAX_REPLY_BYTES,
                 throttle: Optional[LoginThrottle] = None) -> None:
        self.server = server
        self.data = os.path.abspath(data)
        self.settings = settings
        self.databases_folder = os.path.join(self.data, "databases")
        self.backups_folder = os.path.join(self.data, "backups")
        for folder in (self.data, self.databases_folder, self.backups_folder):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        store.sweep_temporaries(self.databases_folder)
        for position in os.listdir(self.backups_folder):
            store.sweep_temporaries(os.path.join(self.backups_folder, position))
        self.step_delay = step_delay
        self.pages_per_step = max(int(pages_per_step), 1)
        self.max_reply_rows = max_reply_rows
        self.max_reply_bytes = max_reply_bytes
        self.throttle = throttle if throttle is not None else LoginThrottle()
        self.files_lock = threading.RLock()
        self.host = Host(server, self, COMMANDS)

    def close(self) -> None:
        """Forgets every session and closes its database (once the server has stopped)."""
        self.host.close_sessions()

    # -- what the host asks of a backend -------------------------------------------------------

    def failure(self, exc: BaseException) -> Optional[Exception]:
        """The refusal (or stop) a library error stands for, None for a fault of the server."""
        if isinstance(exc, sqlite3.Error):
            return Stopped() if _interrupted(exc) else sql_failure(exc)
        if isinstance(exc, OSError):
            return Refused(DISK_FULL if exc.errno == errno.ENOSPC else IO_ERROR)
        return None

    def closed(self, session: Session) -> None:
        if session.database is not None:
            session.database.close()

    # -- plumbing ------------------------------------------------------------------------------

    def _keys(self, ctx: Any) -> List[Tuple[str, Any]]:
        """The throttle's keys of a request: its connection and its peer's address."""
        peer = ctx.peer[0] if ctx.peer else ""
        return [("connection", ctx.connection), ("address", peer)]

    def _check_password(self, ctx: Any, failure: Failure, check: Callable[[], bool]) -> None:
        """Runs ``check()`` (true for the right password) unless this connection or address
        failed too often lately; refuses with ``failure`` when it is false or not run."""
        keys = self._keys(ctx)
        wait = self.throttle.wait(keys)
        if wait > 0:
            raise Refused((failure[0], TOO_MANY_ATTEMPTS % (failure[1], max(int(wait + 0.999),
                                                                            1))))
        if not check():
            self.throttle.failed(keys)
            raise Refused(failure)
        self.throttle.succeeded(keys[:1])

    def _admin(self, table: Table, ctx: Any) -> None:
        password = fields.text(table, "PASSWORD", "")
        self._check_password(ctx, ACCESS_DENIED, lambda: self.settings.check_admin(password))

    def _authenticated(self, ctx: Any) -> None:
        if self.host.session(ctx).user is None:
            raise Refused(NOT_AUTHENTICATED)

    def _driver(self, name: str) -> None:
        if name != DRIVER:
            raise Refused(DRIVER_NOT_FOUND)

    def _path(self, name: str) -> str:
        return store.inside(self.databases_folder, name, store.DATABASE_SUFFIX)

    def _existing(self, table: Table, ctx: Any = None) -> Tuple[str, str]:
        """(name, path) of the database a request names, or (with ``ctx``, when it names no
        driver) the session's open one."""
        if ctx is not None and not table.get("DRIVER"):
            database = self._open(ctx)
            return database.name, database.path
        self._driver(fields.text(table, "DRIVER", ""))
        name = fields.text(table, "NAME", "")
        path = self._path(name)
        if not os.path.isfile(path):
            raise Refused(DATABASE_NOT_FOUND)
        return name, path

    def _open(self, ctx: Any) -> OpenDatabase:
        database: Optional[OpenDatabase] = self.host.session(ctx).database
        if database is None:
            raise Refused(NO_DATABASE)
        return database

    def _in_use(self, name: str) -> bool:
        return any(session.database is not None and session.database.name == name
                   for session in self.host.sessions())

    def _position(self, table: Table) -> str:
        position = fields.number(table, "POSITION")
        if not 0 <= position <= store.MAX_POSITION:
            raise Refused(BAD_POSITION)
        folder = os.path.join(self.backups_folder, str(position))
        os.makedirs(folder, mode=0o700, exist_ok=True)
        return folder

    def _names(self) -> List[str]:
        names = []
        for entry in sorted(os.listdir(self.databases_folder)):
            if entry.endswith(store.DATABASE_SUFFIX) and not entry.startswith("."):
                names.append(entry[:-len(store.DATABASE_SUFFIX)])
        return names

    def _stepper(self, ctx: Any, what: str) -> store.Progress:
        """A progress report for a copy in steps: PINGs the pages copied, waits ``step_delay``,
        and stops the copy once the request is aborted or its connection closed."""
        def report(done: int, total: int) -> bool:
            if ctx.aborted or ctx.closed:
                return False
            percent = 100.0 * done / total if total else 100.0
            ctx.ping(percent, "%s: pagina %d di %d" % (what, done, total))
            if self.step_delay and ctx.wait(self.step_delay):
                return False
            return True
        return store.Progress(report)

    def _copy(self, ctx: Any, source_path: str, target_path: str,
              what: str) -> sqlite3.Connection:
        """Copies a database file into ``target_path`` (a temporary) in steps; returns the
        target's connection. Raises Stopped when the request ended meanwhile (nothing left
        behind)."""
        source = store.connect(source_path, readonly=True)
        try:
            store.read_info(source)  # a file that is no database fails here
            return store.copy_database(source, target_path, self._stepper(ctx, what),
                                       pages=self.pages_per_step)
        except InterruptedError:
            raise Stopped()
        finally:
            source.close()

    # -- databases -----------------------------------------------------------------------------

    def op_list_drivers(self, table: Table, ctx: Any) -> Any:
        fields.flag(table, "CONFIGURED", True)
        self._authenticated(ctx)
        return {"DRIVERS": [{"name": DRIVER, "description": "SQLite %s" % sqlite3.sqlite_version,
                             "icon": ""}]}

    def op_list_databases(self, table: Table, ctx: Any) -> Any:
        driver = fields.text(table, "DRIVER", "")
        fields.flag(table, "QUICK", True)
        self._authenticated(ctx)
        if driver not in ("", DRIVER):
            raise Refused(DRIVER_NOT_FOUND)
        return {"DATABASES": {DRIVER: self._names()}}

    def op_create_database(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        self._driver(fields.text(table, "DRIVER"))
        name = fields.text(table, "NAME")
        final = self._path(name)
        desc = fields.text(table, "DESC", "")
        temporary = store.temporary_path(self.databases_folder, name, store.DATABASE_SUFFIX)
        with self.files_lock:
            if os.path.exists(final):
                raise Refused(DATABASE_EXISTS)
            connection = store.create_file(temporary)
            try:
                identity = store.initialise(connection, name, desc)
                info = self._info(name, store.read_info(connection))
                connection.close()
                store.fsync_and_rename(temporary, final, replace=False)
            except BaseException:
                connection.close()
                store.remove_file(temporary)
                raise
        return {"uuid": identity, "INFO": info}

    @staticmethod
    def _info(name: str, info: Table) -> Table:
        return {"uuid": str(info.get("uuid") or ""), "driver": DRIVER, "name": name,
                "desc": str(info.get("desc") or ""), "version": int(info.get("version") or 1)}

    def op_open_database(self, table: Table, ctx: Any) -> Any:
        self._authenticated(ctx)
        name, path = self._existing(table)
        connection = store.connect(path)
        try:
            info = store.read_info(connection)
        except sqlite3.Error:
            connection.close()
            raise Refused(CORRUPT)
        if int(info.get("version") or 1) > store.SCHEMA_VERSION:
            connection.close()
            raise Refused(TOO_NEW)
        database = OpenDatabase(name, path, connection, self._info(name, info))
        session = self.host.session(ctx)
        with self.host.lock:
            previous, session.database = session.database, database
        if previous is not None:
            previous.close()
        return {"INFO": dict(database.info)}

    def op_close_database(self, table: Table, ctx: Any) -> Any:
        fields.flag(table, "BACKUP")
        database = self._open(ctx)
        with self.host.lock:
            self.host.session(ctx).database = None
        self.host.login(ctx, None)
        database.close()

    def op_upgrade_database(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        name, path = self._existing(table)
        connection = store.connect(path)
        try:
            old, new, texts = store.upgrade(connection)
        finally:
            connection.close()
        if old > store.SCHEMA_VERSION:
            raise Refused(TOO_NEW)
        now = datetime.datetime.now().isoformat(" ", "seconds")
        log = [[now, "INFO", UP_TO_DATE if not texts else 0, "Versione %d" % old]]
        log += [[now, "INFO", 0, text] for text in texts]
        return {"LOG": log, "OLD_VERSION": old, "NEW_VERSION": new}

    def op_delete_database(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        if "DELETE_CLOUD_DATA" in table:
            fields.flag(table, "DELETE_CLOUD_DATA")
        with self.files_lock:
            name, path = self._existing(table)
            if self._in_use(name):
                raise Refused(BUSY)
            store.remove_file(path)

    def op_query_database(self, table: Table, ctx: Any) -> Any:
        query = fields.text(table, "QUERY")
        full = fields.flag(table, "FULL_COLUMNS_LIST")
        collapse = fields.flag(table, "COLLAPSE_BLOBS")
        self._authenticated(ctx)
        database = self._open(ctx)
        # A peer of the older value format gets its table written by the server in that format.
        result = ResultWriter(self.max_reply_rows, self.max_reply_bytes,
                              keep_rows=value_version(ctx.header) != 2)
        with database.lock:
            connection = database.connection
            connection.set_progress_handler(lambda: ctx.aborted or ctx.closed, 1000)
            try:
                if full:
                    connection.execute("PRAGMA short_column_names = 0")
                    connection.execute("PRAGMA full_column_names = 1")
                cursor = connection.execute(query)
                names = [column[0] for column in cursor.description or ()]
                while cursor.description is not None:
                    rows = cursor.fetchmany(_FETCH_ROWS)
                    if not rows:
                        break
                    if collapse:
                        rows = [[None if isinstance(value, bytes) else value for value in row]
                                for row in rows]
                    result.add(rows)
                affected = max(cursor.rowcount, 0) if cursor.description is None else 0
                cursor.close()
            except sqlite3.Warning as exc:  # more than one statement
                raise Refused(QUERY_ERROR, str(exc))
            except ValueError as exc:  # a NUL in the text, or a value no kind holds
                raise Refused(QUERY_ERROR, str(exc))
            finally:
                connection.set_progress_handler(None, 0)
                if full:
                    connection.execute("PRAGMA full_column_names = 0")
                    connection.execute("PRAGMA short_column_names = 1")
        return result.reply(affected, names)

    op_query_database_natively = op_query_database

    # -- backups -------------------------------------------------------------------------------

    def op_backup_database(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        name, path = self._existing(table, ctx)
        backup = fields.text(table, "BACKUP_NAME")
        folder = self._position(table)
        automatic = fields.flag(table, "AUTO_BACKUP")
        overwrite = fields.flag(table, "OVERWRITE")
        keep_index = fields.flag(table, "STORE_INDEX")
        final = store.inside(folder, backup, store.BACKUP_SUFFIX)
        if os.path.exists(final) and not overwrite:
            raise Refused(BACKUP_EXISTS)
        temporary = store.temporary_path(folder, backup, store.BACKUP_SUFFIX)
        copy = self._copy(ctx, path, temporary, "Backup")

        def label(copy: sqlite3.Connection) -> None:
            copy.execute("CREATE TABLE IF NOT EXISTS %s (key TEXT PRIMARY KEY, value)"
                         % store.INFO_TABLE)
            store.write_info(copy, backup_name=backup, backup_auto=int(automatic),
                             backup_time=datetime.datetime.now().isoformat(" ", "seconds"),
                             name=name)

        self._put_in_place(ctx, copy, label, keep_index, temporary, final, overwrite,
                           BACKUP_EXISTS)
        ctx.ping(100.0, "Backup completato")

    def op_restore_database(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        driver = fields.text(table, "DRIVER", "")
        if driver:
            self._driver(driver)
        folder = self._position(table)
        source = store.inside(folder, fields.text(table, "BACKUP_NAME"), store.BACKUP_SUFFIX)
        change_uuid = fields.flag(table, "CHANGE_UUID")
        overwrite = fields.flag(table, "OVERWRITE")
        keep_index = fields.flag(table, "RESTORE_INDEX")
        if not os.path.isfile(source):
            raise Refused(BACKUP_NOT_FOUND)
        name = fields.text(table, "NAME", "") or self._backup_info(source).get("name") or ""
        final = self._path(str(name))
        if os.path.exists(final) and not overwrite:
            raise Refused(DATABASE_EXISTS)
        temporary = store.temporary_path(self.databases_folder, name, store.DATABASE_SUFFIX)
        try:
            copy = self._copy(ctx, source, temporary, "Ripristino")
        except sqlite3.DatabaseError as exc:
            if sql_failure(exc).code == CORRUPT[0]:
                raise Refused(BACKUP_INVALID)
            raise

        def label(copy: sqlite3.Connection) -> None:
            # A file cut short reads as zeros where its pages are missing: check before use.
            if not store.is_whole(copy):
                raise Refused(BACKUP_INVALID)
            copy.execute("DELETE FROM %s WHERE key LIKE 'backup_%%'" % store.INFO_TABLE)
            entries = {"name": name}
            if change_uuid:
                entries["uuid"] = store.new_uuid()
            store.write_info(copy, **entries)

        self._put_in_place(ctx, copy, label, keep_index, temporary, final, overwrite,
                           DATABASE_EXISTS, in_use=name)
        ctx.ping(100.0, "Ripristino completato")

    def _put_in_place(self, ctx: Any, copy: sqlite3.Connection,
                      label: Callable[[sqlite3.Connection], None], keep_index: bool,
                      temporary: str, final: str, overwrite: bool, exists: Failure,
                      in_use: Optional[str] = None) -> None:
        """Finishes a copy made under `temporary`: `label(copy)` writes its information, the
        search index goes unless kept, and the file is renamed to `final`. A stop, a name taken
        meanwhile (`exists`), a database `in_use` or any failure removes the temporary file."""
        try:
            label(copy)
            if not keep_index:
                store.drop_index(copy)
            copy.close()
            if ctx.aborted or ctx.closed:
                raise Stopped()
            with self.files_lock:
                if os.path.exists(final) and not overwrite:
                    raise Refused(exists)
                if in_use is not None and self._in_use(in_use):
                    raise Refused(BUSY)
                store.fsync_and_rename(temporary, final, replace=overwrite)
        except BaseException:
            copy.close()
            store.remove_file(temporary)
            raise

    @staticmethod
    def _backup_info(path: str) -> Table:
        try:
            connection = store.connect(path, readonly=True)
        except sqlite3.Error:
            return {}
        try:
            return store.read_info(connection)
        except sqlite3.Error:
            return {}
        finally:
            connection.close()

    def op_list_backups(self, table: Table, ctx: Any) -> Any:
        folder = self._position(table)
        self._authenticated(ctx)
        backups = []
        for entry in sorted(os.listdir(folder)):
            if entry.startswith(".") or not entry.endswith(store.BACKUP_SUFFIX):
                continue
            path = os.path.join(folder, entry)
            info = self._backup_info(path)
            backups.append({"name": entry[:-len(store.BACKUP_SUFFIX)], "driver": DRIVER,
                            "database": str(info.get("name") or ""),
                            "auto": bool(info.get("backup_auto")),
                            "time": str(info.get("backup_time") or ""),
                            "size": os.path.getsize(path)})
        return {"BACKUPS": backups}

    def op_delete_backup(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        names = fields.names(table, "BACKUP_NAME")
        folder = self._position(table)
        paths = [store.inside(folder, name, store.BACKUP_SUFFIX) for name in names]
        with self.files_lock:
            if not all(os.path.isfile(path) for path in paths):
                raise Refused(BACKUP_NOT_FOUND)
            for path in paths:
                store.remove_file(path)

    # -- maintenance ---------------------------------------------------------------------------

    def _maintain(self, table: Table, ctx: Any,
                  work: Callable[[sqlite3.Connection], Any]) -> Any:
        """Runs ``work(connection)`` on a connection of its own to the named database (or the
        session's open one)."""
        self._admin(table, ctx)
        _, path = self._existing(table, ctx)
        connection = store.connect(path)
        connection.set_progress_handler(lambda: ctx.aborted or ctx.closed, 1000)
        try:
            return work(connection)
        finally:
            connection.close()

    def op_optimize_database(self, table: Table, ctx: Any) -> Any:
        self._maintain(table, ctx, lambda connection: connection.execute("VACUUM"))

    def op_repair_database(self, table: Table, ctx: Any) -> Any:
        fields.text(table, "OUTPUT", "")

        def repair(connection: sqlite3.Connection) -> None:
            if self._problems(connection):
                connection.execute("REINDEX")
                problems = self._problems(connection)
                if problems:
                    raise Refused((CORRUPT[0], "%s: %s" % (CORRUPT[1], "; ".join(problems[:5]))))
        self._maintain(table, ctx, repair)

    @staticmethod
    def _problems(connection: sqlite3.Connection) -> List[str]:
        rows = [str(row[0]) for row in connection.execute("PRAGMA integrity_check")]
        return [] if rows == ["ok"] else rows

    def op_index_database(self, table: Table, ctx: Any) -> Any:
        reset = fields.flag(table, "RESET")
        run = fields.flag(table, "RUN", True)

        def index(connection: sqlite3.Connection) -> None:
            if reset:
                store.drop_index(connection)
            if run:
                store.build_index(connection, self._index_report(ctx))
        self._maintain(table, ctx, index)

    @staticmethod
    def _index_report(ctx: Any) -> Callable[[int, int], None]:
        def report(done: int, count: int) -> None:
            if ctx.aborted or ctx.closed:
                raise Stopped()
            ctx.ping(100.0 * done / count, "Indicizzazione: tabella %d di %d" % (done, count))
        return report

    def op_search(self, table: Table, ctx: Any) -> Any:
        text = fields.text(table, "QUERY")
        limit = fields.number(table, "LIMIT")
        self._authenticated(ctx)
        database = self._open(ctx)
        with database.lock:
            if not store.has_index(database.connection):
                store.build_index(database.connection, self._index_report(ctx))
            return {"HITS": store.search(database.connection, text, limit)}

    # -- sessions and users --------------------------------------------------------------------

    def op_get_client_list(self, table: Table, ctx: Any) -> Any:
        fields.flag(table, "FULL")
        fields.flag(table, "ANY")
        self._authenticated(ctx)
        return {"CLIENT_LIST": [entry["client_id"] for entry in self.host.clients()]}

    def op_get_client_info(self, table: Table, ctx: Any) -> Any:
        self._authenticated(ctx)
        return {"CLIENT_INFO": self.host.client_info(self.host.find_client(table))}

    def op_kill_client(self, table: Table, ctx: Any) -> Any:
        self._admin(table, ctx)
        entry = self.host.find_client(table)
        self.server.close_connection(entry["connection"])

    def op_get_data_dictionary(self, table: Table, ctx: Any) -> Any:
        self._authenticated(ctx)
        database = self._open(ctx)
        with database.lock:
            return {"DICTIONARY": store.dictionary(database.connection)}

    def op_authenticate(self, table: Table, ctx: Any) -> Any:
        name = fields.text(table, "USERNAME")
        password = fields.text(table, "PASSWORD")
        new = fields.text(table, "NEW_PASSWORD") if "NEW_PASSWORD" in table else None
        if new is not None and not _HASHED.fullmatch(new):
            raise Refused(BAD_REQUEST)
        user = self.settings.user(name)
        stored, admin = user if user is not None else ("", False)
        # Both sides hold the hashed form: compare it in constant time.
        self._check_password(ctx, USER_NAME if user is None else USER_PASSWORD,
                             lambda: user is not None and verify_password_hash(password, stored))
        if new is not None:
            self.settings.set_user_hash(name, new)
        self.host.login(ctx, name)
        return {"USERINFO": {"NickName": name, "Nome": name.capitalize(),
                             "Amministratore": admin}}


def verify_password_hash(sent: object, stored: object) -> bool:
    """True when the hashed password a client sent matches the stored hash (constant time)."""
    return (isinstance(sent, str) and sent.isascii() and isinstance(stored, str)
            and hmac.compare_digest(sent.upper(), stored.upper()))


__all__ = ["COMMANDS", "DRIVER", "OpenDatabase", "SQLiteBackend", "sql_failure",
           "verify_password_hash"]
