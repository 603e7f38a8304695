"""What an installed wheel must do: run by the Python of a fresh virtual environment that
installed nothing but the wheel (scripts/build-wheels.sh).

    python wheel-smoke.py [--hidden LIBRARY...]

Starts the local server as a program (python -m tovralib.server --data DIR, 127.0.0.1 only),
connects, signs in, creates a company database, inserts a Decimal and reads it back exactly,
then reads XML, applies a stylesheet, searches with a regular expression, writes and reads JSON
and asks for the machine's identifier: one call into each library the module links. The module
must have loaded every library of the wheel's own folder from that folder.

--hidden names the system's copies of those libraries that were covered by empty files: each
must be empty and refuse to load, so that the smoke proves the wheel needs none of them.
Prints one line per check; exits non-zero at the first failure.
"""

import argparse
import ctypes
import datetime
import os
import re
import secrets
import subprocess
import sys
import sysconfig
import tempfile


def check(what, condition, detail=""):
    if not condition:
        raise SystemExit("wheel smoke: FAILED: %s%s" % (what, ": %s" % detail if detail else ""))
    print("  ok  %s" % what, flush=True)


def mapped_files():
    """The files mapped into this process, from /proc/self/maps."""
    files = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)  # address, rights, offset, device, inode, path
            if len(fields) == 6:
                files.add(fields[5].strip())
    return files


def check_hidden(paths):
    for path in paths:
        try:
            ctypes.CDLL(path)
            loads = True
        except OSError:
            loads = False
        check("the system's %s is hidden (empty, does not load)" % path,
              os.path.getsize(path) == 0 and not loads)


def check_installed():
    """The package and the module come from the environment's site-packages, and the module
    loaded every shared library of the wheel's folder from there (the interpreter may load the
    system's copy of one for its own modules: that copy has another name)."""
    import tovralib
    import _tovralib

    site = os.path.realpath(sysconfig.get_paths()["platlib"])
    for module in (tovralib, _tovralib):
        where = os.path.realpath(module.__file__)
        check("%s is installed (%s)" % (module.__name__, where), where.startswith(site + os.sep))
    libs = os.path.join(site, "tovralib.libs")
    carried = sorted(os.listdir(libs))
    check("the wheel carries %s" % " ".join(map(library_stem, carried)), carried)
    loaded = {os.path.realpath(path) for path in mapped_files()}
    missing = [name for name in carried if os.path.join(libs, name) not in loaded]
    check("the module loaded them from %s" % libs, not missing, missing)


def library_stem(name):
    """libxml2 for libxml2.so.2.9.14 and for the wheel's libxml2-437e68a2.so.2.9.14."""
    return re.sub(r"-[0-9a-f]{8}$", "", name.split(".so")[0])


