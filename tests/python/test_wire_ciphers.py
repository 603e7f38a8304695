"""The wire peer's checksum, blob form, ciphers and compression."""

import hashlib
import os
import random

import pytest

import tovralib.testing as t
from tovralib.testing import WireError

KEY = t.session_key(0x1234, 0x0123456789ABCDEF)


def reverse_groups(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def rotl8(b, n):
    return ((b << n) | (b >> (8 - n))) & 0xFF


# --- checksum and blob form ------------------------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    (b"", 0),
    (b"\x05", 5),
    (bytes.fromhex("0100000002000000"), 3),
    (bytes.fromhex("100102"), 0x0211),
    (b"\xff" * 1000, (250 * 0xFFFFFFFF) & 0xFFFFFFFF),          # wraps at 2**32
    (b"\x01" + b"\x02\x00" + b"\x03\x00\x00\x00" + b"\x04" + b"\0" * 7, 1 + 2 + 3 + 4),
    (b"\0" * 8 + b"\x01\x00\x00\x00\x00\x00\x00\x80", 0x80000001),  # both halves of a word
])
def test_checksum(data, expected):
    assert t.checksum(data) == expected


def test_blob_form():
    assert t.flatten_blob(b"") == b"\0\0\0\0"
    assert t.flatten_blob(b"ab") == b"\x02\0\0\0ab"
    assert t.unflatten_blob(b"\x02\0\0\0ab") == b"ab"
    assert t.read_blob(b"\x02\0\0\0abXY") == (b"ab", 6)
    for bad in (b"\x0a\0\0\0" + b"x" * 9, b"\x02\0\0", b"\x02\0\0\0abX"):
        with pytest.raises(WireError):
            t.unflatten_blob(bad)


# --- ciphers ---------------------------------------------------------------------------------

CIPHERS = [
    ("null", lambda: t.Cipher()),
    ("tea", lambda: t.TEACipher(KEY)),
    ("tea8", lambda: t.TEACipher(KEY, cycles=t.CRYPT_FAST)),
    ("tea0", lambda: t.TEACipher(KEY, cycles=0)),
    ("blowfish", lambda: t.BlowfishCipher(KEY)),
    ("blowfish_empty", lambda: t.BlowfishCipher()),
    ("aes", lambda: t.AESCipher(KEY)),
]


