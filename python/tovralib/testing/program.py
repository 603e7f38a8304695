"""What the server programs share: stopping on SIGTERM or SIGINT, or when standard input closes.

`stop_on_signals` is called before a program says where it listens (a parent may signal as soon
as it reads that), `wait_for_stop` once it serves.
"""

import os
import select
import signal
import sys
import threading
from typing import Any, Optional


def stop_on_signals() -> threading.Event:
    """An event that SIGTERM and SIGINT set from now on."""
    stop = threading.Event()

    def on_signal(signum: int, frame: Any) -> None:
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    return stop


def wait_for_stop(stop: threading.Event, on_stdin_close: bool) -> None:
    """Returns once ``stop`` is set, or (``on_stdin_close``) when standard input closes."""
    stdin: Optional[int] = None
    if on_stdin_close:
        try:
            stdin = sys.stdin.fileno()
        except (AttributeError, OSError, ValueError):  # no standard input: it counts as closed
            return
    while not stop.is_set():
        if stdin is None:
            stop.wait(0.2)
            continue
        try:
            readable, _, _ = select.select([stdin], [], [], 0.2)
            if readable and not os.read(stdin, 4096):
                return
        except (OSError, ValueError):
            return


__all__ = ["stop_on_signals", "wait_for_stop"]
