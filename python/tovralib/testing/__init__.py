"""tovralib.testing: an independent peer of the server's wire format, for tests.

Pure Python (standard library only): the binary form of values (`values`), the blob checksum and
blob form (`blob`), the session ciphers (`ciphers`), payload compression (`compress`) and the
packet protocol (`packets`). Every reader treats its input as hostile and raises `WireError`.

On top of them, the server side: `MockServer` (`server`: sessions and the connection loop, requests
through handlers per command code, within the bounds of `limits`), what handlers return and the
faults a reply can carry (`replies`), records of what the client sent (`records`), one connection
and a handler's view of its request (`connection`), discovery answers (`discovery`), the built-in
test commands (`commands`), the host of a backend's operations (`host`: registration, sessions,
clients, replies) with the readers of request fields (`fields`), and the server's database and
administration operations answered in memory (`operations`). `WireClient` (`wire_client`) is a
client of the protocol for tests that check what a server sends. ``python -m tovralib.testing``
runs a mock server as a program (see `__main__`). The local server on SQLite files is
`tovralib.server`.
"""

from .blob import checksum, crc32, flatten_blob, read_blob, unflatten_blob
from .ciphers import (ALL, BLOWFISH_TABLE, CRYPT_BEST, CRYPT_FAST, CRYPT_NORMAL, CRYPT_TYPE,
                      AESCipher, BlowfishCipher, Cipher, TEACipher, blowfish_table_word,
                      cipher_for_flags, make_cipher, session_key)
from .compress import Decompressor, compress, decompress
from .discovery import (ANSWER_SIZE, INFO_SIZE, Description, DiscoveryAnswer, DiscoveryResponder,
                        RecordedDiscovery, description_block, discovery_answer, discovery_request,
                        parse_description, parse_discovery_answer, server_key, server_uuid)
from .errors import WireError
from .packets import (CHUNK_SIZE, COMPLETENESS_UNKNOWN, CONN_FLAG_AES, CONN_FLAG_BLOWFISH,
                      CONN_FLAG_COMPRESS, CONN_FLAG_TEA, HEADER_SIZE, PACKET_FLAG_FIRST,
                      PACKET_MAGIC, PACKET_VERSION, Message, MessageAssembler, Packet,
                      PacketHeader, PacketReader, PacketType, completeness_from_percent,
                      connection_header, control_packet, cut_message, data_header,
                      decode_message, encode_payload, message_packets, percent_from_completeness,
                      ping_packet, read_packets, server_header)
from .server import (CLOSE, SILENT, Failure, MockServer, Raw, RecordedAuth, RecordedControl,
                     RecordedRequest, Reply, RequestContext)
from .commands import TestCommand, register_test_commands
from .fields import Refused
from .host import Host, Session, Stopped
from .limits import Limits
from .operations import REQUESTS_COMMAND, Operations
from .wire_client import WireClient
from .values import (MAX_DEPTH, UNIX_EPOCH_RAW, Date, RawEntry, Time, TimeStamp, Typed, ValueType,
                     decimal_text, flatten_entry, flatten_list, flatten_table, read_entry,
                     read_list, read_table, unflatten_entry, unflatten_list, unflatten_table)

__all__ = [
    "ANSWER_SIZE", "CLOSE", "Description", "DiscoveryAnswer", "DiscoveryResponder", "Failure",
    "Host", "INFO_SIZE", "Limits", "MockServer", "Operations", "REQUESTS_COMMAND", "Raw",
    "RecordedAuth", "RecordedControl", "RecordedDiscovery", "RecordedRequest", "Refused", "Reply",
    "RequestContext", "SILENT", "Session", "Stopped", "TestCommand", "WireClient",
    "description_block",
    "discovery_answer", "discovery_request", "parse_description", "parse_discovery_answer",
    "register_test_commands", "server_key", "server_uuid",
    "ALL", "BLOWFISH_TABLE", "CHUNK_SIZE", "COMPLETENESS_UNKNOWN", "CONN_FLAG_AES",
    "CONN_FLAG_BLOWFISH", "CONN_FLAG_COMPRESS", "CONN_FLAG_TEA", "CRYPT_BEST", "CRYPT_FAST",
    "CRYPT_NORMAL", "CRYPT_TYPE", "HEADER_SIZE", "MAX_DEPTH", "PACKET_FLAG_FIRST", "PACKET_MAGIC",
    "PACKET_VERSION", "UNIX_EPOCH_RAW", "AESCipher", "BlowfishCipher", "Cipher", "Date",
    "Decompressor", "Message", "MessageAssembler", "Packet", "PacketHeader", "PacketReader",
    "PacketType", "RawEntry", "TEACipher", "Time", "TimeStamp", "Typed", "ValueType", "WireError",
    "blowfish_table_word", "checksum", "cipher_for_flags", "completeness_from_percent", "compress",
    "connection_header", "control_packet", "crc32", "cut_message", "data_header", "decimal_text",
    "decode_message", "decompress", "encode_payload", "flatten_blob", "flatten_entry",
    "flatten_list", "flatten_table", "make_cipher", "message_packets", "percent_from_completeness",
    "ping_packet", "read_blob", "read_entry", "read_list", "read_packets", "read_table",
    "server_header", "session_key", "unflatten_blob", "unflatten_entry", "unflatten_list",
    "unflatten_table",
]
