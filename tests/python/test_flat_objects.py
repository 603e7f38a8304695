"""The binary form read straight into script objects, held equal to the value model's path.

A reply's result can reach a script in two ways: read into a value table (`unflatten`) and then
converted, or read straight into dicts and lists (`unflatten_direct`). Both must give the same
objects, in the same order, of the same types, and fail on the same damaged bytes. The forms
are written by the wire peer of tovralib.testing, which can write every type code, repeated
and unsorted keys, and bytes no writer of ours produces.
"""

import contextlib
import decimal
import math
import random
import struct
import sys

import pytest

import tovralib
import tovralib.testing as t
from tovralib import Decimal

T = pytest.importorskip("_tovralib_testing")

MS_PER_DAY = 86400000
I64 = (-(1 << 63), (1 << 63) - 1)


def same(a, b):
    """True when `a` and `b` are the same script values: equal, of the same type, dict keys in
    the same order, NaN equal to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    if isinstance(a, Decimal):
        return str(a) == str(b)  # NaN too
    return a == b


def read_both(data, as_list=False):
    """What each path gives for `data`: ("ok", value) or ("fails", exception type, text)."""
    results = []
    for read in ((T.unflatten_list, T.unflatten_list_direct) if as_list
                 else (T.unflatten, T.unflatten_direct)):
        try:
            value = read(data)
        except Exception as error:  # noqa: BLE001 - the type is compared
            results.append(("fails", type(error), str(error)))
        else:
            results.append(("ok", value[0] if read.__name__.endswith("direct") else value))
    return results


def assert_same_reading(data, as_list=False):
    model, direct = read_both(data, as_list)
    assert model[0] == direct[0], (data.hex(), model, direct)
    if model[0] == "ok":
        assert same(model[1], direct[1]), (data.hex(), model[1], direct[1])
    else:
        assert model[1:] == direct[1:]
    return model


# ---- Random values of every kind -----------------------------------------------------------

KEYS = ["", "a", "b", "id", "nome", "importo", "\u00e8", "chiave lunga " * 4,
        b"\xff", b"\xfe", "\ufffd", b"a\xc3"]


def random_scalar(rng):
    kind = rng.randrange(18)
    if kind == 0:
        return None
    if kind == 1:
        return t.Typed(0)  # a zero type byte: null
    if kind == 2:
        return t.Typed("b", rng.choice([0, 1, 0xFB, 0x80]))
    if kind == 3:
        return rng.choice([0, 1, -1, 255, 256, -5, I64[0], I64[1], rng.randrange(*I64)])
    if kind == 4:
        return rng.choice([0.0, -0.0, 1.5, 1e308, float("inf"), float("nan"), rng.random()])
    if kind == 5:
        return t.Typed("e", rng.choice(["1.50", "-0.001", "12345678901234567890123456789.5",
                                         "abc", "", "1,5", "9" * 60, "1E+5", "NaN"]))
    if kind == 6:
        return t.Typed("d", rng.randrange(-10**12, 10**12))
    if kind in (7, 8):
        code = "u" if kind == 7 else "t"
        scale = 1 if code == "u" else 1000
        raw = rng.choice([0, 1, t.UNIX_EPOCH_RAW, t.UNIX_EPOCH_RAW + 86400000 * 20000,
                          -MS_PER_DAY, 10**15, rng.randrange(0, 10**14)])
        return t.Typed(code, raw // scale)
    if kind in (9, 10):
        code = "E" if kind == 9 else "D"
        raw = rng.choice([0, t.UNIX_EPOCH_RAW + 12345678, 1721425 * MS_PER_DAY - 1,
                          rng.randrange(0, 10**14)])
        return t.Typed(code, raw if code == "E" else raw // 1000)
    if kind in (11, 12):
        code = "I" if kind == 11 else "H"
        raw = rng.choice([-1, 0, 45296789, MS_PER_DAY - 1, MS_PER_DAY + 5, -MS_PER_DAY - 7])
        return t.Typed(code, raw if code == "I" else raw // 1000)
    if kind == 13:
        return rng.choice(["", "ART-00042", "perch\u00e9", "x" * 300])
    if kind == 14:
        return t.Typed("s", rng.choice([b"ab\0", b"\0", b"\xff\xfeok", b"a\xc3", b"\xed\xa0\x80"]))
    if kind == 15:
        return rng.choice([b"", b"\0\1\2", bytes(range(256))])
    if kind == 16:
        return decimal.Decimal(rng.choice(["0", "1.10", "-99999999999999999999.99"]))
    return rng.randrange(-300, 300)


def random_value(rng, depth):
    if depth < 6 and rng.random() < 0.25:
        if rng.random() < 0.5:
            return [random_value(rng, depth + 1) for _ in range(rng.randrange(6))]
        pairs = [(rng.choice(KEYS), random_value(rng, depth + 1)) for _ in range(rng.randrange(6))]
        return t.Typed("T", pairs)  # written in this order, repeats and all
    return random_scalar(rng)


def random_table(rng):
    pairs = [(rng.choice(KEYS), random_value(rng, 1)) for _ in range(rng.randrange(8))]
    return t.flatten_table(pairs)


def random_list(rng):
    return t.flatten_list([random_value(rng, 1) for _ in range(rng.randrange(8))])


SEEDS = range(300)


@pytest.mark.parametrize("seed", SEEDS)
def test_random_tables_and_lists_read_the_same_both_ways(seed):
    rng = random.Random(seed)
    for data, as_list in ((random_table(rng), False), (random_list(rng), True)):
        model = assert_same_reading(data, as_list)
        assert model[0] == "ok", data.hex()
        _, end = (T.unflatten_list_direct if as_list else T.unflatten_direct)(data + b"tail")
        assert end == len(data)


@pytest.mark.parametrize("seed", range(0, 300, 5))
def test_damaged_forms_fail_or_read_alike(seed):
    """Every truncated prefix, and bytes overwritten at random, give the same status and value."""
    rng = random.Random(seed)
    for data, as_list in ((random_table(rng), False), (random_list(rng), True)):
        for cut in range(len(data)):
            assert_same_reading(data[:cut], as_list)
        for _ in range(40):
            damaged = bytearray(data)
            for _ in range(rng.randrange(1, 4)):
                if damaged:
                    damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            assert_same_reading(bytes(damaged), as_list)


# ---- Cases that matter on their own ----------------------------------------------------------

def test_short_texts_that_differ_in_one_byte_read_as_themselves():
    """Short texts met again are shared, not decoded again: texts of up to 24 bytes that differ
    in one byte, wherever it is (the middle of one that agrees at both ends included), each
    come back as themselves, the first time and again."""
    texts = []
    for length in range(1, 25):
        texts.append("k" * length)
        texts += ["k" * at + "z" + "k" * (length - at - 1) for at in range(length)]
    model = assert_same_reading(t.flatten_list(texts * 2), as_list=True)
    assert model[1] == texts * 2


def test_texts_read_as_python_decodes_them_wherever_a_byte_leaves_ascii():
    """Texts of every length up to 20, all ASCII or with one byte beyond it at each place (a
    letter of two bytes, a byte that is not UTF-8), through both paths."""
    raws = [b"a" * n for n in range(21)]
    for n in range(1, 21):
        for at in range(n):
            for odd in (b"\xff", "\u00e8".encode()):
                raws.append(b"a" * at + odd + b"b" * (n - at - 1))
    expected = [raw.decode("utf-8", "replace") for raw in raws]
    for read in read_both(t.flatten_list([t.Typed("s", raw) for raw in raws]), as_list=True):
        assert read == ("ok", expected)


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def nested_lists(levels):
    data = b""
    for _ in range(levels - 1):
        data += b"\x01\0\0\0L"
    return data + b"\0\0\0\0"


def count(n):
    return struct.pack("<i", n)


@pytest.mark.parametrize("name, data, as_list, outcome", [
    ("empty bytes read as an empty table", b"", False, {}),
    ("empty bytes read as an empty list", b"", True, []),
    ("a count beyond the bytes", count(3) + b"N", True, ValueError),
    ("a negative count", count(-1), True, ValueError),
    ("a negative table count", count(-2) + b"a\0N", False, ValueError),
    ("a blob longer than the bytes", h("01000000 42 05000000 6162"), True, ValueError),
    ("an unknown type code", h("01000000 7a"), True, ValueError),
    ("a count of 3 with one integer: then two nulls", count(3) + b"i" + struct.pack("<q", 7),
     True, [7, None, None]),
    ("a key running to the end", count(1) + b"abc", False, {"abc": None}),
    ("a text past the end keeps its bytes", count(1) + h("73 05000000 6162"), True, ["ab"]),
    ("a number past the end reads 0", count(1) + h("69 0102"), True, [0]),
    ("nesting at the limit", nested_lists(t.MAX_DEPTH), True, "ok"),
    ("nesting one level deeper", nested_lists(t.MAX_DEPTH + 1), True, ValueError),
    ("a table inside too deep a list", nested_lists(t.MAX_DEPTH)[:-4] + count(1) + b"T"
     + count(0), True, ValueError),
])
def test_limits_and_ends_of_data(name, data, as_list, outcome):
    model = assert_same_reading(data, as_list)
    if outcome is ValueError:
        assert model[:2] == ("fails", ValueError), name
    elif outcome == "ok":
        assert model[0] == "ok", name
    else:
        assert model == ("ok", outcome), name


@pytest.mark.parametrize("pairs, expected", [
    ([("a", 1), ("b", 2), ("a", 3)], {"a": 3, "b": 2}),
    ([(b"\xff", 1), (b"\xfe", 2)], {"\ufffd": 2}),
    # The later value of a repeated key, but at the place of the key met first.
    ([(b"\xff", 1), (b"\xfe", 2), (b"\xff", 3)], {"\ufffd": 2}),
    ([("\ufffd", 1), (b"\xff", 2), ("\ufffd", 3)], {"\ufffd": 2}),
])
def test_keys_met_twice_follow_the_value_model(pairs, expected):
    data = t.flatten_table(pairs)
    model = assert_same_reading(data)
    assert model[1] == expected
    nested = t.flatten_list([t.Typed("T", pairs), 1])
    assert_same_reading(nested, as_list=True)


@contextlib.contextmanager
def low_recursion_limit(room=30):
    """The interpreter's recursion limit `room` frames above the caller's, for the block."""
    depth = 0
    frame = sys._getframe()
    while frame:
        depth += 1
        frame = frame.f_back
    saved = sys.getrecursionlimit()
    sys.setrecursionlimit(depth + room)
    try:
        yield
    finally:
        sys.setrecursionlimit(saved)


def test_a_deep_form_under_a_low_recursion_limit_fails_alike():
    data = nested_lists(t.MAX_DEPTH)
    with low_recursion_limit():
        model, direct = read_both(data, as_list=True)
    assert model[:2] == direct[:2] == ("fails", RecursionError)


def test_large_rows_read_alike():
    rows = [[i, -i * 7, i * 0.25, "ART-%05d" % i, i % 2 == 0, None, bytes([i % 256]) * 8,
             Decimal("%d.%02d" % (i, i % 100))] for i in range(3000)]
    data = T.flatten({"RESULT_SET": rows, "COLUMNS_LIST": ["a"] * 8, "AFFECTED_ROWS": 0})
    model = assert_same_reading(data)
    assert model[1]["RESULT_SET"] == rows


def test_no_reference_is_left_behind_on_any_path():
    """Good forms, damaged ones, repeated keys read again and a recursion error: reading each many
    times leaves the traced memory where it was."""
    import gc
    import tracemalloc
    rows = [[i, "ART-%05d" % i, "cliente %d" % (i % 7), b"xy", None, 1.5] for i in range(50)]
    good = T.flatten({"RESULT_SET": rows, "n": {"a": [1, {"b": "c"}]}})
    forms = [
        (good, False),
        (good[:len(good) // 2], False),  # cut short: reads what is there
        (good[:-3] + b"\x7a\x7a\x7a", False),
        (count(2) + b"a\0s\x01\0\0\0x" + b"z\0B\x09\0\0\0", False),  # a blob past the end
        (t.flatten_table([(b"\xff", [1, 2]), (b"\xfe", "x"), (b"\xff", 3)]), False),
        (nested_lists(t.MAX_DEPTH + 1), True),
    ]

    def read_all():
        for data, as_list in forms:
            try:
                (T.unflatten_list_direct if as_list else T.unflatten_direct)(data)
            except ValueError:
                pass

    read_all()
    gc.collect()
    tracemalloc.start()
    try:
        read_all()
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(300):
            read_all()
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 4096, after - before


# ---- Replies that reach a script through the Client ----------------------------------------

QUERY = 0x2A  # any command number the mock answers with the raw payload below
QUERY_DATABASE = 11

REPLIES = [
    # (name, pairs of the reply table as sent, in order)
    ("nested values", [("a", 1), ("righe", [[1, "x", None], [2, b"yz", 1.5]]),
                       ("info", t.Typed("T", [("k", "v")]))]),
    ("a checksum of the server's own", [("CHECKSUM", 99), ("a", 1)]),
    ("keys met twice", [(b"\xff", 1), ("z", 2), (b"\xfe", 3), (b"\xff", 4)]),
    ("a code of 0 as text", [("ERRNO", "0"), ("a", [1])]),
    ("a null code", [("ERRNO", None), ("a", "b")]),
]


@pytest.mark.parametrize("name, pairs", REPLIES, ids=[r[0] for r in REPLIES])
def test_execute_returns_the_reply_as_the_value_model_reads_it(mock, client, name, pairs):
    payload = t.flatten_table(pairs)
    mock.handle(QUERY, lambda table, ctx: t.Reply(payload=payload))
    expected = T.unflatten(payload)
    expected.setdefault("CHECKSUM", t.checksum(payload))
    assert same(client.execute(QUERY), expected)
    done = []
    deferred = client.execute(QUERY, success=lambda value, user: done.append(value))
    assert same(deferred.result(10), expected)
    assert same(done[0], expected)


FAILURES = [
    # (name, pairs, code, text)
    ("a code and a text", [("ERRNO", 4012), ("ERROR", "no"), ("righe", [[1]])], 4012, "no"),
    ("a code as text", [("ERROR", "x"), ("ERRNO", "2209")], 2209, "x"),
    ("a code that names none", [("ERRNO", "abc")], 201, None),
    ("a code sent as a list", [("ERRNO", t.Typed("L", [5]))], None, None),
    ("a code after the rows", [("righe", [[1, "x"]] * 50), ("ERROR", "late"), ("ERRNO", 4009)],
     4009, "late"),
    ("a code after keys met twice", [("a", 1), ("a", [2]), ("ERRNO", 4012)], 4012, None),
]


@pytest.mark.parametrize("name, pairs, code, text", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failing_reply_raises_its_code_in_both_forms(mock, client, name, pairs, code, text):
    payload = t.flatten_table(pairs)
    mock.handle(QUERY, lambda table, ctx: t.Reply(payload=payload))
    with pytest.raises(tovralib.Error) as raised:
        client.execute(QUERY)
    if code is not None:
        assert raised.value.args[0] == code
    if text is not None:
        assert raised.value.args[1] == text
    if raised.value.args[0] == 201:  # a reply that cannot be trusted ends the session
        client.connect(host="127.0.0.1", port=mock.port)
    deferred = client.execute(QUERY, success=lambda *a: None, error=lambda *a: None)
    with pytest.raises(tovralib.Error) as raised_later:
        deferred.result(10)
    assert raised_later.value.args == raised.value.args


@pytest.mark.parametrize("code", [None, 4012])
def test_a_reply_too_deep_for_the_interpreter_raises_what_it_carries_first(mock, client, code):
    """A reply whose values nest deeper than the interpreter's recursion limit allows raises
    RecursionError when it succeeds, and the failure it carries otherwise."""
    pairs = [("righe", nested_value(t.MAX_DEPTH - 1))] + ([("ERRNO", code)] if code else [])
    payload = t.flatten_table(pairs)
    mock.handle(QUERY, lambda table, ctx: t.Reply(payload=payload))
    with low_recursion_limit(), pytest.raises(tovralib.Error if code else RecursionError) as raised:
        client.execute(QUERY)
    if code:
        assert raised.value.args[0] == code


def nested_value(levels):
    value = 0
    for _ in range(levels):
        value = [value]
    return value


def test_a_damaged_reply_fails_with_201_and_closes_the_connection(mock, client):
    mock.handle(QUERY, lambda table, ctx: t.Reply(payload=h("01000000 6100 7a")))
    with pytest.raises(tovralib.Error) as raised:
        client.execute(QUERY)
    assert raised.value.args[0] == 201
    assert client.get_connection_info() is None


RESULT_SETS = [
    # (name, pairs, (affected rows, column names, rows))
    ("lists", [("AFFECTED_ROWS", 2), ("COLUMNS_LIST", ["a", "b"]),
               ("RESULT_SET", [[1, "x"], [2, None]])], (2, ["a", "b"], [[1, "x"], [2, None]])),
    ("nothing", [], (0, [], [])),
    ("a count as text", [("AFFECTED_ROWS", "7"), ("RESULT_SET", [])], (7, [], [])),
    ("columns as a table", [("COLUMNS_LIST", t.Typed("T", [("x", 1)])),
                            ("RESULT_SET", [[1]])], None),
    ("rows as text", [("RESULT_SET", "abc")], None),
    ("a count as a list", [("AFFECTED_ROWS", [1, 2]), ("RESULT_SET", [[3]])], None),
]


@pytest.mark.parametrize("name, pairs, expected", RESULT_SETS, ids=[r[0] for r in RESULT_SETS])
def test_query_results_read_straight_match_the_value_model(mock, client, name, pairs, expected):
    """What the server client makes of odd replies (values of other kinds converted) is what
    the direct path gives; `expected` is written out where the reply is plain."""
    payload = t.flatten_table(pairs)
    mock.handle(QUERY_DATABASE, lambda table, ctx: t.Reply(payload=payload))
    result = client.query_database("SELECT 1")
    if expected is not None:
        assert same(list(result), list(expected))
    done = client.query_database("SELECT 1", success=lambda *a: None).result(10)
    assert same(list(done), list(result))


@pytest.mark.parametrize("enabled", [True, False])
def test_the_cycle_collector_is_left_as_it_was_found(enabled):
    import gc
    data = T.flatten({"rows": [[i, "x"] for i in range(2000)]})
    saved = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        T.unflatten_direct(data)
        with pytest.raises(ValueError):
            # An unknown type code in place of a row's first value, half way through.
            at = data.index(b"L\x02\0\0\0i", len(data) // 2) + 5
            T.unflatten_direct(data[:at] + b"\x7a" + data[at + 1:])
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if saved else gc.disable)()
