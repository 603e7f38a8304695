"""NamedSemaphore: exclusion across processes, the context manager, waits
that release the interpreter lock, subclasses and names that cannot be
opened."""
import os
import subprocess
import sys
import threading
import time
import uuid

import pytest

import tovralib  # noqa: F401 - sets up _tovralib
from _tovralib import NamedSemaphore


@pytest.fixture
def name():
    """A name of its own for each test; the module never removes a
    semaphore from the system, so the test does."""
    value = f"tovralib-test-{os.getpid()}-{uuid.uuid4().hex[:12]}"
    yield value
    try:
        os.unlink(f"/dev/shm/sem.{value}")
    except FileNotFoundError:
        pass


def child(code, name):
    """Starts an interpreter running `code` with `name` bound; it talks over
    its standard input and output, one line a message."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    program = f"import sys, tovralib\nfrom _tovralib import NamedSemaphore\nname = {name!r}\n{code}"
    return subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)


def test_two_processes_exclude_each_other(name, tmp_path):
    marker = tmp_path / "released"
    holder = child(f"""
sem = NamedSemaphore(name)
sem.acquire()
print("held", flush=True)
sys.stdin.readline()
open({str(marker)!r}, "w").close()
sem.release()
print("released", flush=True)
sys.stdin.readline()
""", name)
    try:
        assert holder.stdout.readline() == "held\n"
        sem = NamedSemaphore(name)
        seen = []
        started = threading.Event()

        def wait():
            started.set()
            sem.acquire()
            # Only the holder's release lets the wait end, and the holder
            # leaves its marker before that.
            seen.append(marker.exists())

        waiter = threading.Thread(target=wait)
        waiter.start()
        started.wait()
        # Give the waiter the chance to get through if the holder did not
        # exclude it; the marker would then be missing.
        time.sleep(0.3)
        assert seen == []
        holder.stdin.write("release\n")
        holder.stdin.flush()
        assert holder.stdout.readline() == "released\n"
        waiter.join(timeout=60)
        assert seen == [True]
        sem.release()
    finally:
        holder.stdin.write("end\n")
        holder.stdin.flush()
        holder.wait(timeout=60)
    assert holder.returncode == 0


def test_the_semaphore_outlives_the_processes_that_opened_it(name):
    # A process that ends while holding the semaphore leaves it taken: the
    # name still stands for the same semaphore.
    holder = child("NamedSemaphore(name).acquire()\nprint('held', flush=True)", name)
    assert holder.stdout.readline() == "held\n"
    holder.wait(timeout=60)
    result = subprocess.run(
        [sys.executable, "-c", f"""
import threading, tovralib
from _tovralib import NamedSemaphore
sem = NamedSemaphore({name!r})
waiter = threading.Thread(target=sem.acquire, daemon=True)
waiter.start()
waiter.join(0.3)
print("blocked" if waiter.is_alive() else "acquired")
"""], capture_output=True, text=True, timeout=60,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)))
    assert result.stdout.strip() == "blocked", result.stderr


def test_context_manager_acquires_and_releases_also_on_errors(python_run, name):
    code = f"""
import threading, tovralib
from _tovralib import NamedSemaphore
sem = NamedSemaphore({name!r})
with sem as entered:
    assert entered is sem
    # Held: a second wait (on another handle, another thread) must block.
    other = NamedSemaphore({name!r})
    waiter = threading.Thread(target=other.acquire, daemon=True)
    waiter.start()
    waiter.join(0.3)
    print("blocked" if waiter.is_alive() else "not held")
waiter.join(30)
print("acquired" if not waiter.is_alive() else "still blocked")
other.release()
try:
    with sem:
        raise KeyError("inside")
except KeyError:
    print("raised")
# Released on the way out: this does not block.
sem.acquire()
sem.release()
print("done")
"""
    result = python_run(code, timeout=60)
    assert result.stdout.split() == ["blocked", "acquired", "raised", "done"], result.stderr


def test_waiting_releases_the_interpreter_lock(python_run, name):
    # The main thread releases while another thread waits: that can only
    # happen when the wait does not hold the interpreter lock.
    code = f"""
import threading, tovralib
from _tovralib import NamedSemaphore
sem = NamedSemaphore({name!r})
sem.acquire()
done = threading.Event()
def wait():
    sem.acquire()
    done.set()
