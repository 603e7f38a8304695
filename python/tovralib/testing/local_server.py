"""The local server's former place: it is `tovralib.server.LocalServer` now.

This module keeps the names it had for one more release; new code imports them from
`tovralib.server`.
"""

from ..server.local import DEFAULT_NAME, LocalServer

__all__ = ["DEFAULT_NAME", "LocalServer"]
