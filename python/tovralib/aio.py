"""asyncio face of the server client: every server operation as a coroutine.

`AsyncClient` wraps one native `Client` and runs each operation in its asynchronous form: the
call returns at once with a `Deferred`, and the callbacks that the native module makes on its
worker threads complete an asyncio future through the loop's ``call_soon_threadsafe``, one call
for every completion that arrives while the loop has not yet run the last ones. So the loop's
thread never waits on the network. ``async with AsyncClient(host=..., port=...)``
connects on entry and disconnects on exit (docs/examples/async_await.py shows a session).

Results are what the native synchronous form returns for the same call (a dict, a list, a tuple
of several values, None, or the new database's UUID text from `create_database`). A server
failure raises `tovralib.Error(code, message)` (the class its code selects). Keywords that a
native method takes besides those in its signature here (its snake_case spellings of camelCase
names, say) are passed through to it, and ``params=`` of `query_database` too.

`connect(...)` makes a connected, signed-in `AsyncClient` in one call, from arguments or the
``TOVRA_*`` environment variables, like `tovralib.connect`. Cancelling the awaiting
task (``task.cancel()``, a time-out of ``asyncio.wait_for``) cancels the `Deferred`, so the
request is aborted on the server, and the task gets `asyncio.CancelledError`.

Progress reports arrive on the loop as `ProgressReport` tuples, either to a callable passed as
``progress=`` or through a `Progress` object, an async iterator that ends with the call.

An `AsyncClient` belongs to the first event loop that uses it. Using it from another loop, or
after its loop was closed, raises `RuntimeError`.
"""

import ast
import asyncio
import collections
import enum
import inspect
import threading
import uuid

import _tovralib
from tovralib.connecting import (DEFAULT_TIMEOUT, SessionSetup, failed_after_connecting, log,
                                 settings)

__all__ = ["AsyncClient", "Progress", "ProgressReport", "Stage", "connect"]


class Stage(enum.IntEnum):
    """What a progress report is about."""

    PROCESS = 0
    SEND = 1
    EXECUTE = 2
    RECEIVE = 3
    COMPLETE = 4


class ProgressReport(collections.namedtuple("ProgressReport", "stage completeness message")):
    """One progress report of a running call: its `Stage`, how much is done (a percentage, or
    a negative value when the server does not know) and the server's message."""

    __slots__ = ()


class Progress:
    """An async iterator over the progress reports of one call, ending when the call ends.

    Pass it as ``progress=`` to one operation (a second use raises `RuntimeError`), run the
    operation as a task, and iterate over the reports with ``async for`` while it runs; then
    await the task for the result.
    """

    def __init__(self):
        self._reports = collections.deque()
        self._waiter = None
        self._attached = False
        self._closed = False

    def __aiter__(self):
        return self

    async def __anext__(self):
        while not self._reports:
            if self._closed:
                raise StopAsyncIteration
            self._waiter = asyncio.get_running_loop().create_future()
            try:
                await self._waiter
            finally:
                self._waiter = None
        return self._reports.popleft()

    def _attach(self):
        if self._attached:
            raise RuntimeError("a Progress object follows one call only")
        self._attached = True

    # The two below run on the loop's thread.
    def _push(self, report):
        if self._closed:
            return
        self._reports.append(report)
        self._wake()

    def _close(self):
        self._closed = True
        self._wake()

    def _wake(self):
        if self._waiter is not None and not self._waiter.done():
            self._waiter.set_result(None)


class _Reporter:
    """The progress callable handed to the native asynchronous form of one call that reports
    progress. It runs on the module's worker threads and only posts to the loop, in order with
    the call's end."""

    __slots__ = ("poster", "future", "report")

    def __init__(self, poster, future, report):
        self.poster = poster
        self.future = future
        self.report = report

    def progress(self, stage, completeness, message, userdata):
        report = ProgressReport(_stage(stage), completeness, message)
        self.poster.post(self._deliver, report)
        return None  # go on; cancelling the task is how a call is stopped

    def _deliver(self, report):
        if not self.future.done():
            self.report(report)


def _stage(number):
    try:
        return Stage(number)
    except ValueError:
        return number


