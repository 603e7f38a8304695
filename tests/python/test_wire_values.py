"""The wire peer's binary form of values: worked examples, round trips, hostile input."""

import datetime
import decimal
import random
import struct
import time

import pytest

import tovralib.testing as t
from tovralib.testing import Typed, ValueType, WireError

D = decimal.Decimal


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


EVERY_TYPE = {
    "null": None, "bool": True, "false": False, "int": -7, "big": 2 ** 63 - 1,
    "dec": D("3.14"), "float": 2.5, "ts": datetime.datetime(2023, 12, 31, 23, 59, 59, 1000),
    "date": datetime.date(1999, 12, 31), "time": datetime.time(12, 30, 0, 5000),
    "text": "perch\u00e9", "raw_text": b"\xff\x00a".decode("utf-8", "surrogateescape"),
    "blob": b"\x00\x01\xff", "list": [1, "a", [None, {}]], "table": {"k": {"kk": []}},
    "old_ts": t.TimeStamp(5), "old_date": t.Date(86400000), "bad_time": t.Time(-1),
}


@pytest.mark.parametrize("flatten, value, expected", [
    (t.flatten_table, {"a": 1}, "01000000 6100 69 0100000000000000"),
    (t.flatten_table, {"n": "xy", "b": True}, "02000000 620062FB 6E0073020000007879"),
    (t.flatten_table, {}, "00000000"),
    (t.flatten_list, [], "00000000"),
    (t.flatten_entry, None, "4E"),
    (t.flatten_entry, D("1.50"), "65 312E35 00"),
    (t.flatten_entry, True, "62FB"),
    (t.flatten_table, {"z": None, "a": None}, "02000000 61004E 7A004E"),
    (t.flatten_table, {"a": None, "A": None}, "02000000 41004E 61004E"),
    (t.flatten_table, {"ab": None, "a": None}, "02000000 61004E 6162004E"),
])
def test_worked_examples_byte_for_byte(flatten, value, expected):
    assert flatten(value) == h(expected)


@pytest.mark.parametrize("version", [1, 2])
def test_round_trip_of_every_type(version):
    value = dict(EVERY_TYPE)
    if version == 1:  # format 1 keeps whole seconds only
        value.update(ts=datetime.datetime(2023, 12, 31, 23, 59, 59),
                     time=datetime.time(12, 30), old_ts=t.TimeStamp(5000))
        del value["bad_time"]  # -1 ms is 0 whole seconds: midnight
    back = t.unflatten_table(t.flatten_table(value, version))
    assert back == value
    assert list(back) == sorted(value, key=lambda k: k.encode("utf-8"))
    assert type(back["ts"]) is datetime.datetime and type(back["date"]) is datetime.date


def test_table_keys_come_back_sorted_and_bytes_keys_equal_str_keys():
    data = t.flatten_table({"z": 1, "a": 2, "\u00e9": 3, "": 4})
    assert list(t.unflatten_table(data)) == ["", "a", "z", "\u00e9"]
    assert t.flatten_table({b"z": 1, b"a": 2, "\u00e9".encode(): 3, b"": 4}) == data


def test_table_pairs_are_written_as_given_and_read_in_order():
    data = t.flatten_table([("z", 1), ("a", 2), ("z", 3)])
    assert data == h("03000000 7A00 69 0100000000000000 6100 69 0200000000000000"
                     " 7A00 69 0300000000000000")
    back = t.unflatten_table(data)
    assert back == {"z": 3, "a": 2} and list(back) == ["z", "a"]  # a repeated key keeps its place


@pytest.mark.parametrize("value, error", [
    ({"a": 1, b"a": 2}, ValueError),           # the same key twice
    ({"a\0b": 1}, ValueError),                  # NUL cannot travel in a key
    ({1: 1}, TypeError),
    ({"v": 2 ** 63}, OverflowError),
    ({"v": object()}, TypeError),
    ({"v": D("NaN")}, None),                    # fine in format 2
])
def test_values_without_a_wire_form_are_refused(value, error):
    if error is None:
        t.flatten_table(value)
    else:
        with pytest.raises(error):
            t.flatten_table(value)