def start_server(folder, password):
    """The local server as its own process; returns it and the port it printed."""
    env = dict(os.environ, TOVRA_ADMIN_PASSWORD=password)
    server = subprocess.Popen(
        [sys.executable, "-m", "tovralib.server", "--data", folder, "--port", "0",
         "--stop-on-stdin-close"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    line = server.stdout.readline()  # "tovralib local server on 127.0.0.1:PORT, data folder DIR"
    found = re.match(r"tovralib local server on 127\.0\.0\.1:(\d+),", line)
    if not found:
        server.kill()
        raise SystemExit("wheel smoke: FAILED: the local server printed %r" % line)
    return server, int(found.group(1))


def check_server(folder):
    import tovralib

    password = secrets.token_urlsafe(12)
    server, port = start_server(folder, password)
    try:
        client = tovralib.Client()
        info = client.connect(host="127.0.0.1", port=port)
        check("connected to %r on port %d" % (info["name"], port), info["name"])
        client.authenticate("admin", password)
        uuid = client.create_database(password, "sqlite", "smoke")
        client.open_database("sqlite", "smoke")
        check("created and opened the database 'smoke' (%s)" % uuid, uuid)
        amount = tovralib.Decimal("1234567.89") * 3
        client.query_database("CREATE TABLE invoices (id INTEGER PRIMARY KEY, amount DECIMAL)")
        client.query_database(tovralib.sql.render(
            "INSERT INTO invoices (amount) VALUES (?)", [amount]))
        _, columns, rows = client.query_database("SELECT amount FROM invoices")
        back = rows[0][0]
        check("a Decimal reads back exactly (%s)" % back,
              isinstance(back, tovralib.Decimal) and back == tovralib.Decimal("3703703.67"),
              repr(back))
        client.close_database()
        client.disconnect()
    finally:
        server.stdin.close()
        status = server.wait(timeout=30)
    check("the local server stopped cleanly", status == 0, "exit status %s" % status)


class TreeBuilder:
    """Rebuilds a decoded JSON document as Python containers (mixed into JSONDecoder)."""

    def __init__(self):
        super().__init__()
        self.stack = [[]]
        self.keys = []

    def add(self, value):
        top = self.stack[-1]
        if isinstance(top, dict):
            top[self.keys.pop()] = value
        else:
            top.append(value)

    def read(self, value):
        self.add(value)

    def read_key(self, key):
        self.keys.append(key)

    def start_map(self):
        self.stack.append({})

    def start_array(self):
        self.stack.append([])

    def end_map(self):
        self.add(self.stack.pop())

    end_array = end_map


def check_libraries():
    import tovralib

    document = tovralib.load_xml(
        b"<?xml version='1.0' encoding='ISO-8859-15'?>"
        b"<t><text name='k'>\xa4 5</text><integer name='n'>7</integer></t>")
    check("load_xml reads a document (%r)" % document, document == {"k": "\u20ac 5", "n": 7})
    check("save_xml and load_xml round-trip",
          tovralib.load_xml(tovralib.save_xml({"d": tovralib.Decimal("0.10")}))
          == {"d": tovralib.Decimal("0.10")})

    stylesheet = ('<xsl:stylesheet version="1.0" '
                  'xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
                  '<xsl:output method="text"/>'
                  '<xsl:template match="/"><xsl:value-of select="//b"/></xsl:template>'
                  '</xsl:stylesheet>')
    import _tovralib
    styled = _tovralib._apply_stylesheet("<a><b>styled</b></a>", stylesheet)
    check("a stylesheet applies (%r)" % styled, styled.strip() == "styled")

    found = tovralib.regexp_find_all(r"(\d+)-(\d+)", "10-20, 30-40")
    check("a regular expression finds its matches (%r)" % found,
          found == [("10", "20"), ("30", "40")])

    value = {"amount": tovralib.Decimal("12345678901234567890.12"),
             "when": datetime.date(2026, 1, 31), "items": [1, "two", None, True]}
    encoder = tovralib.JSONEncoder("utf-8", False)
    encoder.write(value)
    text = encoder.generate()
    decoder = type("Decoder", (TreeBuilder, tovralib.JSONDecoder), {})()
    decoder.parse(text)
    decoder.complete_parse()
    (back,) = decoder.stack[0]
    check("JSON round-trips (%s)" % text.decode(),
          back == value and isinstance(back["amount"], tovralib.Decimal), repr(back))

    uuid = tovralib.get_machine_uuid()
    check("the machine identifier reads (%s)" % uuid, len(uuid) == 36)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hidden", nargs="*", default=[], metavar="LIBRARY",
                        help="the system's copies that must be hidden")
    args = parser.parse_args()
    print("wheel smoke: Python %s" % sys.version.split()[0])
    check_hidden(args.hidden)
    with tempfile.TemporaryDirectory(prefix="tovralib-smoke-") as folder:
        check_server(folder)
    check_libraries()
    check_installed()
    print("wheel smoke: passed")


if __name__ == "__main__":
    main()
