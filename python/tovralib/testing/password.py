"""The hashed form of user passwords that the server compares.

The client never sends a user's password as typed: it sends this hash (domain accounts and access
tokens excepted), and a server stores and compares the same form. The hash is the password's UTF-8
bytes, one NUL and the 32-bit checksum of those bytes (little-endian), enciphered by a Blowfish
cipher keyed with the empty key, then the MD5 digest of the enciphered bytes as 32 upper-case
hexadecimal digits.

It is unsalted and its key is fixed because that is what the wire protocol requires of both ends;
it is not a safe way to keep secrets. Anyone who holds a stored hash can log in with it, so a
server keeps the hashes as carefully as it would keep the passwords themselves.
"""

import hashlib
import hmac
import struct
from typing import Union

from .blob import checksum
from .ciphers import BlowfishCipher

_CIPHER = BlowfishCipher()
_U32 = struct.Struct("<I")


def hash_password(password: Union[str, bytes]) -> str:
    """Returns the hashed form of ``password`` (str, taken as UTF-8, or bytes): 32 upper-case
    hexadecimal digits. ``hash_password("")`` is ``"9359B1CC2FB31E9CE13F627347563BF7"``."""
    if isinstance(password, str):
        password = password.encode("utf-8")
    data = bytes(password) + b"\0"
    data += _U32.pack(checksum(data))
    return hashlib.md5(_CIPHER.encrypt(data)).hexdigest().upper()


def verify_password(password: Union[str, bytes], hashed: object) -> bool:
    """True when ``password`` hashes to ``hashed``, the stored text form (either case); anything
    but such text is no match. Compares in constant time."""
    if not isinstance(hashed, str) or not hashed.isascii():
        return False
    return hmac.compare_digest(hash_password(password), hashed.upper())