def test_format_1_writes_the_old_codes():
    ts = datetime.datetime(1970, 1, 1, 0, 0, 1, 999000)
    assert t.flatten_entry(D("1.5"), 1) == b"d" + struct.pack("<q", 1500000)
    assert t.flatten_entry(D("-0.0000015"), 1) == b"d" + struct.pack("<q", -2)  # floored
    assert t.flatten_entry(ts, 1) == b"t" + struct.pack("<q", (t.UNIX_EPOCH_RAW + 1999) // 1000)
    assert t.flatten_entry(datetime.date(1970, 1, 2), 1) == b"D" + struct.pack(
        "<q", (t.UNIX_EPOCH_RAW + 86400000) // 1000)
    assert t.flatten_entry(datetime.time(0, 1, 2, 500000), 1) == b"H" + struct.pack("<q", 62)
    assert t.flatten_entry(t.Time(-1), 1) == b"H" + struct.pack("<q", 0)  # truncates to zero
    assert t.flatten_entry(D("1.5"), 2) == b"e1.5\0"
    assert t.flatten_entry(7, 1) == t.flatten_entry(7, 2)
    with pytest.raises(ValueError):
        t.flatten_entry(D("Infinity"), 1)
    with pytest.raises(ValueError):
        t.flatten_entry(D("1E+30"), 1)


@pytest.mark.parametrize("data, expected", [
    ("62 01", True),
    ("62 00", False),
    ("73 03000000 616200", "ab"),                             # trailing NUL dropped
    ("73 00000000", ""),
    ("64 60E3160000000000", D("1.5")),                        # 'd' 1500000
    ("44 8051010000000000", t.Date(86400000)),                # 'D' 86400 s: Julian Day 1
    ("74 0012A41831000000", datetime.datetime(1970, 1, 1)),   # 't' seconds
    ("48 100E000000000000", datetime.time(1, 0)),             # 'H' 3600 s
    ("45 39E84C0A00000000", t.Date(172800000)),               # date truncated to its day
    ("49 055C260500000000", datetime.time(0, 0, 0, 5000)),    # time modulo one day
    ("49 FFFFFFFFFFFFFFFF", t.Time(-1)),                      # the invalid time stays invalid
    ("65 312C3500", D("1.5")),                                # ',' as the decimal point
    ("65 2D496E66696E69747900", D("-Infinity")),
    ("00", None),                                             # type byte 0 is null
])
def test_reading_entries(data, expected):
    value = t.unflatten_entry(h(data))
    assert value == expected
    assert type(value) is type(expected)


@pytest.mark.parametrize("data", [
    "42 05000000 6162",          # blob announces 5 bytes, 2 present
    "7A",                        # unknown type code
    "4C 01000000 58",            # unknown code inside a list
    "65 616263 00",              # decimal text that is not a number
    "65 31 2E 35",               # decimal text without its NUL
    "65 3120 00",                # no blanks in decimal text
    "4C FFFFFFFF",               # negative count
    "4C 03000000 69 0900000000000000",  # count promises more elements than there are
])
def test_garbled_entries_fail_in_strict_mode(data):
    with pytest.raises(WireError):
        t.unflatten_entry(h(data))


@pytest.mark.parametrize("data, expected", [
    ("4C 03000000 69 0900000000000000", [9, None, None]),  # missing entries read as null
    ("69 0100", 0),                                        # a short number reads as 0 ...
    ("73 05000000 6162", "ab"),                            # a text keeps the bytes there
    ("65 616263 00", D(0)),                                # invalid decimal text reads as 0
    ("", None),                                            # a missing type byte reads as null
])
def test_lenient_reading_follows_the_runtime(data, expected):
    value = t.unflatten_entry(h(data), strict=False)
    assert value == expected and type(value) is type(expected)


def test_lenient_short_number_does_not_consume():
    # The integer's 3 bytes stay unread; the next key then starts on them.
    data = h("02000000 6100 69 6200 4E")
    assert t.unflatten_table(data, strict=False) == {"a": 0, "b": None}


@pytest.mark.parametrize("data", [
    "4C 01000000 42 05000000 6162",  # blob too long
    "4C 04000000",                   # four elements announced, no byte left
    "4C FFFFFFFF",                   # negative count
    "4C FFFFFF7F 4E4E",              # count larger than what remains
])
def test_lenient_reading_still_refuses_what_it_cannot_bound(data):
    with pytest.raises(WireError):
        t.unflatten_entry(h(data), strict=False)


def _every_type_forms():
    return [t.flatten_table(EVERY_TYPE), t.flatten_table(EVERY_TYPE, 1),
            t.flatten_list([EVERY_TYPE, [1, 2, [3]]]), t.flatten_entry("text")]


@pytest.mark.parametrize("index", range(4))
def test_every_truncated_prefix_fails_cleanly(index):
    data = _every_type_forms()[index]
    read = [t.unflatten_table, t.unflatten_table, t.unflatten_list, t.unflatten_entry][index]
    assert read(data) is not None
    for cut in range(len(data)):
        with pytest.raises(WireError):
            read(data[:cut])
        try:  # the lenient reader either gets a value or a WireError, nothing else
            read(data[:cut], strict=False)
        except WireError:
            pass


def test_trailing_bytes():
    data = t.flatten_table({"a": 1}) + b"junk"
    with pytest.raises(WireError, match="unexpected bytes"):
        t.unflatten_table(data)
    assert t.unflatten_table(data, allow_trailing=True) == {"a": 1}
    assert t.read_table(data) == ({"a": 1}, len(data) - 4)


@pytest.mark.parametrize("data, lenient_fails", [
    ("FFFFFF7F", True),                        # table of 2**31-1 keys in 4 bytes
    ("FFFFFF7F 6100 4E", True),
    ("01000000 6100 4C FFFFFF7F 4E", True),    # a nested list of 2**31-1 elements
    ("01000000 6100 42 FFFFFFFF 6162", True),  # blob of 4 GiB
    ("01000000 6100 73 FFFFFFFF 6162", False),  # text of 4 GiB: lenient keeps the 2 bytes
])
def test_huge_declared_sizes_fail_fast(data, lenient_fails):
    start = time.monotonic()
    with pytest.raises(WireError):
        t.unflatten_table(h(data))
    if lenient_fails:
        with pytest.raises(WireError):
            t.unflatten_table(h(data), strict=False)
    else:
        assert t.unflatten_table(h(data), strict=False) == {"a": "ab"}
    assert time.monotonic() - start < 1.0


def _nested_lists(levels):
    return b"\x4c\x01\x00\x00\x00" * levels + b"N"


def test_depth_limit():
    assert t.unflatten_entry(_nested_lists(t.MAX_DEPTH)) is not None
    for levels in (t.MAX_DEPTH + 1, 100000):
        for strict in (True, False):
            with pytest.raises(WireError, match="nested deeper"):
                t.unflatten_entry(_nested_lists(levels), strict=strict)
    assert t.unflatten_entry(_nested_lists(5), max_depth=5) is not None
    with pytest.raises(WireError):
        t.unflatten_entry(_nested_lists(6), max_depth=5)
    # Tables count the same way; the top-level table is level 1.
    deep = {}
    for _ in range(t.MAX_DEPTH - 1):
        deep = {"k": deep}
    assert t.unflatten_table(t.flatten_table(deep)) == deep
    with pytest.raises(ValueError):
        t.flatten_table({"k": deep})
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError):
        t.flatten_list(loop)


def test_random_garbage_raises_only_wire_errors():
    rng = random.Random(1234)
    valid = _every_type_forms()[0]
    for _ in range(3000):
        if rng.random() < 0.5:
            data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(40)))
        else:
            data = bytearray(valid)
            for _ in range(rng.randrange(1, 4)):
                data[rng.randrange(len(data))] = rng.getrandbits(8)
            data = bytes(data)
        for strict in (True, False):
            try:
                t.unflatten_table(data, strict=strict)
            except WireError:
                pass


