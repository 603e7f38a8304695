"""tovralib: scripting client of the business-management server.

The native module ``_tovralib`` does the work; this package defines the exception classes it
raises (`tovralib.errors`), re-exports its public names, and adds `connect`, query parameters
(`tovralib.sql`), row factories (`tovralib.rows`), named result codes (`tovralib.codes`) and
`json_default`.

The native module is loaded on the first use of one of its names (``tovralib.Client``, ``from
tovralib import Decimal``...), not by ``import tovralib``: the pure-Python parts, such as the wire
peer and mock server of `tovralib.testing`, work without it.
"""

import logging
import os
import re
from typing import TYPE_CHECKING, Any, List

# The native module looks Error and JSONError up in this namespace when it is imported, so
# they are defined before anything can import it.
from . import codes
from .errors import (AccessDenied, AlreadyExists, AuthenticationFailed, ConnectionFailed,
                     ConnectionLost, ConnectionRefused, Error, JSONError, NotConnected, NotFound,
                     QueryFailed, TimedOut)
from .connecting import connect
from ._values import json_default
from . import rows, sql

# Silent unless the application configures logging.
logging.getLogger("tovralib").addHandler(logging.NullHandler())


def _on_destroy_thread() -> None:
    """Called on every worker thread of the native module as it ends."""


def _version() -> str:
    # A source tree answers for itself (an installed copy elsewhere may be another version);
    # an installed package from its metadata.
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, "..", "..", "pyproject.toml"), encoding="utf-8") as stream:
            project = stream.read()
    except OSError:
        project = ""
    if re.search(r'^name = "tovralib"$', project, re.M):
        found = re.search(r'^version = "([^"]+)"$', project, re.M)
        if found:
            return found.group(1)
    try:
        from importlib.metadata import PackageNotFoundError, version
    except ImportError:  # pragma: no cover - Python 3.7
        return "0+unknown"
    try:
        return version("tovralib")
    except PackageNotFoundError:
        return "0+unknown"


__version__ = _version()

__all__ = [
    "Error", "JSONError", "ConnectionFailed", "ConnectionRefused", "ConnectionLost",
    "NotConnected", "TimedOut", "AccessDenied", "AuthenticationFailed", "QueryFailed",
    "NotFound", "AlreadyExists", "connect", "json_default",
    "Client", "Deferred", "Decimal", "JSONEncoder", "JSONDecoder", "NamedSemaphore",
    "checksum", "get_application_log_path", "get_interpreter_time_left",
    "get_interpreter_timeout", "get_machine_uuid", "get_network_interfaces", "get_system_info",
    "hash_password", "host_lookup", "load_xml", "lock", "regexp_find_all", "save_xml",
    "set_default_idle_callback", "set_interpreter_timeout", "set_power_callbacks",
    "start_timer", "unlock",
]

# The public names of the native module (those of __all__ not defined here), loaded on first
# use.
_NATIVE = frozenset(__all__) - set(globals())

if TYPE_CHECKING:
    from _tovralib import (Client, Decimal, Deferred, JSONDecoder, JSONEncoder, NamedSemaphore,
                           checksum, get_application_log_path, get_interpreter_time_left,
                           get_interpreter_timeout, get_machine_uuid, get_network_interfaces,
                           get_system_info, hash_password, host_lookup, load_xml, lock,
                           regexp_find_all, save_xml, set_default_idle_callback,
                           set_interpreter_timeout, set_power_callbacks, start_timer, unlock)
else:
    def __getattr__(name: str) -> Any:
        # Only the native names: asking for anything else (a submodule not imported yet, a
        # hasattr() probe) must not load the native module.
        if name not in _NATIVE:
            raise AttributeError("module 'tovralib' has no attribute %r" % name)
        import _tovralib
        value = getattr(_tovralib, name)
        globals()[name] = value
        return value

    def __dir__() -> List[str]:
        return sorted(set(globals()) | _NATIVE)
