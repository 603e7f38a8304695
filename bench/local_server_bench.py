"""A large query through the local server beside Python's sqlite3 reading the same file.

    PYTHONPATH=build:python python3 bench/local_server_bench.py [--rows N] [--repeat N]

The file holds ROWS rows of five columns (integer, text, DECIMAL, integer, text). Each side runs
in a fresh process, once per repetition, and keeps its best time:
    sqlite3      sqlite3.connect(file).execute("SELECT * FROM t").fetchall()
    tovralib     Client.query_database("SELECT * FROM t") against ``python -m tovralib.server``
                 (its own process, started once) holding the same file
Both report the wall time of that one call and the growth of their process's peak memory
(ru_maxrss) during it; the client's CPU time is its own, the server's is read from /proc. The time ratio has a
target of 3 (bench/compare.py shows it as the "Server" group).
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROWS = 200_000
PASSWORD = "bench"
QUERY = "SELECT * FROM t"
TARGET = 3.0

SQLITE_SIDE = r"""
import json, resource, sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
rows = connection.execute(%r).fetchall()
seconds = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": seconds, "rows": len(rows), "peak_growth_kib": after - before}))
""" % QUERY

CLIENT_SIDE = r"""
import json, resource, sys, time
import tovralib
client = tovralib.Client()
client.connect(host="127.0.0.1", port=int(sys.argv[1]))
client.authenticate("admin", %r)
client.open_database("sqlite", "big")
client.query_database("SELECT 1")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
cpu = time.process_time()
start = time.perf_counter()
affected, columns, rows = client.query_database(%r, timeout=600000)
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": seconds, "rows": len(rows), "peak_growth_kib": after - before,
                  "client_cpu": cpu}))
""" % (PASSWORD, QUERY)


def make_file(path, rows):
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE t (a INTEGER, b TEXT, c DECIMAL(12, 2), d INTEGER, "
                       "e TEXT)")
    connection.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                           ((i, "cliente %d" % i, "%d.%02d" % (i % 10000, i % 100), i * 7,
                             "nota %d" % (i % 97)) for i in range(rows)))
    connection.commit()
    connection.close()


def run_side(code, *arguments):
    done = subprocess.run([sys.executable, "-c", code, *map(str, arguments)],
                          capture_output=True, text=True, check=True, env=os.environ)
    return json.loads(done.stdout)


def cpu_seconds(pid):
    """User plus system CPU time of process ``pid`` so far."""
    with open("/proc/%d/stat" % pid) as stream:
        fields = stream.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(rows=ROWS, repeat=3):
    """{"sqlite3": best run, "tovralib": best run, "server_cpu": seconds of the best run}."""
    folder = tempfile.mkdtemp(prefix="tovra-bench-")
    try:
        data = os.path.join(folder, "data")
        os.makedirs(os.path.join(data, "databases"))
        path = os.path.join(data, "databases", "big.sqlite")
        make_file(path, rows)
        server = subprocess.Popen(
            [sys.executable, "-m", "tovralib.server", "--data", data, "--port", "0",
             "--stop-on-stdin-close"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, TOVRA_ADMIN_PASSWORD=PASSWORD))
        try:
            port = int(re.search(r":(\d+),", server.stdout.readline()).group(1))
            sides = {"sqlite3": [], "tovralib": []}
            for _ in range(repeat):  # the two sides take turns
                sides["sqlite3"].append(run_side(SQLITE_SIDE, path))
                cpu = cpu_seconds(server.pid)
                run = run_side(CLIENT_SIDE, port)
                run["server_cpu"] = cpu_seconds(server.pid) - cpu
                sides["tovralib"].append(run)
        finally:
            server.stdin.close()
            server.wait(30)
        best = {name: min(runs, key=lambda r: r["seconds"]) for name, runs in sides.items()}
        for name, run in best.items():
            assert run["rows"] == rows, (name, run)
        return best
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def compare(quick=False):
    """Rows for bench/compare.py."""
    rows = 50_000 if quick else ROWS
    best = measure(rows, 2 if quick else 3)
    return [{"measure": "%d rows x 5 columns, query_database" % rows,
             "ours": best["tovralib"]["seconds"], "anchor": best["sqlite3"]["seconds"],
             "anchor_name": "sqlite3 fetchall(), same file", "target": TARGET}]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=ROWS)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    best = measure(args.rows, args.repeat)
    ours, theirs = best["tovralib"], best["sqlite3"]
    print("%d rows x 5 columns (best of %d, each side in a fresh process)"
          % (args.rows, args.repeat))
    print("  sqlite3 fetchall():        %.3f s, peak memory +%.1f MiB"
          % (theirs["seconds"], theirs["peak_growth_kib"] / 1024))
    print("  tovralib query_database(): %.3f s, peak memory +%.1f MiB (server CPU %.3f s, "
          "client CPU %.3f s)" % (ours["seconds"], ours["peak_growth_kib"] / 1024,
                                  ours["server_cpu"], ours["client_cpu"]))
    print("  time ratio %.2f (target %.1f); client memory ratio %.2f"
          % (ours["seconds"] / theirs["seconds"], TARGET,
             ours["peak_growth_kib"] / max(theirs["peak_growth_kib"], 1)))


if __name__ == "__main__":
    main()
