"""The same work with asyncio: every operation is a coroutine."""

import asyncio
import os

import tovralib
from tovralib.aio import AsyncClient, Progress

HOST = os.environ.get("TOVRALIB_HOST", "127.0.0.1")
PORT = int(os.environ["TOVRALIB_PORT"])
PASSWORD = os.environ["TOVRALIB_PASSWORD"]


async def main() -> None:
    # The context manager connects on entry and disconnects on exit.
    async with AsyncClient(host=HOST, port=PORT) as client:
        await client.authenticate("admin", PASSWORD)
        await client.create_database(PASSWORD, "sqlite", "stock")
        await client.open_database("sqlite", "stock")
        await client.query_database("CREATE TABLE items (code TEXT, qty INTEGER)")
        await client.query_database(
            "INSERT INTO items VALUES " + ", ".join("('A%d', %d)" % (n, n) for n in range(100)))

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

        # Server failures raise tovralib.Error; a cancelled or timed-out await aborts the call.
        try:
            await client.query_database("SELECT * FROM missing")
        except tovralib.Error as error:
            print("the server said %d: %s" % (error.code, error.message))


asyncio.run(main())
