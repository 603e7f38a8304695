"""The server's database and administration operations, answered in memory, for tests.

`Operations(server)` is the in-memory backend of a `host.Host`, which registers a handler per
command code on a `MockServer` (``MockServer(..., operations=True)`` or ``python -m
tovralib.testing --operations`` do it) and keeps the sessions; its operations run one at a time
under ``lock``. Requests are read with the public readers of `fields`. Every handler answers
with the shapes a client reads: a successful reply carries its result keys, a failure is a DATA
reply with {"ERRNO": code, "ERROR": text}. Nothing persists: the state lives in the `Operations`
object (drivers, databases with their tables, dictionary and search hits, backups per position,
users) and per connection (the open database and the authenticated user).

==== =========================== ================================================================
code command                     request keys -> result keys
==== =========================== ================================================================
4    LIST_DRIVERS                CONFIGURED -> DRIVERS (list of {name, description, icon})
5    LIST_DATABASES              DRIVER ("" all), QUICK -> DATABASES ({driver: [names]})
6    CREATE_DATABASE             PASSWORD, DRIVER, NAME, DESC -> uuid, INFO
7    OPEN_DATABASE               DRIVER, NAME -> INFO ({uuid, driver, name, desc, version})
8    CLOSE_DATABASE              BACKUP -> nothing (4003 without an open database)
9    UPGRADE_DATABASE            PASSWORD, DRIVER, NAME -> LOG (lists of 4: time, level, code,
                                 text), OLD_VERSION, NEW_VERSION
10   DELETE_DATABASE             PASSWORD, DRIVER, NAME, [DELETE_CLOUD_DATA] -> nothing
11   QUERY_DATABASE              QUERY, FULL_COLUMNS_LIST, COLLAPSE_BLOBS -> AFFECTED_ROWS,
12   QUERY_DATABASE_NATIVELY     COLUMNS_LIST, RESULT_SET ("SELECT * FROM <table>" and
                                 "DELETE FROM <table>" on the open database)
14   BACKUP_DATABASE             PASSWORD, [DRIVER, NAME] (absent or empty: the open database),
                                 BACKUP_NAME, AUTO_BACKUP, OVERWRITE, POSITION, STORE_INDEX
15   RESTORE_DATABASE            PASSWORD, DRIVER, NAME, BACKUP_NAME, CHANGE_UUID, OVERWRITE,
                                 POSITION, RESTORE_INDEX
16   LIST_BACKUPS                POSITION -> BACKUPS (list of {name, driver, database, auto})
17   DELETE_BACKUP               PASSWORD, BACKUP_NAME (text or list of texts), POSITION
18   OPTIMIZE_DATABASE           PASSWORD, DRIVER, NAME
19   INDEX_DATABASE              PASSWORD, DRIVER, NAME, RESET, RUN
21   SEARCH                      QUERY, LIMIT (0: no limit) -> HITS (lists of score, table id,
                                 row id) on the open database
25   GET_CLIENT_LIST             FULL, ANY -> CLIENT_LIST (client identifiers)
26   GET_CLIENT_INFO             CLIENT_ID (identifier or session text) -> CLIENT_INFO
27   KILL_CLIENT                 CLIENT_ID, PASSWORD: closes that connection
31   GET_DATA_DICTIONARY         (empty payload) -> DICTIONARY of the open database
32   AUTHENTICATE                USERNAME, PASSWORD, [NEW_PASSWORD] -> USERINFO
65   REPAIR_DATABASE             PASSWORD, DRIVER, NAME, OUTPUT
103  LOGIN_SSO                   TOKEN -> USERINFO (with "ParolaChiave")
1000 REQUESTS                    the server's request records (below)
1001 RESET                       the databases and backups as at the start, no sessions, no
                                 changed passwords; the records stay
==== =========================== ================================================================

``PASSWORD`` of the database and administration commands is the administration password
(``admin_password``), sent as given. A user's password arrives hashed (`password.hash_password`),
as typed for a domain account ("DOMAIN\\user") and for an access token (``tokens``).

REQUESTS lets a test in another process check exactly what a client sent: its reply is
{"REQUESTS": [{"connection", "sequence", "command", "size" (payload bytes), "keys" (in wire
order), "kinds" (one type letter per key, as in `values.ValueType`), "table"}]} for every request
recorded so far but REQUESTS themselves; "command" (int) keeps only that command's, "clear"
(bool) empties the records afterwards.
"""

import enum
import threading
import uuid as uuid_module

