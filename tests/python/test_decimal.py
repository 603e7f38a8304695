import copy
import decimal
import fractions
import math
import operator
import pickle
import random

import pytest

import tovralib  # noqa: F401
from _tovralib import Decimal as D


ONE_THIRD = "0.33333333333333333333333333333333333333"


class BadRepr:
    def __repr__(self):
        raise RuntimeError("no repr")


class BadFloat:
    """A number whose float() fails."""

    def __float__(self):
        raise ArithmeticError("no float")


class Fails(Exception):
    pass


# ---- Construction -------------------------------------------------------------

@pytest.mark.parametrize("value, text", [
    (D("1.50"), "1.5"),
    (5, "5"),
    (-7, "-7"),
    (2 ** 63, "9223372036854775808"),             # beyond int64: through its text
    (-(10 ** 37), "-1" + "0" * 37),               # 38 digits: the most a decimal holds
    (0.1, "0.1"),                                 # the float's six-decimal text
    (1.23456789, "1.234568"),
    (-2.5, "-2.5"),
    (1e-7, "0"),
    (float("inf"), "Infinity"),
    (fractions.Fraction(1, 4), "0.25"),           # another number: through float()
    (decimal.Decimal("2.5"), "2.5"),
    ("1.50", "1.5"),
    ("1,5", "1.5"),
    ("-0.000001", "-0.000001"),
    ("1E+3", "1000"),
    ("Infinity", "Infinity"),
    ("0." + "0" * 1021 + "1", "0." + "0" * 1021 + "1"),   # 1024 characters: still read
    (b"1.25", "1.25"),
    (b"12\x00junk", "12"),                        # bytes end at their first zero byte
])
def test_construction_from_accepted_values(value, text):
    assert str(D(value)) == text
    assert str(D(value=value)) == text


# One limit however a number is written: at most 38 significant digits, trailing zeros not
# counted (the exponent limits are far away), for text, ints, digits and the standard library's
# decimals alike.
FITS = [
    ("1E+39", "1" + "0" * 39, 10 ** 39, decimal.Decimal("1E+39")),
    ("-1E+40", "-1" + "0" * 40, -(10 ** 40), decimal.Decimal("-1E+40")),
    ("9" * 38, "9" * 38, 10 ** 38 - 1, decimal.Decimal("9" * 38)),
    ("9" * 38 + "E+2", "9" * 38 + "00", (10 ** 38 - 1) * 100, decimal.Decimal("9" * 38 + "00")),
    ("1E+5000", "1E+5000", 10 ** 5000, decimal.Decimal("1E+5000")),
    ("123E+200000", "123E+200000", 123 * 10 ** 200000, decimal.Decimal("123E+200000")),
]
DOES_NOT_FIT = [
    ("1" + "0" * 37 + "1", 10 ** 38 + 1, decimal.Decimal(10 ** 38 + 1)),
    ("9" * 39, 10 ** 39 - 1, decimal.Decimal("9" * 39)),
    ("-1" + "0" * 37 + "1" + "0" * 5, -(10 ** 38 + 1) * 10 ** 5, decimal.Decimal("-1000000000000000000000000000000000000001E+5")),
    ("1" + "0" * 4999 + "1", 10 ** 5000 + 1, decimal.Decimal(10 ** 5000 + 1)),
]


@pytest.mark.parametrize("spellings", FITS, ids=lambda spellings: spellings[0][:20])
def test_a_number_that_fits_is_taken_however_it_is_written(spellings):
    values = [D(spelling) for spelling in spellings]
    assert all(value == values[0] for value in values)
    assert str(values[0]) == str(values[-1]) and hash(values[0]) == hash(spellings[2])
    assert D(str(values[0])) == values[0]               # its text reads back
    assert pickle.loads(pickle.dumps(values[0])) == values[0]
    assert int(values[0]) == spellings[2]
    assert D(1) + spellings[2] == values[0] + 1         # as an operand too


@pytest.mark.parametrize("spellings", DOES_NOT_FIT, ids=lambda spellings: spellings[0][:20])
def test_a_number_that_does_not_fit_is_refused_however_it_is_written(spellings):
    for spelling in spellings:
        with pytest.raises(OverflowError, match="Arithmetic overflow"):
            D(spelling)
        with pytest.raises(ValueError, match="Invalid Decimal object"):
            D(1) + spelling


