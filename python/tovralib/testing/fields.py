"""The fields of a request table as a server reads them, and the refusals it answers with.

A request is a table of upper-case keys holding texts, flags, numbers and lists of texts. The readers take a key and a default and return the value when it has the kind the
command expects; a value of another kind, or a missing key without a default, is a malformed
request: they raise `Refused` with `BAD_REQUEST`, which a host answers as
{"ERRNO": 200, "ERROR": "Richiesta di esecuzione non valida"}.

`Refused(failure, *args)` carries one of the (code, text) pairs below; the text may be a template
filled with ``args``. Every backend of the server answers with these codes and texts.
"""

from typing import Any, List, Mapping, Optional, Tuple

Failure = Tuple[int, str]

# Result codes of the server, with the texts it sends.
ACCESS_DENIED: Failure = (3, "Accesso negato")
BAD_REQUEST: Failure = (200, "Richiesta di esecuzione non valida")
NO_DATABASE: Failure = (4003, "Nessun database connesso")
DATABASE_NOT_FOUND: Failure = (2207, "Database non trovato")
DATABASE_EXISTS: Failure = (4001, "Il database già esiste")
DRIVER_NOT_FOUND: Failure = (4002, "Driver di database non trovato")
CLIENT_NOT_FOUND: Failure = (4004, "ID del client non trovato sul server")
USER_NAME: Failure = (4006, "Il nome utente non è valido")
USER_PASSWORD: Failure = (4008, "La parola chiave dell'utente non è valida")
NOT_AUTHENTICATED: Failure = (4009, "L'utente non è autenticato e non può eseguire l'operazione")
TABLE_NOT_FOUND: Failure = (4012, "Nome tabella non trovato")
QUERY_ERROR: Failure = (2209, "Errore di esecuzione della query: %s")
BACKUP_NOT_FOUND: Failure = (2012, "File di backup non trovato")
BACKUP_EXISTS: Failure = (2034, "Il backup specificato già esiste")
IO_ERROR: Failure = (2204, "Errore di input/output")
DISK_FULL: Failure = (2205, "Il disco è pieno")


class Refused(Exception):
    """A request the server refuses: the reply is {"ERRNO": code, "ERROR": text}."""

    def __init__(self, failure: Failure, *args: Any) -> None:
        code, text = failure
        text = text % args if args else text
        super().__init__(code, text)
        self.code = code
        self.text = text

    def reply(self) -> dict:
        return {"ERRNO": self.code, "ERROR": self.text}


_MISSING: Any = object()


def _value(table: Mapping[str, Any], key: str, default: Any) -> Any:
    value = table.get(key, default)
    if value is _MISSING:
        raise Refused(BAD_REQUEST)
    return value


def text(table: Mapping[str, Any], key: str, default: Optional[str] = _MISSING) -> str:
    """The text under ``key`` (``default`` when absent); anything else is a bad request."""
    value = _value(table, key, default)
    if not isinstance(value, str):
        raise Refused(BAD_REQUEST)
    return value


def flag(table: Mapping[str, Any], key: str, default: bool = False) -> bool:
    """The flag under ``key`` (``default`` when absent); anything but a bool is a bad request."""
    value = table.get(key, default)
    if not isinstance(value, bool):
        raise Refused(BAD_REQUEST)
    return value


def number(table: Mapping[str, Any], key: str, default: int = 0) -> int:
    """The integer under ``key`` (``default`` when absent); a bool or any other kind is a bad
    request."""
    value = table.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int):
        raise Refused(BAD_REQUEST)
    return value


def names(table: Mapping[str, Any], key: str) -> List[str]:
    """A text or a list of texts under ``key``, as a list; anything else is a bad request."""
    value = table.get(key)
    if isinstance(value, str):
        value = [value]
    if not isinstance(value, list) or not all(isinstance(n, str) for n in value):
        raise Refused(BAD_REQUEST)
    return value


__all__ = [
    "ACCESS_DENIED", "BACKUP_EXISTS", "BACKUP_NOT_FOUND", "BAD_REQUEST", "CLIENT_NOT_FOUND",
    "DATABASE_EXISTS", "DATABASE_NOT_FOUND", "DISK_FULL", "DRIVER_NOT_FOUND", "Failure",
    "IO_ERROR", "NOT_AUTHENTICATED", "NO_DATABASE", "QUERY_ERROR", "Refused", "TABLE_NOT_FOUND",
    "USER_NAME", "USER_PASSWORD", "flag", "names", "number", "text",
]
