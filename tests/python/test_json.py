import collections
import datetime as dt
import enum
import json
import locale
import random
import struct
import sys
import threading

import pytest

import tovralib
from _tovralib import Decimal as D
from _tovralib import JSONDecoder, JSONEncoder
from tovralib import JSONError


def encode(value, pretty=False, encoding="utf-8"):
    encoder = JSONEncoder(encoding, pretty)
    encoder.write(value)
    return encoder.generate()


class Recorder(JSONDecoder):
    """Records every call as (event, value, parse position)."""

    def __init__(self, *args):
        super().__init__(*args)
        self.events = []

    def read(self, value):
        self.events.append(("value", value, self.get_parse_position()))

    def read_key(self, key):
        self.events.append(("key", key, self.get_parse_position()))

    def start_map(self):
        self.events.append(("start_map", None, self.get_parse_position()))

    def end_map(self):
        self.events.append(("end_map", None, self.get_parse_position()))

    def start_array(self):
        self.events.append(("start_array", None, self.get_parse_position()))

    def end_array(self):
        self.events.append(("end_array", None, self.get_parse_position()))


def decode_events(*pieces, encoding=None):
    decoder = Recorder(encoding) if encoding else Recorder()
    for piece in pieces:
        decoder.parse(piece)
    decoder.complete_parse()
    return decoder.events


def decode_value(text):
    events = decode_events(text)
    assert len(events) == 1 and events[0][0] == "value", events
    return events[0][1]


class TreeBuilder(JSONDecoder):
    """Rebuilds the decoded document as Python containers."""

    def __init__(self):
        super().__init__()
        self.stack = [[]]
        self.keys = []

    def add(self, value):
        top = self.stack[-1]
        if isinstance(top, dict):
            top[self.keys.pop()] = value
        else:
            top.append(value)

    def read(self, value):
        self.add(value)

    def read_key(self, key):
        self.keys.append(key)

    def start_map(self):
        self.stack.append({})

    def start_array(self):
        self.stack.append([])

    def end_map(self):
        self.add(self.stack.pop())

    end_array = end_map


def build(text):
    builder = TreeBuilder()
    builder.parse(text)
    builder.complete_parse()
    (value,) = builder.stack[0]
    return value


class Color(enum.IntEnum):
    RED = 3


class Text(str):
    pass


class Real(float):
    pass


class UTC(dt.tzinfo):
    def utcoffset(self, when):
        return dt.timedelta(hours=5)


# ---- Encoder: values ----------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (None, b"null"),
    (True, b"true"),
    (False, b"false"),
    (0, b"0"),
    (-2 ** 63, b"-9223372036854775808"),
    (2 ** 63 - 1, b"9223372036854775807"),
    (Color.RED, b"3"),
    (D("1.10"), b"1.1"),
    (D("-0.001"), b"-0.001"),
    (D("123456789012345678901234567890.12345678"), b"123456789012345678901234567890.12345678"),
    (dt.datetime(2024, 7, 1, 12, 30, 45, 678000), b'"2024-07-01 12:30:45.000"'),
    (dt.date(2024, 2, 29), b'"2024-02-29"'),
    (dt.date(5, 1, 2), b'"0005-01-02"'),
    (dt.date(1582, 10, 10), b'"1582-10-10"'),      # a day the Julian-Gregorian switch skipped
    (dt.time(1, 2, 3, 999999), b'"01:02:03"'),
    ("caffè", '"caffè"'.encode()),
    ('quote " slash \\ line\n tab\t nul\0', b'"quote \\" slash \\\\ line\\n tab\\t nul\\u0000"'),
    (Text("sub"), b'"sub"'),
    (b"caff\xc3\xa8", '"caffè"'.encode()),
    ({}, b"{}"),
    ([], b"[]"),
    ((1, "a"), b'[1,"a"]'),
    (range(3), b"[0,1,2]"),
    (collections.OrderedDict([("b", 1), ("a", 2)]), b'{"b":1,"a":2}'),
    ({"k": [None, {"n": D("2.50")}]}, b'{"k":[null,{"n":2.5}]}'),
    ({dt.date(2024, 1, 2): 1}, b'{"2024-01-02":1}'),   # keys that encode as strings
])
def test_encoder_writes_each_kind_of_value(value, expected):
    assert encode(value) == expected


class NoOffset(dt.tzinfo):
    def utcoffset(self, when):
        return None


