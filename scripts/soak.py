"""Soak test of the script Client: runs rounds of concurrent work against the mock server and the
local server (each in a process of its own on 127.0.0.1) for a set time, and checks that every
call ends exactly once with its own result and that the client's memory stays flat.

    PYTHONPATH=build:python python3 scripts/soak.py [--time SECONDS] [--rss-bound MIB]

`make soak` runs it inside scripts/in-netns.sh for SOAK_TIME seconds (default 60). Each round
runs, against each server:

- burst: 10,000 asynchronous calls on one Client; every seventh is cancelled at once, an
  interrupt() goes out after a third of them and the Client reconnects after two thirds. Each
  call must end exactly once (success or error callable), a success with its own value; the new
  session must then answer.
- threads: 8 threads making synchronous calls on one Client while another thread reconnects it
  every 200 ms. Every call must return its own value or raise tovralib.Error, no thread may hang,
  and the session must answer at the end.
- asyncio: AsyncClient tasks, every fifth cancelled while it waits. Each task must end once:
  its own value, or CancelledError for a cancelled one; the loop must report no stray error.

The first round is the warm-up; the resident memory after each later round must stay within
--rss-bound MiB (default 8) of the memory after the warm-up. Prints the figures of each round
and a summary; exits 1 when a check failed, 0 otherwise.
"""

import argparse
import asyncio
import collections
import gc
import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time

import tovralib
from tovralib.aio import AsyncClient
from tovralib.testing.commands import TestCommand

BURST_CALLS = 10000
THREADS = 8
RECONNECT_EVERY = 0.2
ASYNC_TASKS = 2000
CALL_TIMEOUT = 60000  # ms: no call of the soak should time out


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Failures:
    """The checks that failed, with what was seen."""

    def __init__(self):
        self.items = []

    def check(self, condition, text):
        if not condition:
            self.items.append(text)
        return condition


# ---- The servers ------------------------------------------------------------------------------

class ServerProcess:
    """``python -m tovralib.testing`` with `options` in a process of its own; its port."""

    def __init__(self, options, env=None):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "tovralib.testing"] + options, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, env=dict(os.environ, **(env or {})))
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class MockTarget:
    """The mock server: ECHO sends the request back; DELAY does so a little later, so that
    calls are still waiting when the interrupt and the reconnect come."""

    name = "mock"

    def __init__(self):
        self.server = ServerProcess(["--test-commands"])

    def setup(self, client):
        client.connect(host="127.0.0.1", port=self.server.port, timeout=CALL_TIMEOUT)

    async def setup_async(self, client):
        await client.connect(host="127.0.0.1", port=self.server.port, timeout=CALL_TIMEOUT)

    @staticmethod
    def request(index):
        if index % 10 == 0:
            return TestCommand.DELAY, {"delay_ms": 5, "i": index}
        return TestCommand.ECHO, {"i": index}

    def call(self, client, index, **callbacks):
        command, data = self.request(index)
        return client.execute(command, data, timeout=CALL_TIMEOUT, **callbacks)

    async def call_async(self, client, index):
        command, data = self.request(index)
        return await client.execute(command, data, timeout=CALL_TIMEOUT)

    @staticmethod
    def value(result):
        return result["i"]

    def stop(self):
        self.server.stop()


class LocalTarget:
    """The local server on SQLite files: each call is a query that selects its own index."""

    name = "local"
    DRIVER = "sqlite"
    DATABASE = "soak"

    def __init__(self, folder):
        self.password = secrets.token_urlsafe(12)
        self.server = ServerProcess(["--data", folder],
                                    env={"TOVRA_ADMIN_PASSWORD": self.password})
        client = tovralib.Client()
        self._connect(client)
        client.create_database(self.password, self.DRIVER, self.DATABASE)
        client.disconnect()

    def _connect(self, client):
        client.connect(host="127.0.0.1", port=self.server.port, timeout=CALL_TIMEOUT)
        client.authenticate("admin", self.password, timeout=CALL_TIMEOUT)

    def setup(self, client):
        self._connect(client)
        client.open_database(self.DRIVER, self.DATABASE, timeout=CALL_TIMEOUT)

    async def setup_async(self, client):
        await client.connect(host="127.0.0.1", port=self.server.port, timeout=CALL_TIMEOUT)
        await client.authenticate("admin", self.password, timeout=CALL_TIMEOUT)
        await client.open_database(self.DRIVER, self.DATABASE, timeout=CALL_TIMEOUT)

    @staticmethod
    def query(index):
        return "SELECT %d" % index

    def call(self, client, index, **callbacks):
        return client.query_database(self.query(index), timeout=CALL_TIMEOUT, **callbacks)

    async def call_async(self, client, index):
        return await client.query_database(self.query(index), timeout=CALL_TIMEOUT)

    @staticmethod
    def value(result):
        # (count, columns, rows), or its parts as the success callable's arguments.
        return result[2][0][0]

    def stop(self):
        self.server.stop()


