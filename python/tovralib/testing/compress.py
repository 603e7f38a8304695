"""Payload compression: one zlib stream (RFC 1950 wrapper, default level), no framing of its own."""

import zlib

from .errors import WireError

STATUS_CORRUPT = 400
"""Runtime status of a damaged compressed stream."""

MAX_OUTPUT = 1 << 28
"""Default bound on what one stream may decompress to (256 MiB)."""


def compress(data):
    """Returns the zlib stream of ``data`` at the default compression level."""
    compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION)
    return compressor.compress(bytes(data)) + compressor.flush(zlib.Z_FINISH)


class Decompressor:
    """One zlib stream fed in pieces (for example one per packet).

    ``feed`` returns the bytes each piece decodes to; ``finish`` checks that the stream ended.
    Raises WireError (status 400) on a damaged stream, on bytes after its end, or when the
    output would pass ``max_output``. Errors are sticky.
    """

    def __init__(self, max_output=MAX_OUTPUT):
        self._stream = zlib.decompressobj()
        self._max_output = max_output
        self._produced = 0
        self._error = None
        self.over_limit = False
        """True once the stream failed because it decodes to more than ``max_output``."""

    @property
    def finished(self):
        """True once the end of the zlib stream has been read."""
        return self._stream.eof

    @property
    def produced(self):
        return self._produced

    def _fail(self, message):
        self._error = WireError(message, STATUS_CORRUPT)
        raise self._error

    def feed(self, data):
        if self._error is not None:
            raise self._error
        data = bytes(data)
        if not data:
            return b""
        if self._stream.eof:
            self._fail("%d bytes after the end of the compressed stream" % len(data))
        room = self._max_output - self._produced
        try:
            out = self._stream.decompress(data, room + 1)
        except zlib.error as exc:
            self._fail("damaged compressed stream: %s" % exc)
        if len(out) > room or self._stream.unconsumed_tail:
            self.over_limit = True
            self._fail("compressed stream decodes to more than %d bytes" % self._max_output)
        if self._stream.unused_data:
            self._fail("%d bytes after the end of the compressed stream"
                       % len(self._stream.unused_data))
        self._produced += len(out)
        return out

    def finish(self):
        """Raises WireError unless the stream reached its end."""
        if self._error is not None:
            raise self._error
        if not self._stream.eof:
            self._fail("compressed stream ends early")


def decompress(data, max_output=MAX_OUTPUT):
    """Returns what a whole zlib stream decodes to; raises WireError (status 400) when ``data`` is
    not exactly one complete stream or decodes to more than ``max_output`` bytes."""
    decompressor = Decompressor(max_output)
    out = decompressor.feed(data)
    decompressor.finish()
    return out
