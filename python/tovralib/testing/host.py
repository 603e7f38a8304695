"""The host of a server's operations: registration, sessions, clients and replies.

A backend (the in-memory operations of `tovralib.testing.operations`, the SQLite files of
`tovralib.server`) implements one method per command, ``op_<command name in lower case>(table,
ctx)``, which returns the reply table (None for an empty one) or raises. `Host` puts it on a
`MockServer`:

- registration: a handler per command code;
- sessions: one `Session` per connection (its open database and authenticated user), forgotten
  once the connection is gone (the backend's ``closed(session)`` releases what it held);
- clients: the live connections that completed their session set-up, and finding one by a
  request's "CLIENT_ID" (identifier or session text);
- replies: `Refused` becomes {"ERRNO": code, "ERROR": text}; `Stopped` (the request was aborted
  or its connection closed) becomes the ABORT reply, or nothing on a closed connection; any other
  exception goes to the backend's ``failure(exc)``, which may turn it into a `Refused` or a
  `Stopped` (else it reaches the server, which answers 1999).

Given a ``lock``, every operation runs under it (a backend whose state is plain data); without
one, operations run side by side and the backend guards what it shares.
"""

import threading
from typing import Any, Callable, Dict, Iterable, List, Optional

from .fields import CLIENT_NOT_FOUND, Refused
from .replies import SILENT, Reply

Operation = Callable[[Dict[str, Any], Any], Any]


class Stopped(Exception):
    """Raised by an operation: its request was aborted or its connection closed meanwhile."""


class Session:
    """What the server knows of one connection: the open database and the authenticated user."""

    __slots__ = ("connection", "database", "user")

    def __init__(self, connection: int) -> None:
        self.connection = connection
        self.database: Any = None
        self.user: Optional[str] = None

    def __repr__(self) -> str:
        return "<Session connection=%d user=%r database=%r>" % (
            self.connection, self.user, getattr(self.database, "name", self.database))


class Host:
    """Registers ``backend``'s operations for ``commands`` (an iterable of enum members whose
    lower-case names follow ``op_``) on ``server`` and keeps the sessions."""

    def __init__(self, server: Any, backend: Any, commands: Iterable[Any], *,
                 lock: Any = None) -> None:
        self.server = server
        self.backend = backend
        self.lock = threading.RLock()
        self._serial = lock
        self._sessions: Dict[int, Session] = {}
        for code in commands:
            operation = getattr(backend, "op_" + code.name.lower())
            server.handle(int(code), self._handler(operation))

    # -- replies -------------------------------------------------------------------------------

    def _handler(self, operation: Operation) -> Callable[[Dict[str, Any], Any], Any]:
        def handle(table: Dict[str, Any], ctx: Any) -> Any:
            self.forget_closed()
            if self._serial is None:
                return self._run(operation, table, ctx)
            with self._serial:
                return self._run(operation, table, ctx)
        return handle

    def _run(self, operation: Operation, table: Dict[str, Any], ctx: Any) -> Any:
        try:
            try:
                result = operation(table, ctx)
            except (Refused, Stopped):
                raise
            except Exception as exc:
                mapped = self.backend.failure(exc)
                if mapped is None:
                    raise
                raise mapped from exc
        except Refused as refusal:
            return refusal.reply()
        except Stopped:
            return SILENT if ctx.closed else Reply.abort()
        return {} if result is None else result

    # -- sessions ------------------------------------------------------------------------------

    def session(self, ctx: Any) -> Session:
        """The session of the request's connection (made on first use)."""
        with self.lock:
            session = self._sessions.get(ctx.connection)
            if session is None:
                session = self._sessions[ctx.connection] = Session(ctx.connection)
            return session

    def sessions(self) -> List[Session]:
        with self.lock:
            return list(self._sessions.values())

    def session_of(self, connection: int) -> Optional[Session]:
        with self.lock:
            return self._sessions.get(connection)

    def login(self, ctx: Any, user: Optional[str]) -> None:
        """Records ``user`` as the session's authenticated user (None: nobody); the connection
        then counts as authenticated for the server's request limits."""
        with self.lock:
            self.session(ctx).user = user
        ctx.authenticated = user is not None

    def forget_closed(self) -> None:
        """Forgets the sessions whose connection is gone; the backend releases what they held."""
        live = set(self.server.connections)
        with self.lock:
            gone = [self._sessions.pop(n) for n in list(self._sessions) if n not in live]
        for session in gone:
            self.backend.closed(session)

    def close_sessions(self) -> None:
        """Forgets every session (once the server has stopped, or to start over)."""
        with self.lock:
            gone, self._sessions = list(self._sessions.values()), {}
        for session in gone:
            self.backend.closed(session)

    # -- clients -------------------------------------------------------------------------------

    def clients(self) -> List[Dict[str, Any]]:
        """The connections open now that completed their session set-up: dicts of
        "connection", "client_id" and "sid"."""
        return [entry for entry in self.server.clients() if entry["client_id"]]

    def find_client(self, table: Dict[str, Any]) -> Dict[str, Any]:
        """The client a request's "CLIENT_ID" names (an identifier or a session text)."""
        wanted = table.get("CLIENT_ID")
        if not isinstance(wanted, bool):
            for entry in self.clients():
                if wanted == entry["client_id"] or wanted == entry["sid"]:
                    return entry
        raise Refused(CLIENT_NOT_FOUND)

    def client_info(self, entry: Dict[str, Any]) -> Dict[str, Any]:
        """The "CLIENT_INFO" table of a client entry."""
        session = self.session_of(entry["connection"])
        database = session.database if session is not None else None
        return {"id": entry["client_id"], "sid": entry["sid"],
                "user": (session.user if session is not None else None) or "",
                "database": database.name if database is not None else ""}


__all__ = ["Host", "Operation", "Session", "Stopped"]