# The server operations: name, parameters as the native Client takes them (a None default that
# the native method would refuse stands for "not given"), and the docstring. One coroutine per
# row is made by _operation below.
_OPERATIONS = (
    ("list_servers", "timeout=5000, port=0",
     "Looks for servers on the local network for ``timeout`` milliseconds; returns a tuple with "
     "one description dictionary per server found."),
    ("connect", "server=None, host=None, port=0, options=None, timeout=30000",
     "Opens a session with a server (a dictionary from `list_servers`, or ``host`` and "
     "``port``); returns the server's connection information."),
    ("execute", "command, data=None, timeout=10000",
     "Executes server command ``command`` with the parameters in ``data``; returns the whole "
     "reply."),
    ("authenticate", "username, password, new_password=None, timeout=10000",
     "Authenticates a user, changing the password when ``new_password`` is given; returns the "
     "user's information."),
    ("get_data_dictionary", "timeout=10000",
     "Returns the data dictionary of the open database."),
    ("list_drivers", "configured=True, timeout=10000",
     "Returns the server's database drivers."),
    ("list_databases", "driver=None, quick=True, timeout=10000",
     "Returns the databases of one driver, or of every driver, by driver name."),
    ("create_database", "password, driver, name, desc='', timeout=10000",
     "Creates a database; returns its UUID as text, as `tovralib.Client.create_database` "
     "does."),
    ("open_database", "driver, name, timeout=10000",
     "Opens a database for this session; returns its information."),
    ("close_database", "backup=False, timeout=10000",
     "Closes the open database."),
    ("upgrade_database", "password, driver, name, timeout=10000",
     "Upgrades a database to the server's data version; returns (log, old_version, "
     "new_version)."),
    ("delete_database", "password, driver, name, delete_cloud_data=None, timeout=10000",
     "Deletes a database."),
    ("query_database",
     "query, native=False, full_column_names=False, collapse_blobs=False, timeout=10000, *, "
     "params=None",
     "Runs a query on the open database; returns (affected_rows, column_names, rows). "
     "``params`` (a sequence for ``?`` placeholders, a mapping for ``:name`` ones) go into the "
     "query as SQL literals (`tovralib.sql`)."),
    ("backup_database",
     "password, backupName, driver='', name='', auto=True, overwrite=False, position=0, "
     "storeindex=False, timeout=10000",
     "Backs up a database (the open one when ``driver`` and ``name`` are empty)."),
    ("restore_database",
     "password, backupName, driver='', name='', changeUUID=1, overWrite=0, position=0, "
     "restoreindex=1, timeout=10000",
     "Restores a database from a backup."),
    ("list_backups", "position=0, timeout=10000",
     "Returns the backups kept at a position."),
    ("delete_backup", "password, backupName, position, timeout=10000",
     "Deletes one backup, or each of a list of backups."),
    ("optimize_database", "password, driver='', name='', timeout=10000",
     "Optimizes a database."),
    ("repair_database", "password, driver='', name='', output='', timeout=10000",
     "Repairs a database."),
    ("index_database", "password, driver='', name='', reset=False, run=True, timeout=10000",
     "Rebuilds or runs the full-text index of a database."),
    ("list_clients", "full=False, any=False, timeout=10000",
     "Returns the clients connected to the server."),
    ("get_client_info", "id, timeout=10000",
     "Returns the information of a connected client (numeric id or session id)."),
    ("kill_client", "id, password, timeout=10000",
     "Disconnects a client from the server."),
    ("full_text_search", "text, limit=0, timeout=10000",
     "Searches the full-text index of the open database; returns the hits."),
)

# Parameters whose None means "leave it out": the native method takes no None there (and one
# without query parameters needs no params).
_OMITTED_WHEN_NONE = frozenset({"host", "data", "params"})


def _uuid_text(info):
    """The UUID of a new database as the synchronous form gives it (upper case, hyphens), from
    the information that the asynchronous form hands over."""
    text = info.get("uuid") if isinstance(info, dict) else info
    try:
        return str(uuid.UUID(str(text))).upper()
    except ValueError:
        return str(uuid.UUID(int=0)).upper()


# Results whose asynchronous form differs from the synchronous one.
_SAME_AS_SYNCHRONOUS = {"create_database": _uuid_text}

_PROGRESS_DOC = ("\n\nA coroutine. ``progress`` takes a callable, called on the loop with each "
                 "`ProgressReport`, or a `Progress` iterator.")


