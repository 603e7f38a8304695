"""tovralib: scripting client of the business-management server.

The native module ``_tovralib`` does the work; this package defines the
exception classes it raises (`tovralib.errors`, with the named codes of `tovralib.codes`) and
re-exports its public names.
"""


# The native module looks Error and JSONError up in this namespace when it is imported.
from . import codes
from .errors import (AccessDenied, AlreadyExists, AuthenticationFailed, ConnectionFailed,
                     ConnectionLost, ConnectionRefused, Error, JSONError, NotConnected, NotFound,
                     QueryFailed, TimedOut)


def _on_destroy_thread() -> None:
    """Called on every worker thread of the native module as it ends."""


# The native module looks the names above up while it is imported.
import _tovralib  # noqa: E402
from _tovralib import *  # noqa: E402,F401,F403

__all__ = ["Error", "JSONError", "ConnectionFailed", "ConnectionRefused", "ConnectionLost",
           "NotConnected", "TimedOut", "AccessDenied", "AuthenticationFailed", "QueryFailed",
           "NotFound", "AlreadyExists"] + [n for n in dir(_tovralib) if not n.startswith("_")]