# ---- The scenarios ----------------------------------------------------------------------------

def session_answers(target, client, failures, where):
    try:
        answered = target.value(target.call(client, 424242)) == 424242
    except tovralib.Error as error:
        answered = False
        where += " (%s)" % (error,)
    failures.check(answered and client.get_id() != 0,
                   "%s: the session does not answer afterwards%s" % (target.name, where))


def burst(target, failures):
    """Asynchronous calls with cancels, an interrupt and a reconnect; returns the figures."""
    client = tovralib.Client()
    target.setup(client)
    ends = [0] * BURST_CALLS
    wrong = []
    codes = collections.Counter()
    lock = threading.Lock()
    finished = threading.Event()
    done = [0]

    def end(index):
        with lock:
            ends[index] += 1
            done[0] += 1
            if done[0] == BURST_CALLS:
                finished.set()

    def success(*args):
        index = args[-1]
        result = args[0] if len(args) == 2 else args[:-1]
        if target.value(result) != index:
            wrong.append(index)
        end(index)

    def error(code, message, index):
        codes[code] += 1
        end(index)

    cancelled = 0
    for index in range(BURST_CALLS):
        deferred = target.call(client, index, success=success, error=error, userdata=index)
        if index % 7 == 3:
            deferred.cancel()
            cancelled += 1
        if index == BURST_CALLS // 3:
            client.interrupt()
        elif index == 2 * BURST_CALLS // 3:
            client.disconnect()
            target.setup(client)
    ended = finished.wait(300)
    failures.check(ended, "%s burst: %d of %d calls ended" % (target.name, done[0], BURST_CALLS))
    lost = [i for i, n in enumerate(ends) if n == 0]
    twice = [i for i, n in enumerate(ends) if n > 1]
    failures.check(not lost and not twice, "%s burst: %d calls never ended, %d more than once"
                   % (target.name, len(lost), len(twice)))
    failures.check(not wrong, "%s burst: %d successes with another call's value"
                   % (target.name, len(wrong)))
    session_answers(target, client, failures, " the burst")
    client.disconnect()
    return {"calls": BURST_CALLS, "cancelled": cancelled, "errors": dict(sorted(codes.items()))}


def threads(target, failures, seconds):
    """8 threads of synchronous calls on one Client while another thread reconnects it."""
    client = tovralib.Client()
    target.setup(client)
    stop = threading.Event()
    counts = collections.Counter()
    wrong = []
    lock = threading.Lock()

    def work(number):
        index = number * 10000000
        while not stop.is_set():
            index += 1
            try:
                result = target.call(client, index)
            except tovralib.Error as error:
                with lock:
                    counts["error %d" % error.args[0]] += 1
                continue
            with lock:
                counts["calls"] += 1
                if target.value(result) != index:
                    wrong.append(index)

    def reconnect():
        while not stop.wait(RECONNECT_EVERY):
            try:
                client.disconnect()
                target.setup(client)
                with lock:
                    counts["reconnects"] += 1
            except tovralib.Error as error:
                with lock:
                    counts["reconnect error %d" % error.args[0]] += 1

    workers = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
    workers.append(threading.Thread(target=reconnect))
    for worker in workers:
        worker.start()
    time.sleep(seconds)
    stop.set()
    for worker in workers:
        worker.join(CALL_TIMEOUT / 1000 + 30)
    hung = sum(worker.is_alive() for worker in workers)
    failures.check(not hung, "%s threads: %d threads still running" % (target.name, hung))
    failures.check(not wrong, "%s threads: %d calls returned another call's value"
                   % (target.name, len(wrong)))
    # The last reconnect may have failed (a call of the session setup met the next
    # disconnect): the session is set up once more before it must answer.
    client.disconnect()
    target.setup(client)
    session_answers(target, client, failures, " the threads")
    client.disconnect()
    figures = dict(counts)
    figures["calls"] = counts["calls"] + sum(n for k, n in counts.items() if k.startswith("error"))
    return figures


