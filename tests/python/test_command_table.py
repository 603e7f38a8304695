"""The command table (include/dsx/commands.def) against everything that restates it: the native
Client's methods, the native stub, `tovralib.aio`, and the command lists of the mock server and
the local server. An operation added or corrected in the table and not in one of them, or the
other way round, fails here."""

import ast
import asyncio
import inspect
import re
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import tovralib
import _tovralib  # noqa: E402  (after the package, which it needs)

ROOT = Path(__file__).resolve().parents[2]
TABLE = ROOT / "include" / "dsx" / "commands.def"

# ---- Reading the table ------------------------------------------------------------------------

REQUIRED = object()  # the default of a required parameter
CALLBACK_KINDS = {"Success", "Error", "Progress", "UserData", "Idle"}
COMMON = [("success", "Success", "None"), ("error", "Error", "None"),
          ("progress", "Progress", "None"), ("userdata", "UserData", "None")]


@dataclass
class Param:
    name: str
    alias: str
    kind: str
    default: object
    key: str
    doc: str


@dataclass
class Operation:
    macro: str
    type: str
    name: str
    code: int = None
    reply: str = ""
    result: str = ""
    options: str = ""
    summary: str = ""
    keys: list = field(default_factory=list)
    params: list = field(default_factory=list)

    @property
    def own_params(self):
        """The parameters other than the callbacks and the user data."""
        return [p for p in self.params if p.kind not in CALLBACK_KINDS]


def _c_string(literal):
    body = literal[1:-1]
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)


def _arguments(text, start):
    """The arguments of the macro call whose "(" is at ``start``, and the index after its ")"."""
    args, current, depth, i = [], [], 0, start + 1
    while True:
        char = text[i]
        if char == '"':
            end = i + 1
            while text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            current.append(text[i:end + 1])
            i = end + 1
            continue
        if char == "(":
            depth += 1
        elif char == ")":
            if depth == 0:
                args.append("".join(current))
                return [a.strip() for a in args], i + 1
            depth -= 1
        elif char == "," and depth == 0:
            args.append("".join(current))
            current = []
            i += 1
            continue
        current.append(char)
        i += 1


def _text(argument):
    """A macro argument of text: adjacent string literals, joined and decoded."""
    return "".join(_c_string(literal) for literal in re.findall(r'"(?:[^"\\]|\\.)*"', argument))


def _default(text):
    if text == "":
        return REQUIRED
    return ast.literal_eval(text)


def read_table():
    """(codes by name, operations in table order, variants as (type, code name, of))."""
    text = "\n".join(line for line in TABLE.read_text().splitlines()
                     if not line.lstrip().startswith(("//", "#")))
    codes, operations, variants = {}, [], []
    for match in re.finditer(r"^\s*(DSX_[A-Z]+)\(", text, re.M):
        macro = match.group(1)
        args, _ = _arguments(text, match.end() - 1)
        if macro == "DSX_CODE":
            codes[args[0]] = int(args[1])
        elif macro == "DSX_CALL":
            operations.append(Operation(macro, args[0], args[1], reply=args[2],
                                        summary=_text(args[3])))
        elif macro == "DSX_OPERATION":
            operations.append(Operation(macro, args[0], args[1], code=args[2], reply=args[3],
                                        result=_text(args[4]), options=args[6],
                                        summary=_text(args[7])))
        elif macro == "DSX_VARIANT":
            variants.append(tuple(args))
        elif macro == "DSX_KEY":
            operations[-1].keys.append(tuple(args))
        elif macro == "DSX_PARAM":
            name, alias, kind, default, key, doc = args
            operations[-1].params.append(Param(name, alias, kind, _default(default), key,
                                               _text(doc)))
        elif macro == "DSX_COMMON":
            operations[-1].params += [Param(n, "", k, None, "", "") for n, k, _ in COMMON]
            operations[-1].params.append(Param("timeout", "", "Timeout", int(args[0]), "", ""))
        elif macro != "DSX_END":
            raise AssertionError("unknown row %s" % macro)
    for operation in operations:
        if operation.code is not None:
            operation.code = codes[operation.code]
    return codes, operations, variants


