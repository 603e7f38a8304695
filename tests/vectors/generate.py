#!/usr/bin/env python3
"""Writes the shared wire-format test vectors into this directory.

    python3 tests/vectors/generate.py           # rewrite the files
    python3 tests/vectors/generate.py --check   # exit 1 when a committed file differs

The vectors come from the pure-Python peer (tovralib.testing) and are read by the C++ tests,
which must agree byte for byte. Every file is plain text: comment lines start with '#', every
other line is one case whose fields are separated by one TAB; hexadecimal is lower case without
separators, and "-" stands for an empty field. Each file describes its fields at its top.
"""

import datetime
import decimal
import hashlib
import importlib.util
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def load_peer():
    """Imports tovralib.testing; without a built native module, loads the subpackage alone (it
    needs nothing but the standard library)."""
    sys.path.insert(0, str(ROOT / "python"))
    try:
        import tovralib.testing as peer
        return peer
    except ImportError:
        pass
    package = ROOT / "python" / "tovralib" / "testing"
    spec = importlib.util.spec_from_file_location(
        "tovralib.testing", package / "__init__.py", submodule_search_locations=[str(package)])
    peer = importlib.util.module_from_spec(spec)
    sys.modules["tovralib.testing"] = peer
    spec.loader.exec_module(peer)
    return peer


t = load_peer()

D = decimal.Decimal


def hx(data):
    return bytes(data).hex() or "-"


def pattern(n, seed=b""):
    """n deterministic bytes that look random."""
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(b"tovralib vectors" + seed + counter.to_bytes(4, "little")).digest()
        counter += 1
    return bytes(out[:n])


def ramp(n):
    """The bytes i mod 251 for i in 0..n-1 (the payload of the packet vectors)."""
    return bytes(i % 251 for i in range(n))


def render(lines_header, rows):
    body = "\n".join("\t".join(str(field) for field in row) for row in rows)
    return "\n".join("# " + line if line else "#" for line in lines_header) + "\n" + body + "\n"


# ---------------------------------------------------------------------------------------------
# Value notation

def notation(value):
    """The text notation of a value (see the header of values.txt)."""
    return " ".join(_tokens(value))


def _tokens(value):
    if value is None:
        return ["N"]
    if isinstance(value, bool):
        return ["b:1" if value else "b:0"]
    if isinstance(value, int):
        return ["i:%d" % value]
    if isinstance(value, D):
        return ["e:%s" % value]
    if isinstance(value, float):
        return ["f:" + struct.pack(">d", value).hex()]
    if isinstance(value, datetime.datetime):
        return ["u:%d" % t.values.timestamp_raw(value)]
    if isinstance(value, datetime.date):
        return ["E:%d" % t.values.date_raw(value)]
    if isinstance(value, datetime.time):
        return ["I:%d" % t.values.time_raw(value)]
    if isinstance(value, t.TimeStamp):
        return ["u:%d" % value.raw]
    if isinstance(value, t.Date):
        return ["E:%d" % value.raw]
    if isinstance(value, t.Time):
        return ["I:%d" % value.raw]
    if isinstance(value, str):
        return ["s:" + value.encode("utf-8", "surrogateescape").hex()]
    if isinstance(value, bytes):
        return ["B:" + value.hex()]
    if isinstance(value, list):
        out = ["L["]
        for item in value:
            out += _tokens(item)
        return out + ["]"]
    if isinstance(value, dict):
        out = ["T{"]
        for key, item in value.items():
            sub = _tokens(item)
            out += [key.encode("utf-8", "surrogateescape").hex() + "=" + sub[0]] + sub[1:]
        return out + ["}"]
    raise TypeError(type(value))


# ---------------------------------------------------------------------------------------------
# values.txt

