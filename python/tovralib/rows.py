"""Row factories: the shape of each row of a query's result.

A row factory is called once per result with the column names and returns a callable that makes
one row from that row's list of values::

    row_factory(column_names) -> make_row
    make_row(values) -> row

Pass one as ``row_factory=`` to `tovralib.Client`, `tovralib.connect` or
`tovralib.aio.AsyncClient`; without one a row stays the list of its values.
"""

import collections
import functools
import keyword
import re
from typing import Any, Callable, Dict, NamedTuple, Sequence, Tuple

__all__ = ["dict_row", "namedtuple_row", "tuple_row"]

RowMaker = Callable[[Sequence[Any]], Any]


def dict_row(column_names: Sequence[str]) -> Callable[[Sequence[Any]], Dict[str, Any]]:
    """Each row a dict from column name to value, in the columns' order. When two columns have
    the same name the later one's value stays."""
    names = list(column_names)

    def make_row(values: Sequence[Any]) -> Dict[str, Any]:
        return dict(zip(names, values))

    return make_row


def tuple_row(column_names: Sequence[str]) -> Callable[[Sequence[Any]], Tuple[Any, ...]]:
    """Each row a tuple of its values."""
    return tuple


def _field(name: str, index: int) -> str:
    field = re.sub(r"\W", "_", name)
    if not field or field[0].isdigit() or field.startswith("_") or keyword.iskeyword(field):
        field = "f%d_%s" % (index, field.lstrip("_")) if field.strip("_") else "f%d" % index
    return field


@functools.lru_cache(maxsize=256)
def _row_class(column_names: Tuple[str, ...]) -> Any:
    fields = []
    for index, name in enumerate(column_names):
        field = _field(name, index)
        if field in fields:
            field = "%s_%d" % (field, index)
        fields.append(field)
    return collections.namedtuple("Row", fields)  # type: ignore[misc]


def namedtuple_row(column_names: Sequence[str]) -> Callable[[Sequence[Any]], NamedTuple]:
    """Each row a named tuple whose fields are the column names. A name that is no Python
    identifier is made one: other characters become ``_`` (``count(*)`` -> ``count___``), and a
    name that would start with a digit or ``_``, be a keyword or repeat an earlier field gets
    its position (``f0_1``, ``f3_class``, ``price_4``)."""
    return _row_class(tuple(column_names))._make  # type: ignore[no-any-return]
