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
Throughput with 64 asynchronous calls in flight on one connection.
A reply of 10,000 rows x 10 mixed columns (ints, floats, texts, a flag, a null,
bytes) handed to Python as lists, against msgpack.unpackb of the same rows.

Each figure is the best of --repeat runs. Ratios are tovralib over the other:
for rates above 1 means tovralib is faster, for times below 1.
"""

import argparse
import os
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
ROWS = 10000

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


# ---- A large result --------------------------------------------------------------------------

def result_rows():
    return [[i, -i * 7, i * 0.25, "ART-%05d" % i, "descrizione dell'articolo %d" % i,
             i % 2 == 0, None, bytes([i % 256]) * 8, i / 3.0, "cliente %d" % (i % 97)]
            for i in range(ROWS)]


def large_result(repeat):
    rows = result_rows()
    columns = ["id", "delta", "quarto", "codice", "descrizione", "pari", "nulla", "byte",
               "terzo", "cliente"]
    reply = {"AFFECTED_ROWS": 0, "COLUMNS_LIST": columns, "RESULT_SET": rows}
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as blob:
        blob.write(flatten_table(reply))
    peer = echo_peer(blob.name)
    try:
        client = connected(peer.port)
        received = client.execute(BLOB, timeout=60000)
        assert received["RESULT_SET"] == rows, "the reply did not arrive whole"
        ours = best_time(lambda: client.execute(BLOB, timeout=60000), repeat)
    finally:
        peer.close()
        os.unlink(blob.name)
    theirs = None
    if msgpack is not None:
        packed = msgpack.packb(rows, use_bin_type=True)
        assert msgpack.unpackb(packed, raw=False) == rows
        theirs = best_time(lambda: msgpack.unpackb(packed, raw=False), repeat)
    return ours, theirs


# ---- For bench/compare.py ----------------------------------------------------------------------

def compare(quick=False):
    """Rows for bench/compare.py: seconds per call (or per reply), ours and the anchor's.

    The rows are shown without targets: the request engine's own rows (engine_compare) carry
    the targets for round trips and requests in flight; these show what a script sees on top.
    """
    seconds, repeat = (0.5, 2) if quick else (1.5, 3)
    # Loopback round trips swing by a factor of two from one second to the next on a shared
    # machine: the two sides of the first row take turns in short runs, and each keeps its best.
    sync = floor = 0.0
    for _ in range(3 if quick else 7):
        sync = max(sync, client_sync(0.2, 1))
        floor = max(floor, socket_floor(0.2, 1))
    redis_rate, _ = redis_ping(seconds, repeat)
    asynchronous = client_async(seconds, repeat)
    ours, theirs = large_result(repeat)
    return [
        {"measure": "Client.execute, small table, sync", "ours": 1 / sync, "anchor": 1 / floor,
         "anchor_name": "Python socket, same bytes", "target": None},
        {"measure": "Client.execute, small table, sync", "ours": 1 / sync,
         "anchor": 1 / redis_rate if redis_rate else None,
         "anchor_name": "redis-py + hiredis PING", "target": None},
        {"measure": "Client.execute, %d in flight" % IN_FLIGHT, "ours": 1 / asynchronous,
         "anchor": 1 / sync, "anchor_name": "Client.execute, sync", "target": None},
        {"measure": "%d rows x 10 columns to Python" % ROWS, "ours": ours, "anchor": theirs,
         "anchor_name": "msgpack.unpackb", "target": None},
    ]


# ---- Report --------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="length of one rate run")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure (best is kept)")
    options = parser.parse_args()

    sync = client_sync(options.seconds, options.repeat)
    floor = socket_floor(options.seconds, options.repeat)
    redis_rate, redis_why = redis_ping(options.seconds, options.repeat)
    asynchronous = client_async(options.seconds, options.repeat)
    ours, theirs = large_result(options.repeat)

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
    print("%d rows x 10 columns handed to Python as lists (best of %d)"
          % (ROWS, options.repeat))
    print("  Client.execute, one reply             %8.1f ms  %10.0f rows/s"
          % (ours * 1000, ROWS / ours))
    if theirs is None:
        print("  msgpack.unpackb                        skipped: msgpack not installed")
    else:
        print("  msgpack.unpackb, same rows            %8.1f ms  %10.0f rows/s   "
              "tovralib/msgpack time %.2f" % (theirs * 1000, ROWS / theirs, ours / theirs))


if __name__ == "__main__":
    main()
