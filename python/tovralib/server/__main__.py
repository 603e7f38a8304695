"""``python -m tovralib.server``: runs a local server, or changes its administrator password.

    python -m tovralib.server --data DIR [--port N] [options]
    python -m tovralib.server reset-password --data DIR

Serving, it prints one line on standard output once it listens:

    tovralib local server on 127.0.0.1:PORT, data folder DIR

then serves until SIGTERM or SIGINT (Ctrl-C), or with --stop-on-stdin-close until its standard
input closes. The administrator password of a new data folder is --admin-password or
TOVRA_ADMIN_PASSWORD, else a generated one printed once on standard error; a data folder that
has one must be started with that one or with none. ``reset-password`` sets it: the new password
comes from TOVRA_ADMIN_PASSWORD, else it is asked twice on the terminal.

Exit status: 0 after a clean stop (or a changed password), 1 when the server cannot run (the port
is taken, the data folder cannot be used, the password does not match), with one line on
standard error, 2 for a command line that does not parse.
"""

import argparse
import getpass
import os
import sqlite3
import sys
from typing import Any, Dict, List, Optional

from ..testing.limits import Limits
from ..testing.program import stop_on_signals, wait_for_stop
from ..testing.server import CIPHER_FLAGS
from .local import DEFAULT_NAME, LocalServer, PasswordConflict, reset_password

DEFAULT_PORT = 51965
PROGRAM = "python -m tovralib.server"

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2


def _positive(text: str) -> int:
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("%s is not a positive integer" % text)
    return value


def _seconds(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("%s is not a positive number of seconds" % text)
    return value


def _port(text: str) -> int:
    value = int(text)
    if not 0 <= value <= 0xFFFF:
        raise argparse.ArgumentTypeError("port %s outside 0..65535" % text)
    return value


def serve_parser() -> argparse.ArgumentParser:
    limits = Limits.serving()
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Runs a local tovralib server: the server's packet protocol "
        "on 127.0.0.1, company databases as SQLite files in a data folder. "
        "'%s reset-password --data DIR' changes the administrator password." % PROGRAM)
    parser.add_argument("--data", metavar="DIR", required=True,
                        help="the data folder (created when missing)")
    parser.add_argument("--port", type=_port, default=DEFAULT_PORT, metavar="N",
                        help="TCP port on 127.0.0.1 (default %d; 0 picks a free one)"
                        % DEFAULT_PORT)
    parser.add_argument("--admin-password", metavar="TEXT",
                        help="the administrator password of a new data folder, or the one the "
                             "folder has (better: TOVRA_ADMIN_PASSWORD, which the process list "
                             "does not show); without either a new folder gets a generated one, "
                             "printed once on standard error")
    parser.add_argument("--user", action="append", default=[], metavar="NAME=PASSWORD",
                        help="add a user or change its password (repeatable; not admin)")
    parser.add_argument("--stop-on-stdin-close", action="store_true",
                        help="also stop when standard input closes (for a parent process)")
    parser.add_argument("--name", default=DEFAULT_NAME,
                        help="the server's name (default %r)" % DEFAULT_NAME)
    parser.add_argument("--description", default="", help="the server's description")
    parser.add_argument("--discovery-port", type=_port, default=None, metavar="N",
                        help="answer discovery on this UDP port of 127.0.0.1 (default: no "
                             "discovery; 0 picks a free one)")
    parser.add_argument("--cipher", choices=sorted(set(CIPHER_FLAGS) - {"null"}),
                        default="none", help="session cipher granted (default none)")
    parser.add_argument("--compress", action="store_true", help="grant compression")
    parser.add_argument("--workers", type=_positive, default=limits.workers, metavar="N",
                        help="requests run at once (default %s)" % limits.workers)
    parser.add_argument("--max-connections", type=_positive, default=limits.max_connections,
                        metavar="N", help="connections served at once (default %s)"
                        % limits.max_connections)
    parser.add_argument("--idle-timeout", type=_seconds, default=limits.idle_timeout,
                        metavar="SECONDS", help="close a connection silent this long with no "
                        "request running (default %s)" % limits.idle_timeout)
    parser.add_argument("--max-reply-rows", type=_positive, default=None, metavar="N",
                        help="rows one query may return (default 10000000)")
    parser.add_argument("--max-reply-bytes", type=_positive, default=None, metavar="N",
                        help="bytes one query's rows may take (default 268435456, 256 MiB)")
    parser.add_argument("--step-delay", type=float, default=0.0, metavar="SECONDS",
                        help="pause between backup steps, to watch progress")
    parser.add_argument("--pages-per-step", type=_positive, default=8, metavar="N",
                        help="database pages a backup step copies (default 8)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="log every connection and request on standard error")
    return parser


def reset_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM + " reset-password",
        description="Sets the administrator password (the admin login's) of a data folder. "
                    "The new password comes from TOVRA_ADMIN_PASSWORD, else it is asked twice "
                    "on the terminal. A running server uses it from its next check on.")
    parser.add_argument("--data", metavar="DIR", required=True, help="the data folder")
    return parser


