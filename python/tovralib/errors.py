"""The exceptions of tovralib: `Error` and its classes by what happened, and `JSONError`.

``Error(code, message)`` is what the native module raises for every failure code. Like
``OSError(errno, ...)`` returning a `FileNotFoundError`, calling `Error` itself returns an
instance of the class that the code selects (`tovralib.codes.CLASS_OF`, generated from the
catalogue), so the native module's raises and the asyncio client's errors get the right class
without knowing of it. A subclass called directly is that subclass, whatever the code.

Classes that match a built-in also inherit it, so ``except ConnectionError``, ``except
TimeoutError`` and ``except PermissionError`` catch them; their ``errno`` is None (the code is
no operating-system error number) and their ``strerror`` is the message.
"""

from typing import Any, Dict, Tuple, Type

from . import codes as _codes

__all__ = [
    "Error", "ConnectionFailed", "ConnectionRefused", "ConnectionLost", "NotConnected",
    "TimedOut", "AccessDenied", "AuthenticationFailed", "QueryFailed", "NotFound",
    "AlreadyExists", "JSONError",
]


class Error(Exception):
    """A failure reported by the server or the runtime: a code and a message.

    ``str(error)`` is ``"[code] message"``. Constructing ``Error(code, message)`` returns the
    subclass the code selects (docs: error codes).
    """

    code: int
    message: str

    def __new__(cls, *args: Any, **kwargs: Any) -> "Error":
        if cls is Error and args and isinstance(args[0], int) and not isinstance(args[0], bool):
            cls = _CLASS_BY_CODE.get(args[0], Error)
        return super().__new__(cls, *args)

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message
        if isinstance(self, OSError):
            # The built-in's fields: the code is not an errno.
            self.errno = None
            self.strerror = message

    def __str__(self) -> str:
        return "[%s] %s" % (self.code, self.message)

    def __reduce__(self) -> Tuple[Any, ...]:
        # The class itself, the two arguments and the attributes (notes among them); not
        # OSError's own form, which carries its fields as arguments.
        return (type(self), (self.code, self.message), dict(self.__dict__))

    @staticmethod
    def class_for(code: int) -> "Type[Error]":
        """The class that ``Error(code, message)`` makes for ``code``."""
        return _CLASS_BY_CODE.get(code, Error)


class ConnectionFailed(Error, ConnectionError):
    """No connection to the server could be made or kept."""


class ConnectionRefused(ConnectionFailed):
    """The server's address refused the connection (nothing listens there)."""


class ConnectionLost(ConnectionFailed):
    """An open connection to the server broke."""


class NotConnected(ConnectionFailed):
    """The call needs a connection to a server and the client has none."""


class TimedOut(Error, TimeoutError):
    """The call ran out of its time (its ``timeout``, or the server's own limit)."""


class AccessDenied(Error, PermissionError):
    """The user may not do this: not signed in, or without the right."""


class AuthenticationFailed(AccessDenied):
    """The user name or password was not accepted (or the user is disabled, or the password
    expired)."""


class QueryFailed(Error):
    """The server rejected a query or could not run it; the message holds the database's
    reason."""


class NotFound(Error):
    """What the call names (a database, a driver, a backup, a client, a record...) does not
    exist."""


class AlreadyExists(Error):
    """What the call would create (a database, a backup, a code...) exists already."""


class JSONError(Exception):
    """Malformed JSON, or JSON that cannot be generated."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message


def _class_table() -> "Dict[int, Type[Error]]":
    classes = {cls.__name__: cls for cls in (
        ConnectionFailed, ConnectionRefused, ConnectionLost, NotConnected, TimedOut,
        AccessDenied, AuthenticationFailed, QueryFailed, NotFound, AlreadyExists)}
    return {code: classes[name] for code, name in _codes.CLASS_OF.items()}


_CLASS_BY_CODE = _class_table()

# Shown, pickled and documented as tovralib.<name>, where users meet them.
for _cls in (Error, ConnectionFailed, ConnectionRefused, ConnectionLost, NotConnected, TimedOut,
             AccessDenied, AuthenticationFailed, QueryFailed, NotFound, AlreadyExists, JSONError):
    _cls.__module__ = "tovralib"
del _cls