def test_construction_without_value_gives_zero():
    assert str(D()) == "0"
    assert str(D.__new__(D)) == "0"


@pytest.mark.parametrize("value, error, message", [
    (True, ValueError, "Bad Decimal initializer: True"),
    ("", ValueError, "Bad Decimal initializer: ''"),
    ("abc", ValueError, "Bad Decimal initializer: 'abc'"),
    (" 1", ValueError, "Bad Decimal initializer: ' 1'"),
    ("1\x002", ValueError, "Bad Decimal initializer: '1\\x002'"),
    ("\udc80", ValueError, "Bad Decimal initializer: '\\udc80'"),
    (b"", ValueError, "Bad Decimal initializer: b''"),
    (None, ValueError, "Bad Decimal initializer: None"),
    ([1], ValueError, "Bad Decimal initializer: [1]"),
    (BadRepr(), ValueError, "Bad Decimal initializer: <unknown>"),
    ("1" * 1025, OverflowError, "Arithmetic overflow"),
    (b"1" * 1025, OverflowError, "Arithmetic overflow"),
    ("1" * 39, OverflowError, "Arithmetic overflow"),
    ("1E+999999999999999999999", OverflowError, "Arithmetic overflow"),
    (10 ** 38 + 1, OverflowError, "Arithmetic overflow"),          # 39 significant digits
    (-(10 ** 40) - 10, OverflowError, "Arithmetic overflow"),
    # past the interpreter's limit for str() of an int
    pytest.param(10 ** 5000 + 1, OverflowError, "Arithmetic overflow", id="int of 5001 digits"),
    pytest.param(2 ** 20000, OverflowError, "Arithmetic overflow", id="2**20000"),
    (1e40, OverflowError, "Arithmetic overflow"),
    (1e300, OverflowError, "Arithmetic overflow"),
    (BadFloat(), ArithmeticError, "no float"),
])
def test_construction_rejects(value, error, message):
    with pytest.raises(error) as info:
        D(value)
    assert type(info.value) is error
    assert str(info.value) == message


def test_construction_argument_errors():
    with pytest.raises(TypeError):
        D(1, 2)
    with pytest.raises(TypeError):
        D(amount=1)


@pytest.mark.parametrize("args, kwargs", [
    ((2,), {}), (("3.5",), {}), ((), {}), ((), {"value": 7}), (("x",), {}), ((D(9),), {}),
])
def test_a_decimal_does_not_change_after_it_was_made(args, kwargs):
    d = D("1.5")
    before = hash(d)
    assert d in {d}
    d.__init__(*args, **kwargs)
    assert str(d) == "1.5" and d == D("1.5")
    assert hash(d) == before and d in {d}


# ---- Arithmetic -----------------------------------------------------------------

@pytest.mark.parametrize("op, a, b, text", [
    (operator.add, D("1.5"), D("2.25"), "3.75"),
    (operator.add, D("1.5"), 2, "3.5"),
    (operator.add, 2, D("1.5"), "3.5"),
    (operator.add, D("1.5"), 0.1, "1.6"),
    (operator.add, 0.1, D("1.5"), "1.6"),
    (operator.add, D(1), "2", "3"),                 # text operands are parsed
    (operator.add, "2", D(1), "3"),
    (operator.add, D(1), b"2", "3"),
    (operator.add, D(1), 0.1234567, "1.123457"),
    (operator.add, D(1), 2 ** 64, "18446744073709551617"),
    (operator.sub, D("1.5"), 2, "-0.5"),
    (operator.sub, 2, D("1.5"), "0.5"),
    (operator.mul, D("1.5"), 3, "4.5"),
    (operator.mul, 3, D("1.5"), "4.5"),
    (operator.mul, D("1.1"), D("1.1"), "1.21"),
    (operator.truediv, D(1), 3, ONE_THIRD),
    (operator.truediv, 1, D(3), ONE_THIRD),
    (operator.truediv, D(2), 3, "0.66666666666666666666666666666666666667"),
    (operator.truediv, D(1), 0.5, "2"),
    (operator.floordiv, D(-7), 2, "-4"),
    (operator.floordiv, 7, D(2), "3"),
    (operator.mod, D(-7), 2, "-1"),                 # truncated: the sign of the dividend
    (operator.mod, 7, D(-2), "1"),
    (operator.mod, D("5.5"), 2, "1.5"),
    (operator.pow, D(2), 10, "1024"),
    (operator.pow, 2, D(10), "1024"),
    (operator.pow, D(2), D("0.5"), "1.4142135623730950488016887242096980786"),
    (operator.pow, D(4), -1, "0.25"),
    (operator.pow, D(-2), 3, "-8"),
    (operator.pow, D(0), 0, "1"),
    (operator.pow, D(5), 0, "1"),
    (operator.pow, D(0), 5, "0"),
])
def test_arithmetic(op, a, b, text):
    result = op(a, b)
    assert type(result) is D
    assert str(result) == text


