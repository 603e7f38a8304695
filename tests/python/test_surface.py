"""The package's own surface: the native module loads on first use of one of its names, every
public name stays reachable (attribute, star import, dir), and the pure-Python parts work
without the native module; the version, json_default, the row factories, and what the asyncio
client hands to the native call and shows in its repr."""

import asyncio
import datetime
import decimal

import pytest

import tovralib
import tovralib.aio
import _tovralib

# Imports that must leave the native module unloaded, each in a fresh interpreter.
PURE = [
    "import tovralib",
    "import tovralib.testing",
    "from tovralib import testing",
    "from tovralib.testing import MockServer, flatten_table",
    "import tovralib.testing.local_server",
    "import tovralib.pytest_plugin",
    "import tovralib.codes, tovralib.errors",
    "import tovralib; tovralib.Error(103, 'x'); hasattr(tovralib, 'no_such_name')",
]


@pytest.mark.parametrize("code", PURE)
def test_pure_python_parts_do_not_load_the_native_module(python_run, code):
    done = python_run(code + "\nimport sys; print('_tovralib' in sys.modules)")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False"]


@pytest.mark.parametrize("code, expected", [
    ("tovralib.Client is _tovralib.Client", "True"),
    ("tovralib.Decimal('1.5') + 1", "2.5"),
    ("'Client' in dir(tovralib)", "True"),
])
def test_the_first_native_name_loads_the_native_module(python_run, code, expected):
    done = python_run("import sys, tovralib\nassert '_tovralib' not in sys.modules\n"
                      "import _tovralib\nprint(%s)" % code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected


def test_star_import_gives_every_public_name(python_run):
    done = python_run("from tovralib import *\n"
                      "import tovralib, _tovralib\n"
                      "names = dict(globals())\n"
                      "missing = [n for n in tovralib.__all__ if n not in names]\n"
                      "assert not missing, missing\n"
                      "assert Client is _tovralib.Client and Error is tovralib.Error\n"
                      "print('ok')")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def test_every_public_name_of_the_native_module_is_offered():
    public = {n for n in dir(_tovralib) if not n.startswith("_")}
    assert public <= set(tovralib.__all__)
    assert public <= set(dir(tovralib))
    for name in public:
        assert getattr(tovralib, name) is getattr(_tovralib, name)


def test_an_unknown_name_is_an_attribute_error():
    with pytest.raises(AttributeError, match="no_such_name"):
        tovralib.no_such_name
    with pytest.raises(AttributeError):
        tovralib._cleanup  # private names of the native module stay there


# ---- Version ----------------------------------------------------------------------------------

def test_the_version_is_the_projects():
    import os
    import re
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "pyproject.toml")) as stream:
        version = re.search(r'^version = "([^"]+)"$', stream.read(), re.M).group(1)
    assert tovralib.__version__ == version


# ---- json_default ----------------------------------------------------------------------------

JSON_CASES = [
    (tovralib.Decimal("19.9"), '"19.9"'),
    (tovralib.Decimal("-12345678901234567890.123456789"), '"-12345678901234567890.123456789"'),
    (decimal.Decimal("19.90"), '"19.90"'),
    (datetime.date(2024, 5, 31), '"2024-05-31"'),
    (datetime.time(13, 45, 0, 250000), '"13:45:00.250000"'),
    (datetime.datetime(2024, 5, 31, 13, 45), '"2024-05-31T13:45:00"'),
    ([tovralib.Decimal("0.1"), {"d": decimal.Decimal("1E+2")}],
     '["0.1", {"d": "1E+2"}]'),
]


@pytest.mark.parametrize("value, expected", JSON_CASES)
def test_json_default_keeps_every_digit_and_writes_iso_dates(value, expected):
    import json
    assert json.dumps(value, default=tovralib.json_default) == expected


@pytest.mark.parametrize("value, error", [
    (object(), TypeError),
    (b"bytes", TypeError),
    (decimal.Decimal("NaN"), ValueError),
])
def test_json_default_refuses_what_json_cannot_hold(value, error):
    import json
    with pytest.raises(error):
        json.dumps(value, default=tovralib.json_default)


# ---- Row factories ---------------------------------------------------------------------------

COLUMNS = ["id", "count(*)", "class", "1st", "id", "_hidden", ""]
VALUES = [1, 2, 3, 4, 5, 6, 7]


def test_dict_row_maps_names_to_values_the_later_of_two_same_names_winning():
    make = tovralib.rows.dict_row(COLUMNS)
    assert make(VALUES) == {"id": 5, "count(*)": 2, "class": 3, "1st": 4, "_hidden": 6, "": 7}
    assert list(tovralib.rows.dict_row(["b", "a"])([1, 2])) == ["b", "a"]


