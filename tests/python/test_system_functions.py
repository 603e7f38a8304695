"""Module functions over the system services: log path, timers, power events
and the foreground hint."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib


DOCSTRINGS = [
    ("get_application_log_path", "get_application_log_path() -> str\n\n"
     "Returns the user log path concatenated with the application name."),
    ("start_timer", "start_timer(seconds, callback, userdata) -> Deferred\n\n"
     "Starts a timer, so that callback gets called after specified amount of seconds. "
     "Returns a cancellable Deferred object."),
    ("set_power_callbacks", "set_power_callbacks(suspend, resume)\n\n"
     "Sets callbacks for suspend/resume system events."),
    ("_set_process_foreground", "_set_process_foreground(foreground)\n\n"
     "Sets process foreground status."),
]


@pytest.mark.parametrize("name, doc", DOCSTRINGS)
def test_docstrings(name, doc):
    assert getattr(_tovralib, name).__doc__ == doc


def test_deferred_attributes_are_documented():
    d = _tovralib.Deferred
    assert d.pending.__doc__ == "Pending Deferred status"
    assert d.executed.__doc__ == "Executed Deferred status"
    assert d.aborted.__doc__ == "Aborted Deferred status"
    assert d.cancel.__doc__ == "Cancels this Deferred, setting 'aborted' attribute to True."


# -- log path --------------------------------------------------------------

def test_application_log_path_is_user_log_path_plus_application_folder(python_run):
    home = tempfile.mkdtemp()
    try:
        cases = [
            ({"HOME": home, "XDG_DATA_HOME": ""}, home + "/.local/share/log/"),
            ({"HOME": home, "XDG_DATA_HOME": "/srv/data"}, "/srv/data/log/"),
        ]
        # The application folder is the one of the running executable.
        exe_dir = os.path.dirname(os.path.realpath(sys.executable))
        name = os.path.basename(exe_dir)
        for env, log_dir in cases:
            result = python_run("import tovralib; print(tovralib.get_application_log_path())",
                                env=env)
            assert result.returncode == 0, result.stderr
            assert result.stdout.strip() == log_dir + name
    finally:
        shutil.rmtree(home)


# -- timers ----------------------------------------------------------------

class Recorder:
    def __init__(self):
        self.calls = []
        self.threads = []
        self.done = threading.Event()

    def __call__(self, userdata):
        self.calls.append(userdata)
        self.threads.append(threading.get_ident())
        self.done.set()


@pytest.mark.parametrize("milliseconds", [-5, 0, 1, 30])
def test_timer_calls_back_with_userdata_on_a_worker(milliseconds):
    recorder = Recorder()
    deferred = _tovralib.start_timer(milliseconds, recorder, {"key": milliseconds})
    assert isinstance(deferred, _tovralib.Deferred)
    assert recorder.done.wait(10)
    assert recorder.calls == [{"key": milliseconds}]
    assert recorder.threads[0] != threading.get_ident()
    # A fired timer keeps 'pending' set, as every timer Deferred does.
    assert (deferred.pending, deferred.executed, deferred.aborted) == (True, True, False)


def test_timer_takes_keywords_and_defaults_userdata_to_none():
    recorder = Recorder()
    _tovralib.start_timer(milliseconds=1, callback=recorder)
    assert recorder.done.wait(10)
    assert recorder.calls == [None]


@pytest.mark.parametrize("args, error", [
    ((), TypeError),
    ((10,), TypeError),
    (("10", print), TypeError),
    ((2 ** 40, print), OverflowError),
])
def test_timer_argument_errors(args, error):
    with pytest.raises(error):
        _tovralib.start_timer(*args)


def test_cancelled_timer_never_fires():
    recorder = Recorder()
    deferred = _tovralib.start_timer(200, recorder, "x")
    deferred.cancel()
    assert deferred.aborted
    deferred.cancel()  # a second cancel does nothing
    # A later timer on the same workers fires; the cancelled one stays silent.
    later = Recorder()
    _tovralib.start_timer(400, later)
    assert later.done.wait(10)
    assert recorder.calls == []
    assert (deferred.pending, deferred.executed, deferred.aborted) == (True, False, True)


def test_cancelling_a_long_timer_lets_go_of_its_deferred():
    import gc
    import weakref

    class Payload:
        pass

    payload = Payload()
    ref = weakref.ref(payload)
    deferred = _tovralib.start_timer(3600 * 1000, print, payload)
    del payload
    deferred.cancel()
    del deferred

    def released():
        gc.collect()
        return ref() is None

    deadline = time.monotonic() + 10
    while not released() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert released()


def test_timer_fires_after_the_script_dropped_its_deferred():
    recorder = Recorder()
    _tovralib.start_timer(5, recorder, "dropped")
    assert recorder.done.wait(10)
    assert recorder.calls == ["dropped"]


def test_a_thousand_timers_all_fire_once():
    lock = threading.Lock()
    fired = []
    all_done = threading.Event()

    def callback(i):
        with lock:
            fired.append(i)
            if len(fired) == 1000:
                all_done.set()

    deferreds = [_tovralib.start_timer(100, callback, i) for i in range(1000)]
    assert all_done.wait(30)
    time.sleep(0.05)
    assert sorted(fired) == list(range(1000))
    assert all(d.executed for d in deferreds)


def test_timer_callback_exception_is_printed_and_others_go_on(python_run):
    code = (
        "import threading, tovralib\n"
        "done = threading.Event()\n"
        "def bad(u): raise ValueError('boom ' + u)\n"
        "def exiting(u): raise SystemExit(3)\n"
        "d1 = tovralib.start_timer(1, bad, 'one')\n"
        "d2 = tovralib.start_timer(2, exiting, 'two')\n"
        "tovralib.start_timer(50, lambda u: done.set())\n"
        "assert done.wait(10)\n"
        "print('executed', d1.executed, d2.executed)\n"
    )
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert "ValueError: boom one" in result.stderr
    assert "SystemExit" not in result.stderr
    assert result.stdout.strip() == "executed True True"


# -- power callbacks and foreground -----------------------------------------

def test_set_power_callbacks_arguments():
    _tovralib.set_power_callbacks(None, None)
    _tovralib.set_power_callbacks(suspend=print, resume=None)
    _tovralib.set_power_callbacks(None, None)
    with pytest.raises(TypeError):
        _tovralib.set_power_callbacks(print)


@pytest.mark.parametrize("value", [True, False, 0, 1, "", "yes", None, [1]])
def test_set_process_foreground_takes_any_truth_value(value):
    assert _tovralib._set_process_foreground(value) is None
    assert _tovralib._set_process_foreground(foreground=value) is None


def test_set_process_foreground_propagates_truth_errors():
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        _tovralib._set_process_foreground(Bad())
    with pytest.raises(TypeError):
        _tovralib._set_process_foreground()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_requested_reply="true"/>
  </policy>
</busconfig>
"""