from . import fields
from .fields import (ACCESS_DENIED, BACKUP_EXISTS, BACKUP_NOT_FOUND, DATABASE_EXISTS,
                     DATABASE_NOT_FOUND, DRIVER_NOT_FOUND, NO_DATABASE, QUERY_ERROR,
                     TABLE_NOT_FOUND, USER_NAME, USER_PASSWORD, Refused)
from .host import Host
from .password import hash_password

REQUESTS_COMMAND = 1000
RESET_COMMAND = 1001


class Command(enum.IntEnum):
    LIST_DRIVERS = 4
    LIST_DATABASES = 5
    CREATE_DATABASE = 6
    OPEN_DATABASE = 7
    CLOSE_DATABASE = 8
    UPGRADE_DATABASE = 9
    DELETE_DATABASE = 10
    QUERY_DATABASE = 11
    QUERY_DATABASE_NATIVELY = 12
    BACKUP_DATABASE = 14
    RESTORE_DATABASE = 15
    LIST_BACKUPS = 16
    DELETE_BACKUP = 17
    OPTIMIZE_DATABASE = 18
    INDEX_DATABASE = 19
    SEARCH = 21
    GET_CLIENT_LIST = 25
    GET_CLIENT_INFO = 26
    KILL_CLIENT = 27
    GET_DATA_DICTIONARY = 31
    AUTHENTICATE = 32
    REPAIR_DATABASE = 65
    LOGIN_SSO = 103
    REQUESTS = REQUESTS_COMMAND
    RESET = RESET_COMMAND


def _kind(value):
    """The type letter the binary form gives ``value``."""
    if value is None:
        return "N"
    for types, letter in ((bool, "b"), (int, "i"), (str, "s"), (float, "f"), ((bytes, bytearray),
                          "B"), ((list, tuple), "L"), (dict, "T")):
        if isinstance(value, types):
            return letter
    return "?"


class Database:
    """One database: its identity, version, tables (name -> (columns, rows)), data dictionary
    and search hits."""

    def __init__(self, driver, name, desc="", version=3):
        self.driver = driver
        self.name = name
        self.desc = desc
        self.version = version
        self.uuid = str(uuid_module.uuid4()).upper()
        self.tables = {"clienti": (["id", "nome"], [[1, "Rossi"], [2, "Bianchi"]])}
        self.dictionary = {"clienti": {"id": "integer", "nome": "text"}}
        self.hits = [[0.9, 1, 1], [0.5, 1, 2]]

    def info(self):
        return {"uuid": self.uuid, "driver": self.driver, "name": self.name, "desc": self.desc,
                "version": self.version}


