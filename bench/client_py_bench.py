"""Times the script Client against the usual yardsticks, in one run.

Run from the source tree after a build (make build):

    PYTHONPATH=build:python python3 bench/client_py_bench.py [--seconds S] [--repeat N]

Round trips, each over loopback to a peer in another process:
- Client.execute of a small table, synchronous, against the C++ echo peer
  (build/tovralib_echo_peer);
- the floor: a plain Python socket sending the bytes of the same request to
  the same peer and reading the reply, with no encoding or decoding;
- redis-py with hiredis sending PING to a redis-server the benchmark starts on
  127.0.0.1 at a free port (and stops after).
Throughput with 64 asynchronous calls in flight on one connection, and of
tovralib.aio.AsyncClient awaiting asyncio.gather() of 10,000 small calls.
A reply of 10,000 rows x 10 mixed columns (ints, floats, texts, a flag, a null,
bytes) handed to Python as lists, against msgpack.unpackb of the same rows.
Peak memory: how much the client process grows at its peak while a query of
200,000 rows x 5 columns (int, text, DECIMAL, int, text) on the local server
(python -m tovralib.testing, its own process) comes back as Python objects,
against Python's sqlite3 fetchall() of the same rows from the same file; each
side measured in a fresh process of its own.

Each figure is the best of --repeat runs. Ratios are tovralib over the other:
for rates above 1 means tovralib is faster, for times below 1.
"""

import argparse
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)
from tovralib.testing import PacketType, data_header, flatten_table, message_packets

try:
    import msgpack
except ImportError:  # pragma: no cover - reported in the output
    msgpack = None
try:
    import hiredis  # noqa: F401  (redis-py uses it when present)
    import redis
except ImportError:  # pragma: no cover - reported in the output
    redis = None

ECHO = 1  # the echo peer's commands: the request back, or the fixed reply
BLOB = 2
SMALL = {"codice": "ART-00042", "quantita": 3, "prezzo": 12.5, "attivo": True}
IN_FLIGHT = 64
GATHERED = 10000
ROWS = 10000
MEMORY_ROWS = 200000
MEMORY_QUERY = "SELECT id, cliente, importo, quantita, descrizione FROM righe ORDER BY id"

def rate(call, seconds):
    """Calls per second of `call` over about `seconds`."""
    count = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(100):
            call()
        count += 100
        now = time.perf_counter()
        if now >= deadline:
            return count / (now - start)


def best_rate(call, seconds, repeat):
    return max(rate(call, seconds) for _ in range(repeat))


def best_time(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


class Process:
    """A helper process that prints its port on its first line and ends when its standard
    input closes (or is terminated)."""

    def __init__(self, args):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()


def echo_peer(reply_file=None):
    path = os.path.join(os.path.dirname(_tovralib.__file__), "tovralib_echo_peer")
    if not os.path.exists(path):
        sys.exit("no %s: run make build first" % path)
    return Process([path] + ([reply_file] if reply_file else []))


def connected(port):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=port)
    return client


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---- Round trips ---------------------------------------------------------------------------

def client_sync(seconds, repeat):
    peer = echo_peer()
    try:
        client = connected(peer.port)
        return best_rate(lambda: client.execute(ECHO, SMALL), seconds, repeat)
    finally:
        peer.close()


