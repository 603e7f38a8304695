"""Runs a mock server for tests: ``python -m tovralib.testing [options]``.

The mock server answers the built-in test commands with their faults (--test-commands) and the
database and administration operations in memory (--operations). Prints the TCP port on the
first line of standard output (decimal, alone on the line) and, when discovery is enabled,
``discovery <udp-port>`` on the second, then serves on 127.0.0.1 until standard input is closed
(unless --ignore-stdin) or the process gets SIGTERM or SIGINT. Exits 0 after a clean stop, 1
when a port cannot be bound, 2 for bad options.

``--data DIR`` still runs the local server on SQLite files, as before, for one more release: it
is ``python -m tovralib.server --data DIR`` now (see `tovralib.server`), and this form says so on
standard error.
"""

import argparse
import os
import sqlite3
import sys

from .program import stop_on_signals, wait_for_stop
from .server import CIPHER_FLAGS, MockServer

MOVED = ("note: the local server is 'python -m tovralib.server --data DIR' now; "
         "'python -m tovralib.testing --data' goes in the next release")


def _parser():
    parser = argparse.ArgumentParser(prog="python -m tovralib.testing",
                                     description="Mock server of the packet protocol on "
                                                 "127.0.0.1, for tests.")
    parser.add_argument("--port", type=int, default=0,
                        help="TCP port (0: an ephemeral one; the default)")
    parser.add_argument("--cipher", choices=sorted(set(CIPHER_FLAGS) - {"null"}), default="none",
                        help="session cipher granted (default none)")
    parser.add_argument("--compress", action="store_true", help="grant compression")
    parser.add_argument("--session-flags", type=lambda text: int(text, 0), default=None,
                        metavar="N", help="session flags verbatim (overrides --cipher and "
                                          "--compress)")
    parser.add_argument("--refuse", type=int, default=None, metavar="STATUS",
                        help="refuse every AUTH with NO_AUTH and this status")
    parser.add_argument("--abort-auth", action="store_true",
                        help="answer every AUTH with ABORT")
    parser.add_argument("--client-id", type=int, default=None, metavar="N",
                        help="client identifier granted (default: 1, 2, ... per AUTH)")
    parser.add_argument("--server-id", type=lambda text: int(text, 0), default=None,
                        metavar="N", help="high 48 bits of the server identifier "
                                          "(default random)")
    parser.add_argument("--discovery-port", type=int, default=0, metavar="N",
                        help="answer discovery on this UDP port of 127.0.0.1 (0: no discovery; "
                             "the default)")
    parser.add_argument("--data", metavar="DIR",
                        help="run the local server on DIR instead (moved: use python -m "
                             "tovralib.server --data DIR; this form goes in the next release)")
    parser.add_argument("--step-delay", type=float, default=0.0, metavar="SECONDS",
                        help="with --data: pause between backup steps, to watch progress")
    parser.add_argument("--pages-per-step", type=int, default=8, metavar="N",
                        help="with --data: database pages a backup step copies (default 8)")
    parser.add_argument("--name", default=None, help="server name")
    parser.add_argument("--description", default="", help="server description")
    parser.add_argument("--data-version", type=int, default=0, metavar="N", help="data version")
    parser.add_argument("--multi-tenant", action="store_true", help="announce multi-tenancy")
    parser.add_argument("--test-commands", action="store_true",
                        help="register the built-in test commands (codes 1 to 15)")
    parser.add_argument("--operations", action="store_true",
                        help="answer the database and administration operations in memory "
                             "(their codes take precedence over the test commands)")
    parser.add_argument("--admin-password", default=None, metavar="TEXT",
                        help="administration password (--operations: default admin; --data: "
                             "see there; the environment variable TOVRA_ADMIN_PASSWORD keeps it "
                             "out of the process list)")
    parser.add_argument("--user", action="append", default=[], metavar="NAME=PASSWORD",
                        help="a user of the operations (repeatable; default admin=admin)")
    parser.add_argument("--token", action="append", default=[], metavar="TEXT",
                        help="an access token the operations accept as a password (repeatable)")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="serve until SIGTERM or SIGINT only")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="log every connection, request and control packet on stderr")
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 0xFFFF:
        parser.error("--port must be in 0..65535")
    if not 0 <= args.discovery_port <= 0xFFFF:
        parser.error("--discovery-port must be in 0..65535")
    if args.client_id is not None and not 0 <= args.client_id <= 0xFFFFFFFF:
        parser.error("--client-id must be in 0..4294967295")
    log = None
    if args.verbose:
        def log(line):
            # One write a line: lines from the server's threads must not interleave.
            sys.stderr.write("mockserver: %s\n" % line)
            sys.stderr.flush()
    if args.admin_password is None:
        args.admin_password = os.environ.get("TOVRA_ADMIN_PASSWORD") or None
    users = {}
    for entry in args.user:
        name, sep, password = entry.partition("=")
        if not sep:
            parser.error("--user takes NAME=PASSWORD")
        users[name] = password
    if args.data is not None:
        if args.operations or args.test_commands:
            parser.error("--data serves its own operations (no --operations, --test-commands)")
        from ..server.local import DEFAULT_NAME, LocalServer
        print(MOVED, file=sys.stderr, flush=True)
        try:
            server = LocalServer(args.data, port=args.port, admin_password=args.admin_password,
                                 users=users, name=args.name or DEFAULT_NAME,
                                 description=args.description, cipher=args.cipher,
                                 compress=args.compress,
                                 discovery_port=args.discovery_port or None,
                                 step_delay=args.step_delay,
                                 pages_per_step=args.pages_per_step, log=log)
        except (OSError, ValueError, sqlite3.Error) as exc:
            print("localserver: cannot use %s: %s" % (args.data, exc), file=sys.stderr,
                  flush=True)
            return 1
        return _serve(server, args)
    try:
        server = MockServer(args.port, cipher=args.cipher, compress=args.compress,
                            session_flags=args.session_flags, client_id=args.client_id,
                            refuse=args.refuse, abort_auth=args.abort_auth,
                            server_id=args.server_id, name=args.name or "tovralib mock server",
                            description=args.description, data_version=args.data_version,
                            multi_tenant=args.multi_tenant,
                            discovery_port=args.discovery_port or None,
                            test_commands=args.test_commands,
                            operations=args.operations, log=log)
    except ValueError as exc:
        parser.error(str(exc))
    if server.operations is not None:
        server.operations.admin_password = args.admin_password or "admin"
        if users:
            server.operations.users = users
        server.operations.tokens = set(args.token)
    return _serve(server, args)


def _serve(server, args):
    """Serves until standard input closes (unless --ignore-stdin), SIGTERM or SIGINT."""
    stop = stop_on_signals()
    try:
        server.start()
    except OSError as exc:
        print("mockserver: cannot listen: %s" % exc, file=sys.stderr, flush=True)
        return 1
    try:
        lines = ["%d" % server.port]
        if server.discovery_port is not None:
            lines.append("discovery %d" % server.discovery_port)
        sys.stdout.write("\n".join(lines) + "\n")
        sys.stdout.flush()
        wait_for_stop(stop, not args.ignore_stdin)
    finally:
        if hasattr(server, "close"):  # a local server
            server.close()
        else:
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
