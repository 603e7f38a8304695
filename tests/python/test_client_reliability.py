"""The script Client under load and against faulty servers: ten thousand asynchronous calls in
flight on one connection each end exactly once, a hundred thousand synchronous calls over every
method leave memory and reference counts where they were, and a server that goes silent, closes
mid-reply, sends garbage or fails gives its code in both forms and leaves the Client usable."""

import gc
import os
import subprocess
import sys
import threading

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import MockServer
from tovralib.testing.commands import HANDLERS, TestCommand

ECHO = 1  # the echo peer's command that sends the request back


@pytest.fixture(scope="module")
def echo_peer():
    """The C++ echo peer (built beside the module) in a process of its own: its port."""
    path = os.path.join(os.path.dirname(_tovralib.__file__), "tovralib_echo_peer")
    if not os.path.exists(path):
        pytest.skip("the echo peer is not built (tovralib_echo_peer)")
    peer = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        yield int(peer.stdout.readline())
    finally:
        peer.stdin.close()
        peer.wait(30)


def connected(port):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=port)
    return client


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_ten_thousand_asynchronous_calls_each_end_exactly_once(echo_peer):
    count = 10000
    client = connected(echo_peer)
    ends = [0] * count
    results = [None] * count
    finished = threading.Event()
    lock = threading.Lock()
    done = [0]

    def end(index, outcome):
        with lock:
            ends[index] += 1
            results[index] = outcome
            done[0] += 1
            if done[0] >= count:
                finished.set()

    def success(reply, index):
        end(index, reply["i"])

    def error(code, message, index):
        end(index, (code, message))

    success_refs, error_refs = sys.getrefcount(success), sys.getrefcount(error)
    deferreds = [client.execute(ECHO, {"i": i}, success=success, error=error, userdata=i)
                 for i in range(count)]
    assert finished.wait(300), "%d of %d calls ended" % (done[0], count)
    client.execute(ECHO, {})  # one more round trip on the same connection
    assert ends == [1] * count
    assert results == list(range(count))
    assert all(not d.pending and d.executed and not d.aborted for d in deferreds)
    # Each running call let go of its Deferred, and the Deferreds of their callables.
    del deferreds
    gc.collect()
    assert (sys.getrefcount(success), sys.getrefcount(error)) == (success_refs, error_refs)


class Truth:
    """A flag argument of its own, so that its reference count is this test's alone."""

    def __bool__(self):
        return True


def every_method(text, flag, number, data, names):
    """One synchronous call of every server method with the given argument objects; the echo
    peer sends each request back, which every method reads as an empty result."""
    return [
        ("execute", (ECHO, data), {}),
        ("get_data_dictionary", (), {}),
        ("list_drivers", (), {"configured": flag}),
        ("list_databases", (), {"driver": text, "quick": flag}),
        ("create_database", (text, text, text), {"desc": text}),
        ("open_database", (text, text), {}),
        ("close_database", (), {"backup": flag}),
        ("upgrade_database", (text, text, text), {}),
        ("delete_database", (text, text, text), {"delete_cloud_data": flag}),
        ("query_database", (text,), {"native": flag, "full_column_names": flag,
                                     "collapse_blobs": flag}),
        ("backup_database", (text, text), {"driver": text, "name": text, "auto": flag,
                                           "overwrite": flag, "position": number,
                                           "storeindex": flag}),
        ("restore_database", (text, text), {"driver": text, "name": text,
                                            "position": number}),
        ("list_backups", (), {"position": number}),
        ("delete_backup", (text, names, number), {}),
        ("delete_backup", (text, text, number), {}),
        ("optimize_database", (text,), {"driver": text, "name": text}),
        ("repair_database", (text,), {"driver": text, "name": text, "output": text}),
        ("index_database", (text,), {"reset": flag, "run": flag}),
        ("list_clients", (), {"full": flag, "any": flag}),
        ("get_client_info", (text,), {}),
        ("get_client_info", (number,), {}),
        ("kill_client", (number, text), {}),
        ("full_text_search", (text,), {"limit": number}),
        ("authenticate", (text, text), {"new_password": text}),
        ("get_connection_info", (), {}),
        ("get_id", (), {}),
    ]


