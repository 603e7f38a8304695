"""The users of a local server and the administrator password: ``server.sqlite`` in its data folder.

The file holds one row per user, with the hashed form of the password (the form a client sends
when it logs in, `tovralib.testing.password.hash_password`), never the password itself. The user
``admin`` is the administrator: its password is the administrator password, which the database
and administration commands take as their "PASSWORD", so there is one secret. It changes only
through an explicit step: `set_admin_password` (``python -m tovralib.server reset-password``), or
the administrator logging in with a new password. The file is readable by its owner only.

A folder written by an earlier version kept the administrator password beside the users as a
setting of its own; when the two agree the setting is dropped, when they differ `open` raises
`PasswordConflict` rather than pick one.
"""

import os
import threading
from typing import Dict, Optional, Tuple

from ..testing.password import hash_password, verify_password
from . import store

ADMIN = "admin"
"""The administrator's user name."""

RESET_COMMAND = "python -m tovralib.server reset-password --data %s"


class PasswordConflict(ValueError):
    """The data folder's administrator password does not match the one given, or the folder holds
    two that disagree."""


class Settings:
    """The users of the data folder ``data`` (``server.sqlite``, created when missing).

    ``fresh`` is true when this call created the users (no administrator yet). With
    ``replacing_admin`` (the caller is about to set the administrator password) an earlier
    version's second password is dropped whatever it was. Every method may be called from any
    thread.
    """

    def __init__(self, data: str, *, replacing_admin: bool = False) -> None:
        self.data = data
        self.path = os.path.join(data, "server.sqlite")
        self._lock = threading.Lock()
        self._db = store.create_file(self.path)
        try:
            os.chmod(self.path, 0o600)  # the hashes let anyone who reads them log in
            self._db.execute("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value)")
            self._db.execute("CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, "
                             "password TEXT NOT NULL, admin INTEGER NOT NULL DEFAULT 0)")
            self._merge_old_password(replacing_admin)
        except BaseException:
            self._db.close()
            raise
        self.fresh = self.admin_hash() is None

    def _merge_old_password(self, replacing: bool) -> None:
        row = self._db.execute("SELECT value FROM settings WHERE key = 'admin_password'"
                               ).fetchone()
        if row is None:
            return
        login = self.admin_hash()
        if login is not None and login.upper() != str(row[0]).upper() and not replacing:
            raise PasswordConflict(
                "the data folder %s keeps an administrator password that differs from the "
                "admin login (an earlier start changed only one); choose the password with: %s"
                % (self.data, RESET_COMMAND % self.data))
        if login is None:
            self._set_hash(ADMIN, str(row[0]), admin=True)
        self._db.execute("DELETE FROM settings WHERE key = 'admin_password'")

    # -- users ---------------------------------------------------------------------------------

    def _set_hash(self, name: str, hashed: str, admin: bool = False) -> None:
        self._db.execute("INSERT INTO users (name, password, admin) VALUES (?, ?, ?) "
                         "ON CONFLICT(name) DO UPDATE SET password = excluded.password",
                         (name, hashed.upper(), int(admin)))

    def set_user(self, name: str, password: str) -> None:
        """Adds user ``name`` or changes its password (as typed; only its hashed form is kept).
        The administrator's password changes only through `set_admin_password`."""
        if name == ADMIN:
            raise PasswordConflict("the administrator password changes with: %s"
                                   % (RESET_COMMAND % self.data))
        with self._lock:
            self._set_hash(name, hash_password(password))

    def set_user_hash(self, name: str, hashed: str) -> None:
        """Sets the hashed password of an existing user (a login with a new password)."""
        with self._lock:
            self._db.execute("UPDATE users SET password = ? WHERE name = ?",
                             (hashed.upper(), name))

    def user(self, name: str) -> Optional[Tuple[str, bool]]:
        """(hashed password, administrator) of user ``name``, or None."""
        with self._lock:
            row = self._db.execute("SELECT password, admin FROM users WHERE name = ?",
                                   (name,)).fetchone()
        return None if row is None else (str(row[0]), bool(row[1]))

    def users(self) -> Dict[str, bool]:
        """Every user's name and whether it is the administrator."""
        with self._lock:
            return {str(name): bool(admin)
                    for name, admin in self._db.execute("SELECT name, admin FROM users")}

    # -- the administrator password ------------------------------------------------------------

    def admin_hash(self) -> Optional[str]:
        row = self.user(ADMIN)
        return None if row is None else row[0]

    def set_admin_password(self, password: str) -> None:
        """Sets the administrator password (the ``admin`` login's)."""
        if not password:
            raise ValueError("the administrator password cannot be empty")
        with self._lock:
            self._set_hash(ADMIN, hash_password(password), admin=True)

    def check_admin(self, password: object) -> bool:
        """True when ``password`` (as typed) is the administrator password."""
        stored = self.admin_hash()
        return isinstance(password, str) and stored is not None and verify_password(password,
                                                                                     stored)

    def close(self) -> None:
        with self._lock:
            self._db.close()


__all__ = ["ADMIN", "PasswordConflict", "RESET_COMMAND", "Settings"]
