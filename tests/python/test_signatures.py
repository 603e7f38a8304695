"""Every callable of the native module shows its parameters: inspect.signature (and so help()
and IPython) reads a signature for each function, type and method, and the docstring describes
each parameter. The Client's server methods are checked against the command table in
test_command_table.py."""

import inspect
import types

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)

METHOD_KINDS = (types.MethodDescriptorType, types.ClassMethodDescriptorType,
                types.BuiltinFunctionType)


def native_callables():
    """(name, callable) of every module function, every type scripts can make, and every
    method a type defines itself."""
    for name, value in sorted(vars(_tovralib).items()):
        if isinstance(value, types.BuiltinFunctionType):
            yield name, value
        elif isinstance(value, type):
            if value is not _tovralib.Deferred:  # made by calls, not by scripts
                yield name, value
            for method_name, method in sorted(vars(value).items()):
                # __new__ is the interpreter's own; the type's signature says what it takes.
                if isinstance(method, METHOD_KINDS) and method_name != "__new__":
                    yield "%s.%s" % (name, method_name), getattr(value, method_name)


CALLABLES = list(native_callables())

# Docstrings fixed word for word, which name their parameters differently or not at all (the
# types' "... objects").
FIXED_DOCSTRINGS = {"Client", "Decimal", "JSONEncoder", "JSONDecoder", "NamedSemaphore",
                    "start_timer"}


@pytest.mark.parametrize("name,value", CALLABLES, ids=[name for name, _ in CALLABLES])
def test_every_native_callable_has_a_signature(name, value):
    signature = inspect.signature(value)  # raises ValueError when there is none to read
    assert value.__text_signature__ is not None, name
    assert "--" not in (value.__doc__ or "").split("\n\n")[0], name  # the marker is not shown
    if name in FIXED_DOCSTRINGS:
        return
    for param in signature.parameters:
        if param not in ("self", "cls"):
            assert param in value.__doc__, (name, param)


def test_the_signatures_are_the_ones_of_the_stub():
    # A few by hand, the rest through stubtest (make typecheck).
    assert str(inspect.signature(_tovralib.Client)) == "(*, row_factory=None)"
    assert str(inspect.signature(_tovralib.Decimal)) == "(value=0)"
    assert str(inspect.signature(_tovralib.regexp_find_all)) == "(pattern, text, /)"
    assert str(inspect.signature(_tovralib.start_timer)) == (
        "(milliseconds, callback, userdata=None)")
    assert str(inspect.signature(_tovralib.Client.execute)) == (
        "(self, /, command, data=Ellipsis, timeout=10000, success=None, error=None, "
        "progress=None, idle=None, userdata=None)")
    assert str(inspect.signature(tovralib.Decimal.set_locale)) == "(lang)"


def test_the_fixed_docstrings_stay_as_they_are():
    assert _tovralib.Client.__doc__ == "Client objects"
    assert _tovralib.lock.__doc__ == "lock()\n\nAcquires the global DSX threads lock."
