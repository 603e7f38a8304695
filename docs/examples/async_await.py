"""The same work with asyncio: every operation is a coroutine."""

import asyncio
import os

import tovralib
import tovralib.aio
from tovralib.aio import Progress

PASSWORD = os.environ["TOVRA_PASSWORD"]


async def main() -> None:
    # connect() takes the same arguments and TOVRA_* variables as tovralib.connect; the
    # context manager disconnects at the end of the block.
    async with await tovralib.aio.connect(user="admin", password=PASSWORD) as client:
        print(client)
        await client.create_database(PASSWORD, "sqlite", "stock")
        await client.open_database("sqlite", "stock")
        await client.query_database("CREATE TABLE items (code TEXT, qty INTEGER)")
        await client.query_database(tovralib.sql.render(
            "INSERT INTO items VALUES " + ", ".join(["(?, ?)"] * 100),
            [value for n in range(100) for value in ("A%d" % n, n)]))

        # Calls run side by side on one connection.
        drivers, databases, (_, _, rows) = await asyncio.gather(
            client.list_drivers(),
            client.list_databases(),
            client.query_database("SELECT SUM(qty) FROM items"))
        print("drivers:", [driver["name"] for driver in drivers])
        print("databases:", databases)
        print("total quantity:", rows[0][0])

        # Progress reports as an async iterator that ends with the call.
        progress = Progress()
        backup = asyncio.ensure_future(
            client.backup_database(PASSWORD, "stock-copy", progress=progress))
        async for report in progress:
            print("backup: %s %.0f%% %s" % (report.stage, report.completeness, report.message))
        await backup
        print("backups:", [entry["name"] for entry in await client.list_backups()])

        # Query parameters become SQL literals.
        _, _, rows = await client.query_database(tovralib.sql.render(
            "SELECT qty FROM items WHERE code = ?", ["A42"]))
        print("A42:", rows[0][0])

        # Server failures raise tovralib.Error; a cancelled or timed-out await aborts the call.
        try:
            await client.query_database("SELECT * FROM missing")
        except tovralib.QueryFailed as error:
            print("the server said %d: %s" % (error.code, error.message))


asyncio.run(main())