def east(hours, minutes=0):
    return dt.timezone(dt.timedelta(hours=hours, minutes=minutes))


CET = "CET-1CEST,M3.5.0,M10.5.0/3"


@pytest.mark.parametrize("value, expected", [
    # An aware datetime names an instant: the text is the local wall-clock time of it, here
    # in central Europe (one hour east of UTC in winter, two in summer).
    (dt.datetime(2024, 7, 1, 23, 0, 0, tzinfo=UTC()), b'"2024-07-01 20:00:00.000"'),
    (dt.datetime(2024, 7, 1, 12, 0, tzinfo=dt.timezone.utc), b'"2024-07-01 14:00:00.000"'),
    (dt.datetime(2024, 1, 15, 12, 0, tzinfo=east(-5)), b'"2024-01-15 18:00:00.000"'),
    (dt.datetime(2024, 7, 1, 0, 30, tzinfo=east(5)), b'"2024-06-30 21:30:00.000"'),
    (dt.datetime(2024, 12, 31, 23, 30, tzinfo=dt.timezone.utc), b'"2025-01-01 00:30:00.000"'),
    (dt.datetime(2024, 7, 1, 12, 0, 59, 999999, tzinfo=east(5, 30)),
     b'"2024-07-01 08:30:59.000"'),
    # A zone without an offset leaves the datetime naive: its own fields.
    (dt.datetime(2024, 7, 1, 12, 0, tzinfo=NoOffset()), b'"2024-07-01 12:00:00.000"'),
])
def test_encoder_writes_an_aware_datetime_as_the_local_time_of_its_instant(zone, value,
                                                                           expected):
    zone(CET)
    assert encode(value) == expected
    # A reader that takes the text as local time, as a request does a naive datetime, gets the
    # instant a request carries for the aware one.
    T = pytest.importorskip("_tovralib_testing")
    read = dt.datetime.strptime(expected.decode().strip('"'), "%Y-%m-%d %H:%M:%S.000")
    assert T.flatten({"v": read}) == T.flatten({"v": value.replace(microsecond=0)})


@pytest.mark.parametrize("value", [0.5, -1.25, 1e300, 5e-324, 0.1, Real(2.5), 123456789.0])
def test_encoder_floats_are_numbers_that_read_back_to_the_same_double(value):
    text = encode(value)
    assert json.loads(text) == value
    assert isinstance(json.loads(text), float)


def generator_text(value):
    """The generator's form of a double: %.20g, with .0 after a text of digits alone."""
    text = "%.20g" % value
    return text + ".0" if text.lstrip("-").isdigit() else text


def test_encoder_floats_are_written_in_the_generators_form():
    rng = random.Random(20240701)
    values = [0.1, 5.0, -0.0, 1e21, 1e20, 123456789012345678.0, 5e-324, 1.7976931348623157e308,
              2.0 ** 63, -(2.0 ** 70), 1e-7]
    values += [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
               for _ in range(5000)]
    values = [v for v in values if v == v and abs(v) != float("inf")]
    encoder = JSONEncoder("utf-8", False)
    encoder.write(values)
    assert encoder.generate().decode() == "[" + ",".join(map(generator_text, values)) + "]"


