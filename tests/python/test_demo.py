"""`make demo` as a smoke test: the demo runs the main job against a local server process and
exits 0 with the totals and the backup progress in its output; and the dependency step it starts
with prints one line a step, or a failing step's whole output (run here against stand-ins for the
package tools, so that nothing is installed)."""

import os
import stat
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
DEMO = os.path.join(ROOT, "scripts", "demo.py")
INSTALL_DEPS = os.path.join(ROOT, "scripts", "install-deps.sh")


def test_the_demo_runs_the_main_job_end_to_end():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, DEMO], capture_output=True, text=True, timeout=120,
                          env=env)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    for expected in ("local server: python -m tovralib.server --data", "authenticated as admin",
                     "inserted 3005 invoices", "Rossi Impianti           753  38445.40",
                     "grand total 150991.84", "backup  [####################] 100%",
                     "databases: acme, acme_copy", "(deferred executed: True)",
                     "[2209] Errore di esecuzione della query", "server stopped (exit status 0)"):
        assert expected in out, (expected, out)
    assert done.stderr == ""


# Stand-ins for the package tools: every package is missing, each tool chatters as the real ones
# do, and "apt-get install" fails when FAIL_INSTALL is set.
TOOLS = {
    "dpkg-query": "exit 1",
    "apt-cache": 'echo "  Candidate: 1.0"',
    "apt-get": 'echo "W: apt does not have a stable CLI interface."\n'
               'echo "debconf: delaying package configuration"\n'
               'if [ "$1" = install ] || [ "$3" = install ]; then\n'
               '  [ -n "$FAIL_INSTALL" ] && { echo "E: Unable to locate package x"; exit 100; }\n'
               'fi\nexit 0',
    "locale": 'echo "C.utf8"',
    "localedef": 'echo "localedef: warnings"',
    "python-stand-in": 'if [ "$3" = show ]; then exit 1; fi\n'
                       'echo "WARNING: Running pip as the root user"\nexit 0',
}


@pytest.fixture
def stand_ins(tmp_path):
    for name, body in TOOLS.items():
        path = tmp_path / name
        path.write_text("#!/bin/sh\n%s\n" % body)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return tmp_path


def install_deps(stand_ins, profile, **env):
    full = dict(os.environ, PATH="%s:%s" % (stand_ins, os.environ["PATH"]),
                PYTHON=str(stand_ins / "python-stand-in"), **env)
    return subprocess.run(["bash", INSTALL_DEPS, profile], capture_output=True, text=True,
                          timeout=60, env=full)


@pytest.mark.skipif(os.geteuid() != 0, reason="the script asks sudo for the installs otherwise")
@pytest.mark.parametrize("profile,steps", [
    ("demo", ["package lists updated", "installed build-essential"]),
    ("all", ["package lists updated", "installed build-essential",
             "generated the it_IT.UTF-8 locale", "pip installed pytest"]),
])
def test_the_dependency_step_prints_one_line_a_step(stand_ins, profile, steps):
    done = install_deps(stand_ins, profile)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(steps) and done.stderr == ""
    for line, step in zip(lines, steps):
        assert line.startswith("install-deps: " + step)
    assert ("libgtest-dev" in done.stdout) == (profile == "all")  # the demo needs no tests


@pytest.mark.skipif(os.geteuid() != 0, reason="the script asks sudo for the installs otherwise")
def test_a_failing_step_prints_its_whole_output(stand_ins):
    done = install_deps(stand_ins, "demo", FAIL_INSTALL="1")
    assert done.returncode == 100
    assert done.stdout == "install-deps: package lists updated\n"
    assert "FAILED (status 100)" in done.stderr
    assert "E: Unable to locate package x" in done.stderr
    assert "W: apt does not have a stable CLI interface." in done.stderr