@pytest.mark.parametrize("name, make", CIPHERS, ids=[c[0] for c in CIPHERS])
def test_cipher_round_trips_lengths_and_positions(name, make):
    cipher = make()
    for n in range(41):
        data = os.urandom(n)
        for position in sorted({0, 1, 3, n // 2, n}):
            if position > n:
                continue
            for size in (t.ALL, 0, 5, 17, None):
                enc = cipher.encrypt(data, position, size)
                assert len(enc) == n
                end = n if size in (t.ALL, None) else min(n, position + size)
                assert enc[:position] == data[:position] and enc[end:] == data[end:]
                assert cipher.decrypt(enc, position, size) == data
                buf = bytearray(data)
                cipher.encrypt_into(buf, position, size)
                assert bytes(buf) == enc
    with pytest.raises(ValueError):
        cipher.encrypt(b"abc", 4)


def test_null_cipher_changes_nothing():
    data = bytes(range(40))
    assert t.Cipher().encrypt(data) == data and t.Cipher().decrypt(data, 3, 5) == data


def test_encrypt_five_bytes_at_position_three():
    data = bytes(range(20))
    enc = t.AESCipher(KEY).encrypt(data, 3, 5)
    changed = [i for i in range(20) if enc[i] != data[i]]
    assert changed and min(changed) >= 3 and max(changed) <= 7


@pytest.mark.parametrize("make, block, step", [
    (lambda: t.TEACipher(KEY), 8, 0x3D),
    (lambda: t.BlowfishCipher(KEY), 8, 0x5B),
    (lambda: t.AESCipher(KEY), 16, 0x71),
])
def test_blocks_then_tail_step(make, block, step):
    cipher = make()
    data = bytes(range(100, 113))  # 13 bytes
    enc = cipher.encrypt(data)
    whole = 13 - 13 % block
    # The whole blocks are enciphered alone: the same block anywhere gives the same bytes.
    if whole:
        assert enc[:whole] == cipher.encrypt(data[:whole])
        assert cipher.encrypt(data[:whole] * 2) == enc[:whole] * 2
    expected_tail = bytes(rotl8(b, 3) ^ ((k * step) & 0xFF)
                          for k, b in enumerate(data[whole:], 1))
    assert enc[whole:] == expected_tail


def test_tea_cycles_and_key_folding():
    data = os.urandom(32)
    zero = t.TEACipher(KEY, cycles=0)
    assert zero.encrypt(data) == data  # whole blocks only: no tail
    fast = t.TEACipher(KEY)
    fast.set_option(t.CRYPT_TYPE, t.CRYPT_FAST)
    assert fast.encrypt(data) == t.TEACipher(KEY, cycles=8).encrypt(data)
    assert fast.encrypt(data) != t.TEACipher(KEY).encrypt(data)
    fast.set_option(99, 3)  # unknown options are ignored
    assert fast.cycles == 8
    # Key bytes past 16 fold back onto the first ones by XOR.
    long_key = bytes(range(1, 18))
    folded = bytes([1 ^ 17]) + bytes(range(2, 17))
    assert t.TEACipher(long_key).encrypt(data) == t.TEACipher(folded).encrypt(data)
    assert t.TEACipher().encrypt(data) == t.TEACipher(b"\0" * 16).encrypt(data)


def test_tea_known_block():
    # One cycle over a zero key and block: y becomes delta, then z takes y through the round.
    delta = 0x9E3779B9
    y = delta
    z = (((y << 4) & 0xFFFFFFFF) + y + ((y >> 5) ^ delta)) & 0xFFFFFFFF
    expected = y.to_bytes(4, "little") + z.to_bytes(4, "little")
    assert t.TEACipher(cycles=1).encrypt(bytes(8)) == expected


def test_blowfish_table_words_match_the_formula():
    def word(k):
        digest = hashlib.sha256(b"tovralib blowfish table" + k.to_bytes(4, "little")).digest()
        return int.from_bytes(digest[:4], "big")

    for k in (0, 17, 18, 1041):
        assert t.BLOWFISH_TABLE[k] == word(k) == t.blowfish_table_word(k)
    assert len(t.BLOWFISH_TABLE) == 1042


def test_blowfish_key_schedule():
    data = os.urandom(40)
    # Key bytes are cycled with one zero byte after them.
    assert t.BlowfishCipher(b"ab").encrypt(data) == t.BlowfishCipher(b"ab\0ab").encrypt(data)
    assert t.BlowfishCipher(b"ab").encrypt(data) != t.BlowfishCipher(b"ab\0").encrypt(data)
    assert t.BlowfishCipher().encrypt(data) == t.BlowfishCipher(b"\0").encrypt(data)
    assert t.BlowfishCipher().encrypt(data) == t.BlowfishCipher().encrypt(data)
    # Each schedule buffer is enciphered with one state: P and S are one pair of words repeated.
    cipher = t.BlowfishCipher(KEY)
    assert cipher.p == cipher.p[:2] * 9 and cipher.s == cipher.s[:2] * 512
    # Rekeying starts again from the initial tables.
    cipher.set_key(b"other")
    assert cipher.encrypt(data) == t.BlowfishCipher(b"other").encrypt(data)


def _aes_reference():
    cryptography = pytest.importorskip("cryptography.hazmat.primitives.ciphers")
    return cryptography.Cipher, cryptography.algorithms.AES, cryptography.modes.ECB


def test_aes_is_aes128_with_reversed_groups():
    Cipher, AES, ECB = _aes_reference()
    rng = random.Random(7)
    for _ in range(40):
        key = bytes(rng.getrandbits(8) for _ in range(16))
        data = bytes(rng.getrandbits(8) for _ in range(16 * rng.randrange(1, 4)))
        reference = Cipher(AES(reverse_groups(key)), ECB())
        expected = reverse_groups(reference.encryptor().update(reverse_groups(data)))
        assert t.AESCipher(key).encrypt(data) == expected
        assert t.AESCipher(key).decrypt(expected) == data
        assert reverse_groups(reference.decryptor().update(reverse_groups(data))) == \
            t.AESCipher(key).decrypt(data)


def test_aes_with_palindromic_groups_is_standard_output_reversed():
    Cipher, AES, ECB = _aes_reference()
    key = bytes.fromhex("01020201 03040403 05060605 07080807")
    block = bytes.fromhex("aabbbbaa" "cc0101cc" "00111100" "22333322")
    standard = Cipher(AES(key), ECB()).encryptor().update(block)
    assert t.AESCipher(key).encrypt(block) == reverse_groups(standard)


def test_aes_key_reading():
    data = os.urandom(32)
    twelve = bytes(range(1, 13))
    assert t.AESCipher(twelve).encrypt(data) == t.AESCipher(twelve + bytes(4)).encrypt(data)
    # A last word with fewer than 4 bytes is 0; bytes past 16 are not read.
    assert t.AESCipher(bytes(range(1, 15))).encrypt(data) == t.AESCipher(twelve).encrypt(data)
    assert t.AESCipher(bytes(range(1, 21))).encrypt(data) == \
        t.AESCipher(bytes(range(1, 17))).encrypt(data)
    assert t.AESCipher().encrypt(data) == t.AESCipher(bytes(16)).encrypt(data)


def test_session_key_and_cipher_choice():
    assert t.session_key(0x01020304, 0x1122334455667788) == bytes.fromhex(
        "04030201" "8877665544332211")
    chosen = {flags: type(t.cipher_for_flags(flags, KEY)) for flags in (0, 1, 2, 4, 5, 6, 0x100)}
    assert chosen == {0: t.Cipher, 1: t.TEACipher, 2: t.BlowfishCipher, 4: t.AESCipher,
                      5: t.TEACipher, 6: t.BlowfishCipher, 0x100: t.Cipher}
    data = os.urandom(24)
    assert t.cipher_for_flags(4, KEY).encrypt(data) == t.AESCipher(KEY).encrypt(data)


# --- compression -----------------------------------------------------------------------------

def test_compress_empty_is_the_8_byte_stream():
    stream = t.compress(b"")
    assert len(stream) == 8 and stream[:2] == b"\x78\x9c"
    assert t.decompress(stream) == b""


def test_compress_round_trip_and_pieces():
    data = b"".join(b"row %d of the table;" % (i % 97) for i in range(5000))
    stream = t.compress(data)
    assert t.decompress(stream) == data
    decompressor = t.Decompressor()
    out = b"".join(decompressor.feed(stream[i:i + 8160]) for i in range(0, len(stream), 8160))
    decompressor.finish()
    assert out == data and decompressor.finished
    piecewise = t.Decompressor()
    assert b"".join(piecewise.feed(stream[i:i + 1]) for i in range(len(stream))) == data


@pytest.mark.parametrize("damage", ["not_zlib", "bad_header", "flipped", "truncated",
                                    "trailing", "empty"])
def test_damaged_streams(damage):
    stream = bytearray(t.compress(os.urandom(3000) + bytes(3000)))
    if damage == "not_zlib":
        stream = bytearray(b"this is not a zlib stream")
    elif damage == "bad_header":
        stream[0] ^= 0xFF
    elif damage == "flipped":
        stream[len(stream) // 2] ^= 0x55
        stream[-3] ^= 0x01  # and the Adler-32, so damage cannot go unnoticed
    elif damage == "truncated":
        stream = stream[:-5]
    elif damage == "trailing":
        stream += b"junk"
    else:
        stream = bytearray()
    with pytest.raises(WireError) as info:
        t.decompress(bytes(stream))
    assert info.value.code == 400


def test_decompression_is_bounded():
    stream = t.compress(bytes(10 * 1024 * 1024))
    with pytest.raises(WireError, match="more than"):
        t.decompress(stream, max_output=1024 * 1024)
    decompressor = t.Decompressor(max_output=1000)
    with pytest.raises(WireError):
        decompressor.feed(stream)
    with pytest.raises(WireError):  # sticky
        decompressor.feed(b"")
    assert len(t.decompress(stream)) == 10 * 1024 * 1024