def test_encoder_floats_ignore_a_comma_decimal_locale():
    for name in ("it_IT.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "it_IT", "de_DE"):
        try:
            previous = locale.setlocale(locale.LC_NUMERIC, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("no locale with a comma decimal point on this machine")
    try:
        assert encode(0.5) == b"0.5"
    finally:
        locale.setlocale(locale.LC_NUMERIC, previous)


def test_encoder_pretty_and_compact_layouts():
    value = {"a": [1, 2], "b": {"c": None}}
    assert encode(value, pretty=True) == (
        b'{\n\t"a": [\n\t\t1,\n\t\t2\n\t],\n\t"b": {\n\t\t"c": null\n\t}\n}\n')
    assert encode(value, pretty=False) == b'{"a":[1,2],"b":{"c":null}}'
    # Keywords are accepted and ignored: pretty stays on.
    encoder = JSONEncoder(pretty=False)
    encoder.write([1])
    assert encoder.generate() == b"[\n\t1\n]\n"
    encoder = JSONEncoder("", False)        # an empty encoding keeps utf-8
    encoder.write("è")
    assert encoder.generate() == '"è"'.encode()


@pytest.mark.parametrize("encoding, value, expected", [
    ("latin-1", "caffè", b'"caff\xe8"'),
    ("latin-1", b"caff\xc3\xa8", b'"caff\xe8"'),
    ("UTF8", "caffè", '"caffè"'.encode()),
    ("cp1252", "\u20ac", b'"\x80"'),
])
def test_encoder_encodes_text_with_its_encoding(encoding, value, expected):
    assert encode(value, encoding=encoding) == expected


@pytest.mark.parametrize("encoding, value, error", [
    ("utf-8", "\ud800", UnicodeEncodeError),           # lone surrogate
    ("latin-1", "\u20ac", UnicodeEncodeError),
    ("utf-8", b"caff\xe8", UnicodeDecodeError),         # bytes must be UTF-8
    ("no-such-codec", "a", LookupError),
])
def test_encoder_codec_errors_propagate(encoding, value, error):
    encoder = JSONEncoder(encoding, False)
    with pytest.raises(error):
        encoder.write(value)
    encoder.write("ok" if encoding != "no-such-codec" else 1)   # still usable


UNEXPECTED = ("Unexpected type %s, expecting bool, int, long, float, Decimal, date, datetime or "
              "str/unicode object")


@pytest.mark.parametrize("value, error, text", [
    (float("nan"), JSONError, "Invalid number: infinity or NaN"),
    (float("inf"), JSONError, "Invalid number: infinity or NaN"),
    (float("-inf"), JSONError, "Invalid number: infinity or NaN"),
    (D("NaN"), JSONError, "Invalid number: infinity or NaN"),  # would write the bare word NaN
    (D("Infinity"), JSONError, "Invalid number: infinity or NaN"),
    (D("-Infinity"), JSONError, "Invalid number: infinity or NaN"),
    (object(), ValueError, UNEXPECTED % "object"),
    ({1, 2}, ValueError, UNEXPECTED % "set"),
    (dt.timedelta(1), ValueError, UNEXPECTED % "datetime.timedelta"),
    ({1: "a"}, JSONError, "Expected string object as mapping key"),
    ({None: "a"}, JSONError, "Expected string object as mapping key"),
    ({D(1): "a"}, JSONError, "Expected string object as mapping key"),
    ({(1,): "a"}, JSONError, "Expected string object as mapping key"),
    (2 ** 64, OverflowError, None),
])
def test_encoder_refuses_values_it_cannot_write(value, error, text):
    encoder = JSONEncoder("utf-8", False)
    with pytest.raises(error) as info:
        encoder.write(value)
    if text is not None:
        assert str(info.value) == text
    encoder.reset()
    encoder.write([1])
    assert encoder.generate() == b"[1]"


class BadSequence:
    """Indexable but not iterable."""

    __iter__ = None

    def __getitem__(self, index):
        return index


def test_encoder_sequence_that_cannot_be_listed():
    with pytest.raises(TypeError, match="Expecting tuple or list"):
        encode(BadSequence())


def test_encoder_generator_status_texts():
    encoder = JSONEncoder("utf-8", False)
    encoder.write(1)
    with pytest.raises(JSONError, match="^A complete JSON document has been generated$"):
        encoder.write(2)
    assert encoder.generate() == b"1"
    encoder.reset()
    with pytest.raises(JSONError, match="^Maximum generation depth exceeded$"):
        for _ in range(200):
            encoder.start_array()
    encoder.reset()
    encoder.write({"a": 1})
    assert encoder.generate() == b'{"a":1}'


def open_array(encoder):
    encoder.start_array()


def open_map(encoder):
    encoder.start_map()
    encoder.write("k")


@pytest.mark.parametrize("open_level, close_level", [
    (open_array, JSONEncoder.end_array),
    (open_map, JSONEncoder.end_map),
])
def test_encoder_a_refused_open_leaves_the_document_as_it_was(open_level, close_level):
    encoder = JSONEncoder("utf-8", False)
    for _ in range(127):
        open_level(encoder)
    for _ in range(3):
        with pytest.raises(JSONError, match="^Maximum generation depth exceeded$"):
            open_level(encoder)
    encoder.write(None)
    for _ in range(127):
        close_level(encoder)
    with pytest.raises(JSONError, match="without an open"):
        close_level(encoder)
    with pytest.raises(JSONError, match="^A complete JSON document has been generated$"):
        encoder.write(1)
    document = json.loads(encoder.generate())
    for _ in range(127):
        document = document[0] if isinstance(document, list) else document["k"]
    assert document is None


def test_encoder_self_containing_containers_stop_cleanly():
    looped = []
    looped.append(looped)
    encoder = JSONEncoder("utf-8", False)
    with pytest.raises(JSONError, match="Maximum generation depth exceeded"):
        encoder.write(looped)
    looped_map = {}
    looped_map["a"] = looped_map
    encoder.reset()
    with pytest.raises(JSONError, match="Maximum generation depth exceeded"):
        encoder.write(looped_map)
    # Under a recursion limit below the generator's depth the interpreter's
    # own guard stops it.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(60)
    try:
        encoder.reset()
        with pytest.raises(RecursionError):
            encoder.write(looped)
    finally:
        sys.setrecursionlimit(limit)
    encoder.reset()
    encoder.write([1])
    assert encoder.generate() == b"[1]"


def test_encoder_structure_methods_and_output_in_pieces():
    encoder = JSONEncoder("utf-8", False)
    encoder.start_map()
    encoder.write("items")
    encoder.start_array()
    encoder.write(1)
    first = encoder.generate()
    assert first == b'{"items":[1'
    assert encoder.generate() == b""
    encoder.write(D("2.5"))
    encoder.end_array()
    encoder.write("n")
    encoder.write(None)
    encoder.end_map()
    assert first + encoder.generate() == b'{"items":[1,2.5],"n":null}'


@pytest.mark.parametrize("steps, text", [
    ([], "end_map() without an open mapping"),
    (["start_array"], "end_map() without an open mapping"),
    (["start_map", ("write", "key")], "Expected a value for the last mapping key"),
    ([("write", 1)], "end_map() without an open mapping"),
])
def test_encoder_refuses_end_map_that_matches_nothing(steps, text):
    encoder = JSONEncoder("utf-8", False)
    for step in steps:
        if isinstance(step, tuple):
            getattr(encoder, step[0])(step[1])
        else:
            getattr(encoder, step)()
    with pytest.raises(JSONError) as info:
        encoder.end_map()
    assert str(info.value) == text
    before = encoder.generate()
    assert b"}" not in before


@pytest.mark.parametrize("steps", [[], ["start_map"], ["start_array", "end_array"]])
def test_encoder_refuses_end_array_that_matches_nothing(steps):
    encoder = JSONEncoder("utf-8", False)
    for step in steps:
        getattr(encoder, step)()
    with pytest.raises(JSONError, match="^end_array\\(\\) without an open array$"):
        encoder.end_array()
    # Repeated refusals leave the generator intact.
    with pytest.raises(JSONError):
        encoder.end_array()
    encoder.reset()
    encoder.write([True])
    assert encoder.generate() == b"[true]"


def test_encoder_subclass_write_sees_values_and_items_but_not_keys():
    class Shouting(JSONEncoder):
        def write(self, value):
            super().write(value.upper() if isinstance(value, str) else value)

    encoder = Shouting("utf-8", False)
    encoder.write({"k": "v", "list": ["a", ("b", {"in": "c"})]})
    assert encoder.generate() == b'{"k":"V","list":["A",["B",{"in":"C"}]]}'


def test_encoder_subclass_write_can_translate_unsupported_types():
    class WithSets(JSONEncoder):
        def write(self, value):
            super().write(sorted(value) if isinstance(value, set) else value)

    encoder = WithSets("utf-8", False)
    encoder.write({"s": {3, 1, 2}})
    assert encoder.generate() == b'{"s":[1,2,3]}'


def test_encoder_write_that_changes_the_map_raises():
    data = {"a": 1, "b": 2}

    class Meddling(JSONEncoder):
        def write(self, value):
            if value == 1:
                data["c"] = 3
            super().write(value)

    with pytest.raises(RuntimeError, match="changed size"):
        Meddling().write(data)


def test_encoder_reset_from_inside_write_is_safe():
    class Resetting(JSONEncoder):
        def write(self, value):
            if value == "reset":
                self.reset()
            super().write(value)

    encoder = Resetting("utf-8", False)
    with pytest.raises(JSONError):
        encoder.write(["a", "reset", "b"])
    encoder.reset()
    encoder.write(["x"])
    assert encoder.generate() == b'["x"]'


def test_encoder_argument_errors():
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        JSONEncoder(5)
    with pytest.raises(TypeError):
        JSONEncoder().write()
    with pytest.raises(TypeError):
        JSONEncoder().start_map(1)


# ---- Decoder: values ------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("null", None),
    ("true", True),
    ("false", False),
    ("0", 0),
    ("-0", 0),
    ("2147483647", 2147483647),
    ("-2147483648", -2147483648),
    ("5.0", 5),
    ("1e3", 1000),
    ("-2.50E+1", -25),
    ("1.5e2", 150),
    ("0.0", 0),
    ('"hello"', "hello"),
    ('"caff\\u00e8 \\"q\\" \\/ \\n"', 'caffè "q" / \n'),
    ('"\\ud83d\\ude00"', "\U0001F600"),
    ('"caffè"', "caffè"),
    ('""', ""),
    ('"2024-07-01 12:30:45.678"', dt.datetime(2024, 7, 1, 12, 30, 45)),
    ('"2024-07-01T08:00:00"', dt.datetime(2024, 7, 1, 8, 0, 0)),
    ('"2024-07-01 12:30:45.123456"', dt.datetime(2024, 7, 1, 12, 30, 45)),
    ('"2024-02-29"', dt.date(2024, 2, 29)),
    ('"0001-01-01"', dt.date(1, 1, 1)),
    ('"12:30:45.5"', dt.time(12, 30, 45)),
    ('"00:00:00"', dt.time(0, 0, 0)),
    # Only a whole string of one of the forms, naming a real day and time, is a date or
    # time; anything else stays the text it is.
    ('"2024-05-01 shipment #42"', "2024-05-01 shipment #42"),
    ('"2024-07-01 and more words"', "2024-07-01 and more words"),
    ('"2024-07-01 "', "2024-07-01 "),
    ('"  2024-07-01"', "  2024-07-01"),
    ('"2024-07-01 25:00:00"', "2024-07-01 25:00:00"),
    ('"2024-07-01 12:30:45."', "2024-07-01 12:30:45."),
    ('"2024-07-01 12:30:45Z"', "2024-07-01 12:30:45Z"),
    ('"2024-07-01x12:30:45"', "2024-07-01x12:30:45"),
    ('"2020-02-30"', "2020-02-30"),
    ('"2021-02-29 10:00:00"', "2021-02-29 10:00:00"),
    ('"2023-04-31"', "2023-04-31"),
    ('"0000-01-01"', "0000-01-01"),
    ('"23:59:59 later"', "23:59:59 later"),
    ('"12:60:00"', "12:60:00"),
    ('"12:30:60"', "12:30:60"),
    ('"24:00:00"', "24:00:00"),
    ('"2024-13-01"', "2024-13-01"),
    ('"9999-12-32"', "9999-12-32"),
    ('"12:30"', "12:30"),
    ('"20240701"', "20240701"),
])
def test_decoder_values(text, expected):
    value = decode_value(text)
    assert value == expected
    assert type(value) is type(expected)


