"""The reply to a query, written as the rows come: bounded, and natively where it can be.

`ResultWriter` takes the rows of a result in chunks (as ``cursor.fetchmany`` gives them), writes
each chunk in the binary form at once, so that only the encoded bytes are kept, and refuses a
result that passes its bounds on rows or bytes. `payload()` is then the reply table
{"AFFECTED_ROWS", "COLUMNS_LIST", "RESULT_SET"} byte for byte as
``flatten_table(..., version=2)`` writes it, and `reply()` the reply to send.

The rows are written by the native module's ``_flatten_rows`` when it is there (the package
normally loads it); a chunk holding a value that function does not take, or a server without the
native module, is written by the pure-Python writer of `tovralib.testing.values`, which also
raises the errors of values that have no binary form. `checksum` is the payload's checksum, from
the native module when there is one.
"""

import functools
import importlib
import struct
from typing import Any, Callable, List, Optional, Sequence

from ..testing.blob import checksum as _pure_checksum
from ..testing.fields import Failure, Refused
from ..testing.replies import Reply
from ..testing.values import flatten_entry, flatten_list

REPLY_TOO_LARGE: Failure = (210, "Risposta dal server troppo grande: %s")

MAX_REPLY_BYTES = 256 << 20
"""Default bound on the encoded rows of one reply (the client's own bound on a reply)."""

MAX_REPLY_ROWS = 10_000_000
"""Default bound on the rows of one reply."""

_I32 = struct.Struct("<i")

@functools.lru_cache(maxsize=None)
def _native(name: str) -> Optional[Callable[..., Any]]:
    """The native module's function ``name``, or None without the module. Looked up at the
    first reply: importing the server does not load the native module."""
    try:
        module = importlib.import_module("_tovralib")
    except ImportError:  # the pure-Python peer alone
        return None
    function: Optional[Callable[..., Any]] = getattr(module, name, None)
    return function


def encode_rows(rows: List[Any]) -> bytes:
    """The rows as list entries, one after the other (no count in front)."""
    native = _native("_flatten_rows")
    if native is not None:
        encoded: Optional[bytes] = native(rows)
        if encoded is not None:
            return encoded
    return flatten_list(rows)[_I32.size:]


def checksum(payload: bytes) -> int:
    """The checksum a reply header carries for ``payload``."""
    native = _native("checksum")
    if native is not None:
        value: int = native(payload)
        return value
    return _pure_checksum(payload)


class ResultWriter:
    """The rows of one result, encoded chunk by chunk within ``max_rows`` and ``max_bytes``."""

    def __init__(self, max_rows: int = MAX_REPLY_ROWS, max_bytes: int = MAX_REPLY_BYTES, *,
                 keep_rows: bool = False) -> None:
        self.max_rows = max_rows
        self.max_bytes = max_bytes
        self.rows = 0
        self.size = 0
        self._chunks: List[bytes] = []
        self.kept: Optional[List[Any]] = [] if keep_rows else None
        """With ``keep_rows``, the rows themselves (for a peer of the older value format)."""

    def add(self, rows: List[Any]) -> None:
        """Encodes a chunk of rows; raises Refused (210) past a bound."""
        if self.rows + len(rows) > self.max_rows:
            raise Refused(REPLY_TOO_LARGE, "più di %d righe" % self.max_rows)
        encoded = encode_rows(rows)
        if self.size + len(encoded) > self.max_bytes:
            raise Refused(REPLY_TOO_LARGE, "più di %d byte" % self.max_bytes)
        self.rows += len(rows)
        self.size += len(encoded)
        if self.kept is not None:
            self.kept.extend(list(row) for row in rows)
        else:
            self._chunks.append(encoded)

    def reply(self, affected: int, columns: Sequence[str]) -> Any:
        """The reply: the whole table in the binary form with its checksum, or with
        ``keep_rows`` the table itself (the server writes it in the peer's format)."""
        if self.kept is not None:
            return {"AFFECTED_ROWS": affected, "COLUMNS_LIST": list(columns),
                    "RESULT_SET": self.kept}
        payload = self.payload(affected, columns)
        return Reply(payload=payload, payload_checksum=checksum(payload))

    def payload(self, affected: int, columns: Sequence[str]) -> bytes:
        """The whole reply table in the binary form (not with ``keep_rows``)."""
        chunks, self._chunks = self._chunks, []
        return b"".join([_I32.pack(3), b"AFFECTED_ROWS\0", flatten_entry(affected),
                         b"COLUMNS_LIST\0", flatten_entry(list(columns)),
                         b"RESULT_SET\0L", _I32.pack(self.rows)] + chunks)


__all__ = ["MAX_REPLY_BYTES", "MAX_REPLY_ROWS", "REPLY_TOO_LARGE", "ResultWriter", "checksum",
           "encode_rows"]