def _fail(text: str) -> int:
    print("%s: %s" % (PROGRAM, text), file=sys.stderr, flush=True)
    return EXIT_FAILED


def _users(parser: argparse.ArgumentParser, entries: List[str]) -> Dict[str, str]:
    users = {}
    for entry in entries:
        name, sep, password = entry.partition("=")
        if not sep or not name:
            parser.error("--user takes NAME=PASSWORD")
        users[name] = password
    return users


def _problem(exc: BaseException) -> str:
    """One line for what stopped the server from starting."""
    if isinstance(exc, sqlite3.DatabaseError):
        return "the data folder's server.sqlite is not a usable database (%s)" % exc
    if isinstance(exc, OSError):
        where = " (%s)" % exc.filename if exc.filename else ""
        return "%s%s" % (exc.strerror or exc, where)
    return str(exc)


def serve(argv: List[str]) -> int:
    parser = serve_parser()
    args = parser.parse_args(argv)
    password = args.admin_password or os.environ.get("TOVRA_ADMIN_PASSWORD") or None
    users = _users(parser, args.user)
    log = None
    if args.verbose:
        def log(line: str) -> None:
            # One write a line: lines from the server's threads must not interleave.
            sys.stderr.write("localserver: %s\n" % line)
            sys.stderr.flush()
    limits = Limits.serving(workers=args.workers, max_connections=args.max_connections,
                            idle_timeout=args.idle_timeout)
    replies: Dict[str, Any] = {}
    if args.max_reply_rows is not None:
        replies["max_reply_rows"] = args.max_reply_rows
    if args.max_reply_bytes is not None:
        replies["max_reply_bytes"] = args.max_reply_bytes
    try:
        server = LocalServer(args.data, port=args.port, admin_password=password, users=users,
                             name=args.name, description=args.description,
                             discovery_port=args.discovery_port, cipher=args.cipher,
                             compress=args.compress, step_delay=args.step_delay,
                             pages_per_step=args.pages_per_step, limits=limits, log=log,
                             **replies)
    except PasswordConflict as exc:
        return _fail(str(exc))
    except (OSError, sqlite3.Error, ValueError) as exc:
        return _fail("cannot use the data folder %s: %s" % (args.data, _problem(exc)))
    stop = stop_on_signals()  # before the line: a parent may signal as soon as it reads it
    try:
        try:
            server.start()
        except OSError as exc:
            return _fail("cannot listen on 127.0.0.1 port %d: %s" % (args.port, _problem(exc)))
        line = "tovralib local server on %s:%d, data folder %s" % (server.address[0],
                                                                   server.port or 0, server.data)
        if server.discovery_port is not None:
            line += ", discovery on UDP port %d" % server.discovery_port
        print(line, flush=True)
        wait_for_stop(stop, args.stop_on_stdin_close)
    finally:
        server.close()
    return EXIT_OK


def _new_password() -> Optional[str]:
    password = os.environ.get("TOVRA_ADMIN_PASSWORD")
    if password:
        return password
    if not sys.stdin.isatty():
        return None
    first = getpass.getpass("new administrator password: ")
    if first != getpass.getpass("again: "):
        raise ValueError("the two passwords differ")
    return first


def reset(argv: List[str]) -> int:
    parser = reset_parser()
    args = parser.parse_args(argv)
    try:
        password = _new_password()
    except ValueError as exc:
        return _fail(str(exc))
    except (EOFError, KeyboardInterrupt):
        return _fail("no password given")
    if password is None:
        print("%s: the new password comes from TOVRA_ADMIN_PASSWORD or the terminal"
              % parser.prog, file=sys.stderr)
        return EXIT_USAGE
    try:
        reset_password(args.data, password)
    except (OSError, sqlite3.Error, ValueError) as exc:
        return _fail("cannot change the password of %s: %s" % (args.data, _problem(exc)))
    print("administrator password of %s changed" % os.path.abspath(args.data))
    return EXIT_OK


def main(argv: Optional[List[str]] = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        if argv[:1] == ["reset-password"]:
            return reset(argv[1:])
        return serve(argv)
    except SystemExit as exit:  # argparse: --help, or a command line that does not parse
        return exit.code if isinstance(exit.code, int) else EXIT_USAGE
    except KeyboardInterrupt:
        return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
