"""tovra: the command-line tool of tovralib (``python -m tovralib`` or ``tovra``).

    tovra servers                              servers answering discovery on the local network
    tovra info HOST[:PORT]                     a server's connection information
    tovra databases HOST[:PORT]                its databases, per driver
    tovra query HOST[:PORT] DB SQL [--json]    runs SQL on a database, prints the rows
    tovra backup HOST[:PORT] DB BACKUP         backs a database up, with a progress bar
    tovra restore HOST[:PORT] BACKUP DB        restores a backup as a database
    tovra backups HOST[:PORT]                  the backups of a position
    tovra clients HOST[:PORT]                  the sessions connected to the server

The port defaults to 51965. A user's password comes from --password or TOVRA_PASSWORD, the
administrator password from --admin-password or TOVRA_ADMIN_PASSWORD (so that neither need show
in the process list); either is asked for on a terminal when missing. Exit status: 0 on success;
1 when the server or the connection fails (the code and message go to standard error); 2 for a
command line that does not parse. Tables and progress bars use `rich` when it is installed and
standard output is a terminal (``--style`` chooses), plain text otherwise.
"""

import argparse
import base64
import datetime
import getpass
import os
import sys
import threading

DEFAULT_PORT = 51965
DEFAULT_DRIVER = "sqlite"
TIMEOUT_MS = 60000

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2


class UsageError(Exception):
    """A command line that names something impossible (exit status 2)."""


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

def _cell(value):
    import tovralib
    if value is None:
        return ""
    if isinstance(value, tovralib.Decimal):
        return value.format()
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, bytes):
        return "<%d bytes>" % len(value)
    return str(value)


def _jsonable(value):
    """``value`` with what JSON cannot hold made text: blobs in base64, mapping keys as text."""
    if isinstance(value, bytes):
        return base64.b64encode(value).decode("ascii")
    if isinstance(value, (list, tuple)):
        return [_jsonable(item) for item in value]
    if isinstance(value, dict):
        return {str(key): _jsonable(item) for key, item in value.items()}
    return value


