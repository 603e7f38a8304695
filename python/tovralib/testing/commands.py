"""Built-in test commands of the mock server.

Fixed command codes and parameter keys that tests of a client rely on (parameters are entries of
the request table; a missing parameter takes its default; a parameter of the wrong kind or out
of range makes the request fail with {"ERRNO": 200, "ERROR": "Richiesta di esecuzione non
valida"}):

==== ================ ==========================================================================
code name             behaviour
==== ================ ==========================================================================
1    ECHO             DATA reply whose payload is the request payload byte for byte (the
                      request table unchanged)
2    PING_ECHO        "pings" (int, default 3), "interval_ms" (int, default 50), "message"
                      (text, default "working"): every interval one PING with the message and
                      completeness rising to 100 % (k x 100 / pings for the k-th), then ECHO.
                      "pings" -1 (any negative) pings with completeness unknown until aborted or
                      the connection closes. An ABORT for the request (or ABORT_ALL) ends it
                      with the ABORT reply.
3    FAIL             FAILED reply with the table {"ERRNO": "errno" (default 4000), "ERROR":
                      "error" (default "Comando sconosciuto")}
4    BAD_CHECKSUM     like ECHO, but the header checksum is the right one plus 1
5    SILENT           no reply ever, not even after an abort; the connection stays open
6    CLOSE_MID_REPLY  encodes a DATA reply whose payload is "size" bytes (default 20000, at
                      least 2; byte i = i mod 251), sends the first packet's header and half
                      of its payload, then closes the connection
7    BAD_MAGIC        a header-only DATA reply whose magic is 0x0BADF00D; the connection sends
                      nothing more
8    DELAY            waits "delay_ms" (default 200), then ECHO; an abort during the wait
                      ends it with the ABORT reply
9    SIZED            DATA reply with the table {"data": a blob of "size" bytes (default
                      1000), byte i = i mod 251}
10   INTERLEAVE       the SIZED reply for its own "size" (default 20000), held until "group"
                      (default 2) replies are held on the connection; then all held replies go
                      out with their packets interleaved round-robin
11   HUGE_ANNOUNCE    a DATA first packet whose size field announces 0x7FFFFFF0 bytes,
                      carrying 8160 payload bytes (the start of an encoded random payload,
                      so a compressed reply holds a valid stream prefix), then nothing more for
                      this request
12   UNKNOWN_TYPE     a header-only packet of type 77 for the request
13   GARBAGE          64 random bytes (never starting with the magic); the connection sends
                      nothing more
14   STOP_MID_PACKET  the first 16 bytes of the ECHO reply's header; the connection sends
                      nothing more
15   PING_SILENT      a PING every "interval_ms" (default 50) with completeness unknown and the
                      message "message" (default "working"), never a reply; an abort ends it
                      with the ABORT reply, a closed connection ends it silently
16   CLOSE            no reply: the server closes the connection (between packets)
17   PING_BURST       "pings" (int, default 1000) PINGs with the message "working" and the ECHO
                      reply, written all at once
==== ================ ==========================================================================

Sizes are limited to 64 MiB, intervals and delays to 0..600000 ms (PING loops wait at least
1 ms between PINGs).
"""

import decimal
import enum
import os

from .blob import checksum
from .packets import CHUNK_SIZE, HEADER_SIZE, PACKET_MAGIC, ping_packet
from .replies import CLOSE, SILENT, Failure, Raw, Reply

HUGE_SIZE = 0x7FFFFFF0
BAD_MAGIC = 0x0BADF00D
UNKNOWN_TYPE = 77
MAX_SIZE = 1 << 26
MAX_MS = 600000


class TestCommand(enum.IntEnum):
    ECHO = 1
    PING_ECHO = 2
    FAIL = 3
    BAD_CHECKSUM = 4
    SILENT = 5
    CLOSE_MID_REPLY = 6
    BAD_MAGIC = 7
    DELAY = 8
    SIZED = 9
    INTERLEAVE = 10
    HUGE_ANNOUNCE = 11
    UNKNOWN_TYPE = 12
    GARBAGE = 13
    STOP_MID_PACKET = 14
    PING_SILENT = 15
    CLOSE = 16
    PING_BURST = 17

    # pytest collects classes named Test*; this one holds no tests.
    __test__ = False


def _bad_parameter():
    return Failure(200, "Richiesta di esecuzione non valida")


def int_param(table, key, default, low, high):
    """The integer parameter ``key`` of a request (an int, or an integral float or decimal);
    raises Failure 200 when it is of another kind or outside low..high."""
    value = table.get(key, default)
    if isinstance(value, bool):
        raise _bad_parameter()
    if isinstance(value, (float, decimal.Decimal)):
        try:
            if value != int(value):
                raise _bad_parameter()
        except (ValueError, OverflowError, ArithmeticError):
            raise _bad_parameter() from None
        value = int(value)
    if not isinstance(value, int) or not low <= value <= high:
        raise _bad_parameter()
    return value


