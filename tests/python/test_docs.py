"""The documentation's examples run, each against its own local server started as the getting
started page says; every example is shown on a page, no page holds Python code that is not one
of them, and the security note says what it must."""

import os
import re
import secrets
import subprocess
import sys

import pytest

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs")
EXAMPLES = os.path.join(DOCS, "examples")
SECURITY_NOTE = ("The session cipher is keyed from identifiers sent in clear: it hides traffic "
                 "from casual observers, it is not confidentiality against an attacker; use a "
                 "VPN or an SSH/TLS tunnel on networks you do not trust.")


def pages():
    return sorted(os.path.join(DOCS, name) for name in os.listdir(DOCS) if name.endswith(".md"))


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def examples():
    return sorted(name for name in os.listdir(EXAMPLES) if name.endswith(".py"))


@pytest.fixture
def local_server(tmp_path):
    """``python -m tovralib.testing --data DIR`` on 127.0.0.1, its administrator password from
    the environment; yields (port, password) and stops it by closing its standard input."""
    password = secrets.token_urlsafe(12)
    env = dict(os.environ, TOVRA_ADMIN_PASSWORD=password,
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    server = subprocess.Popen([sys.executable, "-m", "tovralib.testing", "--data",
                               str(tmp_path / "data")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    try:
        line = server.stdout.readline()
        assert line.strip().isdigit(), "no port from the local server: %r %s" % (
            line, server.stderr.read() if server.poll() is not None else "")
        yield int(line), password
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        server.stdout.close()
        server.stderr.close()


@pytest.mark.parametrize("example", examples())
def test_every_example_runs_against_the_local_server(local_server, example):
    port, password = local_server
    env = dict(os.environ, TOVRA_HOST="127.0.0.1", TOVRA_PORT=str(port),
               TOVRA_PASSWORD=password, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for name in ("TOVRA_USER", "TOVRA_DATABASE", "TOVRA_DRIVER"):
        env.pop(name, None)
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, example)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    assert done.stdout.strip()


def test_every_example_is_shown_and_no_page_holds_untested_python():
    included = set()
    for page in pages():
        text = read(page)
        for target in re.findall(r"```\{literalinclude\}\s+(\S+)", text):
            assert os.path.exists(os.path.join(DOCS, target)), (page, target)
            included.add(os.path.basename(target))
        inline = re.findall(r"```(?:\{code-block\}\s*)?(python|py|pycon)\b", text)
        assert not inline, "%s: Python code outside docs/examples" % page
    assert set(examples()) <= included


def test_the_security_note_is_on_its_page_word_for_word():
    text = " ".join(read(os.path.join(DOCS, "security.md")).split())
    assert SECURITY_NOTE in text
