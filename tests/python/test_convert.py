"""Script values to the value model and back, seen through the binary form.

The test-only module _tovralib_testing runs the binding's own conversions:
`flatten` gives the binary form of a dict or list, `unflatten` reads one back
into script values and `roundtrip` does both. Expected bytes are written out
by hand; inputs for the reverse direction are built with the wire peer of
tovralib.testing, which writes any raw payload.
"""

import array
import collections
import datetime
import enum
import mmap
import struct
import time

import pytest

import tovralib
import tovralib.testing as t
from tovralib import Decimal

T = pytest.importorskip("_tovralib_testing")

NOT_TEXT = "Expected 'str' or 'unicode' object"
MS_PER_DAY = 86400000


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def one_value(entry_hex):
    """The binary form of the table {"v": <entry>}."""
    return h("01000000 7600") + h(entry_hex)


def raw_of(value):
    """Raw count of a date or of a naive datetime read as UTC: milliseconds since Julian Day 0."""
    raw = (value.toordinal() + 1721425) * MS_PER_DAY
    if isinstance(value, datetime.datetime):
        raw += ((value.hour * 60 + value.minute) * 60 + value.second) * 1000
        raw += value.microsecond // 1000
    return raw


def i64(n):
    return struct.pack("<q", n).hex()


def text_hex(data):
    return struct.pack("<I", len(data)).hex() + data.hex()


class Colour(enum.IntEnum):
    RED = 3


class MyFloat(float):
    pass


class MyBytes(bytes):
    pass


class MyStr(str):
    def __str__(self):
        return "not this"


class NoStr:
    def __str__(self):
        raise RuntimeError("no str")

    def __repr__(self):
        return "<NoStr>"


class Nothing:
    def __str__(self):
        raise RuntimeError("no str")

    def __repr__(self):
        raise RuntimeError("no repr")


class Surrogate:
    def __str__(self):
        return "\ud800"

    def __repr__(self):
        return "<Surrogate>"


# ---- Script values to the value model ------------------------------------------------------

PY_TO_MODEL = [
    # row 1, 2: None, bool (never an integer)
    (None, "4E"),
    (True, "62 FB"),
    (False, "62 00"),
    # row 3: int and its subclasses, signed 64-bit
    (1, "69" + i64(1)),
    (-7, "69" + i64(-7)),
    (2 ** 63 - 1, "69" + i64(2 ** 63 - 1)),
    (-2 ** 63, "69" + i64(-2 ** 63)),
    (Colour.RED, "69" + i64(3)),
    # row 4: Decimal, its text
    (Decimal("1.5"), "65 312E35 00"),
    (Decimal("-0.001"), "65 2D302E303031 00"),
    # row 5: float and subclasses
    (2.5, "66" + struct.pack("<d", 2.5).hex()),
    (MyFloat(-0.25), "66" + struct.pack("<d", -0.25).hex()),
    # row 7: date (midnight of the day)
    (datetime.date(2024, 7, 1), "45" + i64(raw_of(datetime.date(2024, 7, 1)))),
    (datetime.date(1900, 1, 1), "45" + i64(raw_of(datetime.date(1900, 1, 1)))),
    # row 8: time of day in milliseconds, microseconds truncated, zone ignored
    (datetime.time(12, 34, 56, 789999), "49" + i64(45296789)),
    (datetime.time(23, 59, 59, 999999, tzinfo=datetime.timezone.utc), "49" + i64(MS_PER_DAY - 1)),
    # row 9: bytes, every byte kept
    (b"a\x00b", "42" + text_hex(b"a\x00b")),
    (MyBytes(b"\xff"), "42" + text_hex(b"\xff")),
    (b"", "42 00000000"),
    # row 10: str as UTF-8; a subclass gives its content, not its str()
    ("perch\u00e9", "73" + text_hex("perch\u00e9".encode())),
    (MyStr("abc"), "73" + text_hex(b"abc")),
    ("", "73 00000000"),
    # rows 11, 12: list, tuple, dict and subclasses
    ([1, "a"], "4C 02000000 69" + i64(1) + "73" + text_hex(b"a")),
    ((None,), "4C 01000000 4E"),
    ({"k": []}, "54 01000000 6B00 4C 00000000"),
    (collections.OrderedDict(b=1), "54 01000000 6200 69" + i64(1)),
    # row 13: other objects with a byte buffer become blobs
    (bytearray(b"\x01\x02"), "42" + text_hex(b"\x01\x02")),
    (memoryview(b"\x01\x02"), "42" + text_hex(b"\x01\x02")),
    (memoryview(b"abcdef")[::2], "42" + text_hex(b"ace")),
    (array.array("h", [1, -1]), "42" + text_hex(array.array("h", [1, -1]).tobytes())),
    # row 14: anything else is its str(), then its repr(), then null
    ({1, 2}, "73" + text_hex(b"{1, 2}")),
    (NoStr(), "73" + text_hex(b"<NoStr>")),
    (Surrogate(), "73" + text_hex(b"<Surrogate>")),
    (Nothing(), "4E"),
    (1j, "73" + text_hex(b"1j")),
]