def _signature(parameters):
    """The signature ``(self, <parameters>, *, <keyword-only ones>, progress=None)`` from a row's
    parameter text."""
    tree = ast.parse("def f(%s): pass" % parameters).body[0].args
    defaults = [inspect.Parameter.empty] * (len(tree.args) - len(tree.defaults))
    defaults += [ast.literal_eval(node) for node in tree.defaults]
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    only = inspect.Parameter.KEYWORD_ONLY
    return inspect.Signature(
        [inspect.Parameter("self", kind)]
        + [inspect.Parameter(arg.arg, kind, default=default)
           for arg, default in zip(tree.args, defaults)]
        + [inspect.Parameter(arg.arg, only, default=ast.literal_eval(default))
           for arg, default in zip(tree.kwonlyargs, tree.kw_defaults)]
        + [inspect.Parameter("progress", only, default=None)])


def _operation(name, parameters, doc):
    signature = _signature(parameters)
    convert = _SAME_AS_SYNCHRONOUS.get(name)
    positional = tuple(key for key, parameter in signature.parameters.items()
                       if parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
                       and key != "self")
    omitted = tuple(key for key in signature.parameters if key in _OMITTED_WHEN_NONE)

    async def operation(self, *args, progress=None, **kwargs):
        # Only what the caller gave goes to the native method, which applies its own defaults
        # and checks the required arguments itself; keywords that are not in this signature go
        # to it as they are. Bound by hand: inspect's binding costs more than the call.
        if len(args) > len(positional):
            raise TypeError("too many positional arguments")
        arguments = dict(zip(positional, args))
        if kwargs:
            for key in kwargs:
                if key in arguments:
                    raise TypeError("multiple values for argument %r" % key)
            arguments.update(kwargs)
            # The future is the user data: a caller's own has nothing to reach here.
            arguments.pop("userdata", None)
        for key in omitted:
            if key in arguments and arguments[key] is None:
                del arguments[key]
        loop = asyncio._get_running_loop()
        if loop is None or loop is not self._loop:
            loop = self._running_loop()
        future = loop.create_future()
        try:
            deferred = self._start(name, arguments, progress, future)
            # Nothing but the future and the Deferred stays alive while the call runs.
            del args, kwargs, arguments
            try:
                result = await future
            except asyncio.CancelledError:
                # Aborts the request: the native call stops at its next progress report and
                # its error callback then finds the future cancelled.
                deferred.cancel()
                raise
        finally:
            if isinstance(progress, Progress):
                progress._close()
        return result if convert is None else convert(result)

    operation.__name__ = name
    operation.__qualname__ = "AsyncClient." + name
    operation.__signature__ = signature
    operation.__doc__ = doc + _PROGRESS_DOC
    return operation


