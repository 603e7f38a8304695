"""The request engine's figures for bench/compare.py, from the C++ benchmark.

Runs build-bench/bench/rpc_bench (make bench-compare builds it; another path
in TOVRALIB_RPC_BENCH) in short repetitions in random order and turns the
best rate of each benchmark into seconds per request:
- a synchronous small request against a raw TCP ping-pong of the same bytes
  to the same echo peer (the floor any client pays);
- 8 and 32 asynchronous requests in flight on one connection against the
  synchronous request of the same run: the target 0.5 means requests in
  flight pipeline to at least twice the one-at-a-time rate.
"""

import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PATH = os.path.join(HERE, os.pardir, "build-bench", "bench", "rpc_bench")


def seconds_per_request(quick):
    """{benchmark name: seconds per request}, or None without the benchmark."""
    path = os.environ.get("TOVRALIB_RPC_BENCH", DEFAULT_PATH)
    if not os.access(path, os.X_OK):
        return None
    # Round trips over loopback vary by a factor of two or more from one second to the next on a
    # shared machine: many short repetitions in random order, and the best of each.
    run = subprocess.run([path, "--benchmark_filter=Sync|Async|Raw",
                          "--benchmark_min_time=%g" % (0.1 if quick else 0.2),
                          "--benchmark_repetitions=%d" % (3 if quick else 9),
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_format=json"],
                         check=True, capture_output=True, text=True)
    best = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["name"].split("/real_time")[0]
        seconds = 1.0 / entry["items_per_second"]
        best[name] = min(best.get(name, seconds), seconds)
    return best


def compare(quick=False):
    times = seconds_per_request(quick)
    if times is None:
        print("engine: no rpc_bench (make bench-compare builds it); rows left out")
        return []
    sync = times["BM_SyncSmallRequest"]
    rows = [{"measure": "request engine, sync small request", "ours": sync,
             "anchor": times["BM_RawTCPPingPong"], "anchor_name": "raw TCP ping-pong",
             "target": 1.5}]
    for in_flight in (8, 32):
        rows.append({"measure": "request engine, %d in flight" % in_flight,
                     "ours": times["BM_AsyncRequestsInFlight/%d" % in_flight], "anchor": sync,
                     "anchor_name": "engine, sync", "target": 0.5})
    return rows