def test_divmod_is_floor_quotient_and_truncated_remainder():
    q, r = divmod(D(-7), 2)
    assert (type(q), type(r)) == (D, D)
    assert (str(q), str(r)) == ("-4", "-1")
    assert tuple(map(str, divmod(7, D(2)))) == ("3", "1")


@pytest.mark.parametrize("call, error, message", [
    (lambda: D(1) / 0, ZeroDivisionError, "decimal division"),
    (lambda: 1 / D(0), ZeroDivisionError, "decimal division"),
    (lambda: D(1) % D(0), ZeroDivisionError, "decimal division"),
    (lambda: D(1) // 0, ZeroDivisionError, "decimal division"),
    (lambda: divmod(D(1), 0), ZeroDivisionError, "decimal division"),
    (lambda: D(0) ** -1, ZeroDivisionError, "0.0 cannot be raised to a negative power"),
    (lambda: D(-8) ** D("0.5"), ValueError,
     "negative number cannot be raised to a fractional power"),
    (lambda: pow(D(2), 2, 3), TypeError,
     "pow() 3rd argument not allowed unless all arguments are integers"),
    (lambda: D(1) + None, ValueError, "Expected Decimal object"),
    (lambda: None + D(1), ValueError, "Expected Decimal object"),
    (lambda: D(1) * [1], ValueError, "Expected Decimal object"),
    (lambda: D(1) + "abc", ValueError, "Invalid Decimal object"),
    (lambda: D(1) + True, ValueError, "Invalid Decimal object"),
    (lambda: D(1) + (10 ** 40 + 1), ValueError, "Invalid Decimal object"),
    (lambda: D(1) + 1e40, ValueError, "Invalid Decimal object"),
    (lambda: D(1) + "1" * 2000, ValueError, "Invalid Decimal object"),
    (lambda: D(1) + BadFloat(), ArithmeticError, "no float"),
])
def test_arithmetic_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message


def test_unary_operations():
    d = D("-1.5")
    assert str(-d) == "1.5" and str(abs(d)) == "1.5"
    assert +d is d
    assert str(d) == "-1.5"                         # operands are never changed
    assert sum([D("0.1")] * 10) == 1


@pytest.mark.parametrize("text, integer", [
    ("-1.5", -2),                                   # the floor
    ("1.5", 1),
    ("-0.000001", -1),
    ("9223372036854775807", 2 ** 63 - 1),
    ("1E+30", 10 ** 30),                            # beyond int64: still exact
    ("-1.5E+20", -15 * 10 ** 19),
    ("12345678901234567890123456789.5", 12345678901234567890123456789),
])
def test_int(text, integer):
    result = int(D(text))
    assert type(result) is int and result == integer


@pytest.mark.parametrize("text, error", [
    ("NaN", ValueError),
    ("Infinity", OverflowError),
    ("-Infinity", OverflowError),
    ("1E+2000000", OverflowError),                  # an int of two million digits
])
def test_int_refuses(text, error):
    with pytest.raises(error):
        int(D(text))


def test_float_and_bool():
    assert float(D("1.5")) == 1.5
    assert float(D("-0.1")) == -0.1
    assert float(D("Infinity")) == float("inf")
    assert bool(D(0)) is False and bool(D("-0")) is False
    assert bool(D("0.000001")) is True and bool(D("NaN")) is True


def test_index_only_for_integral_values():
    items = [10, 20, 30]
    assert items[D(1)] == 20
    assert items[D("2.0")] == 30
    assert list(range(D(3))) == [0, 1, 2]
    for value in ("1.5", "1E+30", "NaN", "Infinity"):
        with pytest.raises(TypeError):
            items[D(value)]
        with pytest.raises(TypeError):
            operator.index(D(value))


# ---- Comparison and hash -------------------------------------------------------

@pytest.mark.parametrize("a, b, order", [
    (D("1.5"), D("1.50"), 0),
    (D("1.5"), D(2), -1),
    (D("0.1"), 0.1, 0),                              # through the float's six-decimal text
    (D("0.123457"), 0.1234567, 0),
    (D("1.5"), 1.5, 0),
    (D(2), 3, -1),
    (D(1), True, 0),
    (D(0), False, 0),
    (D(-1), 0, -1),
    (D("1E+40"), 10 ** 40, 0),                       # ints beyond 38 digits compare exactly
    (D("1E+40"), 10 ** 40 + 1, -1),
    (D("1E+40"), 10 ** 40 - 1, 1),
    (D("-1E+40"), -(10 ** 40) - 1, 1),
    (D(-1), 10 ** 40, -1),
    (D(1), -(10 ** 40), 1),
    (D("1E+100"), 10 ** 40, 1),
    pytest.param(D("1E+100"), 10 ** 5000, -1, id="int of 5001 digits"),
    # so do floats whose six-decimal text is too long for a decimal
    (D("18014398509481984E+22"), float(2 ** 54 * 10 ** 22), 0),
    (D("18014398509481984E+22"), math.nextafter(float(2 ** 54 * 10 ** 22), math.inf), -1),
    (D("1E+40"), 1e40, -1),
    (D("1E+400"), 1e300, 1),
    (D("Infinity"), 10 ** 100, 1),
    (D("-Infinity"), -1e300, -1),
    (D("Infinity"), float("inf"), 0),
    (D("-Infinity"), float("inf"), -1),
])
def test_comparison_order(a, b, order):
    assert (a < b, a <= b, a == b, a != b, a > b, a >= b) == (
        order < 0, order <= 0, order == 0, order != 0, order > 0, order >= 0)
    # The reflected forms (the Decimal on the right) agree.
    assert (b > a, b >= a, b == a, b != a, b < a, b <= a) == (
        order < 0, order <= 0, order == 0, order != 0, order > 0, order >= 0)


@pytest.mark.parametrize("other", [D("NaN"), D(1), 1, 1.5, float("nan"), 10 ** 50])
def test_nan_is_unordered(other):
    nan = D("NaN")
    assert not (nan < other or nan <= other or nan == other or nan > other or nan >= other)
    assert nan != other
    assert not D(1) == float("nan")


@pytest.mark.parametrize("other", ["1", b"1", None, decimal.Decimal(1), [1]])
def test_comparison_with_foreign_types(other):
    assert (D(1) == other) is False
    assert (D(1) != other) is True
    for compare in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError):
            compare(D(1), other)
        with pytest.raises(TypeError):
            compare(other, D(1))