@pytest.mark.parametrize("value, entry", PY_TO_MODEL,
                         ids=[type(v).__name__ + str(i) for i, (v, _) in enumerate(PY_TO_MODEL)])
def test_each_kind_of_script_value_becomes_its_entry(value, entry):
    assert T.flatten({"v": value}) == one_value(entry)
    assert T.flatten([value]) == h("01000000") + h(entry)


def test_datetime_is_local_wall_clock_stored_as_utc(zone):
    zone("CET-1CEST,M3.5.0,M10.5.0/3")
    summer = datetime.datetime(2024, 7, 1, 12, 0, 0, 123999)
    winter = datetime.datetime(2024, 1, 15, 12, 0)
    data = T.flatten({"s": summer, "w": winter})
    assert data == h("02000000"
                     "7300 75" + i64(raw_of(datetime.datetime(2024, 7, 1, 10, 0, 0, 123000))) +
                     "7700 75" + i64(raw_of(datetime.datetime(2024, 1, 15, 11, 0))))
    back = T.unflatten(data)
    assert back == {"s": summer.replace(microsecond=123000), "w": winter}
    assert type(back["s"]) is datetime.datetime and back["s"].tzinfo is None


class NoOffset(datetime.tzinfo):
    def utcoffset(self, value):
        return None


class BrokenZone(datetime.tzinfo):
    def utcoffset(self, value):
        raise KeyError("no such zone")


def east(hours, minutes=0):
    return datetime.timezone(datetime.timedelta(hours=hours, minutes=minutes))


@pytest.mark.parametrize("value, utc", [
    (datetime.datetime(2024, 7, 1, 12, 0, tzinfo=datetime.timezone.utc), datetime.datetime(2024, 7, 1, 12, 0)),
    (datetime.datetime(2024, 7, 1, 12, 0, tzinfo=east(5)), datetime.datetime(2024, 7, 1, 7, 0)),
    (datetime.datetime(2024, 7, 1, 12, 0, tzinfo=east(-5)), datetime.datetime(2024, 7, 1, 17, 0)),
    (datetime.datetime(2024, 7, 1, 2, 0, tzinfo=east(5)), datetime.datetime(2024, 6, 30, 21, 0)),
    (datetime.datetime(2024, 7, 1, 12, 0, 0, 123999, tzinfo=east(5, 30)),
     datetime.datetime(2024, 7, 1, 6, 30, 0, 123000)),
    # A zone without an offset leaves the datetime naive: local wall-clock time.
    (datetime.datetime(2024, 7, 1, 12, 0, tzinfo=NoOffset()), datetime.datetime(2024, 7, 1, 9, 0)),
])
def test_aware_datetimes_are_stored_as_their_own_utc_instant(zone, value, utc):
    zone("XYZ-3")  # three hours east of UTC, no summer time
    data = T.flatten({"v": value})
    assert data == one_value("75" + i64(raw_of(utc)))
    assert T.unflatten(data) == {"v": utc + datetime.timedelta(hours=3)}


def test_a_zone_that_fails_to_give_its_offset_fails_the_conversion():
    with pytest.raises(KeyError, match="no such zone"):
        T.flatten({"v": datetime.datetime(2024, 7, 1, tzinfo=BrokenZone())})


def test_dates_are_not_shifted_by_the_zone(zone):
    zone("XYZ-3")
    data = T.flatten({"v": datetime.date(2024, 7, 1)})
    assert data == one_value("45" + i64(raw_of(datetime.date(2024, 7, 1))))
    assert T.unflatten(data) == {"v": datetime.date(2024, 7, 1)}


CET = "CET-1CEST,M3.5.0,M10.5.0/3"
US_EAST = "EST5EDT,M3.2.0,M11.1.0"