class Operations:
    """The in-memory state behind the operations, and their handlers.

    Arguments (keywords): ``admin_password`` ("admin"), ``users`` (name -> password as typed;
    default {"admin": "admin"}), ``tokens`` (access tokens accepted as passwords), ``drivers``
    (name -> configured flag; default memory configured, archive not), ``latest_version`` (the
    version an upgrade reaches). A "demo" database exists on the "memory" driver. Tests may change
    any attribute while the server runs; the state is guarded by one lock.
    """

    def __init__(self, server, *, admin_password="admin", users=None, tokens=(), drivers=None,
                 latest_version=4):
        self.server = server
        self.admin_password = admin_password
        self.users = dict(users if users is not None else {"admin": "admin"})
        self.tokens = set(tokens)
        self.drivers = dict(drivers if drivers is not None else {"memory": True,
                                                                 "archive": False})
        self.latest_version = latest_version
        self.lock = threading.RLock()
        self.host = Host(server, self, Command, lock=self.lock)
        self.reset()

    def reset(self):
        """Back to the start: the demo database only, no backups, no sessions, no password
        changed by NEW_PASSWORD (``users`` and ``tokens`` are configuration and stay)."""
        with self.lock:
            self.databases = {}
            self.backups = {}  # position -> {name: backup}
            self.changed = {}  # user -> the hash NEW_PASSWORD set
            self.host.close_sessions()
            self.add_database("memory", "demo", "Database di prova")

    def add_database(self, driver, name, desc=""):
        with self.lock:
            database = Database(driver, name, desc)
            self.databases[(driver, name)] = database
            return database

    # -- what the host asks of a backend -------------------------------------------------------

    def failure(self, exc):
        return None

    def closed(self, session):
        pass

    # -- plumbing ------------------------------------------------------------------------------

    def _admin(self, table):
        if fields.text(table, "PASSWORD", "") != self.admin_password:
            raise Refused(ACCESS_DENIED)

    def _driver(self, name):
        if name not in self.drivers:
            raise Refused(DRIVER_NOT_FOUND)

    def _database(self, table, ctx=None):
        """The database a request names, or (with ``ctx``, when it names no driver or an empty
        one) the open one."""
        if ctx is not None and not table.get("DRIVER"):
            return self._open(ctx)
        key = (fields.text(table, "DRIVER", ""), fields.text(table, "NAME", ""))
        database = self.databases.get(key)
        if database is None:
            raise Refused(DATABASE_NOT_FOUND)
        return database

    def _open(self, ctx):
        database = self.host.session(ctx).database
        if database is None or (database.driver, database.name) not in self.databases:
            raise Refused(NO_DATABASE)
        return database

    # -- operations ----------------------------------------------------------------------------

    def op_list_drivers(self, table, ctx):
        configured = fields.flag(table, "CONFIGURED", True)
        return {"DRIVERS": [{"name": name, "description": "Driver %s" % name, "icon": ""}
                            for name, ready in self.drivers.items() if ready or not configured]}

    def op_list_databases(self, table, ctx):
        driver = fields.text(table, "DRIVER", "")
        fields.flag(table, "QUICK", True)
        result = {}
        for name in self.drivers:
            if driver in ("", name):
                result[name] = sorted(n for d, n in self.databases if d == name)
        if driver and driver not in result:
            raise Refused(DRIVER_NOT_FOUND)
        return {"DATABASES": result}

    def op_create_database(self, table, ctx):
        self._admin(table)
        driver, name = fields.text(table, "DRIVER"), fields.text(table, "NAME")
        self._driver(driver)
        if (driver, name) in self.databases:
            raise Refused(DATABASE_EXISTS)
        database = self.add_database(driver, name, fields.text(table, "DESC", ""))
        return {"uuid": database.uuid, "INFO": database.info()}

    def op_open_database(self, table, ctx):
        database = self._database(table)
        self.host.session(ctx).database = database
        return {"INFO": database.info()}

    def op_close_database(self, table, ctx):
        fields.flag(table, "BACKUP")
        self._open(ctx)
        self.host.session(ctx).database = None
        self.host.login(ctx, None)

    def op_upgrade_database(self, table, ctx):
        self._admin(table)
        database = self._database(table)
        old = database.version
        log = [["2024-01-01 00:00:00", "INFO", 2509 if old >= self.latest_version else 0,
                "Versione %d" % old]]
        for version in range(old + 1, self.latest_version + 1):
            log.append(["2024-01-01 00:00:00", "INFO", 0, "Aggiornato alla versione %d" % version])
        database.version = max(old, self.latest_version)
        return {"LOG": log, "OLD_VERSION": old, "NEW_VERSION": database.version}

    def op_delete_database(self, table, ctx):
        self._admin(table)
        database = self._database(table)
        if "DELETE_CLOUD_DATA" in table:
            fields.flag(table, "DELETE_CLOUD_DATA")
        del self.databases[(database.driver, database.name)]

    def op_query_database(self, table, ctx):
        query = fields.text(table, "QUERY").strip()
        full = fields.flag(table, "FULL_COLUMNS_LIST")
        fields.flag(table, "COLLAPSE_BLOBS")
        database = self._open(ctx)
        words = query.split()
        if len(words) == 4 and [w.upper() for w in words[:3]] == ["SELECT", "*", "FROM"]:
            columns, rows = self._table(database, words[3])
            names = ["%s.%s" % (words[3], c) for c in columns] if full else list(columns)
            return {"AFFECTED_ROWS": 0, "COLUMNS_LIST": names,
                    "RESULT_SET": [list(row) for row in rows]}
        if len(words) == 3 and [w.upper() for w in words[:2]] == ["DELETE", "FROM"]:
            columns, rows = self._table(database, words[2])
            database.tables[words[2]] = (columns, [])
            return {"AFFECTED_ROWS": len(rows), "COLUMNS_LIST": [], "RESULT_SET": []}
        raise Refused(QUERY_ERROR, "sintassi non riconosciuta: %s" % query)

    op_query_database_natively = op_query_database

    def _table(self, database, name):
        if name not in database.tables:
            raise Refused(TABLE_NOT_FOUND)
        return database.tables[name]

    def op_backup_database(self, table, ctx):
        self._admin(table)
        database = self._database(table, ctx)
        name = fields.text(table, "BACKUP_NAME")
        position = fields.number(table, "POSITION")
        automatic = fields.flag(table, "AUTO_BACKUP")
        fields.flag(table, "STORE_INDEX")
        shelf = self.backups.setdefault(position, {})
        if name in shelf and not fields.flag(table, "OVERWRITE"):
            raise Refused(BACKUP_EXISTS)
        shelf[name] = {"name": name, "driver": database.driver, "database": database.name,
                       "auto": automatic}

    def op_restore_database(self, table, ctx):
        self._admin(table)
        driver, name = fields.text(table, "DRIVER"), fields.text(table, "NAME")
        shelf = self.backups.get(fields.number(table, "POSITION"), {})
        backup = shelf.get(fields.text(table, "BACKUP_NAME"))
        if backup is None:
            raise Refused(BACKUP_NOT_FOUND)
        for key in ("CHANGE_UUID", "RESTORE_INDEX"):
            fields.flag(table, key)
        if (driver, name) in self.databases and not fields.flag(table, "OVERWRITE"):
            raise Refused(DATABASE_EXISTS)
        self._driver(driver)
        self.add_database(driver, name)

    def op_list_backups(self, table, ctx):
        shelf = self.backups.get(fields.number(table, "POSITION"), {})
        return {"BACKUPS": [dict(backup) for backup in shelf.values()]}

    def op_delete_backup(self, table, ctx):
        self._admin(table)
        names = fields.names(table, "BACKUP_NAME")
        shelf = self.backups.get(fields.number(table, "POSITION"), {})
        if any(name not in shelf for name in names):
            raise Refused(BACKUP_NOT_FOUND)
        for name in names:
            del shelf[name]

    def op_optimize_database(self, table, ctx):
        self._admin(table)
        self._database(table)

    def op_repair_database(self, table, ctx):
        self._admin(table)
        self._database(table)
        fields.text(table, "OUTPUT", "")

    def op_index_database(self, table, ctx):
        self._admin(table)
        self._database(table)
        fields.flag(table, "RESET")
        fields.flag(table, "RUN", True)

    def op_search(self, table, ctx):
        pattern = fields.text(table, "QUERY")
        limit = fields.number(table, "LIMIT")
        database = self._open(ctx)
        hits = database.hits if pattern else []
        return {"HITS": hits[:limit] if limit > 0 else list(hits)}

    def op_get_client_list(self, table, ctx):
        fields.flag(table, "FULL")
        fields.flag(table, "ANY")
        return {"CLIENT_LIST": [entry["client_id"] for entry in self.host.clients()]}

    def op_get_client_info(self, table, ctx):
        return {"CLIENT_INFO": self.host.client_info(self.host.find_client(table))}

    def op_kill_client(self, table, ctx):
        entry = self.host.find_client(table)
        self._admin(table)
        self.server.close_connection(entry["connection"])

    def op_get_data_dictionary(self, table, ctx):
        return {"DICTIONARY": self._open(ctx).dictionary}

    def op_authenticate(self, table, ctx):
        user = fields.text(table, "USERNAME")
        password = fields.text(table, "PASSWORD")
        if user not in self.users:
            raise Refused(USER_NAME)
        if "\\" in user:
            accepted = password == self.users[user]
        else:
            # The server only ever sees a user's password hashed.
            hashed = self.changed.get(user) or hash_password(self.users[user])
            accepted = password in self.tokens or password == hashed
        if not accepted:
            raise Refused(USER_PASSWORD)
        if "NEW_PASSWORD" in table:
            self.changed[user] = fields.text(table, "NEW_PASSWORD")
        self.host.login(ctx, user)
        return {"USERINFO": {"NickName": user, "Nome": user.split("\\")[-1].capitalize(),
                             "Amministratore": user == "admin"}}

    def op_login_sso(self, table, ctx):
        token = fields.text(table, "TOKEN", "")
        if token not in self.tokens:
            raise Refused(USER_PASSWORD)
        self.host.login(ctx, "sso")
        return {"USERINFO": {"NickName": "sso", "Nome": "Sso", "ParolaChiave": token}}

    def op_reset(self, table, ctx):
        self.reset()

    def op_requests(self, table, ctx):
        only = table.get("command")
        records = []
        for request in self.server.requests:
            if request.command == REQUESTS_COMMAND:
                continue
            if only is not None and request.command != only:
                continue
            sent = request.table or {}
            records.append({"connection": request.connection, "sequence": request.sequence,
                            "command": request.command, "size": len(request.payload),
                            "keys": list(sent), "kinds": "".join(_kind(v) for v in sent.values()),
                            "table": sent})
        if table.get("clear"):
            self.server.clear_records()
        return {"REQUESTS": records}


__all__ = ["Command", "Database", "Operations", "REQUESTS_COMMAND", "RESET_COMMAND", "Refused"]
