"""The local server as a program, ``python -m tovralib.server``: its one line, how it stops, the
administrator password story (generated once, one secret for login and administration, changed
only by ``reset-password``), bad input answered with one line and a non-zero exit, and the former
``python -m tovralib.testing --data``."""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

import pytest

import tovralib
from tovralib.server import LocalServer
from tovralib.testing.password import hash_password

LINE = re.compile(r"tovralib local server on 127\.0\.0\.1:(\d+), data folder (.+)$")
PASSWORD = "segreto-del-programma"


def environment(**extra):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env.pop("TOVRA_ADMIN_PASSWORD", None)
    env.update(extra)
    return env


def start(folder, *options, stdin=subprocess.DEVNULL, module="tovralib.server", **env):
    return subprocess.Popen([sys.executable, "-m", module, "--data", str(folder), *options],
                            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=environment(**env))


def first_line(process, timeout=20):
    readable, _, _ = select.select([process.stdout], [], [], timeout)
    assert readable, "the program printed nothing in %d s" % timeout
    return process.stdout.readline().rstrip("\n")


def serving(folder, *options, **env):
    """Starts the program on an ephemeral port; returns (process, port) once it listens."""
    process = start(folder, "--port", "0", *options, **env)
    line = first_line(process)
    match = LINE.match(line)
    assert match, (line, process.stderr.read() if process.poll() is not None else "")
    return process, int(match.group(1))


def stop(process, how=signal.SIGTERM):
    process.send_signal(how)
    status = process.wait(10)
    return status, process.stderr.read()


def login(port, password=PASSWORD):
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=port)
    client.authenticate("admin", password)
    return client


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---- serving and stopping -----------------------------------------------------------------------

@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGINT])
def test_it_serves_with_no_standard_input_until_a_signal(tmp_path, how):
    # Started in the background from a shell (``... &``), standard input is /dev/null.
    process, port = serving(tmp_path / "data", TOVRA_ADMIN_PASSWORD=PASSWORD)
    time.sleep(0.5)
    assert process.poll() is None
    assert login(port).list_databases() == {"sqlite": []}
    assert stop(process, how) == (0, "")


def test_it_prints_one_line_with_address_port_and_data_folder(tmp_path):
    port = free_port()
    process = start(tmp_path / "data", "--port", str(port), TOVRA_ADMIN_PASSWORD=PASSWORD)
    assert first_line(process) == "tovralib local server on 127.0.0.1:%d, data folder %s" % (
        port, tmp_path / "data")
    assert login(port).get_connection_info()["port"] == port
    assert stop(process) == (0, "")
    assert process.stdout.read() == ""


def test_with_stop_on_stdin_close_it_stops_when_its_input_closes(tmp_path):
    process = start(tmp_path / "data", "--port", "0", "--stop-on-stdin-close",
                    stdin=subprocess.PIPE, TOVRA_ADMIN_PASSWORD=PASSWORD)
    assert LINE.match(first_line(process))
    time.sleep(0.3)
    assert process.poll() is None
    process.stdin.close()
    assert process.wait(10) == 0


def test_help_speaks_of_the_local_server_and_the_mock_server_keeps_its_own():
    done = subprocess.run([sys.executable, "-m", "tovralib.server", "--help"],
                          capture_output=True, text=True, env=environment(), timeout=60)
    assert done.returncode == 0
    assert "local tovralib server" in done.stdout and "reset-password" in done.stdout
    assert "--stop-on-stdin-close" in done.stdout and "mock" not in done.stdout
    done = subprocess.run([sys.executable, "-m", "tovralib.testing", "--help"],
                          capture_output=True, text=True, env=environment(), timeout=60)
    assert "--test-commands" in done.stdout and "--operations" in done.stdout
    assert "tovralib.server" in done.stdout


# ---- the administrator password -----------------------------------------------------------------

def test_a_new_folder_gets_a_generated_password_shown_once(tmp_path):
    process, port = serving(tmp_path / "data")
    status, err = stop(process)
    assert status == 0 and "administrator password" in err
    password = err.strip().rsplit(" ", 1)[-1]
    process, port = serving(tmp_path / "data")
    login(port, password).create_database(password, "sqlite", "acme")
    assert stop(process) == (0, "")


