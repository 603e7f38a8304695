"""Query results written as they come: the native row writer against the pure-Python writer on a
table of kinds (the same bytes, or a fallback to the pure writer), the reply table byte for byte
as the pure writer writes it, and the local server's replies against what its earlier encoding
sent for the same rows."""

import datetime
import decimal
import math
import os
import shutil

import pytest

import _tovralib
from tovralib.server import LocalServer, store
from tovralib.server.encoding import ResultWriter, checksum, encode_rows
from tovralib.testing import Date, TimeStamp, Typed, flatten_list, flatten_table, unflatten_table
from tovralib.testing.blob import checksum as pure_checksum
from tovralib.testing.fields import Refused
from tovralib.testing.password import hash_password
from tovralib.testing.wire_client import WireClient

D = decimal.Decimal
UTC = datetime.timezone.utc

# Values the native writer takes; each must come out as the pure writer writes it.
NATIVE = [
    None, True, False, 0, 1, -1, 2 ** 63 - 1, -2 ** 63, 0.0, -0.0, 1.5, 1e308, math.inf,
    -math.inf, math.nan, "", "testo", "àèìòù €", "\U0001f600", "a\0b", b"", b"\0\xff", b"x" * 9000,
    D("0"), D("-0"), D("0.00"), D("-0.000"), D("0E-10"), D("0E+10"), D("1"), D("-1"), D("12.50"),
    D("1E+5"), D("1.000E+3"), D("-0.000123"), D("1.23E-7"), D("123456789.987654321"),
    D("123456789012345678901234567890123456789012345"), D("1E+4096"), D("1E-4095"),
    D("NaN"), D("-NaN"), D("sNaN"), D("NaN123"), D("Infinity"), D("-Infinity"),
    datetime.date(1, 1, 1), datetime.date(1582, 10, 15), datetime.date(1900, 2, 28),
    datetime.date(2000, 2, 29), datetime.date(2024, 12, 31), datetime.date(9999, 12, 31),
    datetime.datetime(1, 1, 1), datetime.datetime(1970, 1, 1), datetime.datetime(2024, 2, 29, 23,
                                                                                59, 59, 999999),
    datetime.datetime(9999, 12, 31, 23, 59, 59, 999000), datetime.time(0, 0),
    datetime.time(12, 34, 56, 789123), datetime.time(23, 59, 59, 999999),
    datetime.time(1, 2, 3, tzinfo=UTC),
]

# Values it leaves to the pure writer: a row holding one is written by the pure writer.
FALLBACK = [
    2 ** 63, -2 ** 63 - 1, "\udcff", bytearray(b"ab"), memoryview(b"ab"), D("1E+4097"),
    D("1E-4097"), datetime.datetime(2024, 1, 1, tzinfo=UTC), TimeStamp(0), Date(0),
    Typed("i", 5), [1, 2], {"a": 1}, object(), type("MyInt", (int,), {})(3),
    type("MyStr", (str,), {})("x"),
]


def pure_rows(rows):
    return flatten_list(rows)[4:]


@pytest.mark.parametrize("value", NATIVE, ids=[repr(v)[:40] for v in NATIVE])
def test_the_native_writer_writes_what_the_pure_writer_writes(value):
    for rows in ([[value]], [(value, value)], [[1, value, "x"], [value]]):
        assert _tovralib._flatten_rows(rows) == pure_rows(rows)
    assert encode_rows([[value]]) == pure_rows([[value]])


@pytest.mark.parametrize("value", FALLBACK, ids=[repr(v)[:40] for v in FALLBACK])
def test_values_the_native_writer_does_not_take_go_to_the_pure_writer(value):
    assert _tovralib._flatten_rows([[1], [value]]) is None
    try:
        expected = pure_rows([[1], [value]])
    except (TypeError, ValueError, OverflowError) as failure:
        with pytest.raises(type(failure)):
            encode_rows([[1], [value]])
    else:
        assert encode_rows([[1], [value]]) == expected


