"""The files of a local server's data folder, and the SQLite work done on them.

A data folder holds:

    server.sqlite             server settings and users (passwords only in their hashed form)
    databases/NAME.sqlite     one SQLite file per company database
    backups/POSITION/NAME.backup
                              backups, one folder per backup position (0 to MAX_POSITION)

Database and backup names are names, never paths: `check_name` refuses anything that could leave
its folder or pass for another name. Files that appear under a final name are always whole: they are written under a
temporary name beginning with "." in the same folder and renamed when complete; a start-up sweeps
temporaries an interrupted process left behind.

Every company database carries a table ``tovra_info`` (key, value) with its identity ("uuid",
"name", "desc", "created") and its schema version ("version"); a backup adds "backup_name",
"backup_auto" and "backup_time" to its copy. Values from SQLite map to value kinds: integer, real,
text, blob, null; columns declared DECIMAL (or NUMERIC, MONEY), DATE and TIMESTAMP (or DATETIME)
come back as decimals, dates and timestamps, and so does an expression named "total [DECIMAL]" (the
type in brackets is dropped from the column name). ``sum`` and ``total`` add non-integers as exact
decimals, so money adds up to the cent.
"""

import datetime
import decimal
import importlib
import os
import sqlite3
import threading
import unicodedata
import uuid as uuid_module
from typing import Any, Callable, Dict, List, Optional, Tuple, Union, cast
from urllib.parse import quote

from ..testing.fields import Failure, Refused

SCHEMA_VERSION = 2
"""Schema version of a new company database; `upgrade` brings older ones to it."""

MAX_NAME_LENGTH = 128
MAX_POSITION = 99

DATABASE_SUFFIX = ".sqlite"
BACKUP_SUFFIX = ".backup"
INFO_TABLE = "tovra_info"
SEARCH_TABLE = "tovra_search"
SEARCH_TABLES = "tovra_search_tables"
INTERNAL_PREFIXES = ("sqlite_", "tovra_")

# Steps from one schema version to the next: (version reached, statements, log text).
UPGRADES = [
    (2, ["CREATE TABLE IF NOT EXISTS %s (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)"
         % SEARCH_TABLES],
     "Tabella degli indici di ricerca creata"),
]

INVALID_NAME: Failure = (2216, "Nome non valido")

# Characters that read as a slash or a backslash.
_SLASHES = frozenset("/\\\u2044\u2215\u29f8\u29f9\ufe68\uff0f\uff3c")
# Control, format (zero-width, bidirectional overrides) and line and paragraph separators.
_HIDDEN_CATEGORIES = frozenset(("Cc", "Cf", "Zl", "Zp"))


class BadName(Refused):
    """A database or backup name that is not a plain name: refused with 2216."""

    def __init__(self, name: object) -> None:
        super().__init__(INVALID_NAME)
        self.name = name


def check_name(name: object) -> str:
    """Returns ``name`` when it is a plain file name: not empty, at most MAX_NAME_LENGTH
    characters, no path separator or character that reads as one, no control, format or
    separator character (NUL, zero-width and bidirectional marks included), no surrounding
    spaces, not starting with "." (which also refuses "." and ".."). Raises BadName
    otherwise."""
    if (not isinstance(name, str) or not name or len(name) > MAX_NAME_LENGTH
            or name.startswith(".") or name != name.strip()
            or any(c in _SLASHES or unicodedata.category(c) in _HIDDEN_CATEGORIES
                   for c in name)):
        raise BadName(name)
    return name


def inside(folder: str, name: object, suffix: str) -> str:
    """The path of ``name`` + ``suffix`` in ``folder``, after `check_name`; raises BadName
    should the result resolve outside ``folder`` all the same."""
    path = os.path.join(folder, check_name(name) + suffix)
    real_folder = os.path.realpath(folder)
    if os.path.dirname(os.path.realpath(path)) != real_folder:
        raise BadName(name)
    return path


def quote_identifier(name: str) -> str:
    """``name`` as an SQL identifier in double quotes (quotes inside doubled)."""
    if "\x00" in name:
        raise ValueError("an identifier cannot hold NUL")
    return '"%s"' % name.replace('"', '""')


