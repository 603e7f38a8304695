"""The binary form read straight into script objects, held equal to the value model's path.

A reply's result can reach a script in two ways: read into a value table (`unflatten`) and then
converted, or read straight into dicts and lists (`unflatten_direct`). Both must give the same
objects, in the same order, of the same types, and fail on the same damaged bytes. The forms
are written by the wire peer of tovralib.testing, which can write every type code, repeated
and unsorted keys, and bytes no writer of ours produces.
"""

import decimal
import math
import random
import struct
import sys

import pytest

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


def test_a_deep_form_under_a_low_recursion_limit_fails_alike():
    data = nested_lists(t.MAX_DEPTH)
    depth = 0
    frame = sys._getframe()
    while frame:
        depth += 1
        frame = frame.f_back
    saved = sys.getrecursionlimit()
    sys.setrecursionlimit(depth + 30)
    try:
        model, direct = read_both(data, as_list=True)
    finally:
        sys.setrecursionlimit(saved)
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