def test_another_password_than_the_folders_is_refused_with_one_line(tmp_path):
    process, _ = serving(tmp_path / "data", TOVRA_ADMIN_PASSWORD=PASSWORD)
    stop(process)
    for options, env in ((["--admin-password", "diversa"], {}),
                         ([], {"TOVRA_ADMIN_PASSWORD": "diversa"})):
        process = start(tmp_path / "data", "--port", "0", *options, **env)
        assert process.wait(20) == 1
        err = process.stderr.read()
        assert err.count("\n") == 1 and "Traceback" not in err
        assert "keeps another administrator password" in err and "reset-password" in err
        assert process.stdout.read() == ""
    process, port = serving(tmp_path / "data")  # without one: the folder's
    login(port)
    stop(process)


def test_the_admin_login_and_the_administrator_password_are_one_secret(tmp_path):
    with LocalServer(tmp_path / "data", admin_password=PASSWORD) as server:
        client = login(server.port)
        client.authenticate("admin", PASSWORD, new_password="nuovo-segreto")
        # The login's new password is the one the administration commands take now.
        for password, code in ((PASSWORD, 3), ("nuovo-segreto", None)):
            try:
                client.create_database(password, "sqlite", "db%d" % len(password))
                assert code is None
            except tovralib.Error as failure:
                assert failure.code == code
    with pytest.raises(ValueError, match="reset-password"):
        LocalServer(tmp_path / "data", admin_password=PASSWORD)
    with LocalServer(tmp_path / "data", admin_password="nuovo-segreto"):
        pass


def test_users_cannot_change_the_administrator_by_the_back_door(tmp_path):
    with pytest.raises(ValueError, match="reset-password"):
        LocalServer(tmp_path / "data", admin_password=PASSWORD, users={"admin": "altra"})
    process = start(tmp_path / "data", "--port", "0", "--user", "admin=altra",
                    TOVRA_ADMIN_PASSWORD=PASSWORD)
    assert process.wait(20) == 1 and "reset-password" in process.stderr.read()


def reset(folder, password, **kwargs):
    return subprocess.run([sys.executable, "-m", "tovralib.server", "reset-password", "--data",
                           str(folder)], capture_output=True, text=True, timeout=60,
                          env=environment(**({"TOVRA_ADMIN_PASSWORD": password}
                                             if password else {})), **kwargs)


def test_reset_password_changes_the_one_secret_even_while_serving(tmp_path):
    process, port = serving(tmp_path / "data", TOVRA_ADMIN_PASSWORD=PASSWORD)
    done = reset(tmp_path / "data", "dopo-il-reset")
    assert done.returncode == 0 and "changed" in done.stdout, done.stderr
    client = tovralib.Client()
    client.connect(host="127.0.0.1", port=port)
    with pytest.raises(tovralib.Error):
        client.authenticate("admin", PASSWORD)
    client.authenticate("admin", "dopo-il-reset")
    client.create_database("dopo-il-reset", "sqlite", "acme")
    stop(process)
    process, port = serving(tmp_path / "data", TOVRA_ADMIN_PASSWORD="dopo-il-reset")
    stop(process)


def test_reset_password_needs_a_password_and_a_folder(tmp_path):
    done = reset(tmp_path / "data", None, stdin=subprocess.DEVNULL)
    assert done.returncode == 2 and "TOVRA_ADMIN_PASSWORD" in done.stderr
    done = reset(tmp_path / "nowhere", "x")
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert "Traceback" not in done.stderr


def settings_file(folder, admin_password, login_password):
    """A data folder as an earlier version left it: the administrator password kept beside the
    admin login."""
    import sqlite3
    os.makedirs(folder)
    db = sqlite3.connect(os.path.join(folder, "server.sqlite"))
    db.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value)")
    db.execute("CREATE TABLE users (name TEXT PRIMARY KEY, password TEXT NOT NULL, "
               "admin INTEGER NOT NULL DEFAULT 0)")
    db.execute("INSERT INTO settings VALUES ('admin_password', ?)", (hash_password(admin_password),))
    db.execute("INSERT INTO users VALUES ('admin', ?, 1)", (hash_password(login_password),))
    db.commit()
    db.close()


def test_an_earlier_folder_with_one_password_in_two_places_becomes_one(tmp_path):
    settings_file(tmp_path / "data", PASSWORD, PASSWORD)
    with LocalServer(tmp_path / "data") as server:
        login(server.port).create_database(PASSWORD, "sqlite", "acme")