@pytest.mark.parametrize("values", [
    (D("1.5"), D("1.50"), 1.5),
    (D(0), D("-0"), 0, 0.0),
    (D(-1), -1, -1.0),                                # -1 hashes as -2
    (D("0.1"), 0.1),
    (D("-0.25"), -0.25),
    (D("2.5E+3"), 2500, 2500.0),
    (D("1.5") * 2, 3, 3.0),                           # an integer written with a decimal zero
    (D("1.25") * 2, 2.5),
    (D("1E+30"), 10 ** 30),
    (D(str(2 ** 100)), 2 ** 100, float(2 ** 100)),
    (D(2 ** 61 - 1), 2 ** 61 - 1),                    # the hash modulus itself
    (D(-(2 ** 61)), -(2 ** 61)),
    (D("123456789012345678901234567890123456.78").floor(), 123456789012345678901234567890123456),
    (D("1E+2000"), 10 ** 2000),
    (D("18014398509481984E+22"), 2 ** 54 * 10 ** 22, float(2 ** 54 * 10 ** 22)),
    (D("Infinity"), float("inf")),
    (D("-Infinity"), float("-inf")),
])
def test_equal_values_hash_equally(values):
    first = values[0]
    for other in values[1:]:
        assert first == other
        assert hash(first) == hash(other), other