VALUES_HEADER = [
    "Binary form of values (tables).",
    "Fields: name, version, value, hex.",
    "  version  the format version the table is written in: 2 (the default) or 1.",
    "  value    the table in the notation below. Building it (keys inserted in the order given)",
    "           and flattening it as a table in that version gives exactly <hex>; reading <hex>",
    "           gives back an equal table (decimals compare numerically; keys come back in",
    "           ascending byte order, the order of the binary form).",
    "  hex      the binary form.",
    "Notation: tokens separated by one blank.",
    "  N             null",
    "  b:1  b:0      bool true, false",
    "  i:<n>         integer (int64, decimal digits with an optional '-')",
    "  e:<text>      decimal given by its text (parse it; format 2 writes its reduced text)",
    "  f:<16 hex>    float: its IEEE 754 binary64 bit pattern as a big-endian hex number",
    "  u:<n>         timestamp: raw milliseconds since the start of Julian Day 0",
    "  E:<n>         date: raw value (Julian Day Number x 86400000)",
    "  I:<n>         time: raw milliseconds since midnight (-1: the invalid time)",
    "  s:<hex>       text: its bytes in hex ('s:' alone is the empty text)",
    "  B:<hex>       blob: its bytes in hex ('B:' alone is the empty blob)",
    "  L[ ... ]      list: the token 'L[', the elements, the token ']'",
    "  T{ ... }      table: the token 'T{', the pairs, the token '}'. A pair is <key hex>=",
    "                glued to the first token of its value: 61=i:1, 6c=L[ i:1 ], =N (empty key).",
]


def value_cases():
    epoch = datetime.datetime(1970, 1, 1)
    cases2 = [
        ("empty_table", {}),
        ("example_a_int_1", {"a": 1}),
        ("example_n_text_b_true", {"n": "xy", "b": True}),
        ("null", {"v": None}),
        ("bool_true", {"v": True}),
        ("bool_false", {"v": False}),
        ("int_zero", {"v": 0}),
        ("int_minus_one", {"v": -1}),
        ("int_max", {"v": 2 ** 63 - 1}),
        ("int_min", {"v": -2 ** 63}),
        ("int_mixed", {"a": 258, "b": -1234567890123, "c": 4294967296}),
        ("decimal_1_50", {"v": D("1.50")}),
        ("decimal_1e2", {"v": D("1E+2")}),
        ("decimal_small", {"v": D("-0.000001")}),
        ("decimal_zero", {"v": D("0.00")}),
        ("decimal_38_digits", {"v": D("1234567890123456789012345678.9012345678")}),
        ("decimal_integer", {"v": D("-42")}),
        ("float_1_5", {"v": 1.5}),
        ("float_values", {"a": 0.1, "b": -0.0, "c": 1e300, "d": float("inf"), "e": -2.5e-310}),
        ("timestamp_epoch", {"v": epoch}),
        ("timestamp_ms", {"v": datetime.datetime(2024, 5, 6, 7, 8, 9, 123000)}),
        ("timestamp_raw_zero", {"v": t.TimeStamp(0)}),
        ("timestamp_1582", {"v": datetime.datetime(1582, 10, 15, 12, 0)}),
        ("date_epoch", {"v": datetime.date(1970, 1, 1)}),
        ("date_2000", {"v": datetime.date(2000, 1, 1)}),
        ("date_invalid", {"v": t.Date(0)}),
        ("time_midnight", {"v": datetime.time(0, 0)}),
        ("time_last_ms", {"v": datetime.time(23, 59, 59, 999000)}),
        ("time_invalid", {"v": t.Time(-1)}),
        ("text_empty", {"v": ""}),
        ("text_ascii", {"v": "hello, world"}),
        ("text_utf8", {"v": "perch\u00e9 \u20ac"}),
        ("text_not_utf8", {"v": b"\xff\xfe\x00a".decode("utf-8", "surrogateescape")}),
        ("blob_empty", {"v": b""}),
        ("blob_bytes", {"v": bytes(range(0, 256, 17)) + b"\0\0"}),
        ("list_empty", {"v": []}),
        ("list_mixed", {"v": [1, "a", None, True, D("2.5"), b"\x01", [], {}]}),
        ("list_nested", {"v": [[1, [2, [3]]], {"k": [4]}]}),
        ("table_nested", {"outer": {"inner": {"x": 1, "y": "z"}, "e": {}}}),
        ("keys_inserted_z_a", {"z": 1, "a": 2}),
        ("keys_case", {"a": 1, "A": 2}),
        ("keys_prefix", {"ab": 1, "a": 2, "b": 3}),
        ("keys_empty_and_high", {"\u00e9": 1, "": 2, "~": 3}),
        ("every_type", {
            "null": None, "bool": True, "int": 7, "dec": D("3.14"), "float": 2.0,
            "ts": datetime.datetime(2023, 12, 31, 23, 59, 59, 1000),
            "date": datetime.date(1999, 12, 31), "time": datetime.time(12, 30),
            "text": "abc", "blob": b"\x00\x01", "list": [1, 2], "table": {"k": "v"},
        }),
        ("depth_16", {"v": _nested(15)}),
    ]
    cases1 = [
        ("v1_decimal", {"v": D("1.5"), "w": D("-1.5"), "x": D("0.000001")}),
        ("v1_timestamp", {"v": datetime.datetime(2024, 5, 6, 7, 8, 9)}),
        ("v1_date", {"v": datetime.date(2024, 5, 6)}),
        ("v1_time", {"v": datetime.time(7, 8, 9)}),
        ("v1_others_unchanged", {"i": 5, "s": "x", "b": False, "f": 0.5, "l": [None], "B": b"z"}),
        ("v1_nested", {"t": {"d": D("2"), "l": [datetime.date(1970, 1, 2)]}}),
    ]
    rows = []
    for name, value in cases2:
        rows.append((name, 2, notation(value), hx(t.flatten_table(value, 2))))
    for name, value in cases1:
        rows.append((name, 1, notation(value), hx(t.flatten_table(value, 1))))
    return rows


