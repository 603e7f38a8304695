"""`make demo` as a smoke test: the demo runs the main job against a local server process and
exits 0 with the totals and the backup progress in its output."""

import os
import subprocess
import sys

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "demo.py")


def test_the_demo_runs_the_main_job_end_to_end():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, DEMO], capture_output=True, text=True, timeout=120,
                          env=env)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    for expected in ("authenticated as admin", "inserted 3005 invoices",
                     "Rossi Impianti           753  38445.40", "grand total 150991.84",
                     "backup  [####################] 100%", "databases: acme, acme_copy",
                     "(deferred executed: True)", "[2209] Errore di esecuzione della query",
                     "server stopped (exit status 0)"):
        assert expected in out, (expected, out)
    assert done.stderr == ""
