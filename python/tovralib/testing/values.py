"""The binary form of values: tables, lists, entries and blobs.

Python values map to wire types as follows (writing, then what reading gives back):

    None                     'N'  None
    bool                     'b'  bool
    int (64-bit signed)      'i'  int
    decimal.Decimal          'e'  Decimal          (format 1: 'd', value x 10**6 floored)
    float                    'f'  float
    datetime.datetime        'u'  datetime         (format 1: 't', whole seconds)
    datetime.date            'E'  date             (format 1: 'D', whole seconds)
    datetime.time            'I'  time             (format 1: 'H', whole seconds)
    str                      's'  str              (UTF-8; bytes that are not UTF-8 come back as
                                                    surrogate escapes and are written back unchanged)
    bytes, bytearray         'B'  bytes
    list, tuple              'L'  list
    dict (any Mapping)       'T'  dict             (keys written in ascending byte order)

Timestamps, dates and times are milliseconds since the start of Julian Day 0 (since midnight for
times). A datetime or date stands for the same day count, whatever calendar an older date was
written in; a timezone-aware datetime is converted to UTC, and microseconds are truncated to
milliseconds. A raw value that no Python type can hold (before year 1, after 9999, an invalid
time) reads back as a `TimeStamp`, `Date` or `Time` holding the raw count; these write back
unchanged. `Typed(code, value)` writes any type code explicitly, `RawEntry(bytes)` writes an
entry's bytes verbatim.

Readers are strict by default: data that ends early, a count or length larger than what remains,
an unknown type code, text that is not a decimal, nesting deeper than ``max_depth`` and (for the
top-level functions) bytes after the value raise WireError. ``strict=False`` reads as the runtime's
own reader does: numbers cut short read as 0 without consuming, a text keeps the bytes that are
there, a missing type byte reads as null, invalid decimal text reads as 0; unknown codes, blobs
longer than the data, negative counts and counts larger than the remaining bytes still fail.
"""

import datetime
import decimal
import enum
import re
import struct
from collections.abc import Mapping
from typing import Any

from .errors import WireError

MAX_DEPTH = 64
"""Default limit on nested lists and tables, for readers and writers."""

MS_PER_DAY = 86400000
UNIX_EPOCH_RAW = 210866803200000
"""Raw timestamp of 1 January 1970 00:00 UTC: Julian Day 2440588 in milliseconds."""

_JDN_OF_ORDINAL_0 = 1721425  # datetime.date.toordinal() + this = Julian Day Number
_MAX_ORDINAL = datetime.date.max.toordinal()

_I32 = struct.Struct("<i")
_U32 = struct.Struct("<I")
_I64 = struct.Struct("<q")
_F64 = struct.Struct("<d")

_INT64_MIN = -(1 << 63)
_INT64_MAX = (1 << 63) - 1


class ValueType(enum.IntEnum):
    """Type codes of the binary form: the ASCII letter of each value type."""

    NULL = 0x4E           # N
    BOOL = 0x62           # b
    INTEGER = 0x69        # i
    DECIMAL = 0x65        # e
    FLOAT = 0x66          # f
    TIMESTAMP = 0x75      # u
    DATE = 0x45           # E
    TIME = 0x49           # I
    TEXT = 0x73           # s
    BLOB = 0x42           # B
    LIST = 0x4C           # L
    TABLE = 0x54          # T
    OLD_DECIMAL = 0x64    # d
    OLD_TIMESTAMP = 0x74  # t
    OLD_DATE = 0x44       # D
    OLD_TIME = 0x48       # H


_INT64_PAYLOAD = frozenset((ValueType.INTEGER, ValueType.TIMESTAMP, ValueType.DATE,
                            ValueType.TIME, ValueType.OLD_DECIMAL, ValueType.OLD_TIMESTAMP,
                            ValueType.OLD_DATE, ValueType.OLD_TIME))


# ---------------------------------------------------------------------------------------------
# Raw calendar values


