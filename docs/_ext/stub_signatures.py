"""Gives autodoc the signatures of the native module from its type stub.

Functions and methods written in C carry no signature that autodoc can read, and the coroutines
of tovralib.aio are made at import without annotations; the stubs have both with their types. For
an overloaded method the first form (the synchronous one) is shown.
"""

import ast
import re

_SIGNATURES = {}


def _unparse_arguments(node):
    text = ast.unparse(node.args)
    for prefix in ("self, ", "cls, "):
        if text.startswith(prefix):
            return text[len(prefix):]
    return "" if text in ("self", "cls") else text


def _load(path, prefixes):
    with open(path, encoding="utf-8") as stream:
        tree = ast.parse(stream.read())

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, prefix + node.name + ".")
            elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                name = prefix + node.name
                if node.name in ("__new__", "__init__"):
                    name = prefix.rstrip(".")
                returns = ast.unparse(node.returns) if node.returns else None
                for module in prefixes:
                    _SIGNATURES.setdefault(module + "." + name,
                                           ("(%s)" % _unparse_arguments(node), returns))

    visit(tree.body, "")


def _signature(app, what, name, obj, options, signature, return_annotation):
    if name not in _SIGNATURES or signature is None:
        return None  # not in a stub, or autodoc found no signature to replace (properties)
    arguments, returns = _SIGNATURES[name]
    return arguments, (None if what == "class" else returns)


def _strip_usage_line(app, what, name, obj, options, lines):
    # The native docstrings open with a usage line; the signature above replaces it.
    if name in _SIGNATURES and lines and \
            lines[0].split("(")[0].strip() == name.rsplit(".", 1)[-1]:
        del lines[0]
        while lines and not lines[0].strip():
            del lines[0]


# "name: text", or "name (or other_name): text" for a parameter also taken by a second name.
_PARAMETER = re.compile(r"^([A-Za-z_]\w*)( \(or [a-z_]\w*\))?: (.*)$")


def _parameter_fields(app, what, name, obj, options, lines):
    # The native docstrings describe their parameters in a block of such lines, each continued
    # by lines indented by four spaces; as a field list it reads as parameters.
    start = 0
    while start < len(lines):
        end = start
        while end < len(lines) and lines[end].strip():
            end += 1
        block = lines[start:end]
        if block and _PARAMETER.match(block[0]) and all(
                _PARAMETER.match(line) or line.startswith("    ") for line in block):
            for index in range(start, end):
                match = _PARAMETER.match(lines[index])
                if match:
                    name, other, text = match.groups()
                    lines[index] = ":param %s:%s %s" % (name, other or "", text)
        start = end + 1


def _setup_signatures(app):
    for path, prefixes in app.config.stub_signatures.items():
        _load(path, prefixes)


def setup(app):
    # {stub path: [the module names its objects are documented under]}
    app.add_config_value("stub_signatures", {}, "env")
    app.connect("builder-inited", _setup_signatures)
    app.connect("autodoc-process-signature", _signature)
    app.connect("autodoc-process-docstring", _strip_usage_line)
    app.connect("autodoc-process-docstring", _parameter_fields)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
