"""The cost of an active interpreter timeout, and how late timers fire.

Run from the source tree after a build:

    PYTHONPATH=build:python python3 bench/timeout_py_bench.py [--quick]

Timeout: the same CPU-bound loops run with no timeout and with a timeout
set (long enough never to expire), so that the trace function runs on every
event but never calls the handler. The ratio is the time with the timeout
over the time without (1.0: no cost).

Timers: 1,000 timers of 100 ms are started at once; the figures are how long
after its start each one fired (median, 99th percentile, last).
"""

import argparse
import statistics
import threading
import time

import tovralib  # noqa: F401  (defines what _tovralib needs at import)
import _tovralib


def arithmetic(n):
    total = 0
    for i in range(n):
        total += i * i % 7
    return total


def calls(n):
    def f(x):
        return x + 1
    total = 0
    for i in range(n):
        total = f(total)
    return total


def strings(n):
    parts = []
    for i in range(n):
        parts.append(str(i))
    return len("".join(parts))


WORKLOADS = [("arithmetic loop", arithmetic), ("function calls", calls),
             ("string building", strings)]


def best_seconds(function, n, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function(n)
        best = min(best, time.perf_counter() - start)
    return best


def timeout_cost(n, repeat):
    print("%-18s %12s %12s %8s" % ("workload", "plain ms", "timeout ms", "ratio"))
    ratios = []
    for name, function in WORKLOADS:
        plain = best_seconds(function, n, repeat)
        _tovralib.set_interpreter_timeout(24 * 3600 * 1000)
        try:
            timed = best_seconds(function, n, repeat)
        finally:
            _tovralib.set_interpreter_timeout(0)
        ratios.append(timed / plain)
        print("%-18s %12.1f %12.1f %8.2f" % (name, plain * 1e3, timed * 1e3, timed / plain))
    print("geometric mean ratio: %.2f" % statistics.geometric_mean(ratios))


def timer_lateness(count, milliseconds):
    lock = threading.Lock()
    delays = []
    done = threading.Event()
    start = {}

    def fired(i):
        now = time.monotonic()
        with lock:
            delays.append((now - start[i]) * 1e3)
            if len(delays) == count:
                done.set()

    for i in range(count):
        start[i] = time.monotonic()
        _tovralib.start_timer(milliseconds, fired, i)
    if not done.wait(60):
        print("timers: only %d of %d fired within 60 s" % (len(delays), count))
        return
    delays.sort()
    print("%d timers of %d ms fired after: median %.1f ms, p99 %.1f ms, last %.1f ms"
          % (count, milliseconds, statistics.median(delays),
             delays[int(count * 0.99) - 1], delays[-1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer iterations")
    options = parser.parse_args()
    n, repeat = (200000, 3) if options.quick else (1000000, 5)
    timeout_cost(n, repeat)
    timer_lateness(1000, 100)


if __name__ == "__main__":
    main()