def test_an_earlier_folder_with_two_passwords_waits_for_reset_password(tmp_path):
    settings_file(tmp_path / "data", "amministrazione", "accesso")
    process = start(tmp_path / "data", "--port", "0")
    assert process.wait(20) == 1
    err = process.stderr.read()
    assert err.count("\n") == 1 and "differs from the admin login" in err
    assert reset(tmp_path / "data", PASSWORD).returncode == 0
    process, port = serving(tmp_path / "data")
    login(port).create_database(PASSWORD, "sqlite", "acme")
    stop(process)


# ---- bad input ----------------------------------------------------------------------------------

def corrupt_settings(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "server.sqlite"), "wb") as handle:
        handle.write(b"this is not a database" * 200)


def a_file_in_the_way(folder):
    with open(folder, "w") as handle:
        handle.write("a file where the folder should be")


@pytest.mark.parametrize("prepare,options,fragment", [
    (corrupt_settings, [], "server.sqlite is not a usable database"),
    (a_file_in_the_way, [], "cannot use the data folder"),
    (None, ["--data", "/proc/tovra-data"], "cannot use the data folder"),
    (None, ["--port", "70000"], "outside 0..65535"),
    (None, ["--idle-timeout", "-1"], "not a positive number"),
])
def test_bad_input_is_one_line_and_a_non_zero_exit_and_nothing_lost(tmp_path, prepare, options,
                                                                      fragment):
    folder = str(tmp_path / "data")
    if prepare is not None:
        prepare(folder)
    before = {name: open(os.path.join(folder, name), "rb").read()
              for name in (os.listdir(folder) if os.path.isdir(folder) else [])}
    process = start(folder, *options, TOVRA_ADMIN_PASSWORD=PASSWORD)
    status = process.wait(20)
    err = process.stderr.read()
    lines = err.strip().splitlines()
    assert status in (1, 2) and fragment in lines[-1], err
    assert "Traceback" not in err and (status == 2 or len(lines) == 1)  # usage comes first
    after = {name: open(os.path.join(folder, name), "rb").read()
             for name in (os.listdir(folder) if os.path.isdir(folder) else [])}
    assert after == before


def test_a_port_in_use_is_one_line_and_exit_1(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        process = start(tmp_path / "data", "--port", str(taken.getsockname()[1]),
                        TOVRA_ADMIN_PASSWORD=PASSWORD)
        assert process.wait(20) == 1
    err = process.stderr.read()
    assert err.count("\n") == 1 and "cannot listen on 127.0.0.1 port" in err
    assert "Traceback" not in err and process.stdout.read() == ""


def test_the_documented_shell_session_runs_and_runs_again(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples",
                           "local_server.sh")
    for _ in range(2):
        done = subprocess.run(["sh", example, str(tmp_path / "data")], capture_output=True,
                              text=True, timeout=120, cwd=tmp_path,
                              env=environment(PYTHON=sys.executable))
        assert done.returncode == 0, done.stdout + done.stderr
        assert LINE.match(done.stdout.splitlines()[0]) and "driver  database" in done.stdout
        assert os.listdir(tmp_path) == ["data"]


# ---- the former program -------------------------------------------------------------------------

def test_the_former_form_still_runs_the_local_server_and_names_the_new_one(tmp_path):
    process = start(tmp_path / "data", module="tovralib.testing", stdin=subprocess.PIPE,
                    TOVRA_ADMIN_PASSWORD=PASSWORD)
    port = int(first_line(process))  # the port alone, as before
    login(port).create_database(PASSWORD, "sqlite", "acme")
    process.stdin.close()  # and it stops when its input closes, as before
    assert process.wait(10) == 0
    assert "python -m tovralib.server --data DIR" in process.stderr.read()


@pytest.mark.discovery
def test_the_program_answers_discovery_when_asked(tmp_path):
    process, port = serving(tmp_path / "data", "--discovery-port", "47561", "--name", "Sede",
                            TOVRA_ADMIN_PASSWORD=PASSWORD)
    try:
        found = tovralib.Client().list_servers(timeout=1000, port=47561)
    finally:
        stop(process)
    assert [(s["name"], s["port"]) for s in found] == [("Sede", port)]
