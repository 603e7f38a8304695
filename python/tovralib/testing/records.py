"""Records a mock server keeps of what a client sent: requests, authorisations and control
packets, for tests to check."""

from dataclasses import dataclass
from typing import Optional

from .packets import PacketHeader


@dataclass(frozen=True)
class RecordedRequest:
    """A DATA request as the server received it. ``header`` is the first packet's 32 header
    bytes, ``payload`` the plain (deciphered, decompressed) payload, ``table`` its decoded table
    or None when it did not decode (``error`` says why)."""

    connection: int
    sequence: int
    command: int
    table: Optional[dict]
    header: bytes
    payload: bytes
    error: Optional[str] = None

    @property
    def flags(self):
        return PacketHeader.unpack(self.header).flags


@dataclass(frozen=True)
class RecordedAuth:
    """An AUTH request: the settings table (None when it did not decode), the connection flags of
    its header and its 32 header bytes; ``client_id`` and ``session_flags`` granted (0 when
    refused or aborted)."""

    connection: int
    sequence: int
    settings: Optional[dict]
    connection_flags: int
    header: bytes
    client_id: int
    session_flags: int
    error: Optional[str] = None


@dataclass(frozen=True)
class RecordedControl:
    """An ABORT or ABORT_ALL control packet received."""

    connection: int
    type: int
    sequence: int
    header: bytes


__all__ = ["RecordedAuth", "RecordedControl", "RecordedRequest"]