def _cdiv(a, b):
    """Integer division truncating towards zero, as the runtime's arithmetic does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def _crem(a, b):
    """Remainder with the sign of the dividend."""
    return a - b * _cdiv(a, b)


def _wrap64(n):
    n &= 0xFFFFFFFFFFFFFFFF
    return n - (1 << 64) if n >> 63 else n


class _Raw:
    __slots__ = ("raw",)

    def __init__(self, raw):
        if not isinstance(raw, int) or isinstance(raw, bool):
            raise TypeError("%s takes a raw integer count" % type(self).__name__)
        if not _INT64_MIN <= raw <= _INT64_MAX:
            raise ValueError("%s raw value outside the 64-bit range" % type(self).__name__)
        self.raw = raw

    def __eq__(self, other):
        if type(other) is type(self):
            return self.raw == other.raw
        return NotImplemented

    def __hash__(self):
        return hash((type(self).__name__, self.raw))

    def __repr__(self):
        return "%s(%d)" % (type(self).__name__, self.raw)


class TimeStamp(_Raw):
    """A timestamp by its raw count: milliseconds since the start of Julian Day 0 (UTC)."""

    __slots__ = ()

    @classmethod
    def from_datetime(cls, value):
        return cls(timestamp_raw(value))

    def to_datetime(self):
        """Returns the naive UTC datetime; raises ValueError outside the years 1 to 9999."""
        value = raw_to_datetime(self.raw)
        if not isinstance(value, datetime.datetime):
            raise ValueError("timestamp %d is outside the years 1 to 9999" % self.raw)
        return value


class Date(_Raw):
    """A date by its raw count: Julian Day Number x 86400000."""

    __slots__ = ()

    @classmethod
    def from_date(cls, value):
        return cls(date_raw(value))

    def to_date(self):
        """Returns the date of the raw count's day; raises ValueError outside the years 1 to 9999."""
        value = raw_to_date(self.raw)
        if not isinstance(value, datetime.date):
            raise ValueError("date %d is outside the years 1 to 9999" % self.raw)
        return value


class Time(_Raw):
    """A time of day by its raw count: milliseconds since midnight; -1 is the invalid time."""

    __slots__ = ()

    @classmethod
    def from_time(cls, value):
        return cls(time_raw(value))

    def to_time(self):
        """Returns the time of day; raises ValueError for a count outside 0..86399999."""
        value = raw_to_time(self.raw)
        if not isinstance(value, datetime.time):
            raise ValueError("time %d is not a time of day" % self.raw)
        return value


def timestamp_raw(value):
    """Returns the raw count of a datetime (aware ones are converted to UTC first)."""
    if value.tzinfo is not None and value.utcoffset() is not None:
        value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    days = value.toordinal() + _JDN_OF_ORDINAL_0
    ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
    return days * MS_PER_DAY + ms


def date_raw(value):
    """Returns the raw count of a date (midnight of its day)."""
    return (value.toordinal() + _JDN_OF_ORDINAL_0) * MS_PER_DAY


def time_raw(value):
    """Returns the raw count of a time of day (its zone, if any, is ignored)."""
    return ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000


def raw_to_datetime(raw):
    """Returns the naive UTC datetime of a raw timestamp, or TimeStamp(raw) when none exists."""
    days, ms = divmod(raw, MS_PER_DAY)
    ordinal = days - _JDN_OF_ORDINAL_0
    if raw < 0 or not 1 <= ordinal <= _MAX_ORDINAL:
        return TimeStamp(raw)
    return datetime.datetime.fromordinal(ordinal) + datetime.timedelta(milliseconds=ms)


def raw_to_date(raw):
    """Returns the date of a raw count's day, or Date(raw) when no Python date exists."""
    if raw < 0 or raw % MS_PER_DAY:
        return Date(raw)
    ordinal = raw // MS_PER_DAY - _JDN_OF_ORDINAL_0
    if not 1 <= ordinal <= _MAX_ORDINAL:
        return Date(raw)
    return datetime.date.fromordinal(ordinal)