# Runs in a child interpreter pointed at the private bus: owns the services'
# names, probes until the module hears the bus, then sends the sequence.
POWER_SCRIPT = r"""
import json, threading, time
from jeepney import new_signal, DBusAddress
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import open_dbus_connection
import tovralib
from tovralib.testing import MockServer

# A connected client: the module ends its connection before the suspend
# callback runs.
mock = MockServer().__enter__()
mock.handle(500, lambda table, ctx: {})
client = tovralib.Client()
client.connect(host="127.0.0.1", port=mock.port)
client.execute(500)

events = []
changed = threading.Condition()
def record(name):
    def callback():
        if name == "suspend" and not events:
            try:
                client.execute(500)
                events.append("still connected")
            except tovralib.Error as error:
                events.append("disconnected %d" % error.args[0])
        with changed:
            events.append(name)
            changed.notify_all()
    return callback
tovralib.set_power_callbacks(record("suspend"), record("resume"))

bus = open_dbus_connection(bus="SYSTEM")
for name in ("org.freedesktop.UPower", "org.freedesktop.login1"):
    assert bus.send_and_get_reply(message_bus.RequestName(name, 4)).body == (1,)
upower = DBusAddress("/org/freedesktop/UPower", interface="org.freedesktop.UPower")
login1 = DBusAddress("/org/freedesktop/login1", interface="org.freedesktop.login1.Manager")

deadline = time.monotonic() + 20
with changed:
    while not events and time.monotonic() < deadline:
        bus.send(new_signal(upower, "Sleeping"))
        changed.wait(0.05)
probes = len(events)
bus.send(new_signal(upower, "Resuming"))
bus.send(new_signal(login1, "PrepareForSleep", "b", (True,)))
bus.send(new_signal(login1, "PrepareForSleep", "b", (False,)))
with changed:
    changed.wait_for(lambda: events[-1:] == ["resume"] and len(events) >= probes + 3, 20)
time.sleep(0.2)
print(json.dumps(events))
mock.__exit__(None, None, None)
"""


def wait_until_accepting(path, limit=10.0):
    import socket as sockets
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        probe = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        try:
            probe.connect(path)
            return True
        except OSError:
            time.sleep(0.01)
        finally:
            probe.close()
    return False


def test_power_events_reach_the_script_callbacks(python_run):
    pytest.importorskip("jeepney")
    if not shutil.which("dbus-daemon"):
        pytest.skip("dbus-daemon is not installed")
    folder = tempfile.mkdtemp()
    socket = os.path.join(folder, "bus")
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                               "--nopidfile"])
    try:
        # The socket file appears before the daemon listens on it.
        assert wait_until_accepting(socket)
        result = python_run(POWER_SCRIPT, timeout=60,
                            env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + socket})
        assert result.returncode == 0, result.stderr
        events = json.loads(result.stdout)
        assert events.pop(0) == "disconnected 114"
        # Leading probes (UPower "Sleeping"), then the three signals.
        while events and events[0] == "suspend":
            events.pop(0)
        assert events == ["resume", "suspend", "resume"]
    finally:
        daemon.terminate()
        daemon.wait(10)
        shutil.rmtree(folder)