CODES, OPERATIONS, VARIANTS = read_table()
NAMES = [operation.name for operation in OPERATIONS]
BY_NAME = {operation.name: operation for operation in OPERATIONS}
# Every command code an operation sends, with its name in the catalogue.
COMMAND_CODES = {CODES[code_name]: code_name for _, code_name, _ in VARIANTS}
COMMAND_CODES.update({operation.code: name for name, value in CODES.items()
                      for operation in OPERATIONS if operation.code == value})

# ---- Where the servers keep their command lists -------------------------------------------------


def mock_command_enum():
    """The mock server's enum of the commands its in-memory operations answer."""
    from tovralib.testing.operations import Command
    return Command


def mock_server():
    from tovralib.testing import MockServer
    return MockServer(operations=True)


def local_server(data):
    """A local server (SQLite) on ``data``, wherever the package keeps it."""
    try:
        from tovralib.server import LocalServer
    except ImportError:
        from tovralib.testing.local_server import LocalServer
    return LocalServer(data, admin_password="secret")


# ---- The table itself ---------------------------------------------------------------------------

def test_the_table_reads_as_the_server_operations_of_the_client():
    assert len(NAMES) == len(set(NAMES)) == 24
    assert [v[0] for v in VARIANTS] == ["QueryDatabaseNatively"]
    assert len(CODES) == len(set(CODES.values()))
    for operation in OPERATIONS:
        keys = [key for key, _, _ in operation.keys]
        # Each key filled by one parameter; query parameters are rendered into a text key.
        fillers = [p.key for p in operation.params if p.key and p.kind != "Params"]
        assert sorted(fillers) == sorted(keys), operation.name
        kinds = [p.kind for p in operation.params]
        for kind in ("Success", "Error", "Progress", "UserData", "Timeout"):
            assert kinds.count(kind) == 1, (operation.name, kind)
        required = [p.default is REQUIRED for p in operation.params]
        assert required == sorted(required, reverse=True), operation.name
        assert operation.summary


# ---- The native module and its stub -------------------------------------------------------------

def test_every_operation_is_a_method_of_the_native_client():
    for name in NAMES:
        assert callable(getattr(_tovralib.Client, name, None)), name


STUB_PATHS = [ROOT / "python" / "_tovralib-stubs" / "__init__.pyi",
              ROOT / "python" / "_tovralib.pyi"]


def stub_methods():
    """The overloads of each method of the stub's Client: name -> [[(param, default)]]."""
    path = next(p for p in STUB_PATHS if p.exists())
    tree = ast.parse(path.read_text())
    [client] = [node for node in tree.body if isinstance(node, ast.ClassDef)
                and node.name == "Client"]
    methods = {}
    for node in client.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        args = node.args
        positional = args.posonlyargs + args.args
        defaults = [REQUIRED] * (len(positional) - len(args.defaults)) + [
            ast.literal_eval(d) for d in args.defaults]
        params = list(zip([a.arg for a in positional], defaults))
        params += [(a.arg, REQUIRED if d is None else ast.literal_eval(d))
                   for a, d in zip(args.kwonlyargs, args.kw_defaults)]
        methods.setdefault(node.name, []).append(params[1:])  # without self
    return methods


def test_the_stub_has_every_operation_with_the_tables_parameters_and_defaults():
    methods = stub_methods()
    for operation in OPERATIONS:
        overloads = methods.get(operation.name)
        assert overloads, operation.name
        expected = [p.name for p in operation.params]
        for params in overloads:
            assert [name for name, _ in params] == expected, operation.name
            for (name, default), param in zip(params, operation.params):
                if name == "success":
                    continue  # None in the blocking form, required in the Deferred form
                assert default == param.default or default is Ellipsis, (operation.name, name)
    # And nothing that sends a request beyond the table.
    requests = {name for name, overloads in methods.items()
                if any("timeout" in dict(params) for params in overloads)}
    assert requests == set(NAMES)