def test_decimals_work_as_keys():
    table = {D("1.5"): "a", 2: "b"}
    assert table[1.5] == "a" and table[D("1.50")] == "a" and table[D(2)] == "b"
    nan = D("NaN")
    assert hash(nan) == hash(nan)
    assert nan in {nan}


# ---- Text ---------------------------------------------------------------------

@pytest.mark.parametrize("value, text", [
    ("1.50", "1.5"),
    ("100", "100"),
    ("1E-6", "0.000001"),
    ("-0", "0"),
    ("1E+3", "1000"),
    ("-12345678901234567890.123456789012345678", "-12345678901234567890.123456789012345678"),
    ("Infinity", "Infinity"),
    ("-Infinity", "-Infinity"),
    ("NaN", "NaN"),
    ("1E+2000", "1E+2000"),                           # too long for fixed point
])
def test_str_and_repr(value, text):
    d = D(value)
    assert str(d) == text
    assert repr(d) == text


def random_number_texts(rng, count):
    """Texts of random numbers of up to 38 digits: with an exponent, or plain
    with a point or a comma, signed or not, with leading and trailing zeros."""
    for _ in range(count):
        digits = rng.randrange(1, 37)  # room for two trailing zeros within 38 digits
        coefficient = rng.randrange(10 ** digits)
        sign = rng.choice(["", "-", "+"])
        if rng.random() < 0.5:
            yield "%s%dE%d" % (sign, coefficient, rng.randrange(-60, 25)), coefficient
        else:
            text = "0" * rng.randrange(3) + str(coefficient) + "0" * rng.randrange(3)
            cut = rng.randrange(len(text) + 1)
            if 0 < cut < len(text):
                text = text[:cut] + rng.choice(".,") + text[cut:]
            yield sign + text, coefficient


def test_text_reads_and_prints_as_the_fixed_point_text_without_trailing_zeros():
    # The standard library's fixed-point text of the same normalised number is the oracle.
    exact = decimal.Context(prec=60)
    for text, coefficient in random_number_texts(random.Random(38), 20000):
        number = decimal.Decimal(text.replace(",", "."))
        expected = format(number.normalize(exact), "f") if coefficient else "0"
        assert str(D(text)) == expected, text


@pytest.mark.parametrize("value, kwargs, text", [
    ("-5", {"width": 4, "padzero": 1}, "00-5"),       # the padding goes before the sign
    ("5", {"width": 4}, "   5"),
    ("-5", {"width": 4}, "  -5"),
    ("12345", {"width": 3}, "12345"),
    ("5", {"width": -3}, "5"),
    ("1.239", {"precision": 2}, "1.23"),              # towards minus infinity
    ("-1.231", {"precision": 2}, "-1.24"),
    ("1.5", {"precision": 2}, "1.50"),
    ("2.9", {"precision": 0}, "2"),
    ("1.5", {}, "1.5"),
    ("1.5", {"precision": 3, "width": 8, "padzero": 1}, "0001.500"),
])
def test_format(value, kwargs, text):
    assert D(value).format(**kwargs) == text


def test_format_monetary():
    d = D("1234567.8")
    money = d.format(monetary=1)
    assert "".join(c for c in money if c.isdigit()) == "123456780"
    assert len(money) > len("1234567.80")            # groups of three digits
    assert d.format(sep=1) == money                   # a separator asks for monetary text
    assert d.format(sep=1, padzero=1) == d.format()   # unless zeros pad the text
    assert D("12").format(monetary=1, width=12) == " " * (12 - len(D("12").format(monetary=1))) \
        + D("12").format(monetary=1)


def test_format_arguments():
    assert D("1.5").format(2, 6) == "  1.50"
    with pytest.raises(TypeError):
        D(1).format(precision="2")


# ---- Rounding helpers ----------------------------------------------------------