@pytest.mark.parametrize("text, expected", [
    ("2147483648", "2147483648"),
    ("-2147483649", "-2147483649"),
    ("0.1", "0.1"),
    ("1E-2", "0.01"),
    ("12345678901234567890", "12345678901234567890"),
    ("1e10", "10000000000"),
    ("-3.14159", "-3.14159"),
])
def test_decoder_numbers_outside_int_range_or_fractional_are_decimals(text, expected):
    value = decode_value(text)
    assert type(value) is D
    assert value == D(expected)


def test_decoder_number_beyond_decimal_precision_is_an_error():
    text = "[1, " + "1" * 50 + "]"
    decoder = Recorder()
    with pytest.raises(JSONError) as info:
        decoder.parse(text)
        decoder.complete_parse()
    assert str(info.value).startswith("<string>, position 54: number out of range: 1111")
    assert [e[1] for e in decoder.events] == [None, 1]


def test_decoder_keys_and_structure_events():
    events = decode_events('{"a": [1, {"b": null}], "é": {}} ')
    assert [(e[0], e[1]) for e in events] == [
        ("start_map", None), ("key", "a"), ("start_array", None), ("value", 1),
        ("start_map", None), ("key", "b"), ("value", None), ("end_map", None),
        ("end_array", None), ("key", "é"), ("start_map", None), ("end_map", None),
        ("end_map", None)]


