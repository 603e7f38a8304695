"""Query parameters: each value becomes one SQL literal, placeholders are found only where they
are SQL, and hostile values stored through a parameter come back exactly, with no other
statement run."""

import datetime
import decimal
import math

import pytest

import tovralib
from tovralib import sql

# value, its literal
LITERALS = [
    (None, "NULL"),
    (True, "TRUE"),
    (False, "FALSE"),
    (0, "0"),
    (-42, "-42"),
    ((1 << 63) - 1, "9223372036854775807"),
    (-(1 << 63), "-9223372036854775808"),
    (0.1, "0.1"),
    (-2.5, "-2.5"),
    (1e100, "1e+100"),
    (5e-324, "5e-324"),
    (decimal.Decimal("19.90"), "'19.90'"),
    (decimal.Decimal("-1E+3"), "'-1000'"),
    (decimal.Decimal("1.234567890123456789012345678901234567"),
     "'1.234567890123456789012345678901234567'"),
    ("", "''"),
    ("it's", "'it''s'"),
    ("''", "''''''"),
    ("back\\slash\\'", "'back\\slash\\'''"),
    ("caf\u00e8 \u20ac \U0001F600", "'caf\u00e8 \u20ac \U0001F600'"),
    ("line\nbreak", "'line\nbreak'"),
    (b"", "X''"),
    (b"\x00\xff'", "X'00ff27'"),
    (bytearray(b"ab"), "X'6162'"),
    (memoryview(b"\x10"), "X'10'"),
    (datetime.date(2024, 5, 31), "'2024-05-31'"),
    (datetime.time(13, 45), "'13:45:00'"),
    (datetime.time(13, 45, 0, 250000), "'13:45:00.250000'"),
    (datetime.datetime(2024, 5, 31, 13, 45, 7), "'2024-05-31 13:45:07'"),
    (datetime.datetime(2024, 5, 31, 13, 45, tzinfo=datetime.timezone(datetime.timedelta(hours=2))),
     "'2024-05-31 13:45:00+02:00'"),
]


@pytest.mark.parametrize("value, expected", LITERALS)
def test_each_value_has_one_literal(value, expected):
    assert sql.literal(value) == expected
    assert sql.render("SELECT ?", [value]) == "SELECT " + expected


def test_our_decimal_is_a_quoted_number_with_its_digits():
    assert sql.literal(tovralib.Decimal("19.90")) == "'19.9'"
    assert sql.literal(tovralib.Decimal("-12345678901234567890.12345678")) == \
        "'-12345678901234567890.12345678'"


# value, exception, words the message must hold (the parameter's name among them)
REFUSED = [
    (float("nan"), ValueError, "parameter 1"),
    (math.inf, ValueError, "parameter 1"),
    (decimal.Decimal("NaN"), ValueError, "parameter 1"),
    (decimal.Decimal("-Infinity"), ValueError, "parameter 1"),
    (1 << 63, ValueError, "parameter 1"),
    ("a\0b", ValueError, "NUL"),
    ("\ud800", ValueError, "parameter 1"),
    (object(), TypeError, "parameter 1: a object"),
    ([1, 2], TypeError, "a list"),
    ({"a": 1}, TypeError, "a dict"),
    (complex(1, 2), TypeError, "a complex"),
]


@pytest.mark.parametrize("value, error, words", REFUSED)
def test_a_value_without_a_faithful_literal_is_refused_by_name(value, error, words):
    with pytest.raises(error, match="parameter 1"):
        sql.render("SELECT ?", [value])
    with pytest.raises(error) as info:
        sql.render("SELECT :v", {"v": value})
    assert "parameter :v" in str(info.value)
    with pytest.raises(error, match=words.replace("(", r"\(")):
        sql.render("SELECT ?", [value])


# query, params, rendered
RENDERED = [
    ("SELECT 1", None, "SELECT 1"),
    ("SELECT '?' , ?", None, "SELECT '?' , ?"),  # None: untouched, even with placeholders
    ("SELECT ?, ?", (1, "a"), "SELECT 1, 'a'"),
    ("SELECT :a, :b, :a", {"a": 1, "b": None}, "SELECT 1, NULL, 1"),
    ("SELECT '?', ?", [1], "SELECT '?', 1"),
    ("SELECT 'it''s ?', ?", [1], "SELECT 'it''s ?', 1"),
    ('SELECT "col?", "a""?", ?', [1], 'SELECT "col?", "a""?", 1'),
    ("SELECT [col?], `b?`, `c``?`, ?", [1], "SELECT [col?], `b?`, `c``?`, 1"),
    ("SELECT ? -- why?\n, ?", [1, 2], "SELECT 1 -- why?\n, 2"),
    ("SELECT ? /* ? :x */, ?", [1, 2], "SELECT 1 /* ? :x */, 2"),
    ("SELECT x::int, :v", {"v": 3}, "SELECT x::int, 3"),
    ("SELECT ':v', :v", {"v": "x"}, "SELECT ':v', 'x'"),
    ("SELECT a:b, :v_1", {"v_1": 1}, "SELECT a:b, 1"),
    ("SELECT 1-?", [-1], "SELECT 1- -1"),  # never the comment "1--1"
    ("SELECT ?-?", [-1, -1], "SELECT -1- -1"),
    ("SELECT ?", ["'; DROP TABLE t; --"], "SELECT '''; DROP TABLE t; --'"),
    ("SELECT ? -- tail", ["*/ ?"], "SELECT '*/ ?' -- tail"),
    ("SELECT 'open ?", [], "SELECT 'open ?"),  # an unterminated quote holds the rest
]


