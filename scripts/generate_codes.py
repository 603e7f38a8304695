#!/usr/bin/env python3
"""Writes python/tovralib/codes.py and docs/error-codes.md from the C++ tables of result codes.

The runtime's codes come from the X-macro in include/nupr/runtime/errors.h, the server's from
include/dsx/messages.def. Both outputs are committed; ``--check`` exits 1 when either differs
from what the tables give now (the tests run it), so a code added in C++ shows up here.

Which exception class a code raises is decided here, once, from the catalogue: a few codes by
number (below), the others by what their enumerator says (``..._NOT_FOUND``,
``..._EXISTS``); the rest raise plain `tovralib.Error`.
"""

import argparse
import os
import re
import sys
from typing import NamedTuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNTIME_TABLE = os.path.join(ROOT, "include", "nupr", "runtime", "errors.h")
SERVER_TABLE = os.path.join(ROOT, "include", "dsx", "messages.def")
CODES_MODULE = os.path.join(ROOT, "python", "tovralib", "codes.py")
CODES_PAGE = os.path.join(ROOT, "docs", "error-codes.md")

# Server codes from this one up are the application's own record checks; the named constants
# stop below it (the page still lists them all).
APPLICATION_CODES = 5000

# Codes whose class their name does not tell.
CLASS_BY_CODE = {
    # the runtime's transport
    3: "AccessDenied",
    4: "TimedOut",
    16: "ConnectionLost",
    102: "ConnectionFailed",
    103: "ConnectionRefused",
    104: "ConnectionFailed",
    105: "ConnectionFailed",
    107: "ConnectionFailed",
    112: "ConnectionLost",
    113: "ConnectionLost",
    114: "NotConnected",
    115: "ConnectionLost",
    117: "NotConnected",
    202: "AuthenticationFailed",
    # the server
    2202: "QueryFailed",
    2203: "AccessDenied",
    2208: "QueryFailed",
    2209: "QueryFailed",
    2210: "QueryFailed",
    2212: "ConnectionFailed",
    2214: "QueryFailed",
    2228: "QueryFailed",
    2229: "ConnectionLost",
    4006: "AuthenticationFailed",
    4007: "AuthenticationFailed",
    4008: "AuthenticationFailed",
    4009: "AccessDenied",
    4018: "QueryFailed",
    4038: "TimedOut",
    4039: "AuthenticationFailed",
    4041: "AuthenticationFailed",
    4042: "AuthenticationFailed",
}

# The classes in the order the page presents them: name, base classes, what happened.
CLASSES = (
    ("Error", "Exception", "Every failure the server or the runtime reports."),
    ("ConnectionFailed", "Error, ConnectionError",
     "No connection to the server could be made or kept."),
    ("ConnectionRefused", "ConnectionFailed", "The server's address refused the connection."),
    ("ConnectionLost", "ConnectionFailed", "An open connection broke."),
    ("NotConnected", "ConnectionFailed", "The call needs a connection and there is none."),
    ("TimedOut", "Error, TimeoutError", "The call ran out of its time."),
    ("AccessDenied", "Error, PermissionError", "The user may not do this."),
    ("AuthenticationFailed", "AccessDenied", "The user name or password was not accepted."),
    ("QueryFailed", "Error", "The server rejected or could not run a query."),
    ("NotFound", "Error", "What the call names does not exist."),
    ("AlreadyExists", "Error", "What the call would create exists already."),
)


class Code(NamedTuple):
    enumerator: str
    code: int
    text: str
    runtime: bool