def raw_to_time(raw):
    """Returns the time of day of a raw count, or Time(raw) outside 0..86399999."""
    if not 0 <= raw < MS_PER_DAY:
        return Time(raw)
    seconds, ms = divmod(raw, 1000)
    minutes, second = divmod(seconds, 60)
    hour, minute = divmod(minutes, 60)
    return datetime.time(hour, minute, second, ms * 1000)


# ---------------------------------------------------------------------------------------------
# Decimals

MAX_DECIMAL_TEXT = 4096
"""Longest run of zeros a decimal's text may need; a larger exponent has no text form here."""

_DECIMAL_TEXT = re.compile(
    r"[+-]?(?:(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|(?i:inf|infinity|s?nan[0-9]*))\Z")


def decimal_text(value):
    """Returns the text a decimal travels as: reduced, fixed-point, all significant decimals,
    '.' as the point, a sign only when negative ("Infinity", "-Infinity" and "NaN" for the
    special values)."""
    value = decimal.Decimal(value)
    if value.is_nan():
        return "NaN"
    if value.is_infinite():
        return "-Infinity" if value.is_signed() else "Infinity"
    sign, digit_tuple, exp = value.as_tuple()
    digits = "".join(map(str, digit_tuple)).lstrip("0")
    if not digits:
        digits, exp = "0", 0
    else:
        stripped = digits.rstrip("0")
        exp += len(digits) - len(stripped)
        digits = stripped
    if max(exp, -exp) > MAX_DECIMAL_TEXT:
        raise ValueError("decimal %s is too long for its fixed-point text" % value)
    if exp >= 0:
        text = digits + "0" * exp
    else:
        point = len(digits) + exp
        if point > 0:
            text = digits[:point] + "." + digits[point:]
        else:
            text = "0." + "0" * -point + digits
    return ("-" if sign else "") + text


def parse_decimal_text(text):
    """Parses the wire text of a decimal (',' is taken as the point); returns a Decimal, or
    None when the text is not a number."""
    text = text.replace(",", ".")
    if not _DECIMAL_TEXT.match(text):
        return None
    return decimal.Decimal(text)


def _scaled_decimal(value):
    """The format 1 payload of a decimal: value x 10**6, floored, as int64."""
    value = decimal.Decimal(value)
    if not value.is_finite():
        raise ValueError("%s has no format 1 form" % value)
    if value and value.adjusted() > 18:
        raise ValueError("%s is too large for the format 1 decimal form" % value)
    sign, digits, exp = value.as_tuple()
    scaled = decimal.Decimal((sign, digits, exp + 6))
    result = int(scaled.to_integral_value(rounding=decimal.ROUND_FLOOR))
    if not _INT64_MIN <= result <= _INT64_MAX:
        raise ValueError("%s is too large for the format 1 decimal form" % value)
    return result


def _decimal_from_scaled(n):
    sign = 1 if n < 0 else 0
    return decimal.Decimal((sign, tuple(int(c) for c in str(abs(n))), -6))


# ---------------------------------------------------------------------------------------------
# Explicit wire types


def _type_code(code):
    if isinstance(code, str):
        if len(code) != 1:
            raise ValueError("a type code is one letter, not %r" % code)
        code = ord(code)
    if not isinstance(code, int):
        raise TypeError("a type code is a letter or an int")
    if code == 0:
        return 0
    return ValueType(code)


class Typed:
    """A value written with an explicit type code, for producing every wire form.

    ``code`` is a ValueType, its letter or its number (0 writes a zero type byte, which reads as
    null). An int ``value`` for a code whose payload is an int64 ('i', 'u', 'E', 'I', 'd', 't',
    'D', 'H') is written as that payload verbatim (raw milliseconds, scaled decimal, seconds);
    other values are converted as that code's form asks. For 'b' an int writes that byte, for
    'e' a str writes that text verbatim, for 's' bytes write those bytes, and for 'T' a sequence
    of (key, value) pairs is written in the order given, without sorting, duplicates and all.
    """

    __slots__ = ("code", "value")

    def __init__(self, code, value=None):
        self.code = _type_code(code)
        self.value = value

    def __eq__(self, other):
        if isinstance(other, Typed):
            return self.code == other.code and self.value == other.value
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        code = chr(self.code) if self.code else "\\0"
        return "Typed(%r, %r)" % (code, self.value)