def _nested(levels):
    value = {"leaf": 1}
    for i in range(levels):
        value = {"n": value} if i % 2 else {"n": [value]}
    return value


# ---------------------------------------------------------------------------------------------
# values_read.txt

READ_HEADER = [
    "Reading the binary form as the runtime's reader does (format 1 codes, tolerated forms).",
    "Fields: name, input, result.",
    "  input    bytes read as a table.",
    "  result   'fail' when reading fails; otherwise the table read, flattened again in format 2.",
    "Data that ends early reads as zero, empty or null values: these cases are not errors.",
]


def _e(code, payload=b""):
    return code + payload


def _i64(n):
    return struct.pack("<q", n)


def _table(*pairs):
    out = struct.pack("<i", len(pairs))
    for key, entry in pairs:
        out += key + b"\0" + entry
    return out


def read_cases():
    cases = [
        ("v1_old_decimal", _table((b"v", b"d" + _i64(1500000)))),
        ("v1_old_decimal_negative", _table((b"v", b"d" + _i64(-1)))),
        ("v1_old_timestamp", _table((b"v", b"t" + _i64(210866803200)))),
        ("v1_old_date_one_day", _table((b"v", b"D" + _i64(86400)))),
        ("v1_old_date_truncated", _table((b"v", b"D" + _i64(86400 * 3 + 5000)))),
        ("v1_old_time", _table((b"v", b"H" + _i64(3600)))),
        ("v1_old_time_modulo", _table((b"v", b"H" + _i64(86400 + 7)))),
        ("date_truncated_to_day", _table((b"v", b"E" + _i64(86400000 * 2 + 12345)))),
        ("time_modulo_day", _table((b"v", b"I" + _i64(86400000 + 5)))),
        ("bool_any_nonzero", _table((b"v", b"b\x01"))),
        ("text_trailing_nul", _table((b"v", b"s" + struct.pack("<I", 3) + b"ab\0"))),
        ("decimal_comma", _table((b"v", b"e1,5\0"))),
        ("decimal_trailing_zeros", _table((b"v", b"e1.500\0"))),
        ("decimal_invalid_text", _table((b"v", b"eabc\0"))),
        ("type_byte_zero", _table((b"v", b"\0"))),
        ("keys_unsorted", _table((b"z", b"N"), (b"a", b"N"))),
        ("key_repeated", _table((b"k", b"i" + _i64(1)), (b"k", b"i" + _i64(2)))),
        ("list_short_of_elements", _table((b"v", b"L" + struct.pack("<i", 3) + b"i" + _i64(9)))),
        ("missing_last_type_byte", struct.pack("<i", 1) + b"k\0"),
        ("blob_longer_than_data", _table((b"v", b"B" + struct.pack("<I", 5) + b"ab"))),
        ("unknown_type_code", _table((b"v", b"z"))),
        ("unknown_type_in_list", _table((b"v", b"L" + struct.pack("<i", 1) + b"X"))),
    ]
    rows = []
    for name, data in cases:
        try:
            value = t.unflatten_table(data, strict=False)
            result = hx(t.flatten_table(value, 2))
        except t.WireError:
            result = "fail"
        rows.append((name, hx(data), result))
    return rows


