"""The interpreter timeout: the trace function that calls
tovralib.scripting.timeout_handler once the time is up."""
import threading
import time

import pytest

import tovralib  # noqa: F401
import _tovralib
import tovralib.scripting


@pytest.fixture(autouse=True)
def no_timeout_after():
    yield
    _tovralib.set_interpreter_timeout(0)


@pytest.fixture
def handler(monkeypatch):
    """Replaces the package's handler with one that records its calls and
    raises what the test puts in `raise_next`."""
    class Handler:
        calls = 0
        raise_next = None

        def __call__(self):
            self.calls += 1
            error, self.raise_next = self.raise_next, None
            if error:
                raise error

    h = Handler()
    monkeypatch.setattr(tovralib.scripting, "timeout_handler", h)
    return h


def busy_until(predicate, limit=20.0):
    deadline = time.monotonic() + limit
    while not predicate() and time.monotonic() < deadline:
        pass
    return predicate()


DOCSTRINGS = [
    ("set_interpreter_timeout", "set_interpreter_timeout(timeout) -> int\n\n"
     "Sets new interpreter timeout and returns previous one or None."),
    ("get_interpreter_timeout", "get_interpreter_timeout() -> int\n\n"
     "Returns the currently set interpreter timeout or None."),
    ("get_interpreter_time_left", "get_interpreter_time_left() -> int\n\n"
     "Returns the current time left for interpreter timeout or None."),
]


@pytest.mark.parametrize("name, doc", DOCSTRINGS)
def test_docstrings(name, doc):
    assert getattr(_tovralib, name).__doc__ == doc


def test_set_returns_the_previous_value():
    assert _tovralib.get_interpreter_timeout() is None
    assert _tovralib.get_interpreter_time_left() is None
    steps = [
        # value set, previous returned, timeout read back
        (1000000, None, 1000000),
        (2000000, 1000000, 2000000),
        (None, 2000000, None),
        (5000000, None, 5000000),
        (0, 5000000, None),
        (True, None, 1),
        (2 ** 32 + 7, 1, 7),        # the low 32 bits
    ]
    for value, previous, current in steps:
        assert _tovralib.set_interpreter_timeout(value) == previous
        assert _tovralib.get_interpreter_timeout() == current
    assert _tovralib.set_interpreter_timeout(timeout=None) == 7
    assert _tovralib.set_interpreter_timeout() is None


@pytest.mark.parametrize("value, error", [("100", TypeError), (1.5, TypeError), ([], TypeError)])
def test_non_integer_timeout_leaves_the_state_alone(value, error):
    _tovralib.set_interpreter_timeout(1000000)
    with pytest.raises(error):
        _tovralib.set_interpreter_timeout(value)
    assert _tovralib.get_interpreter_timeout() == 1000000


def test_time_left_counts_down_and_never_goes_negative(handler):
    _tovralib.set_interpreter_timeout(1000000)
    left = _tovralib.get_interpreter_time_left()
    assert 0 < left <= 1000000
    # Disable the trace so that expiry leaves the handler uncalled, then
    # look at a short timeout that has run out.
    import sys
    # One line: no trace event comes between the two calls.
    _tovralib.set_interpreter_timeout(30); sys.settrace(None)  # noqa: E702
    time.sleep(0.1)
    assert _tovralib.get_interpreter_time_left() == 0
    assert handler.calls == 0


def test_raising_handler_interrupts_a_busy_loop(handler):
    handler.raise_next = tovralib.scripting.ScriptTimeout("too long")
    start = time.monotonic()
    _tovralib.set_interpreter_timeout(50)
    with pytest.raises(tovralib.scripting.ScriptTimeout, match="too long"):
        while time.monotonic() - start < 30:
            pass
    assert time.monotonic() - start >= 0.05
    assert handler.calls == 1
    assert _tovralib.get_interpreter_timeout() is None


def test_the_package_handler_stops_the_script():
    start = time.monotonic()
    _tovralib.set_interpreter_timeout(20)
    with pytest.raises(tovralib.scripting.ScriptTimeout):
        while time.monotonic() - start < 30:
            pass
    assert _tovralib.get_interpreter_timeout() is None


def test_returning_handler_is_called_again_a_timeout_later(handler):
    _tovralib.set_interpreter_timeout(20)
    assert busy_until(lambda: handler.calls >= 3)
    assert _tovralib.get_interpreter_timeout() == 20


def test_missing_handler_raises_its_lookup_error(monkeypatch):
    monkeypatch.delattr(tovralib.scripting, "timeout_handler")
    start = time.monotonic()
    _tovralib.set_interpreter_timeout(20)
    with pytest.raises(AttributeError):
        while time.monotonic() - start < 30:
            pass
    assert _tovralib.get_interpreter_timeout() is None


def test_only_the_setting_thread_is_timed(handler):
    handler.raise_next = RuntimeError("must not reach the other thread")
    outcome = []

    def other():
        start = time.monotonic()
        try:
            while time.monotonic() - start < 0.3:
                pass
            outcome.append("finished")
        except BaseException as e:  # pragma: no cover - the failure being tested
            outcome.append(repr(e))

    _tovralib.set_interpreter_timeout(3600 * 1000)
    thread = threading.Thread(target=other)
    thread.start()
    thread.join(30)
    assert outcome == ["finished"]
    assert handler.calls == 0


def test_timeout_replaces_and_removes_a_trace_function():
    import sys
    seen = []

    def tracer(frame, event, arg):
        seen.append(event)
        return None

    sys.settrace(tracer)
    _tovralib.set_interpreter_timeout(3600 * 1000)
    assert sys.gettrace() is not tracer
    _tovralib.set_interpreter_timeout(0)
    assert sys.gettrace() is None