class Output:
    """Where results go: plain text, or `rich` tables and progress bars."""

    def __init__(self, style, stdout=None):
        self.stdout = stdout or sys.stdout
        self.rich = None
        if style != "plain":
            try:
                import rich.console
                import rich.progress
                import rich.table
                self.rich = rich
            except ImportError:
                self.rich = None
            if style == "auto" and not self.stdout.isatty():
                self.rich = None

    def _console(self):
        return self.rich.console.Console(file=self.stdout, width=None if self.stdout.isatty()
                                         else 200)

    def line(self, text=""):
        self.stdout.write(text + "\n")
        self.stdout.flush()

    def json(self, value):
        import tovralib
        encoder = tovralib.JSONEncoder()
        encoder.write(_jsonable(value))
        document = encoder.generate()
        self.stdout.write(document.decode("utf-8") if isinstance(document, bytes) else document)
        self.stdout.flush()

    def table(self, columns, rows, title=None):
        cells = [[_cell(value) for value in row] for row in rows]
        if self.rich is not None:
            table = self.rich.table.Table(title=title)
            for column in columns:
                table.add_column(str(column))
            for row in cells:
                table.add_row(*row)
            self._console().print(table)
            return
        if title:
            self.line(title)
        widths = [max([len(str(c)) for c in column] or [0]) for column in zip(columns, *cells)]
        self.line("  ".join(str(c).ljust(w) for c, w in zip(columns, widths)).rstrip())
        self.line("  ".join("-" * w for w in widths))
        for row in cells:
            self.line("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())

    def progress(self, label):
        """A progress bar: returns (update(percent, message), finish())."""
        if self.rich is not None:
            bar = self.rich.progress.Progress(console=self._console(), transient=False)
            task = bar.add_task(label, total=100)
            bar.start()

            def update(percent, message):
                bar.update(task, completed=percent, description="%s %s" % (label, message))

            return update, bar.stop
        shown = set()

        def update(percent, message):
            tenth = int(percent // 10)
            if tenth not in shown:
                shown.add(tenth)
                filled = tenth * 2
                self.line("%s [%s%s] %3d%%  %s" % (label, "#" * filled, "." * (20 - filled),
                                                   tenth * 10, message))

        return update, lambda: None


# -- server calls ------------------------------------------------------------------------------

def _password(given, variable, what):
    if given:
        return given
    if os.environ.get(variable):
        return os.environ[variable]
    if sys.stdin.isatty():
        return getpass.getpass("%s: " % what)
    raise UsageError("%s needed: give --%s or set %s" % (
        what, "admin-password" if "ADMIN" in variable else "password", variable))


def _connect(args):
    import tovralib
    host, port = parse_address(args.address)
    client = tovralib.Client()
    client.connect(host=host, port=port, timeout=args.timeout)
    return client


def _login(client, args):
    client.authenticate(args.user, _password(args.password, "TOVRA_PASSWORD", "password"))


def _admin(args):
    return _password(args.admin_password, "TOVRA_ADMIN_PASSWORD", "administrator password")


def _wait(output, label, call, *args, **kwargs):
    """Runs an asynchronous call with a progress bar and waits for it; raises tovralib.Error
    when it fails."""
    import tovralib
    done = threading.Event()
    failure = []
    update, finish = output.progress(label)

    def progress(kind, completeness, message, userdata):
        if 0 <= completeness <= 100 and message:
            update(completeness, message)
        return True

    def error(code, message, userdata):
        failure.append(tovralib.Error(code, message))
        done.set()

    call(*args, success=lambda userdata: done.set(), error=error, progress=progress,
         timeout=TIMEOUT_MS, **kwargs)
    done.wait()
    if not failure:
        update(100.0, "done")
    finish()
    if failure:
        raise failure[0]


def cmd_servers(args, output):
    import tovralib
    servers = tovralib.Client().list_servers(timeout=args.timeout, port=args.discovery_port)
    if args.json:
        output.json(list(servers))
        return
    output.table(["host", "port", "name", "description", "uuid"],
                 [[s["host"], s["port"], s["name"], s["description"], s["uuid"]]
                  for s in servers])


def cmd_info(args, output):
    client = _connect(args)
    try:
        info = client.get_connection_info() or {}
    finally:
        client.disconnect()
    info = {key: value for key, value in info.items() if key not in ("database", "user")}
    if args.json:
        output.json(info)
        return
    output.table(["key", "value"], sorted(info.items()))


def cmd_databases(args, output):
    client = _connect(args)
    try:
        databases = client.list_databases(driver=args.driver)
    finally:
        client.disconnect()
    if args.json:
        output.json(databases)
        return
    output.table(["driver", "database"], [[driver, name] for driver, names in
                                          sorted(databases.items()) for name in names])


def cmd_query(args, output):
    client = _connect(args)
    try:
        _login(client, args)
        client.open_database(args.driver, args.database)
        affected, columns, rows = client.query_database(args.sql)
    finally:
        client.disconnect()
    if args.json:
        output.json({"affected_rows": affected, "columns": columns, "rows": rows})
    elif columns:
        output.table(columns, rows)
        output.line("(%d row%s)" % (len(rows), "" if len(rows) == 1 else "s"))
    else:
        output.line("%d row%s affected" % (affected, "" if affected == 1 else "s"))


def cmd_backup(args, output):
    password = _admin(args)
    client = _connect(args)
    try:
        _wait(output, "backup", client.backup_database, password, args.backup,
              driver=args.driver, name=args.database, auto=False, overwrite=args.overwrite,
              position=args.position)
    finally:
        client.disconnect()
    output.line("backed up %s as %s" % (args.database, args.backup))


def cmd_restore(args, output):
    password = _admin(args)
    client = _connect(args)
    try:
        _wait(output, "restore", client.restore_database, password, args.backup,
              driver=args.driver, name=args.database, changeUUID=int(not args.keep_uuid),
              overWrite=int(args.overwrite), position=args.position)
    finally:
        client.disconnect()
    output.line("restored %s as %s" % (args.backup, args.database))


def cmd_backups(args, output):
    client = _connect(args)
    try:
        backups = client.list_backups(position=args.position)
    finally:
        client.disconnect()
    if args.json:
        output.json(backups)
        return
    output.table(["name", "database", "time", "size"],
                 [[b.get("name"), b.get("database"), b.get("time", ""), b.get("size", "")]
                  for b in backups])


def cmd_clients(args, output):
    client = _connect(args)
    try:
        _login(client, args)
        infos = [client.get_client_info(number) for number in client.list_clients()]
    finally:
        client.disconnect()
    if args.json:
        output.json(infos)
        return
    output.table(["id", "user", "database", "session"],
                 [[i.get("id"), i.get("user"), i.get("database"), i.get("sid")] for i in infos])


# -- command line ------------------------------------------------------------------------------

def parser():
    top = argparse.ArgumentParser(prog="tovra", description="Talks to a tovra server.")
    top.add_argument("--style", choices=["auto", "rich", "plain"], default="auto",
                     help="tables and progress bars: rich when installed and on a terminal "
                          "(auto, the default), or always plain text")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    def command(name, function, help, address=True, login=False, admin=False, json=True):
        sub = commands.add_parser(name, help=help, description=help)
        sub.set_defaults(function=function)
        if address:
            sub.add_argument("address", metavar="HOST[:PORT]")
        if login:
            sub.add_argument("--user", default="admin", help="user name (default admin)")
            sub.add_argument("--password", help="the user's password (or TOVRA_PASSWORD)")
        if admin:
            sub.add_argument("--admin-password",
                             help="administrator password (or TOVRA_ADMIN_PASSWORD)")
        if json:
            sub.add_argument("--json", action="store_true", help="print JSON")
        sub.add_argument("--timeout", type=int, default=10000, metavar="MS",
                         help="connection time-out in milliseconds (default 10000)")
        return sub

    sub = command("servers", cmd_servers, "list the servers that answer discovery",
                  address=False)
    sub.set_defaults(timeout=3000)
    sub.add_argument("--discovery-port", type=int, default=0, metavar="PORT",
                     help="UDP port asked (default: the standard one)")
    command("info", cmd_info, "show a server's connection information")
    sub = command("databases", cmd_databases, "list a server's databases")
    sub.add_argument("--driver", default=None, help="only this driver's")
    sub = command("query", cmd_query, "run SQL on a database and print the result", login=True)
    sub.add_argument("database", metavar="DB")
    sub.add_argument("sql", metavar="SQL")
    sub.add_argument("--driver", default=DEFAULT_DRIVER)
    for name, function, help, first, second in (
            ("backup", cmd_backup, "back a database up", ("database", "DB"),
             ("backup", "BACKUP")),
            ("restore", cmd_restore, "restore a backup as a database", ("backup", "BACKUP"),
             ("database", "DB"))):
        sub = command(name, function, help, admin=True, json=False)
        sub.add_argument(first[0], metavar=first[1])
        sub.add_argument(second[0], metavar=second[1])
        sub.add_argument("--driver", default=DEFAULT_DRIVER)
        sub.add_argument("--position", type=int, default=0, help="backup position (default 0)")
        sub.add_argument("--overwrite", action="store_true", help="replace what exists")
        if name == "restore":
            sub.add_argument("--keep-uuid", action="store_true",
                             help="keep the backup's database identity")
    sub = command("backups", cmd_backups, "list the backups of a position")
    sub.add_argument("--position", type=int, default=0, help="backup position (default 0)")
    command("clients", cmd_clients, "list the sessions connected to a server", login=True)
    return top


def main(argv=None, stdout=None, stderr=None):
    """Runs the tool; returns the exit status."""
    stderr = stderr or sys.stderr
    arguments = parser()
    try:
        args = arguments.parse_args(argv)
    except SystemExit as exit:
        return exit.code if isinstance(exit.code, int) else EXIT_USAGE
    import tovralib
    output = Output(args.style, stdout)
    try:
        args.function(args, output)
    except UsageError as exc:
        stderr.write("tovra: %s\n" % exc)
        return EXIT_USAGE
    except tovralib.Error as exc:
        stderr.write("tovra: error %s: %s\n" % (exc.code, exc.message))
        return EXIT_FAILED
    except (ValueError, TypeError) as exc:
        stderr.write("tovra: %s\n" % exc)
        return EXIT_USAGE
    except KeyboardInterrupt:
        stderr.write("tovra: interrupted\n")
        return 130
    return EXIT_OK


__all__ = ["DEFAULT_PORT", "Output", "main", "parse_address", "parser"]