def test_a_hundred_thousand_synchronous_calls_keep_memory_and_references(echo_peer):
    client = connected(echo_peer)
    text = "".join(["testo-", str(os.getpid())])  # made at run time: not shared
    flag = Truth()
    number = 70000 + os.getpid()  # beyond the small integers the interpreter shares
    names = [text, text]
    data = {"testo": text, "numero": number, "lista": names, "annidata": {"flag": True}}

    def idle():
        pass

    _tovralib.set_default_idle_callback(idle)
    try:
        calls = every_method(text, flag, number, data, names)
        tracked = (text, flag, number, names, data, idle)

        def run(rounds):
            for _ in range(rounds):
                for method, args, kwargs in calls:
                    getattr(client, method)(*args, **kwargs)

        run(200)  # warm up: caches, pools and the allocator settle
        gc.collect()
        refs = [sys.getrefcount(obj) for obj in tracked]
        before = resident_bytes()
        run(100000 // len(calls))
        gc.collect()
        grown = resident_bytes() - before
        assert [sys.getrefcount(obj) for obj in tracked] == refs
        # One lost object per call would take several megabytes.
        assert grown < 2 * 1024 * 1024, "resident memory grew by %d bytes" % grown
    finally:
        _tovralib.set_default_idle_callback(None)


# ---- Faulty servers --------------------------------------------------------------------------

FAULTS = [
    # (server behaviour, code, whether the connection is lost)
    (TestCommand.SILENT, 4, False),
    (TestCommand.STOP_MID_PACKET, 4, False),
    (TestCommand.CLOSE_MID_REPLY, 115, True),
    (TestCommand.GARBAGE, 101, True),
    (TestCommand.BAD_MAGIC, 101, True),
    (TestCommand.BAD_CHECKSUM, 201, True),
    (TestCommand.UNKNOWN_TYPE, 201, True),
    (TestCommand.FAIL, 4000, False),
]


@pytest.mark.parametrize("fault,code,lost", FAULTS, ids=[f[0].name for f in FAULTS])
@pytest.mark.parametrize("form", ["sync", "async"])
def test_a_faulty_server_gives_its_code_and_the_client_connects_again(mock, calls, fault, code,
                                                                      lost, form):
    mock.handle(700, HANDLERS[fault])
    mock.handle(701, lambda table, ctx: {"eco": table})
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=mock.port)
    if form == "sync":
        with pytest.raises(tovralib.Error) as raised:
            client.execute(700, timeout=300)
        assert raised.value.args[0] == code
    else:
        client.execute(700, timeout=300, success=calls.callable("success"),
                       error=calls.callable("error"), userdata="u")
        [(name, args)] = calls.wait()
        assert (name, args[0], args[2]) == ("error", code, "u")
    assert (client.get_connection_info() is None) == lost
    client.connect(host="127.0.0.1", port=mock.port)
    assert client.execute(701, {"n": 1})["eco"] == {"n": 1}
    client.execute(701, {"n": 2}, success=calls.callable("success"))
    assert calls.wait_named("success")[-1][0]["eco"] == {"n": 2}


def test_a_server_that_goes_away_ends_every_call_in_flight(calls):
    """Synchronous calls waiting on other threads and asynchronous calls all end, with the
    connection lost, when the server stops: no thread stays blocked."""
    mock = MockServer()
    mock.start()
    try:
        mock.handle(700, HANDLERS[TestCommand.SILENT])
        client = connected(mock.port)
        for index in range(20):
            client.execute(700, timeout=60000, success=calls.callable("success"),
                           error=calls.callable("error"), userdata=index)
        codes = []

        def wait():
            try:
                client.execute(700, timeout=60000)
            except tovralib.Error as error:
                codes.append(error.args[0])

        threads = [threading.Thread(target=wait) for _ in range(4)]
        for thread in threads:
            thread.start()
        assert len(mock.wait_for_requests(24, timeout=30)) == 24
    finally:
        mock.stop()
    for thread in threads:
        thread.join(30)
    assert not any(thread.is_alive() for thread in threads)
    # The call reading when the server goes finds the connection lost (115); the connection is
    # then closed, and the others find it not connected (114).
    errors = calls.wait_named("error", 20)
    assert sorted(args[2] for args in errors) == list(range(20)) and calls.named("success") == []
    assert len(codes) == 4 and set(codes) | {args[0] for args in errors} <= {114, 115}