# ---- tovralib.aio -----------------------------------------------------------------------------

def test_the_asyncio_client_has_every_operation_with_the_tables_parameters():
    from tovralib.aio import AsyncClient
    offered = {name for name, value in vars(AsyncClient).items()
               if asyncio.iscoroutinefunction(value) and hasattr(_tovralib.Client, name)}
    assert offered - {"disconnect", "close", "interrupt"} == set(NAMES)
    for operation in OPERATIONS:
        signature = inspect.signature(getattr(AsyncClient, operation.name))
        params = [p for p in signature.parameters.values()
                  if p.name not in ("self", "progress") and p.kind is not p.VAR_KEYWORD]
        by_name = {}
        for param in operation.own_params:
            by_name[param.name] = param
            if param.alias:
                by_name[param.alias] = param
        seen = set()
        for param in params:
            assert param.name in by_name, (operation.name, param.name)
            row = by_name[param.name]
            seen.add(row.name)
            if param.default is param.empty:
                assert row.default is REQUIRED, (operation.name, param.name)
            elif row.default is not Ellipsis:
                assert param.default == row.default, (operation.name, param.name)
        assert seen == {p.name for p in operation.own_params}, operation.name
        # Positional use means the same in both: the required parameters in the table's order.
        assert [p.name for p in params if p.default is p.empty] == [
            p.name for p in operation.own_params if p.default is REQUIRED], operation.name


# ---- The servers ------------------------------------------------------------------------------

def test_the_mock_servers_commands_are_the_tables_codes():
    Command = mock_command_enum()
    for member in Command:
        if member.value < 1000:  # the mock's own test commands lie above
            assert CODES.get(member.name) == member.value, member.name
    assert set(COMMAND_CODES) <= {member.value for member in Command}


UNKNOWN_COMMAND = 4000


def assert_every_command_is_answered(client):
    """Each operation's command reaches a handler: nothing answers "unknown command"."""
    for code, name in sorted(COMMAND_CODES.items()):
        try:
            client.execute(code, {}, timeout=10000)
        except tovralib.Error as error:
            assert error.args[0] != UNKNOWN_COMMAND, name


def test_the_mock_server_answers_every_command_of_the_table():
    with mock_server() as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        assert_every_command_is_answered(client)
        client.disconnect()


def test_the_local_server_answers_every_command_of_the_table(tmp_path):
    with local_server(tmp_path) as server:
        client = tovralib.Client()
        client.connect(host="127.0.0.1", port=server.port)
        client.authenticate("admin", "secret")
        assert_every_command_is_answered(client)
        client.disconnect()


# ---- Keyword aliases ----------------------------------------------------------------------------

# A value of each kind of parameter, for calls that only need to reach the server.
SAMPLES = {"Text": "x", "TextOrNone": "x", "Flag": True, "FlagOrNone": True, "Int": 1,
           "ClientId": 1, "BackupNames": "x", "Native": False}
ALIASES = [(operation, param) for operation in OPERATIONS for param in operation.params
           if param.alias]


def test_the_aliases_are_the_snake_case_of_camel_case_keywords():
    assert {(o.name, p.name, p.alias) for o, p in ALIASES} == {
        ("backup_database", "backupName", "backup_name"),
        ("backup_database", "storeindex", "store_index"),
        ("restore_database", "backupName", "backup_name"),
        ("restore_database", "changeUUID", "change_uuid"),
        ("restore_database", "overWrite", "overwrite"),
        ("restore_database", "restoreindex", "restore_index"),
        ("delete_backup", "backupName", "backup_name"),
    }


