import os
import subprocess
import sys
import threading
import time

import pytest

# The fixtures of a local server (tovra_server, tovra_client, ...); an installed package registers
# them through its entry point, the source tree names them here.
pytest_plugins = ["tovralib.pytest_plugin"]


# A discovery broadcasts to every network interface: tests marked `discovery` run only inside the
# private network namespace that scripts/in-netns.sh makes, where loopback is the only one.
def pytest_configure(config):
    config.addinivalue_line("markers", "discovery: broadcasts a discovery; runs only in a "
                                       "private network namespace")


def pytest_runtest_setup(item):
    if item.get_closest_marker("discovery") and os.environ.get("TOVRALIB_NETNS") != "1":
        pytest.skip("discovery broadcasts: runs only in a private network namespace "
                    "(scripts/in-netns.sh sets TOVRALIB_NETNS=1)")


def run_python(code, timeout=30, env=None):
    """Runs `code` in a fresh interpreter with this one's module path."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout, env=full_env)


@pytest.fixture
def python_run():
    return run_python


@pytest.fixture
def zone():
    """Sets the process time zone (TZ, then tzset) for one test and restores it."""
    saved = os.environ.get("TZ")

    def use(name):
        os.environ["TZ"] = name
        time.tzset()

    yield use
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()


# ---- The script Client against a mock server (test_client*.py) ------------------------------

class Calls:
    """Collects the calls of script callbacks made on worker threads: ``calls`` lists
    (name, args) in arrival order; ``wait(count)`` waits until that many arrived."""

    def __init__(self):
        self.calls = []
        self._cond = threading.Condition()

    def callable(self, name, result=None):
        """A callable recording its calls under ``name`` and returning ``result``."""
        def record(*args):
            with self._cond:
                self.calls.append((name, args))
                self._cond.notify_all()
            return result
        return record

    def wait(self, count=1, timeout=10.0):
        with self._cond:
            self._cond.wait_for(lambda: len(self.calls) >= count, timeout)
            return list(self.calls)

    def wait_named(self, name, count=1, timeout=10.0):
        """Waits until ``count`` calls of ``name`` arrived; returns their arguments."""
        with self._cond:
            self._cond.wait_for(lambda: len(self._named(name)) >= count, timeout)
            return self._named(name)

    def _named(self, name):
        return [args for called, args in self.calls if called == name]

    def named(self, name):
        with self._cond:
            return [args for called, args in self.calls if called == name]


@pytest.fixture
def calls():
    return Calls()


@pytest.fixture
def mock():
    from tovralib.testing import MockServer
    with MockServer() as server:
        yield server


@pytest.fixture
def client(mock):
    import tovralib
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port)
    yield client
    client.disconnect()