TYPED_CASES = [
    (Typed("N"), "4E", None),
    (Typed(0), "00", None),
    (Typed("b", 1), "6201", True),
    (Typed("i", 2 ** 64 - 1), "69 FFFFFFFFFFFFFFFF", -1),
    (Typed("e", "1,50"), "65 312C353000", D("1.5")),
    (Typed("f", 1), "66 000000000000F03F", 1.0),
    (Typed("u", 0), "75 0000000000000000", t.TimeStamp(0)),
    (Typed("E", datetime.date(1970, 1, 1)), "45 0050E640C8BF0000", datetime.date(1970, 1, 1)),
    (Typed("I", -1), "49 FFFFFFFFFFFFFFFF", t.Time(-1)),
    (Typed("s", b"ab\0"), "73 03000000 616200", "ab"),
    (Typed("B", b"x"), "42 01000000 78", b"x"),
    (Typed("L", (1,)), "4C 01000000 69 0100000000000000", [1]),
    (Typed("T", [("z", 1), ("a", 2), ("z", 3)]),
     "54 03000000 7A00 69 0100000000000000 6100 69 0200000000000000 7A00 69 0300000000000000",
     {"z": 3, "a": 2}),
    (Typed("d", 1500000), "64 60E3160000000000", D("1.5")),
    (Typed("d", D("-1.5")), "64" + struct.pack("<q", -1500000).hex(), D("-1.5")),
    (Typed("t", 1), "74 0100000000000000", t.TimeStamp(1000)),
    (Typed("D", datetime.date(1970, 1, 1)), "44" + struct.pack("<q", t.UNIX_EPOCH_RAW // 1000).hex(),
     datetime.date(1970, 1, 1)),
    (Typed("H", 61), "48 3D00000000000000", datetime.time(0, 1, 1)),
]


@pytest.mark.parametrize("typed, data, value", TYPED_CASES)
def test_typed_writes_every_code(typed, data, value):
    assert t.flatten_entry(typed) == h(data)
    back = t.unflatten_entry(h(data))
    assert back == value and type(back) is type(value)


def test_typed_covers_every_type_code():
    codes = {case[0].code for case in TYPED_CASES}
    assert codes >= set(ValueType) | {0}


def test_raw_entry_is_written_verbatim():
    data = t.flatten_table({"a": t.RawEntry(b"z")})
    assert data == h("01000000 6100 7A")
    with pytest.raises(WireError, match="unknown type code 0x7A"):
        t.unflatten_table(data)


@pytest.mark.parametrize("value, text", [
    ("1.50", "1.5"), ("1E+2", "100"), ("0.00", "0"), ("-0.000001", "-0.000001"),
    ("1E-10", "0.0000000001"), ("123.456000", "123.456"), ("-42", "-42"),
    ("Infinity", "Infinity"), ("-Infinity", "-Infinity"), ("NaN", "NaN"),
    ("12345678901234567890123456789012345678", "12345678901234567890123456789012345678"),
])
def test_decimal_text(value, text):
    assert t.decimal_text(D(value)) == text


def test_decimal_with_a_huge_exponent_reads_but_has_no_text():
    data = b"e1E+999999999999\0"
    value = t.unflatten_entry(data)
    assert value == D("1E+999999999999")
    with pytest.raises(ValueError):
        t.flatten_entry(value)


def test_calendar_values():
    epoch = datetime.datetime(1970, 1, 1)
    assert t.flatten_entry(epoch) == b"u" + struct.pack("<q", t.UNIX_EPOCH_RAW)
    aware = datetime.datetime(1970, 1, 1, 1, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
    assert t.flatten_entry(aware) == t.flatten_entry(epoch)
    # Microseconds below the millisecond are dropped.
    assert t.unflatten_entry(t.flatten_entry(datetime.datetime(2000, 1, 1, 0, 0, 0, 1999))) == \
        datetime.datetime(2000, 1, 1, 0, 0, 0, 1000)
    assert t.flatten_entry(datetime.date(2000, 1, 1)) == b"E" + struct.pack("<q", 2451545 * 86400000)
    # Raw values outside the years 1 to 9999 come back as raw wrappers and write back the same.
    for raw in (0, 86400000 * 1721425 - 1, 2 ** 62):
        data = b"u" + struct.pack("<q", raw)
        value = t.unflatten_entry(data)
        assert value == t.TimeStamp(raw) and t.flatten_entry(value) == data
    with pytest.raises(ValueError):
        t.TimeStamp(0).to_datetime()
    assert t.TimeStamp(t.UNIX_EPOCH_RAW).to_datetime() == epoch
