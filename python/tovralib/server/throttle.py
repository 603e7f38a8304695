"""Slowing down repeated failed logins, per connection and per address.

Each key (a connection, an address) may fail ``free`` times in a row; after that every further
failure makes the key wait before its next attempt is even checked: ``first_delay`` seconds, twice
as long after each further failure, at most ``max_delay``. An attempt made while a key waits is
refused at once without looking at the password, so guessing runs at a few tries a minute however
fast or however many connections the guesser uses. A success clears the connection's count; an
address's count fades ``forget_after`` seconds after its last failure.
"""

import threading
import time
from typing import Callable, Dict, Hashable, Iterable, Tuple


class LoginThrottle:
    """Counts failed logins per key and says how long a key must wait."""

    def __init__(self, *, free: int = 3, first_delay: float = 0.25, max_delay: float = 5.0,
                 forget_after: float = 300.0,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.free = free
        self.first_delay = first_delay
        self.max_delay = max_delay
        self.forget_after = forget_after
        self._clock = clock
        self._lock = threading.Lock()
        # key -> (failures in a row, time of the last one, when the next attempt may be checked)
        self._keys: Dict[Hashable, Tuple[int, float, float]] = {}

    def wait(self, keys: Iterable[Hashable]) -> float:
        """Seconds until the keys may attempt again (0.0: now)."""
        now = self._clock()
        with self._lock:
            self._prune(now)
            return max([self._keys[k][2] - now for k in keys if k in self._keys] + [0.0])

    def failed(self, keys: Iterable[Hashable]) -> None:
        now = self._clock()
        with self._lock:
            for key in keys:
                count = self._keys.get(key, (0, now, now))[0] + 1
                delay = 0.0
                if count > self.free:
                    delay = min(self.first_delay * 2 ** min(count - self.free - 1, 30),
                                self.max_delay)
                self._keys[key] = (count, now, now + delay)

    def succeeded(self, keys: Iterable[Hashable]) -> None:
        with self._lock:
            for key in keys:
                self._keys.pop(key, None)

    def _prune(self, now: float) -> None:
        stale = [k for k, (_, last, _) in self._keys.items() if now - last > self.forget_after]
        for key in stale:
            del self._keys[key]


__all__ = ["LoginThrottle"]