# ---------------------------------------------------------------------------------------------
# checksum.txt

CHECKSUM_HEADER = [
    "Blob checksum (the additive CheckSum) and CRC-32 of assorted inputs.",
    "Fields: name, input, checksum, crc32.",
    "  checksum, crc32   unsigned 32-bit results as 8 hex digits.",
]


def checksum_cases():
    inputs = [
        ("empty", b""),
        ("one_byte_05", b"\x05"),
        ("two_words_1_2", bytes.fromhex("0100000002000000")),
        ("three_bytes", bytes.fromhex("100102")),
        ("ascii", b"hello, world"),
        ("all_ff_1000", b"\xff" * 1000),
        ("ramp_8160", ramp(8160)),
    ]
    inputs += [("pattern_%d" % n, pattern(n, b"checksum")) for n in range(1, 41)]
    return [(name, hx(data), "%08x" % t.checksum(data), "%08x" % t.crc32(data))
            for name, data in inputs]


# ---------------------------------------------------------------------------------------------
# ciphers.txt

CIPHER_HEADER = [
    "Ciphers applied from a position with a length.",
    "Fields: name, cipher, cycles, key, position, size, input, output.",
    "  cipher    null, tea, blowfish or aes (each keyed with SetKey(key) once constructed).",
    "  cycles    TEA cycle count (option 0); '-' for the other ciphers.",
    "  key       the key bytes ('-': empty key).",
    "  position  where the range starts; size: bytes in the range, 'all' for 0xFFFFFFFF.",
    "  input     the whole buffer before; output: the whole buffer after Encrypt(position, size).",
    "            Decrypt(position, size) of output gives input back.",
]

KEY_SESSION = t.session_key(0x00001234, 0x0123456789ABCDEF)
KEYS = {
    "empty": b"",
    "session": KEY_SESSION,
    "k16": bytes(range(16)),
    "k21": pattern(21, b"key21"),
}


def cipher_cases():
    configs = [
        ("null", None), ("tea", 16), ("tea", 8), ("tea", 32), ("tea", 0),
        ("blowfish", None), ("aes", None),
    ]
    rows = []

    def add(label, name, cycles, key, position, size, data):
        cipher = t.make_cipher(name, key, cycles)
        out = cipher.encrypt(data, position, t.ALL if size == "all" else size)
        rows.append((label, name, "-" if cycles is None else cycles, hx(key), position, size,
                     hx(data), hx(out)))

    for name, cycles in configs:
        tag = name if cycles is None else "%s%d" % (name, cycles)
        full_keys = ("session", "k16") if name != "null" else ("k16",)
        short_keys = ("empty", "k21") if name != "null" else ()
        lengths_full = range(41) if cycles in (None, 16) and name != "null" else (0, 1, 7, 8, 9, 13, 16, 17, 40)
        for key_name in full_keys:
            for n in lengths_full:
                add("%s_%s_len%d" % (tag, key_name, n), name, cycles, KEYS[key_name], 0, "all",
                    pattern(n, b"plain"))
        for key_name in short_keys:
            for n in (0, 7, 8, 13, 16, 40):
                add("%s_%s_len%d" % (tag, key_name, n), name, cycles, KEYS[key_name], 0, "all",
                    pattern(n, b"plain"))
        if name == "aes":
            for n in (16, 32):
                add("aes_k14_len%d" % n, name, cycles, bytes(range(1, 15)), 0, "all",
                    pattern(n, b"plain"))
                add("aes_k12_len%d" % n, name, cycles, bytes(range(1, 13)), 0, "all",
                    pattern(n, b"plain"))
        buf = pattern(40, b"ranged")
        for position, size in ((3, 5), (5, "all"), (1, 16), (0, 0), (40, "all"), (7, 33),
                               (2, 100), (8, 24), (19, 21)):
            add("%s_session_pos%d_size%s" % (tag, position, size), name, cycles, KEYS["session"],
                position, size, buf)
    return rows


