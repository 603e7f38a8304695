"""Exceptions by kind: Error(code, message) picks its class from the code, the class inherits the
built-in that fits, and the native module's raises get the same class without knowing of it."""

import os
import pickle
import subprocess
import sys

import pytest

import tovralib
from tovralib import codes

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")

# code, class, built-in it must also be (None: only tovralib.Error)
KINDS = [
    (codes.CONNECTION_REFUSED, tovralib.ConnectionRefused, ConnectionError),
    (codes.CONNECTION_LOST, tovralib.ConnectionLost, ConnectionError),
    (codes.SOCKET_READ, tovralib.ConnectionLost, ConnectionError),
    (codes.NOT_CONNECTED, tovralib.NotConnected, ConnectionError),
    (codes.HOST_UNREACHABLE, tovralib.ConnectionFailed, ConnectionError),
    (codes.SERVER_CONNECTION_LOST, tovralib.ConnectionLost, ConnectionError),
    (codes.TIMEOUT, tovralib.TimedOut, TimeoutError),
    (codes.DATABASE_TIMEOUT, tovralib.TimedOut, TimeoutError),
    (codes.ACCESS_DENIED, tovralib.AccessDenied, PermissionError),
    (codes.PERMISSION_DENIED, tovralib.AccessDenied, PermissionError),
    (codes.NOT_AUTHENTICATED, tovralib.AccessDenied, PermissionError),
    (codes.AUTH_FAILED, tovralib.AuthenticationFailed, PermissionError),
    (codes.USER_PASSWORD, tovralib.AuthenticationFailed, PermissionError),
    (codes.USER_NAME, tovralib.AuthenticationFailed, PermissionError),
    (codes.PASSWORD_EXPIRED, tovralib.AuthenticationFailed, PermissionError),
    (codes.QUERY, tovralib.QueryFailed, None),
    (codes.QUERY_DETAIL, tovralib.QueryFailed, None),
    (codes.DATABASE_NOT_FOUND, tovralib.NotFound, None),
    (codes.DRIVER_NOT_FOUND, tovralib.NotFound, None),
    (codes.BACKUP_NOT_FOUND, tovralib.NotFound, None),
    (codes.FILE_NOT_FOUND, tovralib.NotFound, None),
    (codes.DATABASE_EXISTS, tovralib.AlreadyExists, None),
    (codes.DATABASE_ALREADY_EXISTS, tovralib.AlreadyExists, None),
    (codes.BACKUP_EXISTS, tovralib.AlreadyExists, None),
    (7652, tovralib.NotFound, None),            # an application code, by its enumerator's name
    (codes.NO_DATABASE, tovralib.Error, None),  # the rest: plain Error
    (codes.REQUEST_ABORTED, tovralib.Error, None),
    (codes.GENERIC, tovralib.Error, None),
    (123456, tovralib.Error, None),             # a code no table knows
]


@pytest.mark.parametrize("code, cls, builtin", KINDS)
def test_error_of_a_code_is_its_class_and_the_builtin_that_fits(code, cls, builtin):
    error = tovralib.Error(code, "the message")
    assert type(error) is cls and tovralib.Error.class_for(code) is cls
    assert isinstance(error, tovralib.Error)
    assert (error.code, error.message, error.args) == (code, "the message", (code, "the message"))
    assert str(error) == "[%d] the message" % code
    if builtin is not None:
        assert isinstance(error, builtin)
        # The code is no errno: nothing may read it as ECONNABORTED or the like.
        assert error.errno is None and error.strerror == "the message"
    else:
        assert not isinstance(error, OSError)
    with pytest.raises(cls):
        raise tovralib.Error(code, "raised")


@pytest.mark.parametrize("code, cls, builtin", KINDS)
def test_an_exception_pickles_with_its_class_code_message_and_notes(code, cls, builtin):
    error = tovralib.Error(code, "caf\u00e8 chiuso")
    error.add_note("while closing")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is cls
    assert (copy.code, copy.message, str(copy)) == (code, error.message, str(error))
    assert copy.__notes__ == ["while closing"]


@pytest.mark.parametrize("cls", [tovralib.NotFound, tovralib.TimedOut, tovralib.ConnectionLost])
def test_a_class_called_directly_stays_itself_whatever_the_code(cls):
    error = cls(codes.QUERY, "made by hand")
    assert type(error) is cls and error.code == codes.QUERY
    assert type(pickle.loads(pickle.dumps(error))) is cls


@pytest.mark.parametrize("args", [("not a code", "text"), (True, "a bool is no code")])
def test_an_error_whose_code_is_no_int_stays_plain(args):
    error = tovralib.Error(*args)
    assert type(error) is tovralib.Error
    assert str(error) == "[%s] %s" % args


@pytest.mark.parametrize("code, reply, cls, message", [
    (codes.NOT_CONNECTED, b"", tovralib.NotConnected, "Non connesso"),
    (codes.DATABASE_EXISTS, b"", tovralib.AlreadyExists, "Il database gi\u00e0 esiste"),
    (codes.QUERY_DETAIL, b"no such table: x", tovralib.QueryFailed, "no such table: x"),
    (codes.USER_PASSWORD, b"", tovralib.AuthenticationFailed,
     "La parola chiave dell'utente non \u00e8 valida"),
    (999, b"", tovralib.Error, "Errore sconosciuto"),
])
def test_the_native_module_raises_the_class_of_the_code(code, reply, cls, message):
    T = pytest.importorskip("_tovralib_testing")
    with pytest.raises(tovralib.Error) as info:
        T.raise_error(code, reply)
    assert type(info.value) is cls
    assert (info.value.code, info.value.message) == (code, message)


def test_a_refused_connection_is_a_connection_error_from_the_client():
    import socket
    with socket.socket() as probe:  # a port of 127.0.0.1 that nobody listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    client = tovralib.Client()
    with pytest.raises(ConnectionError) as info:
        client.connect(host="127.0.0.1", port=port, timeout=5000)
    assert type(info.value) is tovralib.ConnectionRefused
    assert info.value.code == codes.CONNECTION_REFUSED
    with pytest.raises(tovralib.NotConnected):
        client.query_database("SELECT 1")


def test_json_error_keeps_its_one_message():
    error = tovralib.JSONError("bad JSON at 3")
    assert str(error) == "bad JSON at 3" and error.message == "bad JSON at 3"
    assert not isinstance(error, tovralib.Error)


def test_the_codes_module_and_page_are_current_with_the_cpp_tables():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "generate_codes.py"),
                           "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_every_named_code_has_the_catalogue_text_the_runtime_reports():
    T = pytest.importorskip("_tovralib_testing")
    for name in codes.__all__:
        code = getattr(codes, name)
        with pytest.raises(tovralib.Error) as info:
            T.raise_error(code, b"")
        assert type(info.value) is tovralib.Error.class_for(code), name
        assert info.value.message not in ("", "Errore sconosciuto"), name
