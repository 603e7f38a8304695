"""tovra: the command-line tool of tovralib (``python -m tovralib`` or ``tovra``).

    tovra servers                                  servers answering discovery on the local network
    tovra info [HOST[:PORT]]                       a server's connection information
    tovra databases [HOST[:PORT]]                  its databases, per driver
    tovra create [HOST[:PORT]] NAME [--desc TEXT]  creates a database
    tovra drop [HOST[:PORT]] NAME                  deletes a database
    tovra query [HOST[:PORT]] [DB] SQL             runs SQL on a database, prints the rows
    tovra exec [HOST[:PORT]] [DB] -f FILE.sql      runs a file of SQL statements in one transaction
    tovra backup [HOST[:PORT]] [DB] BACKUP         backs a database up, with a progress bar
    tovra restore [HOST[:PORT]] BACKUP [DB]        restores a backup as a database
    tovra backups [HOST[:PORT]]                    the backups of a position
    tovra delete-backup [HOST[:PORT]] BACKUP       deletes a backup
    tovra clients [HOST[:PORT]]                    the sessions connected to the server

Positional arguments fill from the right: the server and the database may be left out when
--host/--port/--database or TOVRA_HOST, TOVRA_PORT, TOVRA_DATABASE give them (the port defaults
to 51965). The options --host, --port, --user, --password, --admin-password, --database,
--driver, --timeout, --json and --style go before or after the command. A user's password comes
from --password or TOVRA_PASSWORD (user TOVRA_USER, default admin), the administrator password
from --admin-password or TOVRA_ADMIN_PASSWORD, so that neither need show in the process list;
either is asked for on a terminal when missing.

Exit status: 0 on success; 1 when the server, the connection or an input file fails (one line on
standard error: the code and message, or what is wrong with the file); 2 for a command line that
does not parse; 130 when interrupted (Ctrl-C). Tables and progress bars are drawn with `rich` on
a terminal (``--style rich`` always, ``--style plain`` never); other output is plain text.
--json prints JSON instead: decimals as strings that keep their digits, dates in ISO form, blobs
in base64.
"""

import argparse
import base64
import contextlib
import datetime
import getpass
import json
import os
import sqlite3
import sys

DEFAULT_PORT = 51965
DEFAULT_USER = "admin"
DEFAULT_DRIVER = "sqlite"
TIMEOUT_MS = 10000
DISCOVERY_MS = 3000
LONG_CALL_MS = 600000  # backups and restores report progress; their time-out is generous

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


class UsageError(Exception):
    """A command line that names something impossible (exit status 2)."""


class InputError(Exception):
    """An input file that cannot be used (exit status 1)."""


def parse_address(text):
    """(host, port) of "HOST", "HOST:PORT" or "[IPv6]:PORT"; the port defaults to 51965."""
    host, port = text, DEFAULT_PORT
    if text.startswith("["):
        end = text.find("]")
        if end < 0:
            raise UsageError("bad address %r" % text)
        host, rest = text[1:end], text[end + 1:]
        if rest:
            if not rest.startswith(":"):
                raise UsageError("bad address %r" % text)
            port = rest[1:]
    elif text.count(":") == 1:
        host, port = text.split(":")
    try:
        port = int(port)
    except ValueError:
        raise UsageError("bad port in %r" % text)
    if not host or not 0 < port <= 0xFFFF:
        raise UsageError("bad address %r" % text)
    return host, port


# -- output ------------------------------------------------------------------------------------

def _is_number(value):
    import tovralib
    return isinstance(value, (int, float, tovralib.Decimal)) and not isinstance(value, bool)


def _cell(value):
    import tovralib
    if value is None:
        return ""
    if isinstance(value, tovralib.Decimal):
        return str(value)
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, bytes):
        return "<%d bytes>" % len(value)
    return str(value)