@pytest.mark.parametrize("query, params, expected", RENDERED)
def test_placeholders_are_replaced_only_where_they_are_sql(query, params, expected):
    assert sql.render(query, params) == expected


# query, params, exception, words of the message
WRONG = [
    ("SELECT ?, ?", [1], ValueError, "no value for parameter 2"),
    ("SELECT ?", [1, 2], ValueError, "parameter 2 has no placeholder"),
    ("SELECT 1", [1], ValueError, "parameter 1 has no placeholder"),
    ("SELECT :a, :b", {"a": 1}, ValueError, "no value for parameter :b"),
    ("SELECT :a", {"a": 1, "zz": 2}, ValueError, "'zz' not in the query"),
    ("SELECT ?, :a", {"a": 1}, ValueError, "mixes"),
    ("SELECT ?", {"a": 1}, ValueError, "take a sequence"),
    ("SELECT :a", [1], ValueError, "take a mapping"),
    ("SELECT ?", "a", TypeError, "not str"),
    ("SELECT ?", b"a", TypeError, "not bytes"),
    ("SELECT ?", 5, TypeError, "not int"),
    (b"SELECT ?", [1], TypeError, "must be a str"),
]


@pytest.mark.parametrize("query, params, error, words", WRONG)
def test_a_missing_extra_or_misplaced_parameter_is_named(query, params, error, words):
    with pytest.raises(error, match=words):
        sql.render(query, params)


def test_placeholders_lists_them_in_order():
    assert sql.placeholders("SELECT ?, '?', :a -- :b\n, :c::text") == ["?", "a", "c"]


def test_very_long_text_renders_in_linear_time():
    text = "'" * 300000 + "?-- /*"
    rendered = sql.render("SELECT ?", [text])
    assert rendered == "SELECT '" + "''" * 300000 + "?-- /*'"


# Values stored through a parameter into a typed column and read back.
HOSTILE = [
    ("text", "it's"),
    ("text", "''; DROP TABLE values_; --"),
    ("text", "back\\slash \\' \\\\"),
    ("text", "-- a comment"),
    ("text", "/* open comment"),
    ("text", "a; b; SELECT 1;"),
    ("text", "?:name ? :other"),
    ("text", "caf\u00e8 \u20ac \U0001F600 \u202e\u0645"),
    ("text", "x" * 200000),
    ("text", "'\"`[]"),
    ("blob", b"\x00\x01'\"--;\xff" * 100),
    ("num", decimal.Decimal("1234567890.12345")),
    # SQLite's DECIMAL columns keep 15 digits; a text column keeps them all.
    ("text", decimal.Decimal("12345678901234567890.123456789")),
    ("num", decimal.Decimal("-0.01")),
    ("whole", -(1 << 63)),
    ("whole", (1 << 63) - 1),
    ("real", 0.1),
    ("real", -1e300),
    ("day", datetime.date(1999, 12, 31)),
    ("stamp", datetime.datetime(2024, 2, 29, 23, 59, 59, 999000)),
    ("text", None),
]


@pytest.fixture
def values_table(tovra_client):
    tovra_client.query_database(
        "CREATE TABLE values_ (id INTEGER PRIMARY KEY, text TEXT, blob BLOB, num DECIMAL(38, 10),"
        " whole INTEGER, real REAL, day DATE, stamp TIMESTAMP)")
    return tovra_client


@pytest.mark.parametrize("column, value", HOSTILE)
def test_a_hostile_value_stored_through_a_parameter_comes_back_exactly(values_table, column,
                                                                       value):
    client = values_table
    affected, _, _ = client.query_database(
        sql.render("INSERT INTO values_ (id, %s) VALUES (?, ?)" % column, [1, value]))
    assert affected == 1
    _, _, rows = client.query_database(
        sql.render("SELECT %s FROM values_ WHERE id = :id" % column, {"id": 1}))
    assert len(rows) == 1
    back = rows[0][0]
    if isinstance(value, decimal.Decimal):
        assert decimal.Decimal(str(back)) == value
    else:
        assert back == value and type(back) is type(value)
    # The table and only the one row are there: nothing else ran.
    _, _, count = client.query_database("SELECT count(*) FROM values_")
    assert count == [[1]]


def test_a_parameter_compares_as_the_column_it_meets(values_table):
    client = values_table
    for number, amount in enumerate(["9.99", "10.00", "10.01"]):
        client.query_database(sql.render("INSERT INTO values_ (id, num) VALUES (?, ?)",
                                         [number, decimal.Decimal(amount)]))
    _, _, rows = client.query_database(sql.render(
        "SELECT id FROM values_ WHERE num >= ? ORDER BY id", [decimal.Decimal("10")]))
    assert rows == [[1], [2]]