@pytest.mark.parametrize("name, day, skipped, twice", [
    (CET, datetime.date(2024, 3, 31), 2, None),
    (CET, datetime.date(2024, 10, 27), None, 2),
    (US_EAST, datetime.date(2024, 3, 10), 2, None),
    (US_EAST, datetime.date(2024, 11, 3), None, 1),
])
def test_wall_clock_next_to_summer_time_changes_keeps_its_instant(zone, name, day, skipped, twice):
    zone(name)
    midnight = datetime.datetime.combine(day, datetime.time())
    for quarter in range(24 * 4):
        wall = midnight + datetime.timedelta(minutes=15 * quarter)
        if wall.hour == skipped:
            continue
        stored = t.unflatten_table(T.flatten({"w": wall}))["w"]
        if wall.hour != twice:  # a time that happens twice may be either instant
            utc = datetime.datetime.fromtimestamp(time.mktime(wall.timetuple()),
                                                  datetime.timezone.utc)
            assert stored == utc.replace(tzinfo=None), wall
        assert T.roundtrip({"w": wall}) == {"w": wall}


@pytest.mark.parametrize("value", [2 ** 63, -2 ** 63 - 1, 2 ** 200])
@pytest.mark.parametrize("wrap", [
    lambda v: {"v": v}, lambda v: [v], lambda v: {"a": [1, {"b": v}]}, lambda v: (0, v, 2),
])
def test_integers_beyond_64_bits_raise_overflow(value, wrap):
    with pytest.raises(OverflowError):
        T.flatten(wrap(value))


@pytest.mark.parametrize("mapping", [
    {5: 1}, {"a": 1, 5: 2}, {None: 1}, {(1, 2): "x"}, {"n": {1.5: None}},
], ids=["int", "after-text", "None", "tuple", "nested"])
def test_dict_keys_that_are_not_text_raise_value_error(mapping):
    with pytest.raises(ValueError) as info:
        T.flatten(mapping)
    assert str(info.value) == NOT_TEXT
    assert type(info.value) is ValueError


def test_bytes_with_a_zero_keep_all_bytes_as_value_but_not_as_key():
    assert T.roundtrip({"v": b"a\x00b"}) == {"v": b"a\x00b"}
    assert T.flatten({b"a\x00b": 1}) == h("01000000 6100 69" + i64(1))
    # A str key and a bytes key that read the same are one key.
    assert T.roundtrip({"a": 1, b"a\x00z": 2}) == {"a": 2}


def self_list():
    items = [1]
    items.append(items)
    return items


def self_dict():
    mapping = {"a": 1}
    mapping["me"] = mapping
    return mapping


def indirect():
    outer = {"list": []}
    outer["list"].append((outer,))
    return outer


@pytest.mark.parametrize("make", [self_list, self_dict, indirect])
def test_containers_holding_themselves_raise_recursion_error(make):
    value = make()
    for _ in range(2):  # the recursion count is given back: the second try fails alike
        with pytest.raises(RecursionError):
            T.flatten(value)
    assert T.roundtrip({"ok": [[[1]]]}) == {"ok": [[[1]]]}


def test_deep_but_finite_nesting_converts():
    value = leaf = []
    for _ in range(60):
        leaf.append([])
        leaf = leaf[0]
    assert T.roundtrip(value) == value


@pytest.mark.parametrize("value", [
    {"v": "a\ud800b"}, {"\udfff": 1}, ["ok", ["\ud800"]], {"v": MyStr("\ud800")},
])
def test_text_with_lone_surrogates_raises_encode_error(value):
    with pytest.raises(UnicodeEncodeError):
        T.flatten(value)


def test_script_code_that_empties_the_container_mid_walk_does_not_crash():
    items = []
    mapping = {}

    class Clear:
        def __str__(self):
            items.clear()
            mapping.clear()
            return "cleared"

    items.extend([Clear(), 1, 2])
    assert T.flatten(items) == h("01000000 73") + h(text_hex(b"cleared"))
    mapping.update(a=Clear(), b=1)
    try:
        T.flatten(mapping)
    except RuntimeError:  # the interpreter may notice the change; it must not crash
        pass


def test_buffers_beyond_the_largest_blob_raise_overflow():
    try:
        huge = mmap.mmap(-1, 2 ** 31)  # untouched pages: no memory is used
    except (OSError, OverflowError, ValueError) as error:
        pytest.skip("cannot map 2 GiB: %s" % error)
    with huge:
        with pytest.raises(OverflowError):
            T.flatten({"v": huge})


def test_non_containers_are_refused_by_the_helper():
    with pytest.raises(TypeError):
        T.flatten(5)


# ---- The value model to script values -----------------------------------------------------

def read_one(code, raw):
    return T.unflatten(t.flatten_table({"v": t.Typed(code, raw)}))["v"]


