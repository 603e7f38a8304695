import array
import threading
import time

import pytest

import tovralib
import _tovralib


TYPES = [
    # attribute, doc, subclassable, instantiable
    ("Decimal", "Decimal objects", False, True),
    ("Client", "Client objects", False, True),
    ("Deferred", "Deferred objects", False, False),
    ("JSONEncoder", "JSONEncoder objects", True, True),
    ("JSONDecoder", "JSONDecoder objects", True, True),
    ("NamedSemaphore", "NamedSemaphore objects", True, True),
]


@pytest.mark.parametrize("name, doc, subclassable, instantiable", TYPES)
def test_types_are_registered_with_their_names(name, doc, subclassable, instantiable):
    cls = getattr(_tovralib, name)
    assert cls.__module__ == "_tovralib"
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc
    assert getattr(tovralib, name) is cls
    if subclassable:
        type("Sub", (cls,), {})
    else:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    if not instantiable:
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("ids, expected", [
    (b"", 0),
    (bytes(20), 0),                                   # 2 items, the 4 extra bytes ignored
    ((1).to_bytes(8, "little") + b"\xff" * 12, 2),    # the partial item does not count
    (array.array("q", [5, 0, 7]), 2),
    (memoryview(array.array("q", [1, 2, 3, 4])), 4),
    (bytearray(8), 0),
])
def test_check_all_counts_non_zero_items(ids, expected):
    assert _tovralib._check_all(ids) == expected


def test_check_all_wants_a_buffer():
    with pytest.raises(TypeError):
        _tovralib._check_all("text")


def test_lock_is_recursive_and_releases_the_interpreter_while_waiting():
    _tovralib.lock()
    _tovralib.lock()
    acquired = threading.Event()

    def contender():
        _tovralib.lock()
        acquired.set()
        _tovralib.unlock()

    thread = threading.Thread(target=contender)
    thread.start()
    # The contender is blocked in lock(); were it holding the interpreter
    # lock, this loop could not make progress.
    counter = 0
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        counter += 1
    assert counter > 1000
    assert not acquired.is_set()
    _tovralib.unlock()
    assert not acquired.is_set()
    _tovralib.unlock()
    thread.join(10)
    assert acquired.is_set()


def in_thread(call):
    """Runs call() on a new thread; returns what it raised, or None."""
    raised = []

    def run():
        try:
            call()
        except BaseException as error:  # noqa: B902 - handed back to the test
            raised.append(error)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join(10)
    return raised[0] if raised else None


def unlock_twice():
    _tovralib.lock()
    _tovralib.unlock()
    _tovralib.unlock()


@pytest.mark.parametrize("call", [_tovralib.unlock, unlock_twice], ids=["never locked", "unlocked twice"])
def test_unlock_without_a_matching_lock_raises(call):
    error = in_thread(call)
    assert type(error) is RuntimeError
    assert str(error) == "unlock() without a matching lock() on this thread"


def test_unlock_from_another_thread_raises_and_leaves_the_holder_holding():
    _tovralib.lock()
    error = in_thread(_tovralib.unlock)
    assert type(error) is RuntimeError
    _tovralib.unlock()  # still the holder's to release
    with pytest.raises(RuntimeError):
        _tovralib.unlock()


def test_cleanup_returns_none(python_run):
    # In a fresh interpreter: after _cleanup() callbacks no longer call scripts.
    result = python_run("import tovralib, _tovralib\nprint(_tovralib._cleanup())")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "None"


def test_docstrings():
    assert _tovralib.__doc__ == "tovralib support module"
    assert _tovralib.lock.__doc__ == "lock()\n\nAcquires the global DSX threads lock."
    assert _tovralib.unlock.__doc__ == "unlock()\n\nReleases the global DSX threads lock."
    assert _tovralib._cleanup.__doc__ == "_cleanup()\n\nCleanup resources."
    assert _tovralib._check_all.__doc__ == (
        "_check_all(ids) -> Returns true if all elements of array ids are non-zero.")


@pytest.mark.parametrize("package_source", [
    "",                                                        # no Error, no JSONError
    "class Error(Exception): pass",                            # JSONError missing
    "class JSONError(Exception): pass",                        # Error missing
])
def test_import_fails_cleanly_without_the_package_classes(python_run, package_source):
    code = (
        "import sys, types\n"
        "pkg = types.ModuleType('tovralib')\n"
        "exec(%r, pkg.__dict__)\n"
        "sys.modules['tovralib'] = pkg\n"
        "try:\n"
        "    import _tovralib\n"
        "except ImportError as e:\n"
        "    print('ImportError', e)\n"
    ) % package_source
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ImportError")


def test_process_exits_promptly_after_import(python_run):
    # Tear-down stops the workers and joins them: no hang, no crash at exit.
    start = time.monotonic()
    result = python_run("import tovralib, threading\n"
                        "tovralib.lock(); tovralib.unlock()\n"
                        "print('ok')", timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
    assert time.monotonic() - start < 20


def test_package_exceptions():
    error = tovralib.Error(114, "Non connesso")
    assert (error.code, error.message) == (114, "Non connesso")
    assert "114" in str(error) and "Non connesso" in str(error)
    assert str(tovralib.JSONError("bad json")) == "bad json"
    with pytest.raises(Exception) as info:
        from tovralib import scripting
        scripting.timeout_handler()
    assert type(info.value).__name__ == "ScriptTimeout"


@pytest.mark.parametrize("code, reply, message", [
    (114, b"", "Non connesso"),                    # no reply text: the catalogue's
    (999, b"", "Errore sconosciuto"),              # a code the catalogue does not know
    (2001, b"Documento bloccato", "Documento bloccato"),  # the reply's own text wins
    (114, b"caf\xe8 chiuso", "caf\ufffd chiuso"),  # not UTF-8: replacement characters
])
def test_a_status_becomes_error_with_the_reply_text_else_the_catalogue_text(code, reply, message):
    T = pytest.importorskip("_tovralib_testing")
    with pytest.raises(tovralib.Error) as info:
        T.raise_error(code, reply)
    assert type(info.value) is tovralib.Error.class_for(code)
    assert (info.value.code, info.value.message) == (code, message)