def test_decoder_keys_are_never_dates():
    events = decode_events('{"2024-07-01": 1}')
    assert events[1][:2] == ("key", "2024-07-01")


def test_decoder_comments_are_allowed():
    assert build('/* head */ [1, // line\n 2]') == [1, 2]


def test_decoder_encoding_applies_to_values_not_keys():
    events = decode_events(b'{"caff\xc3\xa8": "caff\xe8"}', encoding="latin-1")
    assert events[1][1] == "caffè"
    assert events[2][1] == "caffè"


@pytest.mark.parametrize("text", [
    b'["caff\xe8"]',           # invalid UTF-8 in a value
    b'{"caff\xe8": 1}',        # and in a key
    b'["\xed\xa0\x80"]',       # an encoded surrogate
])
def test_decoder_invalid_utf8_raises_the_codec_error_and_stops(text):
    recorder = Recorder()
    with pytest.raises(UnicodeDecodeError):
        recorder.parse(text + b" [")
    assert [e[0] for e in recorder.events] == ["start_array" if text[0:1] == b"[" else "start_map"]
    with pytest.raises(UnicodeDecodeError):
        JSONDecoder().parse(text)         # the default methods decode too


def test_decoder_unknown_encoding_raises_lookup_error():
    with pytest.raises(LookupError):
        decode_events('["a"]', encoding="no-such-codec")


