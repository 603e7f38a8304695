import os
import subprocess
import sys

import pytest


def run_python(code, timeout=30, env=None):
    """Runs `code` in a fresh interpreter with this one's module path."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout, env=full_env)


@pytest.fixture
def python_run():
    return run_python
