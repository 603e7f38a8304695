"""The package's own surface: the native module loads on first use of one of its names, every
public name stays reachable (attribute, star import, dir), and the pure-Python parts work
without the native module."""

import pytest

import tovralib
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
