"""Query parameters: values put into SQL text as literals, never as pieces of SQL.

``render(sql, params)`` replaces the placeholders of ``sql`` with the SQL literal of each value:
``?`` takes the values of a sequence in order, ``:name`` the value of ``name`` in a mapping
(one query uses one kind). ``Client.query_database(sql, params=...)`` calls it before the text
is sent. Placeholders inside string literals (``'...'``), quoted identifiers (``"..."``,
``[...]``, backticks) and comments (``-- ...``, ``/* ... */``) are text and stay as they are,
and so does the ``::`` of a cast.

``literal(value)`` gives the literal of one value:

=============================  ===========================  ==================================
value                          literal                      example
=============================  ===========================  ==================================
``None``                       ``NULL``
``bool``                       ``TRUE`` / ``FALSE``
``int`` (64-bit range)         its digits                   ``-42``
``float`` (finite)             its shortest exact form      ``0.1``, ``1e+100``
``Decimal`` (ours or the       a quoted number with every   ``'19.90'``
standard library's, finite)    digit, no exponent
``str``                        quoted, quotes doubled       ``'it''s'``
``bytes``, ``bytearray``,      hexadecimal blob             ``X'00ff'``
``memoryview``
``datetime.date``              quoted ISO date              ``'2024-05-31'``
``datetime.time``              quoted ISO time              ``'13:45:00'``, ``'13:45:00.250000'``
``datetime.datetime``          quoted ISO timestamp with    ``'2024-05-31 13:45:00'``,
                               a space                      ``'2024-05-31 13:45:00+02:00'``
=============================  ===========================  ==================================

Decimals are quoted so that no digit is lost on the way: an unquoted number with more than 15
significant digits would be read as a floating-point number. A column declared ``DECIMAL`` or
``NUMERIC`` takes the quoted number as a number (SQLite, the local server's database, keeps 15
significant digits there; a text column keeps every digit). Where a database cannot tell a
number is meant (arithmetic on a bare parameter, on some servers), write ``CAST(? AS
DECIMAL(18, 2))``. Text keeps backslashes as they are (standard
SQL strings have no escapes); a NUL character, and text that is not valid Unicode, are refused.

Any other type is a `TypeError`; a value the database cannot hold as written (NaN, an integer
outside 64 bits, NUL in text) a `ValueError`; a placeholder without a value or a value without
a placeholder a `ValueError`. Each names the parameter; nothing is sent.
"""

import datetime
import decimal
import math
import re
import sys
from collections.abc import Mapping, Sequence
from typing import Any, Iterator, List, Optional, Tuple, Union

__all__ = ["render", "literal", "placeholders"]

Params = Union[Sequence[Any], Mapping[str, Any], None]

_INT64 = (-(1 << 63), (1 << 63) - 1)
_NAME_START = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
_NAME_CHARS = _NAME_START + "0123456789"
_CLOSERS = {"'": "'", '"': '"', "`": "`", "[": "]"}
# Where the tokenizer has something to look at: a quote, a bracket, a placeholder, a comment.
_SPECIAL = re.compile(r"['\"`\[?:]|--|/\*")


def _native_decimal_type() -> Optional[type]:
    native = sys.modules.get("_tovralib")
    return getattr(native, "Decimal", None) if native is not None else None


def _literal(value: Any, name: str) -> str:
    if value is None:
        return "NULL"
    if value is True:
        return "TRUE"
    if value is False:
        return "FALSE"
    if isinstance(value, int) and not isinstance(value, bool):
        number = int(value)
        if not _INT64[0] <= number <= _INT64[1]:
            raise ValueError("parameter %s: %d is outside the 64-bit integers a database holds; "
                             "pass a Decimal" % (name, number))
        return str(number)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError("parameter %s: %r is not a number SQL can hold" % (name, value))
        return repr(float(value))
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise ValueError("parameter %s: %s is not a number SQL can hold" % (name, value))
        return "'%s'" % format(value, "f")
    native = _native_decimal_type()
    if native is not None and isinstance(value, native):
        return "'%s'" % format(decimal.Decimal(str(value)), "f")
    if isinstance(value, str):
        return _text(str.__str__(value), name)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return "X'%s'" % bytes(value).hex()
    if isinstance(value, datetime.datetime):
        return "'%s'" % value.isoformat(" ")
    if isinstance(value, datetime.date):
        return "'%s'" % value.isoformat()
    if isinstance(value, datetime.time):
        return "'%s'" % value.isoformat()
    raise TypeError("parameter %s: a %s has no SQL literal (use None, bool, int, float, Decimal, "
                    "str, bytes, date, time or datetime)" % (name, type(value).__name__))