def random_value(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-2 ** 63, 2 ** 63)
    if kind == 2:
        return rng.uniform(-1e300, 1e300) if rng.random() < 0.5 else rng.random()
    if kind == 3:
        return "".join(chr(rng.randrange(1, 0x2FFF)) for _ in range(rng.randrange(12)))
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
    if kind == 5:  # digits, a sign, a point and an exponent anywhere
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 45)))
        point = rng.randrange(len(digits) + 1)
        text = rng.choice(["", "-"]) + digits[:point] + "." + digits[point:]
        return D(text + ("E%d" % rng.randrange(-4000, 4000) if rng.random() < 0.5 else ""))
    if kind == 6:
        return datetime.date.fromordinal(rng.randrange(1, datetime.date.max.toordinal() + 1))
    if kind == 7:
        return datetime.datetime(2000, 1, 1) + datetime.timedelta(
            microseconds=rng.randrange(-10 ** 16, 10 ** 16))
    return datetime.time(rng.randrange(24), rng.randrange(60), rng.randrange(60),
                         rng.randrange(10 ** 6))


@pytest.mark.parametrize("seed", range(5))
def test_random_rows_come_out_as_the_pure_writer_writes_them(seed):
    import random
    rng = random.Random(seed)
    rows = [[random_value(rng) for _ in range(rng.randrange(8))] for _ in range(2000)]
    for chunk in (rows[i:i + 97] for i in range(0, len(rows), 97)):
        assert _tovralib._flatten_rows(chunk) == pure_rows(chunk)


@pytest.mark.parametrize("rows", [(), "abc", [1], [[1], "ab"], [None]])
def test_rows_must_be_a_list_of_lists_or_tuples(rows):
    if isinstance(rows, list):
        assert _tovralib._flatten_rows(rows) is None
    else:
        with pytest.raises(TypeError):
            _tovralib._flatten_rows(rows)


def test_an_empty_list_of_rows_is_empty():
    assert _tovralib._flatten_rows([]) == b""
    assert _tovralib._flatten_rows([[]]) == b"L\0\0\0\0"


DECIMAL_TEXTS = [b"12.50", b"-0", b"0.000", b"1e5", b"1E-7", b"+3", b" 1.5 ", b"1_000",
                 b"\xd9\xa3", b"1e999999999999999999", b"abc", b"", b"1e", b"--1", b"1.2.3",
                 b"\xff1", b"NaN", b"-nan", b"Infinity", b"-inf", b"sNaN"]


@pytest.mark.parametrize("raw", DECIMAL_TEXTS)
def test_the_native_decimal_converter_gives_what_the_python_one_gives(raw):
    def outcome(converter):
        try:
            value = converter(raw)
        except Exception as failure:
            return type(failure), str(failure)
        return type(value), repr(value)
    assert outcome(_tovralib._sqlite_decimal) == outcome(store._to_decimal)


# ---- the reply table ----------------------------------------------------------------------------

CHUNKS = [
    [],
    [[[1, "a", D("1.10"), datetime.date(2026, 1, 1), None]]],
    [[[1, "a"], [2, "b"]], [[3, "c"]], [(4, b"\x01")]],
    [[[bytearray(b"\x01"), "left to the pure writer"]], [[1, "native"]]],
]


@pytest.mark.parametrize("chunks", CHUNKS)
@pytest.mark.parametrize("affected,columns", [(0, []), (0, ["a", "b"]), (7, ["à"])])
def test_the_reply_table_is_the_pure_writers_table(chunks, affected, columns):
    writer = ResultWriter()
    rows = []
    for chunk in chunks:
        writer.add(chunk)
        rows += [list(row) for row in chunk]
    payload = writer.payload(affected, columns)
    assert payload == flatten_table({"AFFECTED_ROWS": affected, "COLUMNS_LIST": columns,
                                     "RESULT_SET": rows})
    assert checksum(payload) == pure_checksum(payload)