# ---------------------------------------------------------------------------------------------
# packets.txt

PACKET_HEADER = [
    "A message cut into packets of at most 8160 payload bytes.",
    "Fields: name, type, flags, sequence, word0, word1, total, index, size, chunk, header.",
    "  type, flags, sequence, word0, word1   the message header (flags without the first-packet",
    "           flag 0x1000); word0/word1 are the uint32 at offsets 20 and 24 (numbers in decimal).",
    "  total    length of the encoded payload: the bytes i mod 251 for i = 0 .. total-1.",
    "  index    packet number within the message, from 0; one line per packet.",
    "  size     the header's size field; chunk: payload bytes that follow this header.",
    "  header   the 32 header bytes of that packet; its payload is the next <chunk> bytes of the",
    "           message payload.",
]


def packet_cases():
    cases = [
        ("data_20000", t.data_header(sequence=7, command=0x2A), 20000),
        ("data_8160", t.data_header(sequence=8, command=1), 8160),
        ("data_8161", t.data_header(sequence=9, command=1), 8161),
        ("data_16320", t.data_header(sequence=10, command=1, flags=t.CONN_FLAG_TEA), 16320),
        ("data_empty", t.data_header(sequence=11, command=5), 0),
        ("failed_reply_100", t.data_header(t.PacketType.FAILED, sequence=12), 100),
        ("server_info_reply", t.server_header(0x0123456789ABCDEF, sequence=0), 0),
        ("auth_request", t.connection_header(t.PacketType.AUTH, connection_flags=0x20), 10),
        ("no_auth_reply", t.connection_header(t.PacketType.NO_AUTH, connection_flags=3), 0),
        ("abort", t.PacketHeader(t.PacketType.ABORT, 0, 13), 0),
        ("abort_all", t.PacketHeader(t.PacketType.ABORT_ALL, 0, 0), 0),
    ]
    rows = []
    for name, header, total in cases:
        payload = ramp(total)
        packets = t.message_packets(header, payload)
        first = t.PacketHeader.unpack(packets[0])
        for index, raw in enumerate(packets):
            head = t.PacketHeader.unpack(raw)
            rows.append((name, int(first.type), first.flags & ~t.PACKET_FLAG_FIRST, first.sequence,
                         first.word0, first.word1, total, index, head.size, head.chunk,
                         hx(raw[:t.HEADER_SIZE])))
    return rows


# ---------------------------------------------------------------------------------------------
# messages.txt

MESSAGE_HEADER = [
    "Whole messages encoded for the wire: checksum, compression, cipher, packets.",
    "Fields: name, cipher, key, type, flags, sequence, word0, plain, wire.",
    "  cipher, key   the session cipher (null, tea with 16 cycles, blowfish, aes) and its key.",
    "  type, flags, sequence, word0   the message header (decimal); flags 0x100 compresses.",
    "           DATA (6), FAILED (7) and ABORT (8) carry the plain payload's checksum in word1;",
    "           other types have word1 0. An AUTH (4) reply (word0 the client identifier, flags",
    "           the session flags) travels in clear whatever the cipher.",
    "  plain    the payload before encoding ('-': empty).",
    "  wire     every packet of the message, header and payload, concatenated.",
]


