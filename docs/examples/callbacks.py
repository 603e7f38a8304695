"""The native asynchronous form: a Deferred now, callbacks later on a worker thread."""

import os
import threading
from typing import Any

import tovralib

HOST = os.environ.get("TOVRA_HOST", "127.0.0.1")
PORT = int(os.environ["TOVRA_PORT"])
PASSWORD = os.environ["TOVRA_PASSWORD"]

client = tovralib.Client()
client.connect(host=HOST, port=PORT)
client.authenticate("admin", PASSWORD)

done = threading.Event()


def success(databases: dict[str, Any], userdata: str) -> None:
    print(userdata, databases)
    done.set()


def error(code: int, message: str, userdata: str) -> None:
    print(userdata, "failed with", code, message)
    done.set()


def progress(stage: int, completeness: float, message: str, userdata: str) -> bool:
    return True  # False would stop the call


deferred = client.list_databases(success=success, error=error, progress=progress,
                                 userdata="databases:")
done.wait(10)
print("executed:", deferred.executed)
client.disconnect()