def _jsonable(value):
    """``value`` as JSON holds it: decimals as their text (every digit kept), dates and times in
    ISO form, blobs in base64, mapping keys as text."""
    import tovralib
    if isinstance(value, tovralib.Decimal):
        return str(value)
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, (list, tuple)):
        return [_jsonable(item) for item in value]
    if isinstance(value, dict):
        return {str(key): _jsonable(item) for key, item in value.items()}
    return value


class Output:
    """Where results go: `rich` tables and progress bars, or plain text."""

    def __init__(self, style, stdout=None, json_only=False):
        self.stdout = stdout or sys.stdout
        self.json_only = json_only  # --json: nothing else on standard output
        wanted = style == "rich" or (style == "auto" and self.stdout.isatty())
        self.rich = None
        if wanted:
            try:
                import rich.console
                import rich.progress
                import rich.table
            except ImportError:
                raise UsageError("tables and progress bars need rich: pip install "
                                 "'tovralib[cli]', or give --style plain")
            self.rich = rich

    def _console(self):
        return self.rich.console.Console(file=self.stdout,
                                         width=None if self.stdout.isatty() else 200)

    def line(self, text=""):
        self.stdout.write(text + "\n")
        self.stdout.flush()

    def json(self, value):
        self.stdout.write(json.dumps(_jsonable(value), ensure_ascii=False) + "\n")
        self.stdout.flush()

    def table(self, columns, rows, title=None):
        """Columns of numbers are right-aligned."""
        numeric = [any(_is_number(row[i]) for row in rows) and
                   all(row[i] is None or _is_number(row[i]) for row in rows)
                   for i in range(len(columns))]
        cells = [[_cell(value) for value in row] for row in rows]
        if self.rich is not None:
            table = self.rich.table.Table(title=title)
            for column, right in zip(columns, numeric):
                table.add_column(str(column), justify="right" if right else "left")
            for row in cells:
                table.add_row(*row)
            self._console().print(table)
            return
        if title:
            self.line(title)
        widths = [max([len(str(c)) for c in column] or [0]) for column in zip(columns, *cells)]

        def aligned(row):
            return "  ".join(c.rjust(w) if right else c.ljust(w)
                             for c, w, right in zip(row, widths, numeric)).rstrip()

        self.line(aligned([str(c) for c in columns]))
        self.line("  ".join("-" * w for w in widths))
        for row in cells:
            self.line(aligned(row))

    @contextlib.contextmanager
    def progress(self, label):
        """A progress bar for the block: yields update(percent, message); the bar is closed
        when the block ends, however it ends (Ctrl-C included)."""
        if self.json_only:
            yield lambda percent, message: None
            return
        if self.rich is not None:
            bar = self.rich.progress.Progress(console=self._console(), transient=False)
            task = bar.add_task(label, total=100)
            bar.start()
            try:
                yield lambda percent, message: bar.update(
                    task, completed=percent, description="%s %s" % (label, message))
            finally:
                bar.stop()
            return
        shown = set()

        def update(percent, message):
            tenth = int(percent // 10)
            if tenth not in shown:
                shown.add(tenth)
                filled = tenth * 2
                self.line("%s [%s%s] %3d%%  %s" % (label, "#" * filled, "." * (20 - filled),
                                                   tenth * 10, message))

        yield update


# -- server calls ------------------------------------------------------------------------------

def _password(given, variable, what, option):
    if given:
        return given
    if os.environ.get(variable):
        return os.environ[variable]
    if sys.stdin.isatty():
        return getpass.getpass("%s: " % what)
    raise UsageError("%s needed: give %s or set %s" % (what, option, variable))


def _address(args):
    """(host, port): the positional address, else --host/--port, else TOVRA_HOST/TOVRA_PORT,
    else the defaults (as tovralib.connect reads them)."""
    from .connecting import settings
    if args.address:
        return parse_address(args.address)
    try:
        config = settings(args.host, args.port)
    except ValueError as exc:
        raise UsageError(str(exc))
    return config.host, config.port


def _database(args):
    database = args.database or os.environ.get("TOVRA_DATABASE")
    if not database:
        raise UsageError("which database? give it, --database or TOVRA_DATABASE")
    return database


def _driver(args):
    return args.driver or os.environ.get("TOVRA_DRIVER") or DEFAULT_DRIVER


@contextlib.contextmanager
def _connect(args, login=False):
    """A client connected to the command's server (signed in with ``login``: --user, else
    TOVRA_USER, else admin), disconnected when the block ends."""
    import tovralib
    host, port = _address(args)
    if login:
        user = args.user or os.environ.get("TOVRA_USER") or DEFAULT_USER
        password = _password(args.password, "TOVRA_PASSWORD", "password", "--password")
        client = tovralib.connect(host, port, user=user, password=password,
                                  timeout=args.timeout)
    else:
        client = tovralib.Client()
        client.connect(host=host, port=port, timeout=args.timeout)
    with client:
        yield client


def _admin(args):
    return _password(args.admin_password, "TOVRA_ADMIN_PASSWORD", "administrator password",
                     "--admin-password")


def _wait(output, label, call, *args, **kwargs):
    """Runs an asynchronous call with a progress bar and waits for it; raises tovralib.Error
    when it fails. Ctrl-C stops the call on the server, closes the bar and goes on as
    KeyboardInterrupt."""
    with output.progress(label) as update:
        def progress(kind, completeness, message, userdata):
            if 0 <= completeness <= 100 and message:
                update(completeness, message)
            return True

        deferred = call(*args, success=lambda *results: None, progress=progress,
                        timeout=LONG_CALL_MS, **kwargs)
        try:
            deferred.result()
        except KeyboardInterrupt:
            deferred.cancel()
            deferred.exception(timeout=5)  # the server's answer to the cancel
            raise
        update(100.0, "done")


def cmd_servers(args, output):
    import tovralib
    timeout = args.timeout if args.timeout is not None else DISCOVERY_MS
    servers = tovralib.Client().list_servers(timeout=timeout, port=args.discovery_port)
    if args.json:
        output.json(list(servers))
    elif not servers:
        output.line("no servers found")
    else:
        output.table(["host", "port", "name", "description", "uuid"],
                     [[s["host"], s["port"], s["name"], s["description"], s["uuid"]]
                      for s in servers])


def cmd_info(args, output):
    with _connect(args) as client:
        info = client.get_connection_info() or {}
    info = {key: value for key, value in info.items() if key not in ("database", "user")}
    if args.json:
        output.json(info)
    else:
        output.table(["key", "value"], [[key, _cell(value)] for key, value in sorted(info.items())])


def cmd_databases(args, output):
    with _connect(args, login=True) as client:
        databases = client.list_databases(driver=args.driver or os.environ.get("TOVRA_DRIVER"))
    if args.json:
        output.json(databases)
    else:
        output.table(["driver", "database"], [[driver, name] for driver, names in
                                              sorted(databases.items()) for name in names])


def cmd_create(args, output):
    password = _admin(args)
    with _connect(args) as client:
        uuid = client.create_database(password, _driver(args), args.name, desc=args.desc)
    if args.json:
        output.json({"database": args.name, "uuid": uuid})
    else:
        output.line("created %s (%s)" % (args.name, uuid))


def cmd_drop(args, output):
    password = _admin(args)
    with _connect(args) as client:
        client.delete_database(password, _driver(args), args.name)
    if args.json:
        output.json({"database": args.name, "dropped": True})
    else:
        output.line("dropped %s" % args.name)


def _rows_text(count, what):
    return "%d %s%s" % (count, what, "" if count == 1 else "s")


def cmd_query(args, output):
    database = _database(args)
    with _connect(args, login=True) as client:
        client.open_database(_driver(args), database)
        affected, columns, rows = client.query_database(args.sql, timeout=args.timeout)
    if args.json:
        output.json({"affected_rows": affected, "columns": columns, "rows": rows})
    elif columns:
        output.table(columns, rows)
        output.line("(%s)" % _rows_text(len(rows), "row"))
    else:
        output.line("%s affected" % _rows_text(affected, "row"))


def read_statements(path):
    """The SQL statements of a file, each with the line it starts on. Raises InputError for a
    file that cannot be read or is not UTF-8 text."""
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except OSError as exc:
        raise InputError("%s: %s" % (path, exc.strerror or exc))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        line = data[:exc.start].count(b"\n") + 1
        raise InputError("%s:%d: not UTF-8 text (byte 0x%02X)" % (path, line, data[exc.start]))
    statements, pending, first = [], "", None
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if first is None:
            if not line.strip() or line.lstrip().startswith("--"):
                continue
            first = number
        pending += line
        if sqlite3.complete_statement(pending):
            statements.append((first, pending.strip()))
            pending, first = "", None
    if pending.strip():
        statements.append((first, pending.strip()))
    return statements


def cmd_exec(args, output):
    import tovralib
    database = _database(args)
    statements = read_statements(args.file)
    with _connect(args, login=True) as client:
        client.open_database(_driver(args), database)
        client.query_database("BEGIN", timeout=args.timeout)
        affected = 0
        for line, statement in statements:
            try:
                affected += client.query_database(statement, timeout=args.timeout)[0]
            except tovralib.Error as failure:
                client.query_database("ROLLBACK", timeout=args.timeout)
                raise tovralib.Error(failure.code, "%s:%d: %s (nothing was changed)" % (
                    args.file, line, failure.message))
        client.query_database("COMMIT", timeout=args.timeout)
    if args.json:
        output.json({"statements": len(statements), "affected_rows": affected})
    else:
        output.line("%s run, %s affected" % (_rows_text(len(statements), "statement"),
                                              _rows_text(affected, "row")))


def cmd_backup(args, output):
    password = _admin(args)
    database = _database(args)
    with _connect(args) as client:
        _wait(output, "backup", client.backup_database, password, args.backup,
              driver=_driver(args), name=database, auto=False, overwrite=args.overwrite,
              position=args.position)
    if args.json:
        output.json({"backup": args.backup, "database": database, "position": args.position})
    else:
        output.line("backed up %s as %s" % (database, args.backup))


def cmd_restore(args, output):
    password = _admin(args)
    database = _database(args)
    with _connect(args) as client:
        _wait(output, "restore", client.restore_database, password, args.backup,
              driver=_driver(args), name=database, changeUUID=int(not args.keep_uuid),
              overWrite=int(args.overwrite), position=args.position)
    if args.json:
        output.json({"backup": args.backup, "database": database, "position": args.position})
    else:
        output.line("restored %s as %s" % (args.backup, database))


def cmd_backups(args, output):
    with _connect(args, login=True) as client:
        backups = client.list_backups(position=args.position)
    if args.json:
        output.json(backups)
    else:
        output.table(["name", "database", "time", "size"],
                     [[b.get("name"), b.get("database"), b.get("time", ""), b.get("size")]
                      for b in backups])


def cmd_delete_backup(args, output):
    password = _admin(args)
    with _connect(args) as client:
        client.delete_backup(password, args.backup, args.position)
    if args.json:
        output.json({"backup": args.backup, "position": args.position, "deleted": True})
    else:
        output.line("deleted backup %s" % args.backup)


def cmd_clients(args, output):
    with _connect(args, login=True) as client:
        infos = [client.get_client_info(number) for number in client.list_clients()]
    if args.json:
        output.json(infos)
    else:
        output.table(["id", "user", "database", "session"],
                     [[i.get("id"), i.get("user"), i.get("database"), i.get("sid")]
                      for i in infos])


# -- command line ------------------------------------------------------------------------------

def _milliseconds(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number of milliseconds" % text)
    if value <= 0:
        raise argparse.ArgumentTypeError("%s is not a positive number of milliseconds" % text)
    return value


def _version():
    import tovralib
    return "tovra %s" % tovralib.__version__


class _Version(argparse.Action):
    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS,
                 help="print the version and exit"):
        super().__init__(option_strings, dest, nargs=0, default=default, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write(_version() + "\n")
        parser.exit()


# Each command: name, function, help, its positionals (filled from the right; those before the
# required ones may be left out), whether it logs in, whether it takes the administrator password.
POSITIONALS = {
    "info": ["address"], "databases": ["address"], "backups": ["address"],
    "clients": ["address"], "create": ["address", "name"], "drop": ["address", "name"],
    "query": ["address", "database", "sql"], "exec": ["address", "database"],
    "backup": ["address", "database", "backup"], "restore": ["address", "backup", "database"],
    "delete-backup": ["address", "backup"], "servers": [],
}
REQUIRED = {"create": 1, "drop": 1, "query": 1, "exec": 0, "backup": 1, "restore": 1,
            "delete-backup": 1}
METAVARS = {"address": "HOST[:PORT]", "database": "DB", "sql": "SQL", "name": "NAME",
            "backup": "BACKUP"}


def _common(top):
    """The options every command takes, before or after its name: after it they may only
    replace what was given before (their defaults are left out there)."""
    common = argparse.ArgumentParser(add_help=False)
    default = None if top else argparse.SUPPRESS
    common.add_argument("--host", default=default, metavar="HOST",
                        help="server host (or TOVRA_HOST; default 127.0.0.1)")
    common.add_argument("--port", default=default, metavar="PORT", help="server port (or TOVRA_PORT; default "
                        "%d)" % DEFAULT_PORT)
    common.add_argument("--user", default=default, metavar="NAME",
                        help="user name (or TOVRA_USER; default %s)" % DEFAULT_USER)
    common.add_argument("--password", default=default, metavar="TEXT",
                        help="the user's password (better: TOVRA_PASSWORD)")
    common.add_argument("--admin-password", default=default, metavar="TEXT",
                        help="the administrator password (better: TOVRA_ADMIN_PASSWORD)")
    common.add_argument("--database", default=default, metavar="DB", help="database (or TOVRA_DATABASE)")
    common.add_argument("--driver", default=default, metavar="NAME",
                        help="database driver (or TOVRA_DRIVER; default %s)" % DEFAULT_DRIVER)
    common.add_argument("--json", action="store_true", default=False if top else
                        argparse.SUPPRESS, help="print JSON")
    common.add_argument("--style", choices=["auto", "rich", "plain"],
                        default="auto" if top else argparse.SUPPRESS,
                        help="tables and progress bars: rich on a terminal (auto, the default), "
                             "always rich, or plain text")
    return common


def parser():
    top = argparse.ArgumentParser(prog="tovra", description="Talks to a tovra server.",
                                  parents=[_common(True)])
    top.add_argument("--version", action=_Version)
    top.add_argument("--timeout", type=_milliseconds, default=None, metavar="MS",
                     help="time-out in milliseconds (default %d; for servers, the discovery "
                          "time, default %d)" % (TIMEOUT_MS, DISCOVERY_MS))
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    common = _common(False)

    def command(name, function, help):
        slots = POSITIONALS[name]
        shown = " ".join(("[%s]" if i < len(slots) - REQUIRED.get(name, 0) else "%s")
                         % METAVARS[s] for i, s in enumerate(slots))
        sub = commands.add_parser(name, help=help, description=help, parents=[common],
                                  usage=("%(prog)s [options] " + shown).rstrip())
        sub.set_defaults(function=function)
        default = DISCOVERY_MS if name == "servers" else TIMEOUT_MS
        sub.add_argument("--timeout", type=_milliseconds, default=argparse.SUPPRESS,
                         metavar="MS", help=("how long to wait for answers, in milliseconds "
                                             "(default %d)" if name == "servers" else
                                             "time-out in milliseconds (default %d)") % default)
        if slots:
            sub.add_argument("positionals", nargs="*", metavar=shown,
                             help="filled from the right: what is left out comes from the "
                                  "options or the TOVRA_* variables")
        return sub

    sub = command("servers", cmd_servers, "list the servers that answer discovery")
    sub.add_argument("--discovery-port", type=int, default=0, metavar="PORT",
                     help="UDP port asked (default: the standard one)")
    command("info", cmd_info, "show a server's connection information")
    command("databases", cmd_databases, "list a server's databases")
    sub = command("create", cmd_create, "create a database")
    sub.add_argument("--desc", default="", help="its description")
    command("drop", cmd_drop, "delete a database")
    command("query", cmd_query, "run SQL on a database and print the result")
    sub = command("exec", cmd_exec, "run a file of SQL statements in order, in one transaction")
    sub.add_argument("-f", "--file", required=True, metavar="FILE.sql",
                     help="the statements (UTF-8 text; a failing one undoes them all)")
    for name, function, help in (("backup", cmd_backup, "back a database up"),
                                 ("restore", cmd_restore, "restore a backup as a database")):
        sub = command(name, function, help)
        sub.add_argument("--position", type=int, default=0, help="backup position (default 0)")
        sub.add_argument("--overwrite", action="store_true", help="replace what exists")
        if name == "restore":
            sub.add_argument("--keep-uuid", action="store_true",
                             help="keep the backup's database identity")
    sub = command("backups", cmd_backups, "list the backups of a position")
    sub.add_argument("--position", type=int, default=0, help="backup position (default 0)")
    sub = command("delete-backup", cmd_delete_backup, "delete a backup")
    sub.add_argument("--position", type=int, default=0, help="backup position (default 0)")
    command("clients", cmd_clients, "list the sessions connected to a server")
    return top


def _fill_positionals(args):
    """Puts the positional arguments in their slots, from the right: the server and the database
    may be left out (a database given here wins over --database)."""
    slots = POSITIONALS[args.command]
    given = getattr(args, "positionals", [])
    required = REQUIRED.get(args.command, 0)
    if len(given) < required:
        raise UsageError("%s needs %s" % (args.command, " ".join(
            METAVARS[s] for s in slots[len(slots) - required:])))
    if len(given) > len(slots):
        raise UsageError("%s takes at most %d arguments" % (args.command, len(slots)))
    values = dict(zip(slots[len(slots) - len(given):], given))
    for slot in slots:
        if slot != "database" or slot in values:
            setattr(args, slot, values.get(slot))
    args.address = values.get("address")
    if args.timeout is None and args.command != "servers":
        args.timeout = TIMEOUT_MS


def main(argv=None, stdout=None, stderr=None):
    """Runs the tool; returns the exit status."""
    stderr = stderr or sys.stderr
    arguments = parser()
    try:
        args = arguments.parse_args(argv)
    except SystemExit as exit:
        return exit.code if isinstance(exit.code, int) else EXIT_USAGE
    import tovralib
    try:
        _fill_positionals(args)
        output = Output(args.style, stdout, json_only=args.json)
        args.function(args, output)
    except UsageError as exc:
        stderr.write("tovra: %s\n" % exc)
        return EXIT_USAGE
    except InputError as exc:
        stderr.write("tovra: %s\n" % exc)
        return EXIT_FAILED
    except tovralib.Error as exc:
        stderr.write("tovra: error %s: %s\n" % (exc.code, exc.message))
        return EXIT_FAILED
    except (ValueError, TypeError) as exc:
        stderr.write("tovra: %s\n" % exc)
        return EXIT_USAGE
    except KeyboardInterrupt:
        stderr.write("tovra: interrupted\n")
        return EXIT_INTERRUPTED
    return EXIT_OK


__all__ = ["DEFAULT_PORT", "Output", "main", "parse_address", "parser", "read_statements"]