def message_cases():
    table = t.flatten_table({"ERRNO": 0, "name": "Rossi", "amount": D("1234.50"),
                             "rows": [{"id": i, "qty": D(i) / 4} for i in range(5)]})
    big = pattern(9000, b"big")
    repetitive = b"".join(t.flatten_table({"row": i, "text": "abc" * 20}) for i in range(400))
    cases = [
        ("data_plain", "null", b"", 6, 0, 1, 0x100, table),
        ("data_empty", "null", b"", 6, 0, 2, 0x100, b""),
        ("data_empty_compress", "tea", KEY_SESSION, 6, 0x101, 3, 0x100, b""),
        ("data_compressed", "null", b"", 6, 0x100, 4, 7, table),
        ("data_tea", "tea", KEY_SESSION, 6, 0x1, 5, 7, table),
        ("data_blowfish", "blowfish", KEY_SESSION, 6, 0x2, 6, 7, table),
        ("data_aes", "aes", KEY_SESSION, 6, 0x4, 7, 7, table),
        ("data_aes_compressed", "aes", KEY_SESSION, 6, 0x104, 8, 7, table),
        ("data_tea_two_packets", "tea", KEY_SESSION, 6, 0x1, 9, 9, big),
        ("data_aes_two_packets", "aes", KEY_SESSION, 6, 0x4, 10, 9, big),
        ("data_blowfish_compressed_large", "blowfish", KEY_SESSION, 6, 0x102, 11, 9, repetitive),
        ("failed_tea", "tea", KEY_SESSION, 7, 0x1, 12, 0, t.flatten_table({"ERRNO": 3})),
        ("auth_reply_clear", "aes", KEY_SESSION, 4, 0x4, 0, 0x1234, t.flatten_table({"db": "x"})),
    ]
    rows = []
    for name, cipher_name, key, ptype, flags, sequence, word0, plain in cases:
        cipher = t.make_cipher(cipher_name, key)
        header = t.PacketHeader(ptype, flags, sequence, 0, word0, 0)
        clear = ptype == t.PacketType.AUTH
        wire = b"".join(t.message_packets(header, plain, cipher=None if clear else cipher))
        rows.append((name, cipher_name, hx(key), ptype, flags, sequence, word0, hx(plain),
                     hx(wire)))
    return rows


PASSWORD_HEADER = [
    "The hashed form of user passwords that the server compares (tovralib.testing.password).",
    "Fields: name, password, hash.",
    "  password  the password's bytes ('-': empty).",
    "  hash      32 upper-case hexadecimal digits.",
]


def password_cases():
    import importlib
    password = importlib.import_module("tovralib.testing.password")
    cases = [
        ("empty", b""),
        ("one_byte", b"a"),
        ("word", b"password"),
        ("word_capital", b"Password"),
        ("one_block_and_tail", b"1234567"),          # with NUL and checksum: 12 bytes
        ("two_blocks_exact", b"12345678901"),        # 16 bytes: no tail
        ("two_blocks_and_one", b"123456789012"),     # 17 bytes
        ("accented_utf8", "perché è così".encode("utf-8")),
        ("inner_nul", b"pass\0word"),
        ("long", pattern(200, b"password")),
    ]
    return [(name, hx(data), password.hash_password(data)) for name, data in cases]


# ---------------------------------------------------------------------------------------------

FILES = {
    "values.txt": (VALUES_HEADER, value_cases),
    "values_read.txt": (READ_HEADER, read_cases),
    "checksum.txt": (CHECKSUM_HEADER, checksum_cases),
    "ciphers.txt": (CIPHER_HEADER, cipher_cases),
    "packets.txt": (PACKET_HEADER, packet_cases),
    "messages.txt": (MESSAGE_HEADER, message_cases),
    "passwords.txt": (PASSWORD_HEADER, password_cases),
}

PREAMBLE = [
    "Generated by tests/vectors/generate.py; do not edit by hand.",
    "Lines starting with '#' are comments; every other line is one case, fields separated by",
    "one TAB. Hex is lower case without separators; '-' is an empty field.",
    "",
]


def build():
    """Returns {file name: text} of every vector file."""
    return {name: render(PREAMBLE + header, make()) for name, (header, make) in FILES.items()}


def main(argv):
    files = build()
    if "--check" in argv:
        stale = [name for name, text in files.items()
                 if not (HERE / name).exists() or (HERE / name).read_text() != text]
        for name in stale:
            print("stale: %s" % name)
        return 1 if stale else 0
    for name, text in files.items():
        (HERE / name).write_text(text)
        print("wrote %s (%d cases)" % (name, sum(1 for line in text.splitlines()
                                                 if line and not line.startswith("#"))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
