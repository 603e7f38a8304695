"""Many calls of one Client at once: what they cost in threads, and that each still ends once.

The counts of worker threads are taken in a fresh interpreter, whose module dispatcher starts
with its base workers and has not grown for earlier tests; its workers are the threads named
"dispatch worker".
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("_tovralib")

BASE_WORKERS = 8

LONG_CALLS_WITH_PROGRESS = textwrap.dedent("""
    import json, os, threading, time
    import tovralib
    from tovralib.testing import MockServer

    CALLS = %(calls)d

    def workers():
        names = []
        for task in os.listdir("/proc/self/task"):
            try:
                with open("/proc/self/task/%%s/comm" %% task) as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
        return sum(name.startswith("dispatch worker") for name in names)

    def slow(table, ctx):
        ctx.ping(50.0, "a meta")
        ctx.wait(%(hold)f)
        return {"n": table.get("n")}

    lock = threading.Lock()
    reports, successes, errors = {}, {}, []
    done = threading.Event()

    def progress(stage, completeness, message, n):
        with lock:
            reports.setdefault(n, []).append(stage)

    def success(result, n):
        with lock:
            successes[n] = successes.get(n, 0) + 1
            if len(successes) == CALLS:
                done.set()

    def error(code, message, n):
        errors.append((n, code, message))
        done.set()

    with MockServer() as mock:
        mock.handle(700, slow)
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=mock.port)
        before = workers()
        for n in range(CALLS):
            client.execute(700, {"n": n}, success=success, error=error, progress=progress,
                           userdata=n, timeout=60000)
        time.sleep(%(look)f)
        with lock:
            reported = sum(1 for stages in reports.values() if 2 in stages)
        during = workers()
        done.wait(120)
        client.disconnect()
    print(json.dumps({"before": before, "during": during, "reported": reported,
                      "successes": successes, "errors": errors,
                      "last": [reports.get(n, [None])[-1] for n in range(CALLS)]}))
""")


def run_child(script):
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.splitlines()[-1])


def test_a_thousand_long_calls_with_progress_hold_a_handful_of_workers():
    """Every call reports its progress while the server works on it, yet the reports share
    workers: the dispatcher, which grows by one worker per 100 ms while all of its workers are
    busy, has no reason to grow."""
    calls = 1000
    result = run_child(LONG_CALLS_WITH_PROGRESS % {"calls": calls, "hold": 3.0, "look": 2.0})
    assert result["errors"] == []
    assert result["successes"] == {str(n): 1 for n in range(calls)}
    # Reports came for (nearly) every call while it was held: a loaded machine may start the
    # last ones late.
    assert result["reported"] >= calls * 0.9, result["reported"]
    assert result["last"] == [4] * calls  # the final COMPLETE report, then the success
    assert result["before"] <= BASE_WORKERS
    assert result["during"] <= BASE_WORKERS + 2, result


ASYNC_GATHER = textwrap.dedent("""
    import asyncio, json
    import tovralib
    from tovralib.aio import AsyncClient
    from tovralib.testing import MockServer

    CALLS = %(calls)d

    def echo(table, ctx):
        if table.get("n") %% 7 == 0:
            ctx.ping(50.0, "a meta")
            ctx.wait(0.15)
        return {"n": table.get("n")}

    async def main(port):
        reports = []

        def progress(report):
            reports.append(report)
            raise RuntimeError("a progress callable that fails")

        async with AsyncClient(host="127.0.0.1", port=port) as client:
            errors = []
            asyncio.get_running_loop().set_exception_handler(
                lambda loop, context: errors.append(str(context.get("exception"))))
            results = await asyncio.gather(
                *(client.execute(900, {"n": n}, timeout=120000, progress=progress)
                  for n in range(CALLS)))
        return [r["n"] for r in results], len(reports), errors

    with MockServer() as mock:
        mock.handle(900, echo)
        numbers, reports, errors = asyncio.run(main(mock.port))
    print(json.dumps({"numbers": numbers, "reports": reports, "errors": errors[:3]}))
""")


def test_many_gathered_calls_each_end_once_with_their_own_result():
    """The completions that reach the loop together are delivered together, each once and to its
    own call; a progress callable that raises is reported and the others still run."""
    calls = 1500
    result = run_child(ASYNC_GATHER % {"calls": calls})
    assert result["numbers"] == list(range(calls))
    assert result["reports"] > 0
    assert result["errors"] and "a progress callable that fails" in result["errors"][0]