@pytest.mark.parametrize("call, text", [
    (lambda: D("1.275").round(D("0.05")), "1.3"),
    (lambda: D("1.275").round("0.05"), "1.3"),
    (lambda: D("1.275").round(value=0.05), "1.3"),
    (lambda: D("1.224").round("0.05"), "1.2"),
    (lambda: D("2.5").round(), "3"),
    (lambda: D("-2.5").round(), "-3"),
    (lambda: D("1.299").floor("0.05"), "1.25"),
    (lambda: D("2.9").floor(), "2"),
    (lambda: D("-2.1").floor(), "-3"),
    (lambda: D("-1.299").ceil("0.05"), "-1.25"),
    (lambda: D("2.1").ceil(), "3"),
    (lambda: D("1250").round(100), "1300"),
    (lambda: D("1.234").multiply(3), "4"),
    (lambda: D("1.234").multiply(3, "0.01"), "3.7"),
    (lambda: D("1.234").multiply(3, "0.01", 0), "3.702"),
    (lambda: D("1.234").multiply(3, "0.01", 2), "3.7"),
    (lambda: D("1.234").multiply(3, "0.01", 3), "3.71"),
    (lambda: D("1.234").multiply(other=3, value="0.01", mode=7), "3.702"),   # unknown mode
    (lambda: D("1.234").multiply(3, 0, 0), "3.702"),                         # nothing checked
    (lambda: D(10).divide(3), "3"),
    (lambda: D(10).divide(3, "0.01"), "3.33"),
    (lambda: D(10).divide(3, "0.01", 3), "3.34"),
    (lambda: D(10).divide(3, mode=0), "3.3333333333333333333333333333333333333"),
    (lambda: D(10).divide(0), "Infinity"),                                   # as the runtime does
    (lambda: round(D("2.675"), 2), "2.68"),
    (lambda: round(D("2.5")), "3"),
    (lambda: round(D("-2.5")), "-3"),
    (lambda: round(D("1250"), -2), "1300"),
    (lambda: D("2.675").__round__(digits=1), "2.7"),
])
def test_rounding_helpers(call, text):
    result = call()
    assert type(result) is D
    assert str(result) == text


@pytest.mark.parametrize("call, error, message", [
    (lambda: D(1).round(0), ZeroDivisionError, "round operand cannot be zero"),
    (lambda: D(1).floor("0"), ZeroDivisionError, "floor operand cannot be zero"),
    (lambda: D(1).ceil(D(0)), ZeroDivisionError, "ceil operand cannot be zero"),
    (lambda: D(1).divide(3, 0), ZeroDivisionError, "decimal division"),
    (lambda: D(1).round(None), ValueError, "Expected Decimal object"),
    (lambda: D(1).multiply("x"), ValueError, "Invalid Decimal object"),
    (lambda: D(1).multiply(), TypeError, None),
    (lambda: D(1).divide(2, 1, "x"), TypeError, None),
])
def test_rounding_helper_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


# ---- Copies and pickling ---------------------------------------------------------

VALUES = ["1.5", "-0.000001", "0", "12345678901234567890.123456789012345678", "1E+2000",
          "Infinity", "-Infinity", "NaN"]


@pytest.mark.parametrize("text", VALUES)
def test_copies_and_pickles_keep_the_value(text):
    d = D(text)
    copies = [copy.copy(d), copy.deepcopy(d), copy.deepcopy([d])[0]]
    copies += [pickle.loads(pickle.dumps(d, protocol)) for protocol in
               range(pickle.HIGHEST_PROTOCOL + 1)]
    for other in copies:
        assert type(other) is D and other is not d
        assert str(other) == text
        assert other == d or text == "NaN"


SMALLEST = D("1E-999999999999999999")  # the least exponent of a normal decimal


@pytest.mark.parametrize("value, text", [
    (lambda: SMALLEST / 10, "1E-1000000000000000000"),
    (lambda: SMALLEST / D("1E37"), "1E-1000000000000000036"),    # the least a decimal holds
    (lambda: D("1.234E-999999999999999999") / D("1E30"), "1.234E-1000000000000000029"),
    (lambda: -SMALLEST / 1000, "-1E-1000000000000000002"),
])
def test_the_smallest_results_of_arithmetic_read_back_from_text_pickle_and_binary_form(value, text):
    d = value()
    assert str(d) == text
    assert D(text) == d and str(D(text)) == text
    assert str(pickle.loads(pickle.dumps(d))) == text
    T = pytest.importorskip("_tovralib_testing")
    assert [str(x) for x in T.roundtrip([d])] == [text]