@pytest.mark.parametrize("max_rows,max_bytes,chunks,fits", [
    (3, 1 << 20, [[[1]] * 3], True),
    (3, 1 << 20, [[[1]] * 2, [[1]] * 2], False),
    (100, 27, [[[1]] * 2], False),     # a row of one integer takes 14 bytes
    (100, 28, [[[1]] * 2], True),
    (100, 28, [[[1]], [[1]], [[1]]], False),
])
def test_the_bounds_count_rows_and_encoded_bytes(max_rows, max_bytes, chunks, fits):
    writer = ResultWriter(max_rows, max_bytes)
    try:
        for chunk in chunks:
            writer.add(chunk)
    except Refused as failure:
        assert not fits and failure.code == 210
    else:
        assert fits


# ---- the local server against its earlier encoding ----------------------------------------------

KINDS_TABLE = [
    "CREATE TABLE kinds (i INTEGER, r REAL, t TEXT, b BLOB, n, d DECIMAL(12, 2), m MONEY, "
    "nu NUMERIC, day DATE, at TIMESTAMP, dt DATETIME)",
    "INSERT INTO kinds VALUES (7, 2.5, 'testo', x'00ff', NULL, 19.99, 0.1, 3, '2026-12-13', "
    "'2026-12-13 10:20:30.123', '2026-12-13T01:02:03+02:00')",
    "INSERT INTO kinds VALUES (-9223372036854775808, 1e308, 'àè €', x'', 4.5, 'non un numero', "
    "'1e400', -0.0, 'non una data', '2026-02-30', '2026-12-13')",
    "INSERT INTO kinds VALUES (9223372036854775807, -0.0, '', zeroblob(9000), 'x', 12345678901234, "
    "NULL, 'NaN', '0001-01-01', '9999-12-31 23:59:59.999', NULL)",
]

QUERIES = [
    "SELECT * FROM kinds",
    'SELECT SUM(d) AS "total [DECIMAL]", COUNT(*), TOTAL(r), MAX(day) AS "last [DATE]" '
    "FROM kinds",
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20000) "
    "SELECT k, printf('riga %d', k), k * 0.01 AS \"amount [DECIMAL]\", NULL FROM n",
    "SELECT * FROM kinds WHERE 0",
    "UPDATE kinds SET n = n",
]


@pytest.fixture(scope="module")
def kinds_server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("kinds") / "data"
    with LocalServer(folder, admin_password="pw", port=0) as server:
        client = WireClient(server.port)
        client.session()
        for command, table in ((32, {"USERNAME": "admin", "PASSWORD": hash_password("pw")}),
                               (6, {"PASSWORD": "pw", "DRIVER": "sqlite", "NAME": "kinds",
                                    "DESC": ""}),
                               (7, {"DRIVER": "sqlite", "NAME": "kinds"})):
            client.execute(command, table)
        for statement in KINDS_TABLE:
            client.execute(11, {"QUERY": statement, "FULL_COLUMNS_LIST": False,
                                "COLLAPSE_BLOBS": False})
        yield server, client
        client.close()


def earlier_encoding(path, query, collapse):
    """The reply the server sent before it wrote rows as they come: every row fetched, then the
    whole table through the pure writer."""
    connection = store.connect(path)
    try:
        cursor = connection.execute(query)
        rows = cursor.fetchall()
        names = [column[0] for column in cursor.description or ()]
        affected = max(cursor.rowcount, 0) if cursor.description is None else 0
    finally:
        connection.close()
    rows = [[None if collapse and isinstance(v, bytes) else v for v in row] for row in rows]
    return flatten_table({"AFFECTED_ROWS": affected, "COLUMNS_LIST": names, "RESULT_SET": rows})


@pytest.mark.parametrize("collapse", [False, True])
@pytest.mark.parametrize("query", QUERIES)
def test_replies_are_byte_for_byte_what_the_earlier_encoding_sent(kinds_server, tmp_path, query,
                                                                  collapse):
    server, client = kinds_server
    path = os.path.join(server.data, "databases", "kinds.sqlite")
    copy = str(tmp_path / "kinds.sqlite")
    shutil.copy(path, copy)  # the earlier encoding's run must not change the served file
    message, _ = client.execute(11, {"QUERY": query, "FULL_COLUMNS_LIST": False,
                                     "COLLAPSE_BLOBS": collapse})
    assert message.payload == earlier_encoding(copy, query, collapse), \
        unflatten_table(message.payload)
