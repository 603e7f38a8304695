"""Leaving the interpreter while other threads are inside the module: the process ends with the
status the script gave, as it does when those threads run plain Python.

The interpreter ends every thread but its own that asks for the interpreter lock once it has
begun to finalise. Each case below keeps daemon threads going in and out of the module (or keeps
the module's worker threads calling the script) while the main thread exits; each runs in fresh
processes, several times, since the moment of the exit decides which thread is caught where."""

import os
import subprocess
import sys

import pytest

RUNS = 10
STATUS = 7  # the script's own, so that a crash or a hang cannot pass for it

SCRIPT = r"""
import os, sys, threading, time
import tovralib, _tovralib
from tovralib.testing import MockServer
from tovralib.testing.commands import TestCommand

server = MockServer(test_commands=True, keep_records=False)
server.start()
client = tovralib.Client()
client.connect(host="127.0.0.1", port=server.port)
nothing = lambda *args: None

def loop(step):
    def run():
        while True:
            try:
                step()
            except tovralib.Error:
                pass
    return run

%s

for _ in range(3):
    threading.Thread(target=loop(step), daemon=True).start()
time.sleep(0.25)
sys.exit(%d)
"""

CASES = [
    ("synchronous calls", """
def step():
    client.execute(TestCommand.ECHO, {"a": 1})
"""),
    ("asynchronous calls", """
def step():
    client.execute(TestCommand.ECHO, {"a": 1}, success=nothing, error=nothing)
    time.sleep(0.0005)
"""),
    ("regular expressions", """
text = "parola " * 20000
def step():
    _tovralib.regexp_find_all(r"(\\w+)", text)
"""),
    # The workers call the script's progress callable every 100 ms of every call in flight.
    ("progress callables on the workers", """
def step():
    client.execute(TestCommand.PING_ECHO, {"pings": 3, "interval_ms": 1}, success=nothing,
                   error=nothing, progress=lambda *args: True)
    time.sleep(0.001)
"""),
    # A worker inside a script callable makes a synchronous call of its own.
    ("a synchronous call inside a success callable", """
def step():
    client.execute(TestCommand.ECHO, {}, error=nothing,
                   success=lambda *args: client.execute(TestCommand.ECHO, {}))
    time.sleep(0.001)
"""),
    # The waiting thread takes the interpreter lock for the idle callable between its waits.
    ("synchronous calls with an idle callable", """
_tovralib.set_default_idle_callback(nothing)
def step():
    client.execute(TestCommand.DELAY, {"delay_ms": 5})
"""),
    # Each of these takes something with the interpreter lock released and holds it on return.
    ("the module's threads lock", """
def step():
    _tovralib.lock()
    _tovralib.unlock()
"""),
    ("clients made and dropped", """
def step():
    tovralib.Client()
"""),
    ("a named semaphore", """
semaphore = _tovralib.NamedSemaphore("tovralib-exit-%d" % os.getpid())
def step():
    semaphore.acquire()
    semaphore.release()
"""),
]


@pytest.mark.parametrize("name, step", CASES, ids=[name for name, _ in CASES])
def test_exit_with_threads_inside_the_module_keeps_the_scripts_status(name, step):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = SCRIPT % (step, STATUS)
    runs = [subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(RUNS)]
    outcomes = []
    for run in runs:
        try:
            _, err = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            _, err = run.communicate()
            err += "\n(did not exit within 60 s)"
        outcomes.append((run.returncode, err))
    failures = [(code, err[-400:]) for code, err in outcomes if code != STATUS]
    assert not failures, "%d of %d runs: %r" % (len(failures), RUNS, failures[:3])
