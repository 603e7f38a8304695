"""The main job of tovralib, end to end, against a real local server process.

Starts ``python -m tovralib.server --data DIR`` on 127.0.0.1 (an ephemeral port, a temporary
folder), connects, authenticates, creates a company database with an invoices table, inserts
invoices with exact decimal amounts and dates, adds up the totals per customer, backs the
database up with a progress bar, restores it under a second name, runs a full-text search and
one query asynchronously through a Deferred, then stops the server.
"""

import datetime
import os
import re
import secrets
import subprocess
import sys
import tempfile
from collections.abc import Callable, Sequence
from typing import Any

import tovralib
import tovralib.aio
from tovralib import sql

DRIVER = "sqlite"
CUSTOMERS = ["Rossi Impianti", "Bianchi Legnami", "Verdi Trasporti", "Esposito Ceramiche"]
EXTRA_INVOICES = 3000  # enough pages for the backup to take a few visible steps


def start_server(folder: str, password: str) -> tuple["subprocess.Popen[str]", int]:
    """Runs the local server as its own process; returns (process, port)."""
    env = dict(os.environ, TOVRA_ADMIN_PASSWORD=password)
    process = subprocess.Popen(
        [sys.executable, "-m", "tovralib.server", "--data", folder, "--port", "0",
         "--stop-on-stdin-close", "--step-delay", "0.03", "--pages-per-step", "4"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    assert process.stdout is not None
    line = process.stdout.readline()  # "tovralib local server on 127.0.0.1:PORT, data folder DIR"
    match = re.search(r":(\d+), data folder ", line)
    if match is None:
        process.kill()
        raise SystemExit("the local server did not start: %r" % line)
    return process, int(match.group(1))


def stop_server(process: "subprocess.Popen[str]") -> int:
    assert process.stdin is not None
    process.stdin.close()  # with --stop-on-stdin-close the server stops when its input closes
    return process.wait(timeout=10)


def money(amount: tovralib.Decimal) -> str:
    return amount.format(2)


def table(columns: Sequence[str], rows: Sequence[Sequence[Any]]) -> str:
    """Rows as an aligned text table."""
    cells = [[money(value) if isinstance(value, tovralib.Decimal) else str(value)
              for value in row] for row in rows]
    widths = [max(len(c) for c in column) for column in zip(columns, *cells)]
    lines = ["  ".join(name.ljust(width) for name, width in zip(columns, widths))]
    lines.append("  ".join("-" * width for width in widths))
    for row in cells:
        lines.append("  ".join(cell.rjust(width) if cell[:1].isdigit() else cell.ljust(width)
                               for cell, width in zip(row, widths)))
    return "\n".join(("    " + line).rstrip() for line in lines)


def invoices() -> list[tuple[str, tovralib.Decimal, datetime.date]]:
    """A few invoices to look at, then many more for volume (amounts in cents, exact)."""
    rows = [
        ("Rossi Impianti", tovralib.Decimal("1250.10"), datetime.date(2026, 1, 15)),
        ("Rossi Impianti", tovralib.Decimal("0.10"), datetime.date(2026, 2, 3)),
        ("Rossi Impianti", tovralib.Decimal("0.20"), datetime.date(2026, 2, 4)),
        ("Bianchi Legnami", tovralib.Decimal("980.45"), datetime.date(2026, 1, 20)),
        ("Verdi Trasporti", tovralib.Decimal("15.99"), datetime.date(2026, 3, 1)),
    ]
    for n in range(EXTRA_INVOICES):
        amount = tovralib.Decimal(n * 37 % 10000) / 100
        rows.append((CUSTOMERS[n % 4], amount, datetime.date(2025, 1 + n % 12, 1 + n % 28)))
    return rows


def progress_bar(label: str) -> Callable[[int, float, str, Any], bool]:
    """A progress callable for asynchronous calls: draws "label [#####.....]  50%" lines."""
    shown: set[int] = set()
    last = [""]

    def draw(step: int, message: str) -> None:
        if step not in shown:
            shown.add(step)
            filled = step // 5
            print("    %s [%s%s] %3d%%  %s" % (label, "#" * filled, "." * (20 - filled), step,
                                               message), flush=True)

    def progress(kind: int, completeness: float, message: str, userdata: Any) -> bool:
        if kind == tovralib.aio.Stage.COMPLETE:
            # The server's last report may land just before its reply, between two of the
            # client's reports: the end of the call completes the bar.
            draw(100, last[0])
        elif 0 <= completeness <= 100 and message:
            last[0] = message
            draw(int(completeness // 25) * 25, message)
        return True
    return progress


def in_background(call: Callable[..., tovralib.Deferred], *args: Any,
                  **kwargs: Any) -> tovralib.Deferred:
    """Starts a Client call in the background (its asynchronous form): the Deferred it returns
    is waited on with result(), which gives what the blocking form returns or raises."""
    return call(*args, success=lambda *results: None, timeout=60000, **kwargs)


def main() -> int:
    password = secrets.token_urlsafe(12)
    with tempfile.TemporaryDirectory(prefix="tovra-demo-") as folder:
        process, port = start_server(folder, password)
        print("local server: python -m tovralib.server --data <temporary folder>, "
              "127.0.0.1 port %d" % port)
        try:
            run(port, password)
        finally:
            status = stop_server(process)
        print("server stopped (exit status %d)" % status)
    return 0


def run(port: int, password: str) -> None:
    with tovralib.connect("127.0.0.1", port, user="admin", password=password) as client:
        work(client, password)


def work(client: tovralib.Client, password: str) -> None:
    info = client.get_connection_info() or {}
    print("connected to %r, server %s" % (info["name"], info["uuid"]))
    print("authenticated as %s" % (info["user"] or {}).get("name"))

    uuid = client.create_database(password, DRIVER, "acme", desc="ACME S.p.A.")
    client.open_database(DRIVER, "acme")
    print("created and opened database 'acme' (%s)" % uuid)

    client.query_database("CREATE TABLE invoices (id INTEGER PRIMARY KEY, customer TEXT, "
                          "amount DECIMAL(12, 2), issued DATE)")
    rows = invoices()
    values = ", ".join(sql.render("(?, ?, ?)", row) for row in rows)  # literals, quoted
    inserted, _, _ = client.query_database("INSERT INTO invoices (customer, amount, issued) "
                                           "VALUES " + values)
    print("inserted %d invoices" % inserted)

    _, columns, first = client.query_database(
        "SELECT id, customer, amount, issued FROM invoices ORDER BY id LIMIT 3")
    print("\nthe first invoices (amount is a %s, issued a %s):"
          % (type(first[0][2]).__name__, type(first[0][3]).__name__))
    print(table(columns, first))

    _, columns, totals = client.query_database(
        'SELECT customer, COUNT(*) AS invoices, SUM(amount) AS "total [DECIMAL]" '
        "FROM invoices GROUP BY customer ORDER BY customer")
    print("\ntotals per customer, exact to the cent:")
    print(table(columns, totals))
    grand = sum((row[2] for row in totals), tovralib.Decimal(0))
    print("    grand total %s" % money(grand))

    print("\nbacking up 'acme' as 'acme-2026':")
    in_background(client.backup_database, password, "acme-2026",
                  progress=progress_bar("backup ")).result()
    backups = client.list_backups()
    print("backups: %s" % ", ".join("%s (%s, %d bytes)" % (b["name"], b["database"], b["size"])
                                    for b in backups))

    print("\nrestoring it as 'acme_copy':")
    in_background(client.restore_database, password, "acme-2026", DRIVER, "acme_copy",
                  progress=progress_bar("restore")).result()
    print("databases: %s" % ", ".join(client.list_databases()[DRIVER]))

    hits = client.full_text_search("Rossi Impianti", limit=3)
    print("\nfull-text search for 'Rossi Impianti': %d hits shown, best first" % len(hits))
    for score, table_id, row_id in hits:
        _, _, found = client.query_database(sql.render(
            "SELECT customer, amount FROM invoices WHERE rowid = ?", [row_id]))
        customer, amount = found[0]
        print("    score %.3f  table %d  row %d  %s %s" % (score, table_id, row_id, customer,
                                                        money(amount)))

    print("\none query asynchronously through a Deferred:")
    deferred = in_background(
        client.query_database, 'SELECT COUNT(*) AS invoices, MAX(issued) AS "last [DATE]" '
                               "FROM invoices WHERE amount > 50")
    affected, columns, rows = deferred.result()
    count, last = rows[0]
    print("    %d invoices over 50.00, the last issued on %s (deferred executed: %s)"
          % (count, last.isoformat(), deferred.executed))

    try:
        client.query_database("SELECT * FROM no_such_table")
    except tovralib.Error as error:
        print("\na failing query raises tovralib.Error: %s" % error)

    client.close_database()


if __name__ == "__main__":
    sys.exit(main())