@pytest.mark.parametrize("text", ["1E-1000000000000000037", "1.5E-1000000000000000036"])
def test_texts_below_what_a_decimal_holds_overflow(text):
    with pytest.raises(OverflowError, match="Arithmetic overflow"):
        D(text)


def test_reduce():
    assert D("1.50").__reduce__() == (D, ("1.5",))


# ---- set_locale -----------------------------------------------------------------

def test_set_locale_stores_only():
    d = D("1234.5")
    before = (d.format(monetary=1), str(d))
    assert D.set_locale("it_IT") is None
    assert D.set_locale(lang="en") is None
    assert d.set_locale("de") is None               # a class method: instances reach it too
    assert (d.format(monetary=1), str(d)) == before
    with pytest.raises(TypeError):
        D.set_locale()
    with pytest.raises(TypeError):
        D.set_locale(5)


# ---- The standard library's decimal: format() and exact conversions --------------------------

FORMAT_VALUES = ["0", "-0.5", "1234567.891", "2.665", "2.675", "-2.665", "-1234.5",
                 "1" + "0" * 39, "0.0000001", "0.000001", "123456789012345678901234567890.12345678",
                 "99999999999999999999999999999999999999", "NaN", "Infinity", "-Infinity"]
FORMAT_SPECS = ["", ".2f", ",.2f", ".0f", ",", "12.3f", "<14", "^14", ">+14,.3f", "*>16.2f",
                "012.4f", " .1f", "e", ".3e", "E", "g", ".4g", "%", ".1%", ".40f", "f", "n"]


@pytest.mark.parametrize("spec", FORMAT_SPECS)
@pytest.mark.parametrize("text", FORMAT_VALUES)
def test_format_gives_what_the_standard_decimal_gives(text, spec):
    expected = format(decimal.Decimal(text), spec)
    assert format(D(text), spec) == expected
    assert f"{D(text):{spec}}" == expected


def test_format_rounds_as_the_standard_decimal_context_says():
    assert f"{D('2.665'):.2f}" == "2.66"                    # half-even by default
    with decimal.localcontext() as context:
        context.rounding = decimal.ROUND_HALF_UP
        assert f"{D('2.665'):.2f}" == "2.67"


@pytest.mark.parametrize("spec, error", [(".2q", ValueError), (5, TypeError)])
def test_format_refuses_what_the_standard_decimal_refuses(spec, error):
    with pytest.raises(error):
        D("1.5").__format__(spec)


@pytest.mark.parametrize("text", ["0", "-1.5", "0.1", "1" + "0" * 39, "1E+5000", "-1E-1000",
                                  "12345678901234567890.123456789012345678",
                                  "-99999999999999999999999999999999999999", "NaN", "Infinity",
                                  "-Infinity"])
def test_conversions_with_the_standard_decimal_are_exact(text):
    ours = D(text)
    theirs = ours.to_decimal()
    assert type(theirs) is decimal.Decimal
    same = theirs == decimal.Decimal(text) if text != "NaN" else theirs.is_nan()
    assert same
    back = D(theirs)
    assert str(back) == str(ours)
    assert D(decimal.Decimal(text)).to_decimal().compare_total(theirs) == 0


@pytest.mark.parametrize("value", [decimal.Decimal("1." + "1" * 38),
                                   decimal.Decimal("1" * 39 + "E+10")])
def test_a_standard_decimal_beyond_38_digits_is_refused_not_rounded(value):
    with pytest.raises(OverflowError, match="Arithmetic overflow"):
        D(value)
    with pytest.raises(ValueError, match="Invalid Decimal object"):
        D(1) + value


def test_the_standard_decimal_as_an_operand_is_exact():
    # Through float() it would have been 0.1000000000000000055511151231257827.
    assert D("1") + decimal.Decimal("0.1000000000000000001") == D("1.1000000000000000001")
    assert D("0.1000000000000000001") == D(decimal.Decimal("0.1000000000000000001"))
