"""Python values of the package for the standard library's json module."""

import datetime
import decimal
import sys
from typing import Any


def _is_native_decimal(value: Any) -> bool:
    # Without the native module loaded no value can be one of its decimals.
    native = sys.modules.get("_tovralib")
    return native is not None and isinstance(value, native.Decimal)


def json_default(value: Any) -> Any:
    """The ``default=`` of `json.dump`/`json.dumps` for the values tovralib hands out.

    - `tovralib.Decimal` and `decimal.Decimal`: the number's own text, every digit kept
      (``"12345678901234567890.25"``; a JSON number would be read back as a float and lose
      them). NaN and infinities of the standard library's decimal are refused with
      `ValueError`.
    - `datetime.datetime`, `datetime.date`, `datetime.time`: ISO 8601 text
      (``"2024-05-31T13:45:00"``, ``"2024-05-31"``, ``"13:45:00"``).

    Anything else raises `TypeError`, as json does without a ``default``::

        json.dumps(rows, default=tovralib.json_default)
    """
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise ValueError("%s is not a number JSON can hold" % value)
        return str(value)
    if _is_native_decimal(value):
        return str(value)
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    raise TypeError("Object of type %s is not JSON serializable" % type(value).__name__)