def _text(value: str, name: str) -> str:
    if "\0" in value:
        raise ValueError("parameter %s: text with a NUL character cannot be sent" % name)
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError("parameter %s: text that is not valid Unicode (a lone surrogate) "
                         "cannot be sent" % name) from None
    return "'%s'" % value.replace("'", "''")


def literal(value: Any) -> str:
    """The SQL literal of ``value``, as `render` writes it (the table above)."""
    return _literal(value, "value")


def _tokens(sql: str) -> Iterator[Tuple[int, int, str]]:
    """(start, end, kind) of every placeholder of ``sql``, in order; kind is "?" or ":"."""
    i, n = 0, len(sql)
    while i < n:
        found = _SPECIAL.search(sql, i)
        if found is None:
            return
        i = found.start()
        c = sql[i]
        if c in _CLOSERS:
            close = _CLOSERS[c]
            j = i + 1
            while True:
                j = sql.find(close, j)
                if j < 0:
                    return  # unterminated: the rest is inside it
                if close != "]" and sql.startswith(close, j + 1):
                    j += 2  # a doubled quote stays inside
                    continue
                break
            i = j + 1
        elif c == "-" and sql.startswith("--", i):
            j = sql.find("\n", i)
            if j < 0:
                return
            i = j + 1
        elif c == "/" and sql.startswith("/*", i):
            j = sql.find("*/", i + 2)
            if j < 0:
                return
            i = j + 2
        elif c == "?":
            yield i, i + 1, "?"
            i += 1
        elif c == ":":
            if sql.startswith("::", i):
                i += 2
            elif i + 1 < n and sql[i + 1] in _NAME_START and (i == 0 or sql[i - 1] not in
                                                               _NAME_CHARS):
                j = i + 2
                while j < n and sql[j] in _NAME_CHARS:
                    j += 1
                yield i, j, ":"
                i = j
            else:
                i += 1


def placeholders(sql: str) -> List[str]:
    """The placeholders of ``sql`` in order: ``"?"`` for each positional one, the name (without
    its colon) for each named one."""
    return ["?" if kind == "?" else sql[start + 1:end] for start, end, kind in _tokens(sql)]


def render(sql: str, params: Params) -> str:
    """``sql`` with each placeholder replaced by the literal of its parameter.

    ``params`` is a sequence (not a text) for ``?`` placeholders, a mapping for ``:name`` ones,
    or None: then ``sql`` comes back unchanged, not even looked at.
    """
    if params is None:
        return sql
    if not isinstance(sql, str):
        raise TypeError("the query must be a str to take parameters, not %s"
                        % type(sql).__name__)
    found = list(_tokens(sql))
    kinds = {kind for _, _, kind in found}
    if kinds == {"?", ":"}:
        raise ValueError("the query mixes ? and :name placeholders; use one kind")
    if isinstance(params, Mapping):
        if "?" in kinds:
            raise ValueError("the query has ? placeholders, which take a sequence of "
                             "parameters, not a mapping")
        names = [sql[start + 1:end] for start, end, _ in found]
        missing = [n for n in dict.fromkeys(names) if n not in params]
        if missing:
            raise ValueError("no value for parameter%s %s" % (
                "s" if len(missing) > 1 else "", ", ".join(":" + n for n in missing)))
        extra = [k for k in params if k not in names]
        if extra:
            raise ValueError("parameter%s %s not in the query" % (
                "s" if len(extra) > 1 else "", ", ".join(repr(k) for k in extra)))
        values = [_literal(params[n], ":" + n) for n in names]
    elif isinstance(params, Sequence) and not isinstance(params, (str, bytes, bytearray)):
        if ":" in kinds:
            raise ValueError("the query has :name placeholders, which take a mapping of "
                             "parameters, not a sequence")
        if len(params) < len(found):
            raise ValueError("no value for parameter %d: the query has %d ? placeholders and "
                             "%d parameters were given" % (len(params) + 1, len(found),
                                                           len(params)))
        if len(params) > len(found):
            raise ValueError("parameter %d has no placeholder: the query has %d ? placeholders "
                             "and %d parameters were given" % (len(found) + 1, len(found),
                                                               len(params)))
        values = [_literal(value, "%d" % (index + 1)) for index, value in enumerate(params)]
    else:
        raise TypeError("params must be a sequence (for ?) or a mapping (for :name), not %s"
                        % type(params).__name__)
    out = []
    last = 0
    for (start, end, _), text in zip(found, values):
        out.append(sql[last:start])
        # "1-?" with -1 must not become the comment "1--1".
        if text.startswith("-") and start > 0 and sql[start - 1] == "-":
            out.append(" ")
        out.append(text)
        last = end
    out.append(sql[last:])
    return "".join(out)