threading.Thread(target=wait).start()
sum(range(100000))
sem.release()
print("woken" if done.wait(30) else "stuck")
"""
    result = python_run(code, timeout=60)
    assert result.stdout.strip() == "woken", result.stderr


def test_subclasses_and_ignored_keywords(name):
    class Guard(NamedSemaphore):
        def __init__(self, name, label=""):
            self.label = label
            self.entries = 0

        def __enter__(self):
            self.entries += 1
            return super().__enter__()

    with Guard(name, label="x") as guard:
        assert isinstance(guard, Guard) and guard.label == "x"
    with guard:
        pass
    assert guard.entries == 2
    sem = NamedSemaphore(name, whatever=1)
    sem.acquire()
    # None: an exception leaving the block is not suppressed.
    assert sem.__exit__(KeyError, KeyError("x"), None) is None


@pytest.mark.parametrize("bad", ["a/b", "", "x" * 300, "nul\0inside"])
def test_names_that_cannot_be_opened(bad):
    with pytest.raises(ValueError) as raised:
        NamedSemaphore(bad)
    assert str(raised.value) == "Cannot create semaphore named '%s'" % bad.split("\0")[0]


def test_argument_errors():
    with pytest.raises(TypeError):
        NamedSemaphore()
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        NamedSemaphore(5)


class Waiter:
    """An acquire() of `sem` on a thread of its own; ``got(seconds)`` says whether it got a
    unit within that time."""

    def __init__(self, sem):
        self._got = threading.Event()
        self._thread = threading.Thread(target=self._wait, args=(sem,), daemon=True)
        self._thread.start()

    def _wait(self, sem):
        sem.acquire()
        self._got.set()

    def got(self, seconds):
        return self._got.wait(seconds)


STRAY_RELEASES = [
    # (what the script does with two objects a and b of one name, each of count 1 at first)
    ("release without acquire", lambda a, b: a.release()),
    ("a second release after one acquire", lambda a, b: (a.acquire(), a.release(), a.release())),
    ("leaving a with block that was not entered", lambda a, b: a.__exit__(None, None, None)),
    ("release on another object than the one that acquired",
     lambda a, b: (a.acquire(), b.release())),
]


@pytest.mark.parametrize("steps", [s for _, s in STRAY_RELEASES],
                         ids=[n for n, _ in STRAY_RELEASES])
def test_a_release_without_a_hold_raises_and_leaves_the_count(name, steps):
    a, b = NamedSemaphore(name), NamedSemaphore(name)
    with pytest.raises(ValueError, match="without a matching acquire"):
        steps(a, b)
    # Whatever a holds now, the system's count is what the acquires left of 1: one holder at
    # a time, never a second one.
    if "held=1" not in repr(a):
        a.acquire()
    assert repr(a) == "<NamedSemaphore %r held=1>" % name
    waiter = Waiter(b)
    assert not waiter.got(0.3)
    a.release()
    assert waiter.got(30)
    b.release()


def test_each_object_counts_what_it_holds(name):
    sem = NamedSemaphore(name)
    assert repr(sem) == "<NamedSemaphore %r held=0>" % name
    with sem:
        assert repr(sem) == "<NamedSemaphore %r held=1>" % name
    assert repr(sem) == "<NamedSemaphore %r held=0>" % name

    class Guard(NamedSemaphore):
        pass

    assert repr(Guard(name)) == "<Guard %r held=0>" % name


def test_unlink_removes_a_name_whose_count_went_wrong(name):
    # A process that ended while holding the semaphore left it taken for good.
    holder = child("NamedSemaphore(name).acquire()", name)
    assert holder.wait(timeout=60) == 0
    stuck = NamedSemaphore(name)
    assert not Waiter(stuck).got(0.3)
    assert NamedSemaphore.unlink(name) is True
    # The next open makes the name afresh; a handle open before keeps the old semaphore.
    fresh = NamedSemaphore(name)
    assert Waiter(fresh).got(30)
    assert not Waiter(stuck).got(0.3)
    assert fresh.unlink(name) is True
    assert NamedSemaphore.unlink(name) is False


@pytest.mark.parametrize("bad", ["nul\0inside", 5])
def test_unlink_refuses_what_cannot_name_a_semaphore(bad):
    with pytest.raises(ValueError):
        NamedSemaphore.unlink(bad)