class RawEntry:
    """An entry written as the given bytes verbatim (type code and payload), for tests of readers."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = bytes(data)

    def __repr__(self):
        return "RawEntry(%r)" % (self.data,)


# ---------------------------------------------------------------------------------------------
# Writing


def _text_bytes(value):
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    return bytes(value)


def _key_bytes(key):
    if isinstance(key, str):
        data = key.encode("utf-8", "surrogateescape")
    elif isinstance(key, (bytes, bytearray)):
        data = bytes(key)
    else:
        raise TypeError("table keys are str or bytes, not %s" % type(key).__name__)
    if b"\0" in data:
        raise ValueError("a table key cannot contain a NUL byte: %r" % (key,))
    return data


def _int64(value, what="an integer"):
    if not _INT64_MIN <= value <= _INT64_MAX:
        raise OverflowError("%d does not fit %s (64-bit signed)" % (value, what))
    return value


class _Writer:
    def __init__(self, version, max_depth):
        if version not in (1, 2):
            raise ValueError("format version is 1 or 2, not %r" % (version,))
        self.version = version
        self.max_depth = max_depth
        self.out = bytearray()

    def count(self, n):
        if n > 0x7FFFFFFF:
            raise ValueError("%d elements exceed the format's int32 count" % n)
        self.out += _I32.pack(n)

    def table(self, mapping, depth):
        items = []
        for key, value in mapping.items():
            items.append((_key_bytes(key), value))
        items.sort(key=lambda item: item[0])
        for a, b in zip(items, items[1:]):
            if a[0] == b[0]:
                raise ValueError("two keys of the table are the same bytes: %r" % (a[0],))
        self.pairs(items, depth)

    def pairs(self, items, depth):
        if depth > self.max_depth:
            raise ValueError("value nested deeper than %d levels" % self.max_depth)
        self.count(len(items))
        for key, value in items:
            self.out += key + b"\0"
            self.entry(value, depth)

    def list(self, values, depth):
        if depth > self.max_depth:
            raise ValueError("value nested deeper than %d levels" % self.max_depth)
        values = list(values)
        self.count(len(values))
        for value in values:
            self.entry(value, depth)

    def text(self, data):
        if len(data) > 0xFFFFFFFF:
            raise ValueError("text longer than 4294967295 bytes")
        self.out += _U32.pack(len(data)) + data

    def blob(self, data):
        data = bytes(data)
        if len(data) > 0xFFFFFFFF:
            raise ValueError("blob longer than 4294967295 bytes")
        self.out += _U32.pack(len(data)) + data

    def decimal(self, value):
        if self.version == 1:
            self.out += b"d" + _I64.pack(_scaled_decimal(value))
        else:
            self.out += b"e" + decimal_text(value).encode("ascii") + b"\0"

    def calendar(self, code, raw):
        if self.version == 1:
            old = {ValueType.TIMESTAMP: b"t", ValueType.DATE: b"D", ValueType.TIME: b"H"}[code]
            self.out += old + _I64.pack(_cdiv(raw, 1000))
        else:
            self.out += bytes((code,)) + _I64.pack(raw)

    def entry(self, value, depth):
        out = self.out
        if value is None:
            out += b"N"
        elif isinstance(value, bool):
            out += b"b\xfb" if value else b"b\0"
        elif isinstance(value, int):
            out += b"i" + _I64.pack(_int64(value))
        elif isinstance(value, float):
            out += b"f" + _F64.pack(value)
        elif isinstance(value, decimal.Decimal):
            self.decimal(value)
        elif isinstance(value, str):
            out += b"s"
            self.text(_text_bytes(value))
        elif isinstance(value, (bytes, bytearray, memoryview)):
            out += b"B"
            self.blob(value)
        elif isinstance(value, datetime.datetime):
            self.calendar(ValueType.TIMESTAMP, _int64(timestamp_raw(value), "a timestamp"))
        elif isinstance(value, datetime.date):
            self.calendar(ValueType.DATE, date_raw(value))
        elif isinstance(value, datetime.time):
            self.calendar(ValueType.TIME, time_raw(value))
        elif isinstance(value, TimeStamp):
            self.calendar(ValueType.TIMESTAMP, value.raw)
        elif isinstance(value, Date):
            self.calendar(ValueType.DATE, value.raw)
        elif isinstance(value, Time):
            self.calendar(ValueType.TIME, value.raw)
        elif isinstance(value, Mapping):
            out += b"T"
            self.table(value, depth + 1)
        elif isinstance(value, (list, tuple)):
            out += b"L"
            self.list(value, depth + 1)
        elif isinstance(value, Typed):
            self.typed(value, depth)
        elif isinstance(value, RawEntry):
            out += value.data
        else:
            raise TypeError("no wire form for %s" % type(value).__name__)

    def typed(self, typed, depth):
        code, value = typed.code, typed.value
        out = self.out
        out.append(code)
        if code == 0 or code == ValueType.NULL:
            if value is not None:
                raise ValueError("a null entry takes no value")
        elif code == ValueType.BOOL:
            if isinstance(value, bool):
                out.append(0xFB if value else 0)
            elif isinstance(value, int) and 0 <= value <= 255:
                out.append(value)
            else:
                raise ValueError("a 'b' payload is a bool or one byte value")
        elif code in _INT64_PAYLOAD:
            if isinstance(value, int) and not isinstance(value, bool):
                if not _INT64_MIN <= value <= 0xFFFFFFFFFFFFFFFF:
                    raise OverflowError("%d does not fit 64 bits" % value)
                out += _I64.pack(_wrap64(value))
            else:
                out += _I64.pack(self._int64_payload(code, value))
        elif code == ValueType.DECIMAL:
            if isinstance(value, str):
                text = value.encode("ascii")
            elif isinstance(value, (bytes, bytearray)):
                text = bytes(value)
            else:
                text = decimal_text(value).encode("ascii")
            if b"\0" in text:
                raise ValueError("decimal text cannot contain NUL")
            out += text + b"\0"
        elif code == ValueType.FLOAT:
            out += _F64.pack(float(value))
        elif code == ValueType.TEXT:
            self.text(_text_bytes(value))
        elif code == ValueType.BLOB:
            self.blob(value)
        elif code == ValueType.LIST:
            self.list(value, depth + 1)
        elif code == ValueType.TABLE:
            if isinstance(value, Mapping):
                self.table(value, depth + 1)
            else:
                self.pairs([(_key_bytes(k), v) for k, v in value], depth + 1)

    @staticmethod
    def _int64_payload(code, value):
        if code == ValueType.INTEGER:
            return _int64(int(value))
        if code == ValueType.OLD_DECIMAL:
            return _scaled_decimal(value)
        if code in (ValueType.TIMESTAMP, ValueType.OLD_TIMESTAMP):
            raw = value.raw if isinstance(value, TimeStamp) else timestamp_raw(value)
        elif code in (ValueType.DATE, ValueType.OLD_DATE):
            raw = value.raw if isinstance(value, Date) else date_raw(value)
        else:
            raw = value.raw if isinstance(value, Time) else time_raw(value)
        if code in (ValueType.OLD_TIMESTAMP, ValueType.OLD_DATE, ValueType.OLD_TIME):
            raw = _cdiv(raw, 1000)
        return _int64(raw)


def flatten_table(mapping: Any, version: int = 2, *, max_depth: int = MAX_DEPTH) -> bytes:
    """Returns the binary form of a table: a Mapping of str or bytes keys, written in ascending
    byte order of the keys; or a sequence of (key, value) pairs, written in the order given
    (for producing unsorted or repeated keys). Raises TypeError or ValueError for values that
    have no wire form."""
    writer = _Writer(version, max_depth)
    if isinstance(mapping, Mapping):
        writer.table(mapping, 1)
    else:
        writer.pairs([(_key_bytes(k), v) for k, v in mapping], 1)
    return bytes(writer.out)


def flatten_list(values: Any, version: int = 2, *, max_depth: int = MAX_DEPTH) -> bytes:
    """Returns the binary form of a list (any iterable of values)."""
    writer = _Writer(version, max_depth)
    writer.list(values, 1)
    return bytes(writer.out)


def flatten_entry(value: Any, version: int = 2, *, max_depth: int = MAX_DEPTH) -> bytes:
    """Returns the entry form of one value: its type code, then its payload."""
    writer = _Writer(version, max_depth)
    writer.entry(value, 0)
    return bytes(writer.out)


# ---------------------------------------------------------------------------------------------
# Reading

_TYPE_NAMES = {
    ValueType.INTEGER: "an integer", ValueType.FLOAT: "a float", ValueType.TIMESTAMP: "a timestamp",
    ValueType.DATE: "a date", ValueType.TIME: "a time", ValueType.OLD_DECIMAL: "a decimal",
    ValueType.OLD_TIMESTAMP: "a timestamp", ValueType.OLD_DATE: "a date",
    ValueType.OLD_TIME: "a time",
}


class _Reader:
    def __init__(self, data, offset, strict, max_depth):
        self.data = data if isinstance(data, bytes) else bytes(memoryview(data).cast("B"))
        if offset < 0 or offset > len(self.data):
            raise ValueError("offset outside the data")
        self.pos = offset
        self.strict = strict
        self.max_depth = max_depth

    def remaining(self):
        return len(self.data) - self.pos

    def fail(self, message):
        raise WireError("%s at offset %d" % (message, self.pos))

    def fixed(self, st, what):
        """A little-endian number; short data fails, or reads 0 without consuming when lenient."""
        if self.remaining() < st.size:
            if self.strict:
                self.fail("truncated %s: %d of %d bytes" % (what, self.remaining(), st.size))
            return 0
        (value,) = st.unpack_from(self.data, self.pos)
        self.pos += st.size
        return value

    def cstring(self, what):
        """Bytes up to the next NUL, which is consumed; a missing NUL fails unless lenient."""
        data = self.data
        end = data.find(b"\0", self.pos)
        if end < 0:
            if self.strict:
                self.fail("%s without its terminating NUL" % what)
            value = data[self.pos:]
            self.pos = len(data)
            return value
        value = data[self.pos:end]
        self.pos = end + 1
        return value

    def count(self, what, min_element):
        start = self.pos
        n = self.fixed(_I32, "%s count" % what)
        if n < 0:
            self.pos = start
            self.fail("negative %s count %d" % (what, n))
        need = n * (min_element if self.strict else 1)
        if need > self.remaining():
            self.pos = start
            self.fail("%s count %d larger than the %d bytes that remain"
                      % (what, n, self.remaining()))
        return n

    def table(self, depth):
        if depth > self.max_depth:
            self.fail("tables and lists nested deeper than %d" % self.max_depth)
        n = self.count("table", 2)
        result = {}
        for _ in range(n):
            key = self.cstring("table key").decode("utf-8", "surrogateescape")
            result[key] = self.entry(depth)
        return result

    def list(self, depth):
        if depth > self.max_depth:
            self.fail("tables and lists nested deeper than %d" % self.max_depth)
        n = self.count("list", 1)
        return [self.entry(depth) for _ in range(n)]

    def entry(self, depth):
        if self.remaining() < 1:
            if self.strict:
                self.fail("missing type code")
            return None
        start = self.pos
        code = self.data[self.pos]
        self.pos += 1
        if code == 0 or code == ValueType.NULL:
            return None
        if code == ValueType.BOOL:
            if self.remaining() < 1:
                if self.strict:
                    self.fail("truncated bool")
                return False
            value = self.data[self.pos] != 0
            self.pos += 1
            return value
        if code == ValueType.FLOAT:
            return float(self.fixed(_F64, "float"))
        if code in _INT64_PAYLOAD:
            n = self.fixed(_I64, _TYPE_NAMES.get(code, "an integer"))
            if code == ValueType.INTEGER:
                return n
            if code == ValueType.TIMESTAMP:
                return raw_to_datetime(n)
            if code == ValueType.DATE:
                return raw_to_date(_cdiv(n, MS_PER_DAY) * MS_PER_DAY)
            if code == ValueType.TIME:
                return raw_to_time(_crem(n, MS_PER_DAY))
            if code == ValueType.OLD_DECIMAL:
                return _decimal_from_scaled(n)
            raw = _wrap64(n * 1000)
            if code == ValueType.OLD_TIMESTAMP:
                return raw_to_datetime(raw)
            if code == ValueType.OLD_DATE:
                return raw_to_date(_cdiv(raw, MS_PER_DAY) * MS_PER_DAY)
            return raw_to_time(_crem(raw, MS_PER_DAY))
        if code == ValueType.DECIMAL:
            text = self.cstring("decimal text")
            value = None
            try:
                value = parse_decimal_text(text.decode("ascii"))
            except UnicodeDecodeError:
                pass
            if value is None:
                if self.strict:
                    self.pos = start
                    self.fail("decimal text %r is not a number" % text[:40])
                value = decimal.Decimal(0)
            return value
        if code == ValueType.TEXT:
            length = self.fixed(_U32, "text length")
            if length > self.remaining():
                if self.strict:
                    self.fail("text of %d bytes with %d remaining" % (length, self.remaining()))
                length = self.remaining()
            data = self.data[self.pos:self.pos + length]
            self.pos += length
            if data.endswith(b"\0"):
                data = data[:-1]
            return data.decode("utf-8", "surrogateescape")
        if code == ValueType.BLOB:
            length = self.fixed(_U32, "blob length")
            if length > self.remaining():
                self.fail("blob of %d bytes with %d remaining" % (length, self.remaining()))
            data = self.data[self.pos:self.pos + length]
            self.pos += length
            return data
        if code == ValueType.LIST:
            return self.list(depth + 1)
        if code == ValueType.TABLE:
            return self.table(depth + 1)
        self.pos = start
        self.fail("unknown type code 0x%02X" % code)

    def finish(self, allow_trailing):
        if not allow_trailing and self.strict and self.remaining():
            self.fail("%d unexpected bytes after the value" % self.remaining())


def read_table(data, offset=0, *, strict=True, max_depth=MAX_DEPTH):
    """Reads a table form at ``offset``; returns (dict, offset after it)."""
    reader = _Reader(data, offset, strict, max_depth)
    return reader.table(1), reader.pos


def read_list(data, offset=0, *, strict=True, max_depth=MAX_DEPTH):
    """Reads a list form at ``offset``; returns (list, offset after it)."""
    reader = _Reader(data, offset, strict, max_depth)
    return reader.list(1), reader.pos


def read_entry(data, offset=0, *, strict=True, max_depth=MAX_DEPTH):
    """Reads an entry form at ``offset``; returns (value, offset after it)."""
    reader = _Reader(data, offset, strict, max_depth)
    return reader.entry(0), reader.pos


def unflatten_table(data, *, strict=True, max_depth=MAX_DEPTH, allow_trailing=False):
    """Reads a buffer holding one table form; returns a dict with str keys in the order read.

    Raises WireError on malformed data (see the module's description of ``strict``); in strict
    mode bytes after the table are an error unless ``allow_trailing``.
    """
    reader = _Reader(data, 0, strict, max_depth)
    value = reader.table(1)
    reader.finish(allow_trailing)
    return value


def unflatten_list(data, *, strict=True, max_depth=MAX_DEPTH, allow_trailing=False):
    """Reads a buffer holding one list form; returns a list."""
    reader = _Reader(data, 0, strict, max_depth)
    value = reader.list(1)
    reader.finish(allow_trailing)
    return value


def unflatten_entry(data, *, strict=True, max_depth=MAX_DEPTH, allow_trailing=False):
    """Reads a buffer holding one entry form; returns its value."""
    reader = _Reader(data, 0, strict, max_depth)
    value = reader.entry(0)
    reader.finish(allow_trailing)
    return value
