"""What a server lets its clients take: threads, connections, time and request memory.

A `MockServer` made for tests takes whatever its clients send (`Limits()`, the default: a thread
per connection and per request, requests up to 64 MiB). A server that others can reach sets
bounds, as the local server does (`Limits.serving()`):

    workers                requests run on at most this many threads; the others wait their
                           turn (None: a thread per request)
    max_connections        connections served at once; a further one is closed at once
    idle_timeout           seconds a connection may stay silent with no request running before
                           it is closed
    write_timeout          seconds a reply may wait for a client that does not read
    max_request            bytes one request may decode to (after decompression)
    max_anonymous_request  before a user has logged in on the connection: bytes one message
                           may take on the wire and decode to, and compression only when the
                           session granted it (None: as after a login)
    request_budget         bytes all the requests being received, waiting or running on every
                           connection may hold together (each counts at least
                           REQUEST_OVERHEAD); past it a request is refused at once

A refused request gets a FAILED reply with ERRNO 200 (too large) or 2 (over the budget) and a
text that says which bound it passed; the bytes it still sends are read and dropped.
"""

import threading
from dataclasses import dataclass
from typing import Optional

MAX_REQUEST = 1 << 26
"""Default bound on what one request decodes to (64 MiB)."""

REQUEST_OVERHEAD = 1024
"""Bytes a request counts against the budget at the least (its records and threads)."""

TOO_LARGE = (200, "Richiesta di esecuzione non valida: %s")
NO_ROOM = (2, "Memoria esaurita: il server riceve già troppe richieste, riprovare più tardi")


@dataclass(frozen=True)
class Limits:
    workers: Optional[int] = None
    max_connections: Optional[int] = None
    idle_timeout: Optional[float] = None
    write_timeout: Optional[float] = None
    max_request: int = MAX_REQUEST
    max_anonymous_request: Optional[int] = None
    request_budget: Optional[int] = None

    @classmethod
    def serving(cls, **changes: object) -> "Limits":
        """The bounds of a server that others reach (the local server's defaults), with
        ``changes``."""
        values = dict(workers=16, max_connections=256, idle_timeout=900.0, write_timeout=60.0,
                      max_request=MAX_REQUEST, max_anonymous_request=64 << 10,
                      request_budget=256 << 20)
        values.update(changes)
        return cls(**values)  # type: ignore[arg-type]


class Budget:
    """Bytes shared by every request of a server; unbounded for a ``total`` of None."""

    def __init__(self, total: Optional[int]) -> None:
        self.total = total
        self.used = 0
        self._lock = threading.Lock()

    def take(self, count: int) -> bool:
        """Takes ``count`` bytes; False (and nothing taken) when they are not there."""
        with self._lock:
            if self.total is not None and self.used + count > self.total:
                return False
            self.used += count
            return True

    def give(self, count: int) -> None:
        with self._lock:
            self.used = max(self.used - count, 0)


__all__ = ["Budget", "Limits", "MAX_REQUEST", "NO_ROOM", "REQUEST_OVERHEAD", "TOO_LARGE"]