def test_decoder_round_trip_of_encoder_output():
    value = {
        "int": 7, "big": D("12345678901234567890"), "amount": D("-1234.5678"),
        "when": dt.datetime(2024, 7, 1, 12, 30, 45), "day": dt.date(2000, 2, 29),
        "at": dt.time(23, 59, 1), "text": "caffè \"q\"\n", "none": None, "yes": True,
        "list": [1, [2, [3, []]], {}],
    }
    for pretty in (True, False):
        assert build(encode(value, pretty=pretty)) == value


# ---- Decoder: pieces and positions --------------------------------------------------------

DOCUMENT = ('{"id": 12, "name": "caffè \\"x\\"", "when": "2024-07-01 12:30:45", '
            '"list": [true, false, null, -0.5, 2147483648, 1e2, "12:00:00"], /* note */ '
            '"nested": {"a": [[]], "b": {}}, "esc": "\\u00e8\\ud83d\\ude00", "n": 3}').encode()


def test_decoder_events_and_positions_are_the_same_for_every_split():
    whole = decode_events(DOCUMENT)
    assert len(whole) == 33
    for cut in range(len(DOCUMENT) + 1):
        assert decode_events(DOCUMENT[:cut], DOCUMENT[cut:]) == whole, cut


def test_decoder_events_are_the_same_for_random_pieces():
    whole = decode_events(DOCUMENT)
    rng = random.Random(5)
    for _ in range(200):
        cuts = sorted(rng.sample(range(1, len(DOCUMENT)), rng.randrange(1, 12)))
        pieces = [DOCUMENT[a:b] for a, b in zip([0] + cuts, cuts + [len(DOCUMENT)])]
        assert decode_events(*pieces) == whole


def test_decoder_positions_are_absolute_across_pieces():
    events = decode_events(b'[1, 22, ', b'"abc"', b', 4]')
    assert [(e[1], e[2]) for e in events] == [
        (None, 1), (1, 2), (22, 6), ("abc", 13), (4, 16), (None, 17)]


def test_decoder_top_level_number_ends_with_the_document():
    events = decode_events(b"12", b"34")
    assert events == [("value", 1234, 4)]


def test_decoder_position_between_calls_counts_accepted_bytes():
    decoder = JSONDecoder()
    assert decoder.get_parse_position() == 0
    decoder.parse("[1, ")
    assert decoder.get_parse_position() == 4
    decoder.parse("2]")
    assert decoder.get_parse_position() == 6
    decoder.complete_parse()
    assert decoder.get_parse_position() == 0


def test_decoder_large_input_in_many_slices():
    items = ['{"n": %d, "s": "%s"}' % (i, "x" * (i % 50)) for i in range(20000)]
    text = ("[" + ", ".join(items) + "]").encode()
    assert len(text) > 4 * 64 * 1024
    whole = decode_events(text)
    pieces = [text[i:i + 10007] for i in range(0, len(text), 10007)]
    assert decode_events(*pieces) == whole
    positions = [e[2] for e in whole]
    assert positions == sorted(positions) and positions[-1] == len(text)
    # The position of every string is just past its closing quote.
    for kind, value, position in whole:
        if kind == "key":
            assert text[position - len(value) - 2:position] == b'"%s"' % value.encode()