def test_namedtuple_row_makes_every_name_a_field():
    make = tovralib.rows.namedtuple_row(COLUMNS)
    row = make(VALUES)
    assert tuple(row) == tuple(VALUES)
    assert row._fields == ("id", "count___", "f2_class", "f3_1st", "id_4", "f5_hidden", "f6")
    assert (row.id, row.count___, row.f2_class) == (1, 2, 3)
    # One class per set of columns, whatever the number of results.
    assert type(make(VALUES)) is type(tovralib.rows.namedtuple_row(list(COLUMNS))(VALUES))


def test_tuple_row_makes_tuples():
    assert tovralib.rows.tuple_row(["a", "b"])([1, 2]) == (1, 2)


def _native_row_factory():
    if not hasattr(_tovralib.Client(), "row_factory"):
        pytest.skip("the native Client has no row_factory yet")


@pytest.mark.parametrize("factory, expected", [
    (None, [[1, "a"], [2, "b"]]),
    (tovralib.rows.dict_row, [{"n": 1, "t": "a"}, {"n": 2, "t": "b"}]),
    (tovralib.rows.namedtuple_row, [(1, "a"), (2, "b")]),
])
def test_connect_hands_the_row_factory_to_the_client(tovra_server, factory, expected):
    if factory is not None:
        _native_row_factory()
    client = tovralib.connect("127.0.0.1", tovra_server.port, user="admin",
                              password=tovra_server.admin_password, row_factory=factory)
    try:
        client.create_database(tovra_server.admin_password, "sqlite", "rows")
        client.open_database("sqlite", "rows")
        _, columns, rows = client.query_database(
            "SELECT 1 AS n, 'a' AS t UNION ALL SELECT 2, 'b'")
        assert columns == ["n", "t"] and rows == expected
        if factory is tovralib.rows.namedtuple_row:
            assert rows[1].t == "b"
    finally:
        client.disconnect()


# ---- AsyncClient: what reaches the native call -----------------------------------------------

class Recorder:
    """A native client double: each method records the caller's keywords and answers through
    the success callable it gets, with the user data it got, as the native asynchronous form
    does."""

    def __init__(self, answer=()):
        self.calls = []
        self.answer = answer

    def __getattr__(self, name):
        def method(*args, success, error, progress=None, userdata=None, **kwargs):
            self.calls.append((name, args, kwargs))
            success(*self.answer, userdata)
        return method

    def hold_requests(self):
        pass

    def release_requests(self):
        pass


@pytest.mark.parametrize("call, arguments, sent", [
    ("query_database", (("SELECT ?",), {"params": [1]}), {"query": "SELECT ?", "params": [1]}),
    ("query_database", (("SELECT 1",), {}), {"query": "SELECT 1"}),
    ("query_database", (("SELECT 1",), {"params": None}), {"query": "SELECT 1"}),
    ("restore_database", (("pw",), {"backup_name": "b", "change_uuid": 0}),
     {"password": "pw", "backup_name": "b", "change_uuid": 0}),
    ("backup_database", (("pw", "b"), {"store_index": True}),
     {"password": "pw", "backupName": "b", "store_index": True}),
])
def test_async_keywords_reach_the_native_call_as_given(call, arguments, sent):
    native = Recorder()
    client = tovralib.aio.AsyncClient(native)
    args, kwargs = arguments
    asyncio.run(getattr(client, call)(*args, **kwargs))
    assert native.calls == [(call, (), sent)]


def test_async_create_database_returns_the_uuid_text_as_the_synchronous_form():
    info = {"uuid": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "name": "x"}
    client = tovralib.aio.AsyncClient(Recorder(answer=(info,)))
    uuid = asyncio.run(client.create_database("pw", "sqlite", "x"))
    assert uuid == "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"


def test_async_repr_says_where_and_who_never_the_password(tovra_server):
    async def main():
        client = tovralib.aio.AsyncClient()
        assert repr(client) == "<tovralib.aio.AsyncClient not connected>"
        async with tovralib.aio.AsyncClient(host="127.0.0.1", port=tovra_server.port) as client:
            await client.authenticate("admin", tovra_server.admin_password)
            text = repr(client)
        assert text.startswith("<tovralib.aio.AsyncClient connected to 127.0.0.1:%d, id "
                               % tovra_server.port) and text.endswith(", user 'admin'>")
        assert tovra_server.admin_password not in text
    asyncio.run(main())