def temporary_path(folder: str, name: str, suffix: str) -> str:
    """A fresh temporary path in ``folder`` for a file that becomes ``name`` + ``suffix``."""
    return os.path.join(folder, ".%s%s.%s.partial" % (name, suffix, uuid_module.uuid4().hex))


def remove_file(path: str) -> None:
    """Removes ``path`` and SQLite's journal files beside it; absent files are no fault."""
    for extra in ("", "-journal", "-wal", "-shm"):
        try:
            os.unlink(path + extra)
        except FileNotFoundError:
            pass


def sweep_temporaries(folder: str) -> None:
    """Removes the temporaries an interrupted process left in ``folder``."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return
    for name in names:
        if name.startswith(".") and ".partial" in name:
            remove_file(os.path.join(folder, name))


def fsync_and_rename(temporary: str, final: str, replace: bool = True) -> None:
    """Moves the complete file ``temporary`` to ``final`` (atomically, after it reached the disk).
    Without ``replace`` an existing ``final`` makes it raise FileExistsError and leaves both."""
    with open(temporary, "rb") as handle:
        os.fsync(handle.fileno())
    if replace:
        os.replace(temporary, final)
    else:
        os.link(temporary, final)
        os.unlink(temporary)
    try:
        descriptor = os.open(os.path.dirname(final), os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


# -- value kinds -------------------------------------------------------------------------------

def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _to_decimal(raw: bytes) -> Union[decimal.Decimal, str, float]:
    text = _text(raw)
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        return text
    return value if value.is_finite() else float(text)


def _to_date(raw: bytes) -> Union[datetime.date, str]:
    text = _text(raw)
    try:
        return datetime.date.fromisoformat(text[:10])
    except ValueError:
        return text


def _to_timestamp(raw: bytes) -> Union[datetime.datetime, str]:
    text = _text(raw)
    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        try:
            return datetime.datetime.combine(datetime.date.fromisoformat(text), datetime.time())
        except ValueError:
            return text


# Declared types (first word, upper case) and the converter that gives their values' kind.
CONVERTERS: Dict[str, Callable[[bytes], Any]] = {
    "DECIMAL": _to_decimal, "NUMERIC": _to_decimal, "MONEY": _to_decimal,
    "DATE": _to_date,
    "TIMESTAMP": _to_timestamp, "DATETIME": _to_timestamp,
}
_registered = False


def _register_converters() -> None:
    """Puts the converters in sqlite3's process-wide registry (as its own "date" and "timestamp"
    are), at the first `connect`: they act only on connections opened with declared-type
    detection, such as `connect`'s. The DECIMAL converter is the native module's when there is
    one (the same values without the interpreter's frames per value), so the module is loaded
    then, not when the server is imported."""
    global _registered
    if _registered:
        return
    try:
        native: Any = importlib.import_module("_tovralib")
    except ImportError:  # the pure-Python peer alone
        native = None
    decimal_converter = getattr(native, "_sqlite_decimal", _to_decimal)
    for name, converter in CONVERTERS.items():
        sqlite3.register_converter(name, decimal_converter if converter is _to_decimal
                                   else converter)
    _registered = True


def _number(value: Any) -> Optional[decimal.Decimal]:
    """An exact decimal of a value SQLite adds; None for values a sum skips."""
    if value is None:
        return None
    if isinstance(value, bytes):
        value = _text(value)
    if isinstance(value, float):
        return decimal.Decimal(repr(value))
    try:
        return decimal.Decimal(value)
    except (decimal.InvalidOperation, TypeError, ValueError):
        return decimal.Decimal(0)


class _ExactSum:
    """``sum(x)``: integers add as integers (overflow is an error, as in SQLite); once a value is
    not an integer the sum is the exact decimal sum, handed back as the nearest real."""

    exact = decimal.Context(prec=60)

    def __init__(self) -> None:
        self.total: Optional[Union[int, decimal.Decimal]] = None
        self.integer = True

    def step(self, value: Any) -> None:
        if value is None:
            return
        if not isinstance(value, int):
            self.integer = False
        number = value if isinstance(value, int) else _number(value)
        assert number is not None  # only None has no number
        self.total = number if self.total is None else self.exact.add(self.total, number)

    def finalize(self) -> Optional[Union[int, float]]:
        if self.total is None:
            return None
        if self.integer:
            if not -(1 << 63) <= self.total < (1 << 63):
                raise OverflowError("integer overflow")
            return int(self.total)
        return float(self.total)


class _ExactTotal(_ExactSum):
    """``total(x)``: as ``sum`` but always a real, 0.0 for no values."""

    def finalize(self) -> float:
        return 0.0 if self.total is None else float(self.total)


def connect(path: str, *, readonly: bool = False, timeout: float = 2.0) -> sqlite3.Connection:
    """Opens the SQLite file ``path`` (which must exist) for one session: autocommit mode,
    value kinds from declared types and bracketed column names, exact sums. Usable from any
    thread; the caller serialises its use."""
    _register_converters()
    mode = "ro" if readonly else "rw"
    uri = "file:%s?mode=%s" % (_uri_path(path), mode)
    connection = sqlite3.connect(uri, uri=True, timeout=timeout, isolation_level=None,
                                 check_same_thread=False,
                                 detect_types=sqlite3.PARSE_DECLTYPES | sqlite3.PARSE_COLNAMES)
    connection.create_aggregate("sum", 1, cast(Any, _ExactSum))
    connection.create_aggregate("total", 1, cast(Any, _ExactTotal))
    connection.set_authorizer(_confine)
    return connection


# Pragmas a session's SQL may not use: those that move SQLite's directories, the list of attached
# files (it shows the data folder's absolute path), and, when they are set, those that lock
# every other session out of the file or let SQL rewrite the schema table.
_FILE_PRAGMAS = frozenset(("temp_store_directory", "data_store_directory", "database_list"))
_SET_PRAGMAS: Dict[str, Callable[[str], bool]] = {
    "locking_mode": lambda value: value.strip("'\"").lower() == "exclusive",
    "writable_schema": lambda value: True,
}


def _confine(action: int, first: Optional[str], second: Optional[str], database: Optional[str],
             trigger: Optional[str]) -> int:
    """Keeps SQL inside its own database file and its session: names of databases are names, so
    statements that name other files (ATTACH of a file, VACUUM INTO, the pragmas that move
    SQLite's directories or list the attached files) are refused, and so are the pragma settings
    that take the file from other sessions or open the schema to writes."""
    if action == sqlite3.SQLITE_ATTACH and first not in ("", ":memory:"):  # VACUUM attaches ""
        return sqlite3.SQLITE_DENY
    if action == sqlite3.SQLITE_PRAGMA:
        pragma = (first or "").lower()
        if pragma in _FILE_PRAGMAS:
            return sqlite3.SQLITE_DENY
        if second is not None and pragma in _SET_PRAGMAS and _SET_PRAGMAS[pragma](second):
            return sqlite3.SQLITE_DENY
    return sqlite3.SQLITE_OK


def create_file(path: str) -> sqlite3.Connection:
    """Creates a new empty SQLite file at ``path`` and returns a connection to it."""
    connection = sqlite3.connect("file:%s?mode=rwc" % _uri_path(path), uri=True,
                                 isolation_level=None, check_same_thread=False)
    return connection


def _uri_path(path: str) -> str:
    return quote(os.path.abspath(path))


# -- company databases -------------------------------------------------------------------------

def read_info(connection: sqlite3.Connection) -> Dict[str, Any]:
    """The ``tovra_info`` table as a dict (empty when there is none)."""
    try:
        rows = connection.execute("SELECT key, value FROM %s" % INFO_TABLE).fetchall()
    except sqlite3.OperationalError:
        return {}
    return {str(key): value for key, value in rows}


def write_info(connection: sqlite3.Connection, **entries: Any) -> None:
    connection.executemany("INSERT OR REPLACE INTO %s (key, value) VALUES (?, ?)" % INFO_TABLE,
                           list(entries.items()))


def new_uuid() -> str:
    """A new database identity, as upper-case UUID text."""
    return str(uuid_module.uuid4()).upper()


def initialise(connection: sqlite3.Connection, name: str, desc: str) -> str:
    """Gives a new, empty database its identity and the current schema; returns its UUID."""
    identity = new_uuid()
    connection.execute("CREATE TABLE %s (key TEXT PRIMARY KEY, value)" % INFO_TABLE)
    write_info(connection, uuid=identity, name=name, desc=desc, version=1,
               created=datetime.datetime.now().isoformat(" ", "seconds"))
    upgrade(connection)
    return identity


def upgrade(connection: sqlite3.Connection) -> Tuple[int, int, List[str]]:
    """Brings the schema to SCHEMA_VERSION; returns (old version, new version, log texts)."""
    info = read_info(connection)
    old = int(info.get("version") or 1)
    log = []
    for version, statements, text in UPGRADES:
        if version <= old:
            continue
        connection.execute("BEGIN")
        try:
            for statement in statements:
                connection.execute(statement)
            write_info(connection, version=version)
            connection.execute("COMMIT")
        except BaseException:
            connection.execute("ROLLBACK")
            raise
        log.append("Versione %d: %s" % (version, text))
    return old, max(old, SCHEMA_VERSION), log


def is_whole(connection: sqlite3.Connection) -> bool:
    """True when SQLite's quick check finds the database intact."""
    try:
        rows = connection.execute("PRAGMA quick_check").fetchall()
    except sqlite3.DatabaseError:
        return False
    return [str(row[0]) for row in rows] == ["ok"]


def user_tables(connection: sqlite3.Connection) -> List[str]:
    """Names of the tables a user made (no SQLite, server or search-index tables)."""
    rows = connection.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table' "
                              "ORDER BY name").fetchall()
    names = []
    for name, sql in rows:
        if name.startswith(INTERNAL_PREFIXES) or (sql or "").upper().startswith(
                "CREATE VIRTUAL TABLE"):
            continue
        names.append(name)
    return names


def columns(connection: sqlite3.Connection, table: str) -> List[Tuple[str, str]]:
    """(name, declared type) of each column of ``table``."""
    return [(row[1], row[2] or "")
            for row in connection.execute("PRAGMA table_info(%s)" % quote_identifier(table))]


def dictionary(connection: sqlite3.Connection) -> Dict[str, Dict[str, str]]:
    """{table: {column: declared type}} of the user's tables."""
    return {table: {name: declared for name, declared in columns(connection, table)}
            for table in user_tables(connection)}


def _is_text(declared: str) -> bool:
    declared = declared.upper()
    return any(word in declared for word in ("CHAR", "CLOB", "TEXT")) or not declared


def drop_index(connection: sqlite3.Connection) -> None:
    connection.execute("DROP TABLE IF EXISTS %s" % SEARCH_TABLE)


def build_index(connection: sqlite3.Connection,
                ping: Optional[Callable[[int, int], Any]] = None) -> None:
    """(Re)builds the full-text index over the text columns of every user table. ``ping(done,
    count)`` is called after each table; it returns False to stop (the index is then left as it
    was)."""
    tables = user_tables(connection)
    connection.execute("BEGIN")
    try:
        connection.execute("CREATE TABLE IF NOT EXISTS %s (id INTEGER PRIMARY KEY, "
                           "name TEXT UNIQUE NOT NULL)" % SEARCH_TABLES)
        connection.execute("DROP TABLE IF EXISTS %s" % SEARCH_TABLE)
        connection.execute("CREATE VIRTUAL TABLE %s USING fts5(content, table_id UNINDEXED, "
                           "row_id UNINDEXED)" % SEARCH_TABLE)
        for done, table in enumerate(tables, 1):
            connection.execute("INSERT OR IGNORE INTO %s (name) VALUES (?)" % SEARCH_TABLES,
                               (table,))
            table_id = connection.execute("SELECT id FROM %s WHERE name = ?" % SEARCH_TABLES,
                                          (table,)).fetchone()[0]
            texts = [quote_identifier(name) for name, declared in columns(connection, table)
                     if _is_text(declared)]
            if texts and _has_rowid(connection, table):
                content = " || ' ' || ".join("coalesce(%s, '')" % name for name in texts)
                connection.execute("INSERT INTO %s (content, table_id, row_id) SELECT %s, ?, "
                                   "rowid FROM %s" % (SEARCH_TABLE, content,
                                                      quote_identifier(table)), (table_id,))
            if ping is not None and ping(done, len(tables)) is False:
                raise InterruptedError("index build stopped")
        connection.execute("COMMIT")
    except BaseException:
        connection.execute("ROLLBACK")
        raise


def _has_rowid(connection: sqlite3.Connection, table: str) -> bool:
    try:
        connection.execute("SELECT rowid FROM %s LIMIT 0" % quote_identifier(table))
    except sqlite3.OperationalError:
        return False
    return True


def has_index(connection: sqlite3.Connection) -> bool:
    return connection.execute("SELECT 1 FROM sqlite_master WHERE name = ?",
                              (SEARCH_TABLE,)).fetchone() is not None


def search_terms(text: str) -> str:
    """The user's words as an FTS5 query in which every word is a literal term (so the text
    cannot be read as query syntax): all words must match; a trailing "*" keeps a prefix."""
    terms = []
    for word in text.split():
        prefix = word.endswith("*") and len(word) > 1
        word = word.rstrip("*")
        if word:
            terms.append('"%s"%s' % (word.replace('"', '""'), "*" if prefix else ""))
    return " ".join(terms)


def search(connection: sqlite3.Connection, text: str, limit: int) -> List[List[Any]]:
    """Hits [score, table id, row id], best first; ``limit`` 0 for no limit."""
    query = search_terms(text)
    if not query:
        return []
    sql = ("SELECT -bm25(%s), table_id, row_id FROM %s WHERE %s MATCH ? ORDER BY rank"
           % (SEARCH_TABLE, SEARCH_TABLE, SEARCH_TABLE))
    parameters: List[Any] = [query]
    if limit > 0:
        sql += " LIMIT ?"
        parameters.append(limit)
    return [[float(score), int(table_id), int(row_id)]
            for score, table_id, row_id in connection.execute(sql, parameters)]


class Progress:
    """Reports the pages of an online backup as they are copied; ``stop()`` makes the next step
    fail, which ends the copy."""

    def __init__(self, report: Optional[Callable[[int, int], Any]] = None) -> None:
        self.report = report
        self._stopped = threading.Event()

    def stop(self) -> None:
        self._stopped.set()

    def __call__(self, status: int, remaining: int, total: int) -> None:
        if self._stopped.is_set():
            raise InterruptedError("backup stopped")
        if self.report is not None and self.report(total - remaining, total) is False:
            raise InterruptedError("backup stopped")


def copy_database(source: sqlite3.Connection, target_path: str, progress: Progress,
                  pages: int = 8, sleep: float = 0.0) -> sqlite3.Connection:
    """Copies the open database ``source`` into a new file ``target_path`` with SQLite's online
    backup, ``pages`` pages a step, calling ``progress`` after each. Raises InterruptedError when
    progress stopped it (the target is then removed), sqlite3 errors as they come."""
    target = create_file(target_path)
    try:
        source.backup(target, pages=pages, progress=progress, sleep=sleep)
    except BaseException:
        target.close()
        remove_file(target_path)
        raise
    return target


__all__ = [
    "BACKUP_SUFFIX", "CONVERTERS", "DATABASE_SUFFIX", "INFO_TABLE", "MAX_NAME_LENGTH",
    "MAX_POSITION", "BadName", "Progress", "SCHEMA_VERSION", "UPGRADES", "build_index",
    "check_name", "columns", "connect", "copy_database", "dictionary", "drop_index",
    "fsync_and_rename", "has_index", "initialise", "inside", "is_whole", "new_uuid",
    "quote_identifier",
    "read_info",
    "remove_file", "search", "search_terms", "sweep_temporaries", "temporary_path", "upgrade",
    "user_tables", "write_info",
]
