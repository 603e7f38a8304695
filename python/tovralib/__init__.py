"""tovralib: scripting client of the business-management server.

The native module ``_tovralib`` does the work; this package defines the
exception classes it raises and re-exports its public names.
"""


class Error(Exception):
    """A failure reported by the server or the runtime: a code and a message."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return "[%s] %s" % (self.code, self.message)


class JSONError(Exception):
    """Malformed JSON, or JSON that cannot be generated."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message


def _on_destroy_thread() -> None:
    """Called on every worker thread of the native module as it ends."""


# The native module looks the names above up while it is imported.
import _tovralib  # noqa: E402
from _tovralib import *  # noqa: E402,F401,F403

__all__ = ["Error", "JSONError"] + [n for n in dir(_tovralib) if not n.startswith("_")]