def text_param(table, key, default):
    value = table.get(key, default)
    if not isinstance(value, str):
        raise _bad_parameter()
    return value


def sized_data(size):
    """``size`` bytes, byte i = i mod 251."""
    pattern = bytes(range(251))
    whole, rest = divmod(size, 251)
    return pattern * whole + pattern[:rest]


def echo(table, ctx):
    return Reply(payload=ctx.payload)


def ping_echo(table, ctx):
    pings = int_param(table, "pings", 3, -1 << 31, (1 << 31) - 1)
    interval = int_param(table, "interval_ms", 50, 0, MAX_MS) / 1000.0
    message = text_param(table, "message", "working")
    if pings < 0:
        return ping_silent(table, ctx)
    for k in range(1, pings + 1):
        if ctx.wait(interval):
            break
        ctx.ping(k * 100.0 / pings, message)
    if ctx.aborted:
        return Reply.abort()
    if ctx.closed:
        return SILENT
    return echo(table, ctx)


def fail(table, ctx):
    errno = int_param(table, "errno", 4000, -1 << 31, (1 << 31) - 1)
    error = text_param(table, "error", "Comando sconosciuto")
    return Reply.failed(errno, error)


def bad_checksum(table, ctx):
    return Reply(payload=ctx.payload, checksum=checksum(ctx.payload) + 1)


def silent(table, ctx):
    return SILENT


def close_mid_reply(table, ctx):
    size = max(int_param(table, "size", 20000, 0, MAX_SIZE), 2)
    reply = Reply(payload=sized_data(size))
    packets, _ = ctx.encode(reply)
    reply.max_bytes = HEADER_SIZE + (len(packets[0]) - HEADER_SIZE) // 2
    reply.close = True
    return reply


def bad_magic(table, ctx):
    return Reply(payload=b"", magic=BAD_MAGIC)


def delay(table, ctx):
    wait = int_param(table, "delay_ms", 200, 0, MAX_MS) / 1000.0
    if ctx.wait(wait):
        return Reply.abort() if ctx.aborted else SILENT
    return echo(table, ctx)


def sized(table, ctx):
    size = int_param(table, "size", 1000, 0, MAX_SIZE)
    return {"data": sized_data(size)}


def interleave(table, ctx):
    size = int_param(table, "size", 20000, 0, MAX_SIZE)
    group = int_param(table, "group", 2, 1, 1024)
    return Reply({"data": sized_data(size)}, interleave=group)


def huge_announce(table, ctx):
    # Random bytes do not compress, so even a compressed reply has a first packet of 8160
    # bytes, and those bytes are a valid start of its stream.
    return Reply(payload=os.urandom(CHUNK_SIZE + 1024), size=HUGE_SIZE, max_packets=1)


def unknown_type(table, ctx):
    return Reply(type=UNKNOWN_TYPE)


def garbage(table, ctx):
    data = os.urandom(64)
    while data[:4] == PACKET_MAGIC.to_bytes(4, "little"):
        data = os.urandom(64)
    return Raw(data)


def stop_mid_packet(table, ctx):
    return Reply(payload=ctx.payload, max_bytes=16)


def ping_silent(table, ctx):
    interval = max(int_param(table, "interval_ms", 50, 0, MAX_MS), 1) / 1000.0
    message = text_param(table, "message", "working")
    while not ctx.wait(interval):
        if not ctx.ping(None, message):
            break
    return Reply.abort() if ctx.aborted else SILENT


def close(table, ctx):
    return CLOSE


def ping_burst(table, ctx):
    pings = int_param(table, "pings", 1000, 0, 1 << 20)
    packets, _ = ctx.encode(Reply(payload=ctx.payload))
    return Raw(ping_packet(ctx.sequence, None, "working") * pings + b"".join(packets))


HANDLERS = {
    TestCommand.ECHO: echo,
    TestCommand.PING_ECHO: ping_echo,
    TestCommand.FAIL: fail,
    TestCommand.BAD_CHECKSUM: bad_checksum,
    TestCommand.SILENT: silent,
    TestCommand.CLOSE_MID_REPLY: close_mid_reply,
    TestCommand.BAD_MAGIC: bad_magic,
    TestCommand.DELAY: delay,
    TestCommand.SIZED: sized,
    TestCommand.INTERLEAVE: interleave,
    TestCommand.HUGE_ANNOUNCE: huge_announce,
    TestCommand.UNKNOWN_TYPE: unknown_type,
    TestCommand.GARBAGE: garbage,
    TestCommand.STOP_MID_PACKET: stop_mid_packet,
    TestCommand.PING_SILENT: ping_silent,
    TestCommand.CLOSE: close,
    TestCommand.PING_BURST: ping_burst,
}


def register_test_commands(server):
    """Registers every built-in test command on ``server``."""
    for code, handler in HANDLERS.items():
        server.handle(int(code), handler)