def test_decoder_long_string_fed_in_small_pieces():
    text = b'["' + b"ab" * 500000 + b'"]'
    decoder = Recorder()
    for i in range(0, len(text), 1000):
        decoder.parse(text[i:i + 1000])
    decoder.complete_parse()
    assert decoder.events[1][1] == "ab" * 500000


def test_decoder_deep_nesting_does_not_exhaust_the_stack():
    depth = 200000
    decoder = JSONDecoder()
    decoder.parse("[" * depth + "]" * depth)
    decoder.complete_parse()
    decoder.parse("{\"a\":" * depth + "1" + "}" * depth)
    decoder.complete_parse()
    decoder.parse("[" * depth)
    with pytest.raises(JSONError, match="parse error"):
        decoder.complete_parse()


# ---- Decoder: errors ---------------------------------------------------------------------------

@pytest.mark.parametrize("pieces, position, message", [
    (["[1, x]"], 5, "lexical error: invalid char in json text."),
    (["[1, 2", ", x]"], 8, "lexical error: invalid char in json text."),
    (['{"a" 1}'], 6, "parse error: object key and value must be separated by a colon (':')"),
    (["[1]]"], 4, "parse error: trailing garbage"),
    (["[1,]"], 4, "parse error: unallowed token at this point in JSON text"),
    (['["a\x01"]'], 3, "lexical error: invalid character inside string."),
    (["[01]"], 3, "parse error: after array element, I expect ',' or ']'"),
    # Text is taken whole: a zero byte is an error, in bytes as in str.
    ([b"[1,\x002,", b"3]"], 4, "lexical error: invalid char in json text."),
    (["[1,\x002,", "3]"], 4, "lexical error: invalid char in json text."),
    ([b'["a\x00b"]'], 3, "lexical error: invalid character inside string."),
    ([b"[1]", b"\x00"], 4, "parse error: trailing garbage"),
])
def test_decoder_syntax_errors(pieces, position, message):
    decoder = Recorder()
    with pytest.raises(JSONError) as info:
        for piece in pieces:
            decoder.parse(piece)
    assert str(info.value) == "<string>, position %d: %s" % (position, message)


@pytest.mark.parametrize("pieces, position", [(["[1,"], 3), ([""], 0), (['{"a":'], 5),
                                             (['"open'], 5)])
def test_decoder_incomplete_documents(pieces, position):
    decoder = Recorder()
    for piece in pieces:
        decoder.parse(piece)
    with pytest.raises(JSONError) as info:
        decoder.complete_parse()
    assert str(info.value) == "<string>, position %d: parse error" % position


def test_decoder_error_names_the_file():
    decoder = JSONDecoder("utf-8", "orders.json")
    with pytest.raises(JSONError, match="^orders.json, position 2: lexical error"):
        decoder.parse("[?]")
    decoder = JSONDecoder()
    decoder.set_filename(b"stock.json")
    with pytest.raises(JSONError, match="^stock.json, position 2: "):
        decoder.parse("[?]")


def test_decoder_errors_are_sticky_until_complete_parse():
    decoder = Recorder()
    with pytest.raises(JSONError) as first:
        decoder.parse("[1, x")
    with pytest.raises(JSONError) as again:
        decoder.parse("2]")
    assert str(again.value) == str(first.value)
    with pytest.raises(JSONError) as at_end:
        decoder.complete_parse()
    assert str(at_end.value) == str(first.value)
    # complete_parse ended that document: the next one starts afresh.
    decoder.events.clear()
    decoder.parse("[7]")
    decoder.complete_parse()
    assert [(e[1], e[2]) for e in decoder.events] == [(None, 1), (7, 2), (None, 3)]


def test_decoder_reads_one_document_after_another():
    decoder = Recorder()
    for text in ("[1]", '{"a": 2}', "3"):
        decoder.events.clear()
        decoder.parse(text)
        decoder.complete_parse()
        assert decoder.events[-1][2] == len(text)


class Stop(Exception):
    pass


def test_decoder_callback_exception_ends_the_parse():
    class Failing(Recorder):
        def read(self, value):
            super().read(value)
            if value == 2:
                raise Stop("two")

    decoder = Failing()
    with pytest.raises(Stop):
        decoder.parse("[1, 2, 3, 4]")
    assert [e[1] for e in decoder.events] == [None, 1, 2]
    with pytest.raises(JSONError, match="^<string>, position 5: parse stopped"):
        decoder.parse("5]")
    with pytest.raises(JSONError):
        decoder.complete_parse()
    decoder.events.clear()
    decoder.parse("[0]")
    decoder.complete_parse()
    assert [e[1] for e in decoder.events] == [None, 0, None]