def socket_floor(seconds, repeat):
    """A plain socket sending the very bytes of one small request to the same echo peer and
    reading its reply: what any Python client of that peer pays at least."""
    peer = echo_peer()
    try:
        header = data_header(PacketType.DATA, sequence=1, command=ECHO)
        request = b"".join(message_packets(header, flatten_table(SMALL)))
        with socket.create_connection(("127.0.0.1", peer.port)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def ping():
                sock.sendall(request)
                received = 0
                while received < len(request):  # the echo is as long as the request
                    received += len(sock.recv(65536))

            return best_rate(ping, seconds, repeat)
    finally:
        peer.close()


def redis_ping(seconds, repeat):
    if redis is None:
        return None, "redis-py or hiredis not installed"
    server_path = shutil.which("redis-server")
    if not server_path:
        return None, "redis-server not installed"
    port = free_port()
    server = subprocess.Popen([server_path, "--bind", "127.0.0.1", "--port", str(port),
                               "--save", "", "--appendonly", "no", "--protected-mode", "yes"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        connection = redis.Redis(host="127.0.0.1", port=port)
        for _ in range(200):
            try:
                connection.ping()
                break
            except redis.exceptions.ConnectionError:
                time.sleep(0.05)
        return best_rate(connection.ping, seconds, repeat), None
    finally:
        server.terminate()
        server.wait()


# ---- Asynchronous throughput ---------------------------------------------------------------

def client_async(seconds, repeat):
    peer = echo_peer()
    try:
        client = connected(peer.port)
        slots = threading.Semaphore(IN_FLIGHT)

        def ended(*args):
            slots.release()

        def run():
            count = 0
            start = time.perf_counter()
            deadline = start + seconds
            while time.perf_counter() < deadline:
                for _ in range(100):
                    slots.acquire()
                    client.execute(ECHO, SMALL, success=ended, error=ended)
                count += 100
            for _ in range(IN_FLIGHT):
                slots.acquire()
            elapsed = time.perf_counter() - start
            for _ in range(IN_FLIGHT):
                slots.release()
            return count / elapsed

        return max(run() for _ in range(repeat))
    finally:
        peer.close()


def aio_gather(repeat):
    """Seconds per call of asyncio.gather() over GATHERED small calls of one AsyncClient, the
    best of `repeat` runs."""
    import asyncio

    from tovralib.aio import AsyncClient

    peer = echo_peer()
    try:
        client = connected(peer.port)

        async def run():
            aclient = AsyncClient(client)
            best = None
            for _ in range(repeat):
                start = time.perf_counter()
                results = await asyncio.gather(
                    *(aclient.execute(ECHO, SMALL) for _ in range(GATHERED)))
                took = (time.perf_counter() - start) / GATHERED
                assert len(results) == GATHERED and results[-1]["codice"] == SMALL["codice"]
                best = took if best is None else min(best, took)
            return best

        return asyncio.run(run())
    finally:
        peer.close()


def asyncio_floor(repeat):
    """Seconds per call of asyncio.gather() over GATHERED coroutines that each await a future the
    loop itself completes: what asyncio costs before any client does anything."""
    import asyncio

    async def one(loop):
        future = loop.create_future()
        loop.call_soon(future.set_result, None)
        return await future

    async def run():
        loop = asyncio.get_running_loop()
        best = None
        for _ in range(repeat):
            start = time.perf_counter()
            await asyncio.gather(*(one(loop) for _ in range(GATHERED)))
            took = (time.perf_counter() - start) / GATHERED
            best = took if best is None else min(best, took)
        return best

    return asyncio.run(run())


# ---- A large result --------------------------------------------------------------------------

def result_rows():
    return [[i, -i * 7, i * 0.25, "ART-%05d" % i, "descrizione dell'articolo %d" % i,
             i % 2 == 0, None, bytes([i % 256]) * 8, i / 3.0, "cliente %d" % (i % 97)]
            for i in range(ROWS)]


def large_result(repeat):
    """Seconds for one reply of ROWS rows to reach Python, and for msgpack.unpackb of the same
    rows (None without msgpack): the best of `repeat` turns, the two sides taking turns."""
    rows = result_rows()
    columns = ["id", "delta", "quarto", "codice", "descrizione", "pari", "nulla", "byte",
               "terzo", "cliente"]
    reply = {"AFFECTED_ROWS": 0, "COLUMNS_LIST": columns, "RESULT_SET": rows}
    packed = None
    if msgpack is not None:
        packed = msgpack.packb(rows, use_bin_type=True)
        assert msgpack.unpackb(packed, raw=False) == rows
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as blob:
        blob.write(flatten_table(reply))
    peer = echo_peer(blob.name)
    try:
        client = connected(peer.port)
        received = client.execute(BLOB, timeout=60000)
        assert received["RESULT_SET"] == rows, "the reply did not arrive whole"
        del received, rows
        ours = theirs = None
        for _ in range(repeat):
            took = best_time(lambda: client.execute(BLOB, timeout=60000), 1)
            ours = took if ours is None else min(ours, took)
            if packed is not None:
                took = best_time(lambda: msgpack.unpackb(packed, raw=False), 1)
                theirs = took if theirs is None else min(theirs, took)
    finally:
        peer.close()
        os.unlink(blob.name)
    return ours, theirs


# ---- Peak memory of a large result ----------------------------------------------------------

def _rss_kib(field):
    """A field of /proc/self/status in KiB: VmRSS (now) or VmHWM (the peak)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def _reset_peak():
    """Makes the peak (VmHWM) start again from what the process holds now."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def memory_child(side, port, path):
    """Run in a fresh process: the bytes the process grows by at its peak while it fetches the
    rows, printed as JSON with the number of rows fetched."""
    import gc
    if side == "ours":
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=port)
        client.authenticate("admin", os.environ["TOVRA_ADMIN_PASSWORD"])
        client.open_database("sqlite", "memoria")
        fetch = lambda: client.query_database(MEMORY_QUERY, timeout=120000)[2]  # noqa: E731
    else:
        import sqlite3
        connection = sqlite3.connect(path)
        fetch = lambda: connection.execute(MEMORY_QUERY).fetchall()  # noqa: E731
    gc.collect()
    _reset_peak()
    before = _rss_kib("VmRSS")
    rows = fetch()
    grown = (_rss_kib("VmHWM") - before) * 1024
    print(json.dumps({"bytes": grown, "rows": len(rows), "first": repr(rows[0])}))


def _fill_memory_database(port, password):
    client = connected(port)
    client.authenticate("admin", password)
    client.create_database(password, "sqlite", "memoria")
    client.open_database("sqlite", "memoria")
    client.query_database("CREATE TABLE righe (id INTEGER PRIMARY KEY, cliente TEXT, "
                          "importo DECIMAL, quantita INTEGER, descrizione TEXT)")
    # Customers repeat, descriptions do not; amounts in cents.
    client.query_database(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO righe SELECT i, 'Cliente ' || (i %% 211), "
        "printf('%%d.%%02d', i %% 9973, i %% 100), i %% 50, "
        "'Articolo ' || i || ', consegna ' || (i %% 28 + 1) || '/' || (i %% 12 + 1) FROM n"
        % MEMORY_ROWS, timeout=60000)
    client.disconnect()


def peak_memory(turns):
    """(our growth, sqlite3's growth) in bytes, each the least of `turns` interleaved runs;
    (None, reason) when the peak cannot be measured here."""
    if not os.path.exists("/proc/self/clear_refs"):
        return None, "no /proc/self/clear_refs"
    password = secrets.token_urlsafe(12)
    with tempfile.TemporaryDirectory(prefix="tovra-bench-") as folder:
        env = dict(os.environ, TOVRA_ADMIN_PASSWORD=password)
        server = subprocess.Popen([sys.executable, "-m", "tovralib.testing", "--data", folder],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        try:
            port = int(server.stdout.readline())
            _fill_memory_database(port, password)
            path = os.path.join(folder, "databases", "memoria.sqlite")
            best = {"ours": None, "sqlite3": None}
            for _ in range(turns):
                for side in best:
                    out = subprocess.run(
                        [sys.executable, os.path.abspath(__file__), "--memory-child", side,
                         str(port), path], env=env, check=True, capture_output=True, text=True)
                    result = json.loads(out.stdout.splitlines()[-1])
                    assert result["rows"] == MEMORY_ROWS, result
                    if best[side] is None or result["bytes"] < best[side]:
                        best[side] = result["bytes"]
            return best["ours"], best["sqlite3"]
        finally:
            server.stdin.close()
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.terminate()
                server.wait()


# ---- For bench/compare.py ----------------------------------------------------------------------

def compare(quick=False):
    """Rows for bench/compare.py: seconds per call (or per reply), ours and the anchor's, and
    the bytes a large result makes the process grow by.

    The round trips are shown without targets: the request engine's own rows (engine_compare)
    carry the targets for round trips; these show what a script sees on top.
    """
    seconds, repeat = (0.5, 2) if quick else (1.5, 3)
    # Loopback round trips swing by a factor of two from one second to the next on a shared
    # machine: the sides of a row take turns in short runs, and each keeps its best.
    sync = floor = asynchronous = 0.0
    gathered = floor_gather = None
    for _ in range(3 if quick else 7):
        sync = max(sync, client_sync(0.2, 1))
        floor = max(floor, socket_floor(0.2, 1))
        asynchronous = max(asynchronous, client_async(0.3, 1))
        took = aio_gather(1)
        gathered = took if gathered is None else min(gathered, took)
        took = asyncio_floor(1)
        floor_gather = took if floor_gather is None else min(floor_gather, took)
    redis_rate, _ = redis_ping(seconds, repeat)
    ours, theirs = large_result(5 if quick else 15)
    grown, sqlite_grown = peak_memory(1 if quick else 3)
    return [
        {"measure": "Client.execute, small table, sync", "ours": 1 / sync, "anchor": 1 / floor,
         "anchor_name": "Python socket, same bytes", "target": None},
        {"measure": "Client.execute, small table, sync", "ours": 1 / sync,
         "anchor": 1 / redis_rate if redis_rate else None,
         "anchor_name": "redis-py + hiredis PING", "target": None},
        {"measure": "Client.execute, %d in flight" % IN_FLIGHT, "ours": 1 / asynchronous,
         "anchor": 1 / sync, "anchor_name": "Client.execute, sync", "target": 0.25},
        {"measure": "AsyncClient gather of %d calls" % GATHERED, "ours": gathered,
         "anchor": 1 / sync, "anchor_name": "Client.execute, sync", "target": 0.25},
        {"measure": "asyncio gather of %d, no I/O (floor)" % GATHERED, "ours": floor_gather,
         "anchor": 1 / sync, "anchor_name": "Client.execute, sync", "target": None},
        {"measure": "%d rows x 10 columns to Python" % ROWS, "ours": ours, "anchor": theirs,
         "anchor_name": "msgpack.unpackb", "target": 1.0},
        {"measure": "peak memory growth, %d rows x 5 columns" % MEMORY_ROWS, "ours": grown,
         "anchor": sqlite_grown, "anchor_name": "sqlite3 fetchall()", "target": 1.5,
         "unit": "bytes"},
    ]


# ---- Report --------------------------------------------------------------------------------------

def main():
    if sys.argv[1:2] == ["--memory-child"]:
        side, port, path = sys.argv[2:5]
        memory_child(side, int(port), path)
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="length of one rate run")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure (best is kept)")
    options = parser.parse_args()

    sync = client_sync(options.seconds, options.repeat)
    floor = socket_floor(options.seconds, options.repeat)
    redis_rate, redis_why = redis_ping(options.seconds, options.repeat)
    asynchronous = client_async(options.seconds, options.repeat)
    gathered = aio_gather(options.repeat)
    ours, theirs = large_result(options.repeat)
    grown, sqlite_grown = peak_memory(options.repeat)

    print("Round trips over loopback (calls per second, best of %d)" % options.repeat)
    print("  Client.execute, small table, sync     %10.0f" % sync)
    print("  plain Python socket ping-pong (floor)  %10.0f   tovralib/floor %.2f"
          % (floor, sync / floor))
    if redis_rate is None:
        print("  redis-py + hiredis PING                skipped: %s" % redis_why)
    else:
        print("  redis-py + hiredis PING                %10.0f   tovralib/redis %.2f"
              % (redis_rate, sync / redis_rate))
    print("Asynchronous, %d in flight (calls per second)" % IN_FLIGHT)
    print("  Client.execute, small table, async    %10.0f   async/sync %.2f"
          % (asynchronous, asynchronous / sync))
    print("  AsyncClient, gather of %d            %10.0f   per call vs sync %.2f"
          % (GATHERED, 1 / gathered, gathered * sync))
    print("%d rows x 10 columns handed to Python as lists (best of %d)"
          % (ROWS, options.repeat))
    print("  Client.execute, one reply             %8.1f ms  %10.0f rows/s"
          % (ours * 1000, ROWS / ours))
    if theirs is None:
        print("  msgpack.unpackb                        skipped: msgpack not installed")
    else:
        print("  msgpack.unpackb, same rows            %8.1f ms  %10.0f rows/s   "
              "tovralib/msgpack time %.2f" % (theirs * 1000, ROWS / theirs, ours / theirs))
    print("Peak memory growth for %d rows x 5 columns (least of %d)" % (MEMORY_ROWS,
                                                                       options.repeat))
    if grown is None:
        print("  skipped: %s" % sqlite_grown)
    else:
        print("  Client.query_database                 %8.1f MB" % (grown / 1e6))
        print("  sqlite3 fetchall()                    %8.1f MB   tovralib/sqlite3 %.2f"
              % (sqlite_grown / 1e6, grown / sqlite_grown))


if __name__ == "__main__":
    main()