MODEL_TO_PY = [
    ("N", None, None),
    ("b", 1, True),
    ("b", 0, False),
    ("i", -2 ** 63, -2 ** 63),
    ("f", 0.1, 0.1),
    ("s", b"plain \xc3\xa8", "plain \u00e8"),
    ("s", b"bad \xff\xfe end", "bad \ufffd\ufffd end"),
    ("s", b"cut \xe2\x82", "cut \ufffd"),
    ("B", b"\x00\xff", b"\x00\xff"),
    ("B", b"", b""),
    # dates: the day, None for the null date and outside the years 1900..9999
    ("E", raw_of(datetime.date(2024, 7, 1)), datetime.date(2024, 7, 1)),
    ("E", raw_of(datetime.date(1900, 1, 1)), datetime.date(1900, 1, 1)),
    ("E", raw_of(datetime.date(9999, 12, 31)), datetime.date(9999, 12, 31)),
    ("E", raw_of(datetime.date(1850, 6, 1)), None),
    ("E", raw_of(datetime.date(1899, 12, 31)), None),
    ("E", raw_of(datetime.date(9999, 12, 31)) + MS_PER_DAY, None),
    ("E", 0, None),
    ("E", -5, None),
    # times: milliseconds of the day; None for -1 and for counts outside the day
    ("I", 45296789, datetime.time(12, 34, 56, 789000)),
    ("I", 0, datetime.time(0, 0)),
    ("I", MS_PER_DAY - 1, datetime.time(23, 59, 59, 999000)),
    ("I", -1, None),
    ("I", -2, None),
    ("I", -(MS_PER_DAY - 1), None),
    # timestamps (the process zone here is UTC)
    ("u", raw_of(datetime.datetime(2024, 7, 1, 12, 0, 0, 5000)),
     datetime.datetime(2024, 7, 1, 12, 0, 0, 5000)),
    ("u", raw_of(datetime.datetime(9999, 12, 31, 23, 59, 59)), datetime.datetime(9999, 12, 31, 23, 59, 59)),
    ("u", raw_of(datetime.datetime(10000 - 1, 12, 31)) + MS_PER_DAY, None),
    ("u", raw_of(datetime.datetime(1899, 12, 31, 23, 59)), None),
    ("u", 0, None),
    ("u", -2 ** 63, None),
    ("u", 2 ** 63 - 1, None),
]


@pytest.mark.parametrize("code, raw, expected", MODEL_TO_PY)
def test_each_entry_type_becomes_its_script_value(zone, code, raw, expected):
    zone("UTC0")
    value = read_one(code, raw)
    assert value == expected
    assert type(value) is type(expected)


def test_decimals_come_back_as_decimal_objects():
    back = T.roundtrip({"d": Decimal("-12.50"), "l": [Decimal("1e-30")]})
    assert back == {"d": Decimal("-12.5"), "l": [Decimal("1e-30")]}
    assert type(back["d"]) is Decimal and type(back["l"][0]) is tovralib.Decimal
    assert read_one("e", "3.25") == Decimal("3.25")


def test_containers_come_back_in_their_stored_order():
    data = t.flatten_table({"v": t.Typed("T", [("b", 1), ("a", [t.Typed("T", [("z", None), ("y", 2)])])])})
    back = T.unflatten(data)["v"]
    assert list(back) == ["b", "a"]
    assert list(back["a"][0]) == ["z", "y"]
    assert T.unflatten_list(t.flatten_list([3, "x", [], {}])) == [3, "x", [], {}]


def test_keys_with_invalid_utf8_are_replaced():
    data = h("02000000 FF6100 4E 6F6B00 4E")
    assert T.unflatten(data) == {"\ufffda": None, "ok": None}


@pytest.mark.parametrize("when, raw, expected", [
    # 9999-12-31 23:30 UTC is already the year 10000 one hour east: no datetime holds it.
    ("CET-1", raw_of(datetime.datetime(9999, 12, 31, 23, 30)), None),
    ("CET-1", raw_of(datetime.datetime(9999, 12, 31, 22, 30)), datetime.datetime(9999, 12, 31, 23, 30)),
    # The year is that of the stored UTC instant: 1899 stays None even where it is 1900 locally.
    ("CET-1", raw_of(datetime.datetime(1899, 12, 31, 23, 30)), None),
    ("EST5", raw_of(datetime.datetime(1900, 1, 1, 2, 0)), datetime.datetime(1899, 12, 31, 21, 0)),
    ("CET-1CEST,M3.5.0,M10.5.0/3", raw_of(datetime.datetime(2024, 7, 1, 10, 0)),
     datetime.datetime(2024, 7, 1, 12, 0)),
])
def test_timestamps_come_back_as_local_time(zone, when, raw, expected):
    zone(when)
    assert read_one("u", raw) == expected