_ROW = re.compile(r'(?:X|DSX_MESSAGE)\(\s*((?:CL|DSX)_\w+)\s*,\s*(-?\d+)\s*,\s*'
                  r'((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def _c_string(pieces):
    # The tables escape nothing but quotes and backslashes.
    return re.sub(r"\\(.)", r"\1", "".join(_STRING.findall(pieces)))


def read_table(path, runtime):
    with open(path, encoding="utf-8") as stream:
        source = stream.read().replace("\\\n", " ")
    source = re.sub(r"//[^\n]*", "", source)
    rows = [Code(m.group(1), int(m.group(2)), _c_string(m.group(3)), runtime)
            for m in _ROW.finditer(source)]
    if not rows:
        sys.exit("%s: no rows found" % path)
    return rows


def class_of(row):
    if row.code in CLASS_BY_CODE:
        return CLASS_BY_CODE[row.code]
    if "_ERROR_" not in row.enumerator:
        return "Error"
    if row.enumerator.endswith("_NOT_FOUND") or re.search(r"_NOT_FOUND_\d+$", row.enumerator):
        return "NotFound"
    if row.enumerator.endswith("_EXISTS"):
        return "AlreadyExists"
    return "Error"


def _short(enumerator):
    for prefix in ("CL_ERROR_", "DSX_ERROR_", "CL_", "DSX_"):
        if enumerator.startswith(prefix):
            return enumerator[len(prefix):]
    return enumerator


def named_constants(runtime, server):
    """(name, code, text) for every runtime code and the server's failure codes below the
    application's range; a server name that a runtime code already has for another code gets
    the prefix SERVER_."""
    constants = {}
    for row in runtime:
        constants[_short(row.enumerator)] = row
    for row in server:
        if row.code >= APPLICATION_CODES:
            continue
        if not (row.enumerator.startswith("DSX_ERROR_") or row.enumerator == "DSX_OK"):
            continue
        name = _short(row.enumerator)
        if name in constants and constants[name].code == row.code:
            continue
        if name in constants:
            name = "SERVER_" + name
        assert name not in constants, name
        constants[name] = row
    return sorted(constants.items(), key=lambda item: (item[1].code, item[0]))


def _text_of(runtime, server):
    """The message of each code as the server client reports it: the server's catalogue first,
    then the runtime's."""
    texts = {row.code: row.text for row in runtime}
    texts.update((row.code, row.text) for row in server)
    return texts


def render_module(runtime, server):
    lines = [
        '"""Named result codes: `tovralib.Error.code` of each failure, and the exception class it',
        "raises.",
        "",
        "Generated by scripts/generate_codes.py from the runtime's and the server's C++ tables; do",
        "not edit. The comment beside each constant is its catalogue message. docs/error-codes.md",
        'lists every code with its class.',
        '"""',
        "",
        "# fmt: off",
    ]
    constants = named_constants(runtime, server)
    for name, row in constants:
        lines.append("%s = %d  # %s" % (name, row.code, row.text))
    lines += [
        "",
        "# The exception class of every code that raises more than plain Error (tovralib.errors",
        "# makes the classes from it).",
        "CLASS_OF = {",
    ]
    seen = {}
    for row in runtime + server:
        kind = class_of(row)
        if kind != "Error" and row.code not in seen:
            seen[row.code] = kind
    for code in sorted(seen):
        lines.append("    %d: %r," % (code, seen[code]))
    lines += ["}", ""]
    lines.append("__all__ = [")
    line = "   "
    for name, _ in constants:
        piece = " %r," % name
        if len(line) + len(piece) > 99:
            lines.append(line)
            line = "   "
        line += piece
    lines += [line, "]", ""]
    return "\n".join(lines)


def render_page(runtime, server):
    names = {row.code: name for name, row in named_constants(runtime, server)}
    texts = _text_of(runtime, server)
    out = [
        "# Error codes and exception classes",
        "",
        "Every failure that the server or the runtime reports raises `tovralib.Error(code, "
        "message)` or one",
        "of its subclasses: `Error(code, message)` itself returns an instance of the class that "
        "the code",
        "selects, so `except tovralib.NotFound:` catches a missing database whichever call "
        "met it, and",
        "`except ConnectionError:` catches a refused or lost connection as it does for any "
        "other library.",
        "`str(error)` is `[code] message`; `error.code` and `error.message` hold the two; "
        "an exception",
        "pickles and unpickles with its class, code and message.",
        "",
        "This page is generated by `scripts/generate_codes.py` from the C++ tables, as is "
        "`tovralib.codes`,",
        "which names the runtime's codes and the server's below %d (the column *Name*)." %
        APPLICATION_CODES,
        "Messages are the catalogue's own (Italian) templates; a reply's text, when the "
        "server sends one,",
        "takes their place.",
        "",
        "## The classes",
        "",
        "| Class | Bases | What happened |",
        "|---|---|---|",
    ]
    for name, bases, meaning in CLASSES:
        out.append("| `tovralib.%s` | %s | %s |" % (name, bases, meaning))
    out += [
        "",
        "The built-in bases let code that knows nothing of tovralib handle the common cases: "
        "a",
        "`ConnectionError`, `TimeoutError` or `PermissionError` from tovralib has `errno` None and",
        "`strerror` set to the message.",
        "",
        "## The runtime's codes",
        "",
        "| Code | Name | Class | Message |",
        "|---:|---|---|---|",
    ]

    def row_line(row):
        name = "`codes.%s`" % names[row.code] if row.code in names else ""
        text = texts[row.code].replace("|", "\\|").replace("*", "\\*").replace("_", "\\_")
        return "| %d | %s | `%s` | %s |" % (row.code, name, class_of(row), text)

    out += [row_line(row) for row in runtime]
    out += [
        "",
        "## The server's codes",
        "",
        "Only failures are listed (the catalogue also holds notices, log lines and labels).",
        "",
        "| Code | Name | Class | Message |",
        "|---:|---|---|---|",
    ]
    runtime_codes = {row.code for row in runtime}
    out += [row_line(row) for row in server
            if "_ERROR_" in row.enumerator and row.code not in runtime_codes]
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="exit 1 if a committed output differs from the tables")
    args = parser.parse_args()
    runtime = read_table(RUNTIME_TABLE, True)
    server = read_table(SERVER_TABLE, False)
    stale = []
    for path, text in ((CODES_MODULE, render_module(runtime, server)),
                       (CODES_PAGE, render_page(runtime, server))):
        try:
            with open(path, encoding="utf-8") as stream:
                current = stream.read()
        except FileNotFoundError:
            current = None
        if current == text:
            continue
        if args.check:
            stale.append(os.path.relpath(path, ROOT))
        else:
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)
            print("wrote", os.path.relpath(path, ROOT))
    if stale:
        print("out of date (run scripts/generate_codes.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