def asyncio_tasks(target, failures):
    """AsyncClient tasks, every fifth cancelled while it waits."""
    stray = []

    async def run():
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(lambda loop, context: stray.append(context.get("message")))
        client = AsyncClient()
        await target.setup_async(client)

        async def one(index):
            return target.value(await target.call_async(client, index))

        tasks = [asyncio.ensure_future(one(index)) for index in range(ASYNC_TASKS)]
        await asyncio.sleep(0)
        cancelled = set(range(0, ASYNC_TASKS, 5))
        for index in cancelled:
            tasks[index].cancel()
        outcomes = await asyncio.gather(*tasks, return_exceptions=True)
        figures = collections.Counter()
        for index, outcome in enumerate(outcomes):
            if isinstance(outcome, asyncio.CancelledError):
                figures["cancelled"] += 1
                failures.check(index in cancelled, "%s asyncio: task %d cancelled by itself"
                               % (target.name, index))
            elif isinstance(outcome, BaseException):
                figures["error %s" % (outcome.args[0] if outcome.args else outcome)] += 1
                failures.check(index in cancelled, "%s asyncio: task %d failed: %r"
                               % (target.name, index, outcome))
            else:
                figures["results"] += 1
                failures.check(outcome == index, "%s asyncio: task %d got %r"
                               % (target.name, index, outcome))
        # The cancelled calls end on the workers after their tasks: one more round trip, then
        # the session must still answer.
        failures.check(await target.call_async(client, 7) is not None,
                       "%s asyncio: the session does not answer" % target.name)
        await client.disconnect()
        return figures

    figures = asyncio.run(run())
    failures.check(not stray, "%s asyncio: the loop reported %r" % (target.name, stray[:3]))
    figures["calls"] = ASYNC_TASKS
    return dict(figures)


# ---- The run ----------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--time", type=float, default=60.0,
                        help="seconds to run (default 60; at least two rounds run)")
    parser.add_argument("--rss-bound", type=float, default=8.0, metavar="MIB",
                        help="growth of resident memory allowed after the warm-up round "
                             "(default 8 MiB)")
    args = parser.parse_args()

    failures = Failures()
    folder = tempfile.TemporaryDirectory(prefix="tovralib-soak-")
    targets = [MockTarget(), LocalTarget(folder.name)]
    start = time.monotonic()
    deadline = start + args.time
    total_calls = 0
    rounds = 0
    warm = None
    samples = []
    try:
        while rounds < 2 or time.monotonic() < deadline:
            rounds += 1
            round_start = time.monotonic()
            for target in targets:
                figures = [("burst", burst(target, failures)),
                           ("threads", threads(target, failures, 2.0)),
                           ("asyncio", asyncio_tasks(target, failures))]
                for name, values in figures:
                    total_calls += values["calls"]
                    print("round %d %-5s %-7s %s" % (rounds, target.name, name, values),
                          flush=True)
            gc.collect()
            rss = resident_bytes()
            samples.append(rss)
            if warm is None:
                warm = rss
            print("round %d: %.1f s, resident %.1f MiB" % (rounds, time.monotonic() - round_start,
                                                           rss / 2 ** 20), flush=True)
            if failures.items:
                break
    finally:
        for target in targets:
            target.stop()
        folder.cleanup()

    elapsed = time.monotonic() - start
    growth = max(samples) - warm
    failures.check(growth <= args.rss_bound * 2 ** 20,
                   "resident memory grew by %.1f MiB after the warm-up (bound %.1f MiB)"
                   % (growth / 2 ** 20, args.rss_bound))
    print("soak: %d rounds, %d calls in %.1f s (%.0f calls/s); resident memory after the "
          "warm-up %.1f MiB, at the end %.1f MiB, at most %.1f MiB"
          % (rounds, total_calls, elapsed, total_calls / elapsed, warm / 2 ** 20,
             samples[-1] / 2 ** 20, max(samples) / 2 ** 20))
    for item in failures.items:
        print("FAILED: " + item)
    print("soak: " + ("FAILED" if failures.items else "passed"))
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
