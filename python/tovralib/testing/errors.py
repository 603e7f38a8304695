"""The one exception of the wire peer."""


class WireError(Exception):
    """Bytes that do not form what the reader expected: truncated, garbled or over a limit.

    ``code`` is the runtime's status for the failure when there is one (101 for a stream that is
    not this protocol, 400 for a damaged compressed stream, 201 for a reply that does not check
    out), otherwise None.
    """

    def __init__(self, message, code=None):
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self):
        if self.code is None:
            return self.message
        return "%s (status %d)" % (self.message, self.code)
