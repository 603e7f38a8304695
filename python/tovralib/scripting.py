"""Hooks the native module calls into while a script runs."""


class ScriptTimeout(Exception):
    """The script ran past the interpreter time limit."""


def timeout_handler():
    """Called when the interpreter time limit expires: stops the script."""
    raise ScriptTimeout("the script ran past its time limit")