def test_malformed_binary_form_is_refused_by_the_helper():
    with pytest.raises(ValueError):
        T.unflatten(h("05000000"))


# ---- Both ways ---------------------------------------------------------------------------

def test_every_script_type_survives_a_round_trip(zone):
    zone("CET-1CEST,M3.5.0,M10.5.0/3")
    value = {
        "none": None, "bool": True, "int": -2 ** 63, "dec": Decimal("3.14"), "float": 1e300,
        "dt": datetime.datetime(2024, 3, 31, 2, 30), "dt2": datetime.datetime(1970, 1, 1, 1, 0),
        "date": datetime.date(2000, 2, 29), "time": datetime.time(0, 0, 0, 1000),
        "bytes": b"\x00", "text": "\u20ac\U0001f600", "list": [1, [2, [3]]], "tuple": (1,),
        "dict": {"": {"x": ""}},
    }
    expected = dict(value, tuple=[1])
    # 02:30 on the morning summer time starts does not exist: it reads as 03:30.
    expected["dt"] = datetime.datetime(2024, 3, 31, 3, 30)
    assert T.roundtrip(value) == expected


# ---- A failed allocation at the boundary -------------------------------------------------
#
# _tovralib_testing.fail_allocation(n) makes the allocation after n more of the helper
# module's own copy of the binding fail with std::bad_alloc. Each call below is run with
# its first, second, ... allocation failing in turn, until it runs through without one.

MIXED = {
    "text": "x" * 100, "key with a long name to leave the short-string buffer": [1, 2.5],
    "list": [Decimal("1.5"), "t" * 40, b"blob" * 10, {"day": datetime.date(2024, 1, 2)}],
    "none": None, "time": datetime.time(12, 30),
}
MIXED_JSON = (b'{"text": "' + b"x" * 100 + b'", "list": [1, 2.5, "2024-01-02", "' + b"t" * 40 +
              b'", {"k": -7}], "none": null}')


class Events(T.JSONDecoder):
    def __init__(self):
        super().__init__()
        self.events = []

    def read(self, value):
        self.events.append(value)

    def read_key(self, key):
        self.events.append(key)


def decode_mixed(decoder=None):
    decoder = decoder or Events()
    decoder.parse(MIXED_JSON)
    decoder.complete_parse()
    return decoder.events


def encode_mixed(encoder=None):
    encoder = encoder or T.JSONEncoder("utf-8", False)
    encoder.write(MIXED)
    return encoder.generate()


ALLOCATING_CALLS = {
    "flatten and read back": lambda: T.roundtrip(MIXED),
    "read a binary form": lambda: T.unflatten(T.flatten(MIXED)),
    "JSON encode": encode_mixed,
    "JSON decode": decode_mixed,
}


@pytest.mark.parametrize("call", ALLOCATING_CALLS.values(), ids=ALLOCATING_CALLS.keys())
def test_each_failed_allocation_raises_memory_error_and_the_process_goes_on(call):
    expected = call()
    failures = 0
    for after in range(100000):
        T.fail_allocation(after)
        try:
            result = call()
        except MemoryError:
            assert T.allocation_failed()
            failures += 1
            continue
        failed = T.allocation_failed()
        assert result == expected
        if not failed:
            break
    assert failures > 0
    assert call() == expected


def test_a_decoder_that_lost_items_to_a_failed_allocation_refuses_the_rest_of_the_document():
    expected = decode_mixed()
    refused = 0
    for after in range(100000):
        decoder = Events()
        T.fail_allocation(after)
        try:
            decoder.parse(MIXED_JSON)
        except MemoryError:
            pass
        if not T.allocation_failed():
            break
        with pytest.raises(tovralib.JSONError) as error:
            decoder.complete_parse()
        if "out of memory" in str(error.value):
            refused += 1
        else:
            # The failure came before the parser saw the text: an empty document.
            assert decoder.events == [] and "position 0: parse error" in str(error.value)
        # The next document starts afresh.
        decoder.events.clear()
        assert decode_mixed(decoder) == expected
    assert refused > 0


def test_an_encoder_that_ran_out_of_memory_is_whole_after_reset():
    encoder = T.JSONEncoder("utf-8", False)
    for after in range(3):
        encoder.reset()
        T.fail_allocation(after)
        try:
            encoder.write(MIXED)
        except MemoryError:
            pass
        T.allocation_failed()
        encoder.reset()
        assert encode_mixed(encoder) == encode_mixed()
