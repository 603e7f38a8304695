"""The wire peer's password hash (tovralib.testing.password), which a server stores and compares.

The same table of vectors (tests/vectors/passwords.txt) is checked against DSX::GetPassword by the
C++ tests, so both ends agree byte for byte.
"""

import pathlib

import pytest

from tovralib.testing.password import hash_password, verify_password

VECTORS = pathlib.Path(__file__).resolve().parent.parent / "vectors"


def password_cases():
    for line in (VECTORS / "passwords.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            name, password, hashed = line.split("\t")
            yield pytest.param(b"" if password == "-" else bytes.fromhex(password), hashed, id=name)


def test_empty_password_fixed_point():
    # NUL and checksum only: five bytes, all in the cipher's tail step.
    assert hash_password("") == "9359B1CC2FB31E9CE13F627347563BF7"


@pytest.mark.parametrize("password, hashed", list(password_cases()))
def test_vectors(password, hashed):
    assert hash_password(password) == hashed
    assert verify_password(password, hashed)
    assert verify_password(password, hashed.lower())


@pytest.mark.parametrize("text", ["", "password", "perché è così", "\u20ac\U0001f600"])
def test_text_is_hashed_as_utf8(text):
    assert hash_password(text) == hash_password(text.encode("utf-8"))
    assert hash_password(bytearray(text.encode("utf-8"))) == hash_password(text)


@pytest.mark.parametrize("password, hashed", [
    ("password", hash_password("Password")),      # case matters in the password
    ("password", hash_password("password")[:-1]),  # a hash cut short
    ("password", ""),
    ("password", "é" * 32),                        # not hexadecimal, not even ASCII
    ("password", None),
    ("password", b"28B2F641509ABFF11551E0EFF4295BC0"),  # bytes, not text
])
def test_verify_rejects(password, hashed):
    assert not verify_password(password, hashed)