def sample_keywords(operation):
    return {p.name: SAMPLES[p.kind] for p in operation.own_params if p.kind in SAMPLES}


@pytest.mark.parametrize("operation,param", ALIASES,
                         ids=["%s-%s" % (o.name, p.alias) for o, p in ALIASES])
@pytest.mark.parametrize("form", ["sync", "async"])
def test_an_alias_sends_what_its_keyword_sends(mock, client, calls, operation, param, form):
    keywords = sample_keywords(operation)
    if form == "async":
        keywords.update(success=calls.callable("success"), error=calls.callable("error"))
    sent = []
    for name in (param.name, param.alias):
        arguments = dict(keywords)
        arguments[name] = arguments.pop(param.name)
        mock.clear_records()
        try:
            getattr(client, operation.name)(**arguments)
        except tovralib.Error:
            pass  # the request went out; the mock's answer does not matter here
        [request] = mock.wait_for_requests(1)
        sent.append((request.command, request.payload))
    assert sent[0] == sent[1]


@pytest.mark.parametrize("operation,param", ALIASES,
                         ids=["%s-%s" % (o.name, p.alias) for o, p in ALIASES])
@pytest.mark.parametrize("positional", [False, True])
def test_a_keyword_and_its_alias_together_are_refused(mock, client, operation, param,
                                                      positional):
    keywords = sample_keywords(operation)
    keywords[param.alias] = keywords[param.name]
    args = ()
    if positional:  # the keyword's place given positionally, its alias by name
        names = [p.name for p in operation.own_params]
        args = tuple(keywords.pop(name) for name in names[:names.index(param.name) + 1])
    mock.clear_records()
    with pytest.raises(TypeError) as raised:
        getattr(client, operation.name)(*args, **keywords)
    assert "'%s'" % param.name in str(raised.value)
    assert "'%s'" % param.alias in str(raised.value)
    assert mock.requests == []


# ---- Signatures and docstrings ------------------------------------------------------------------

def test_query_database_shows_its_parameters():
    signature = inspect.signature(tovralib.Client.query_database)
    assert list(signature.parameters) == [
        "self", "query", "native", "full_column_names", "collapse_blobs", "success", "error",
        "progress", "userdata", "timeout", "params"]
    assert signature.parameters["params"].kind is inspect.Parameter.KEYWORD_ONLY
    assert signature.parameters["timeout"].default == 10000


@pytest.mark.parametrize("operation", OPERATIONS, ids=NAMES)
def test_each_server_method_shows_the_tables_signature_and_describes_each_parameter(operation):
    method = getattr(_tovralib.Client, operation.name)
    signature = inspect.signature(method)
    params = list(signature.parameters.values())[1:]  # without self
    assert [p.name for p in params] == [p.name for p in operation.params]
    for param, row in zip(params, operation.params):
        expected = inspect.Parameter.empty if row.default is REQUIRED else row.default
        assert param.default == expected, param.name
        keyword_only = row.kind == "Params"
        assert (param.kind is param.KEYWORD_ONLY) == keyword_only, param.name
    doc = method.__doc__
    assert doc.startswith(" ".join(operation.summary.split()[:4]))
    for row in operation.params:
        named = row.name + (" (or %s)" % row.alias if row.alias else "")
        assert re.search(r"^%s: \S" % re.escape(named), doc, re.M), row.name


# What timeout bounds, by kind of call.
TIMEOUT_WORDS = {"list_servers": "listen for answers", "connect": "set-up"}


@pytest.mark.parametrize("operation", OPERATIONS, ids=NAMES)
def test_each_docstring_says_what_timeout_bounds(operation):
    doc = " ".join(getattr(_tovralib.Client, operation.name).__doc__.split())
    timeout = doc[doc.index("timeout: "):]
    words = TIMEOUT_WORDS.get(operation.name, "PINGs holds the call whatever the timeout")
    assert words in timeout