class AsyncClient:
    """The server client for asyncio: each server operation is a coroutine.

    ``client`` wraps an existing native `Client` (default: a new one). The connection keywords
    (``server``, ``host``, ``port``, ``options``, ``timeout``), when ``server`` or ``host`` is
    given, make ``async with`` connect on entry; leaving the block always disconnects.
    ``row_factory`` shapes the rows of query results (`tovralib.rows`), as the native
    `Client`'s does.
    """

    def __init__(self, client=None, *, server=None, host=None, port=0, options=None,
                 timeout=30000, row_factory=None):
        if client is None:
            client = _tovralib.Client() if row_factory is None else \
                _tovralib.Client(row_factory=row_factory)
        elif row_factory is not None:
            client.row_factory = row_factory
        self._client = client
        self._connect = None
        if server is not None or host is not None:
            self._connect = dict(server=server, host=host, port=port, options=options,
                                 timeout=timeout)
        self._loop = None
        self._poster = None
        self._succeeded = self._failed = None
        self._holding = False
        self._loop_lock = threading.Lock()
        try:
            self._bind_loop(asyncio.get_running_loop())
        except RuntimeError:
            pass  # made outside a loop: the first use binds it

    @property
    def client(self):
        """The native `Client` this object drives."""
        return self._client

    @property
    def row_factory(self):
        """The row factory of the native client (None: rows are lists)."""
        return getattr(self._client, "row_factory", None)

    def __repr__(self):
        # What the session is, never a password: the connection information's address, the
        # user's name and the open database.
        info = self._client.get_connection_info()
        if info is None:
            state = "not connected"
        else:
            state = "connected to %s:%s, id %d" % (info.get("host", "?"), info.get("port", "?"),
                                                 self._client.get_id())
            user = info.get("user")
            if isinstance(user, dict) and user.get("name"):
                state += ", user %r" % user["name"]
            database = info.get("database")
            if isinstance(database, dict) and database.get("name"):
                state += ", database %r" % database["name"]
        return "<tovralib.aio.AsyncClient %s>" % state

    @property
    def loop(self):
        """The event loop this client belongs to, or None before its first use."""
        return self._loop

    def _bind_loop(self, loop):
        with self._loop_lock:
            if self._loop is None:
                self._loop = loop
                self._poster = _tovralib._LoopPoster(loop)
                # Bound once: every call in flight holds these two.
                self._succeeded = self._poster.succeeded
                self._failed = self._poster.failed
            elif self._loop is not loop:
                if self._loop.is_closed():
                    raise RuntimeError("this AsyncClient's event loop is closed; make a new "
                                       "AsyncClient for the running loop")
                raise RuntimeError("this AsyncClient belongs to another event loop")
        if loop.is_closed():
            raise RuntimeError("this AsyncClient's event loop is closed")
        return loop

    def _running_loop(self):
        try:
            loop = asyncio.get_running_loop()
        except RuntimeError:
            raise RuntimeError("AsyncClient operations must be awaited in a running event "
                               "loop") from None
        if loop is self._loop:
            return loop  # running, so not closed: bound already
        return self._bind_loop(loop)

    def _start(self, name, arguments, progress, future):
        """Starts the native asynchronous form of operation `name`, which completes `future`;
        returns its Deferred."""
        # Without a progress callable the native call reports nothing to Python, which spares
        # a report on a worker thread for every call; cancelling stops it all the same.
        if progress is not None:
            report = progress
            if isinstance(progress, Progress):
                progress._attach()
                report = progress._push
            elif not callable(progress):
                raise TypeError("progress must be a callable or a Progress object")
            arguments["progress"] = _Reporter(self._poster, future, report).progress
        if not self._holding:
            # The calls started in this turn of the loop (a gather's, say) go out together
            # when it ends, in a few large writes, instead of one small write each.
            self._holding = True
            self._client.hold_requests()
            self._loop.call_soon(self._release)
        return getattr(self._client, name)(
            success=self._succeeded, error=self._failed, userdata=future, **arguments)

    def _release(self):
        self._holding = False
        self._client.release_requests()

    async def _local(self, method):
        # Runs on the default executor: closing a session or queueing an interrupt may wait
        # for the socket.
        loop = self._running_loop()
        return await loop.run_in_executor(None, method)

    async def disconnect(self):
        """Closes the session with the server."""
        await self._local(self._client.disconnect)

    async def close(self):
        """Closes the session with the server, as `disconnect` does (the native `Client`'s
        name for it too)."""
        await self.disconnect()

    async def interrupt(self):
        """Asks the server to stop every pending operation of this client."""
        await self._local(self._client.interrupt)

    def get_id(self):
        """The client id the server assigned to this session (0 when not connected)."""
        return self._client.get_id()

    def get_connection_info(self):
        """The connection information with the open database and the authenticated user, or
        None when not connected."""
        return self._client.get_connection_info()

    async def __aenter__(self):
        if self._connect is not None:
            await self.connect(**self._connect)
        else:
            self._running_loop()
        return self

    async def __aexit__(self, *exc_info):
        await self.disconnect()


for _name, _parameters, _doc in _OPERATIONS:
    setattr(AsyncClient, _name, _operation(_name, _parameters, _doc))
del _name, _parameters, _doc


async def connect(host=None, port=None, *, user=None, password=None, database=None, driver=None,
                  timeout=DEFAULT_TIMEOUT, row_factory=None):
    """`tovralib.connect` for asyncio: returns a new `AsyncClient` connected to a server, signed
    in as ``user`` and with ``database`` open when those are given, on the running loop.

    The same arguments, environment variables (``TOVRA_HOST``, ``TOVRA_PORT``, ``TOVRA_USER``,
    ``TOVRA_PASSWORD``, ``TOVRA_DATABASE``, ``TOVRA_DRIVER``) and defaults as
    `tovralib.connect`; ``timeout`` (milliseconds) bounds making the connection. A failure after
    connecting disconnects before the exception propagates. ``async with await
    tovralib.aio.connect(...) as client:`` disconnects at the end of the block.
    """
    config = settings(host, port, user=user, password=password, database=database,
                      driver=driver)
    client = AsyncClient(row_factory=row_factory)
    log.info("connecting to %s", config.address)
    await client.connect(host=config.host, port=config.port, timeout=timeout)
    try:
        setup = SessionSetup(config)
        for method, args in setup:
            setup.result = await getattr(client, method)(*args)
    except BaseException as error:
        failed_after_connecting(config, error)
        await client.disconnect()
        raise
    return client