def test_decoder_callback_exception_in_a_later_slice():
    class FailAt(JSONDecoder):
        count = 0

        def read(self, value):
            self.count += 1
            if self.count == 30000:
                self.position = self.get_parse_position()
                raise Stop

    text = ("[" + ", ".join(["1"] * 50000) + "]").encode()
    decoder = FailAt()
    with pytest.raises(Stop):
        decoder.parse(text)
    assert decoder.count == 30000
    assert decoder.position == 1 + 29999 * 3 + 1


def test_decoder_callback_exception_wins_over_a_later_syntax_error():
    class Failing(JSONDecoder):
        def read(self, value):
            raise Stop

    with pytest.raises(Stop):
        Failing().parse("[1, x]")


def test_decoder_structure_callbacks_can_raise():
    class NoMaps(JSONDecoder):
        def start_map(self):
            raise Stop

    with pytest.raises(Stop):
        NoMaps().parse("[[], {}]")


def test_decoder_refuses_parse_from_inside_a_callback():
    class Reentrant(JSONDecoder):
        def read(self, value):
            self.parse("[2]")

    decoder = Reentrant()
    with pytest.raises(RuntimeError, match="already parsing"):
        decoder.parse("[1]")

    class Completing(JSONDecoder):
        def read(self, value):
            self.complete_parse()

    with pytest.raises(RuntimeError, match="already parsing"):
        Completing().parse("[1]")


def test_decoder_argument_errors():
    decoder = JSONDecoder()
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        decoder.parse(5)
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        decoder.set_filename(None)
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        JSONDecoder("utf-8", 3)
    decoder.parse("[1]")     # the failed calls left it usable
    decoder.complete_parse()


def test_decoder_hostile_fragments_never_crash():
    rng = random.Random(11)
    alphabet = b'{}[]:,"\\/*\n 0123456789-+.eEtrufalsn\xc3\xa8\xff\x00abc'
    for _ in range(300):
        text = bytearray(DOCUMENT)
        for _ in range(rng.randrange(1, 6)):
            text[rng.randrange(len(text))] = rng.choice(alphabet)
        decoder = JSONDecoder()
        try:
            position = 0
            while position < len(text):
                size = rng.randrange(1, 40)
                decoder.parse(bytes(text[position:position + size]))
                position += size
            decoder.complete_parse()
        except (JSONError, UnicodeDecodeError):
            pass


def test_decoders_in_parallel_threads():
    text = ("[" + ", ".join('{"k": "v%d", "n": %d}' % (i, i) for i in range(5000)) + "]").encode()
    expected = decode_events(text)
    results = [None] * 4

    def work(slot):
        results[slot] = decode_events(*[text[i:i + 4096] for i in range(0, len(text), 4096)])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(result == expected for result in results)


# ---- Documentation ----------------------------------------------------------------------------------

@pytest.mark.parametrize("method, doc", [
    (JSONEncoder.write,
     "write(object)\n\nWrites a bool/int/long/float/Decimal/string/date/datetime to the stream"),
    (JSONEncoder.generate, "generate()\n\nReturns currently generated output and clear internal buffer"),
    (JSONEncoder.reset, "reset()\n\nResets encoder so a new file can be generated"),
    (JSONEncoder.end_array, "end_array()\n\nEnds current array in the stream"),
    (JSONDecoder.read, "read(object)\n\nMethod called when a bool/int/long/float/Decimal/string/"
                       "date/datetime is parsed from the stream"),
    (JSONDecoder.read_key, "read_key(str)\n\nMethod called when a mapping key is parsed from the stream"),
    (JSONDecoder.complete_parse,
     "complete_parse()\n\nEnds parsing session, parsing any remaining buffered data"),
    (JSONDecoder.get_parse_position, "get_parse_position()\n\nGets current parser position"),
])
def test_docstrings(method, doc):
    assert method.__doc__ == doc


def test_types_are_named_and_subclassable():
    assert JSONEncoder.__name__ == "JSONEncoder" and JSONEncoder.__module__ == "_tovralib"
    assert JSONDecoder.__doc__ == "JSONDecoder objects"
    assert tovralib.JSONEncoder is JSONEncoder
