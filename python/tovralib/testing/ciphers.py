"""The session ciphers: null, TEA, Blowfish (this system's tables and key schedule) and AES-128.

Every cipher is length-preserving and works on a range "from a position with a length": within
the range the whole blocks are enciphered one by one (no chaining) and the n mod B trailing bytes
are scrambled byte by byte by the tail step, so any run of whole blocks deciphers independently of
what precedes it. ``encrypt``/``decrypt`` return a transformed copy; ``encrypt_into`` and
``decrypt_into`` change a bytearray in place. A size of None or ALL (0xFFFFFFFF) means "to the end".

Pure Python and slow, meant for tests and the mock server.
"""

import hashlib
import struct

from .packets import CONN_FLAG_AES, CONN_FLAG_BLOWFISH, CONN_FLAG_TEA

ALL = 0xFFFFFFFF
"""Size meaning every byte from the position to the end."""

CRYPT_TYPE = 0
"""TEA option: the number of cycles."""
CRYPT_FAST = 8
CRYPT_NORMAL = 16
CRYPT_BEST = 32

_M32 = 0xFFFFFFFF


def _rotl8(b, n):
    return ((b << n) | (b >> (8 - n))) & 0xFF


def _rotr8(b, n):
    return ((b >> n) | (b << (8 - n))) & 0xFF


class Cipher:
    """The null cipher, and the interface of the others: it changes nothing."""

    name = "null"
    block_size = 1
    tail_step = None

    def set_key(self, key):
        """Derives the cipher state from the key bytes."""

    def set_option(self, option, value):
        """Sets a cipher option; options a cipher does not know are ignored."""

    def encrypt(self, data, position=0, size=ALL):
        """Returns a copy of ``data`` with the range enciphered."""
        buf = bytearray(data)
        self.encrypt_into(buf, position, size)
        return bytes(buf)

    def decrypt(self, data, position=0, size=ALL):
        """Returns a copy of ``data`` with the range deciphered."""
        buf = bytearray(data)
        self.decrypt_into(buf, position, size)
        return bytes(buf)

    def encrypt_into(self, buf, position=0, size=ALL):
        """Enciphers the range of the bytearray ``buf`` in place."""
        self._transform(buf, position, size, True)

    def decrypt_into(self, buf, position=0, size=ALL):
        """Deciphers the range of the bytearray ``buf`` in place."""
        self._transform(buf, position, size, False)

    def _transform(self, buf, position, size, encipher):
        start, n = _range(buf, position, size)
        if self.tail_step is None:
            return
        block = self.block_size
        whole = n - n % block
        process = self._encrypt_block if encipher else self._decrypt_block
        for offset in range(start, start + whole, block):
            buf[offset:offset + block] = process(bytes(buf[offset:offset + block]))
        step = self.tail_step
        for k, offset in enumerate(range(start + whole, start + n), 1):
            mask = (k * step) & 0xFF
            if encipher:
                buf[offset] = _rotl8(buf[offset], 3) ^ mask
            else:
                buf[offset] = _rotr8(buf[offset] ^ mask, 3)

    def _encrypt_block(self, block):
        return block

    def _decrypt_block(self, block):
        return block

    def __repr__(self):
        return "<%s cipher>" % self.name


def _range(buf, position, size):
    if not 0 <= position <= len(buf):
        raise ValueError("position %d outside a buffer of %d bytes" % (position, len(buf)))
    left = len(buf) - position
    if size is None or size == ALL:
        return position, left
    if size < 0:
        raise ValueError("negative size")
    return position, min(size, left)


# ---------------------------------------------------------------------------------------------
# TEA

_TEA_DELTA = 0x9E3779B9
_TEA_BLOCK = struct.Struct("<2I")


class TEACipher(Cipher):
    """TEA variant on 8-byte blocks (two little-endian words), 16 cycles unless set otherwise."""

    name = "tea"
    block_size = 8
    tail_step = 0x3D

    def __init__(self, key=b"", cycles=CRYPT_NORMAL):
        self.key = (0, 0, 0, 0)
        self.cycles = cycles
        self.set_key(key)

    def set_key(self, key):
        folded = bytearray(16)
        for i, b in enumerate(bytes(key)):
            folded[i % 16] ^= b
        self.key = struct.unpack("<4I", folded)

    def set_option(self, option, value):
        if option == CRYPT_TYPE:
            self.cycles = int(value)

    def _encrypt_block(self, block):
        y, z = _TEA_BLOCK.unpack(block)
        k0, k1, k2, k3 = self.key
        total = 0
        for _ in range(max(self.cycles, 0)):
            total = (total + _TEA_DELTA) & _M32
            y = (y + (((z << 4) & _M32) + (k0 ^ z) + k1 + ((z >> 5) ^ total))) & _M32
            z = (z + (((y << 4) & _M32) + k3 + (k2 ^ y) + ((y >> 5) ^ total))) & _M32
        return _TEA_BLOCK.pack(y, z)

    def _decrypt_block(self, block):
        y, z = _TEA_BLOCK.unpack(block)
        k0, k1, k2, k3 = self.key
        rounds = max(self.cycles, 0)
        total = (rounds * _TEA_DELTA) & _M32
        for _ in range(rounds):
            z = (z - (((y << 4) & _M32) + k3 + (k2 ^ y) + ((y >> 5) ^ total))) & _M32
            y = (y - (((z << 4) & _M32) + (k0 ^ z) + k1 + ((z >> 5) ^ total))) & _M32
            total = (total - _TEA_DELTA) & _M32
        return _TEA_BLOCK.pack(y, z)


# ---------------------------------------------------------------------------------------------
# Blowfish

_BLOWFISH_SEED = b"tovralib blowfish table"


def blowfish_table_word(k):
    """Word k (0..1041) of the initial Blowfish tables: 18 P entries, then S0..S3."""
    digest = hashlib.sha256(_BLOWFISH_SEED + k.to_bytes(4, "little")).digest()
    return int.from_bytes(digest[:4], "big")


BLOWFISH_TABLE = tuple(blowfish_table_word(k) for k in range(1042))
"""The 1042 initial words: P[0..17], then S0[0..255], S1, S2, S3."""

_BF_HALVES = struct.Struct(">2I")


class BlowfishCipher(Cipher):
    """Blowfish rounds on 8-byte blocks (two big-endian halves) with this system's initial tables
    and its own key schedule. A new cipher is keyed with the empty key."""

    name = "blowfish"
    block_size = 8
    tail_step = 0x5B

    def __init__(self, key=b""):
        self.p = list(BLOWFISH_TABLE[:18])
        self.s = list(BLOWFISH_TABLE[18:])
        self.set_key(key)

    def set_key(self, key):
        key = bytes(key)
        cycle = key + b"\0"
        self.p = list(BLOWFISH_TABLE[:18])
        self.s = list(BLOWFISH_TABLE[18:])
        j = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | cycle[j]
                j = (j + 1) % len(cycle)
            self.p[i] ^= word
        # Each schedule buffer is zeros enciphered with one fixed state, so one block gives
        # every block of it.
        block = self._encrypt_block(bytes(8))
        self.p = list(struct.unpack("<2I", block)) * 9
        block = self._encrypt_block(bytes(8))
        self.s = list(struct.unpack("<2I", block)) * 512

    def _f(self, x):
        s = self.s
        return ((((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) & _M32) ^ s[512 + ((x >> 8) & 0xFF)])
                + s[768 + (x & 0xFF)]) & _M32

    def _encrypt_block(self, block):
        left, right = _BF_HALVES.unpack(block)
        p = self.p
        for i in range(16):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[16]
        left ^= p[17]
        return _BF_HALVES.pack(left, right)

    def _decrypt_block(self, block):
        left, right = _BF_HALVES.unpack(block)
        p = self.p
        for i in range(17, 1, -1):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[1]
        left ^= p[0]
        return _BF_HALVES.pack(left, right)


# ---------------------------------------------------------------------------------------------
# AES-128 (words as the cipher reads them: little-endian, which makes them the standard
# big-endian words of the block with every 4-byte group reversed)


def _xtime(a):
    a <<= 1
    return a ^ 0x11B if a & 0x100 else a


def _build_aes_tables():
    exp = [0] * 255
    log = [0] * 256
    p = 1
    for i in range(255):
        exp[i] = p
        log[p] = i
        p ^= _xtime(p)  # multiply by the generator 3
    sbox = [0] * 256
    for a in range(256):
        b = exp[(255 - log[a]) % 255] if a else 0
        s = b
        for shift in range(1, 5):
            s ^= ((b << shift) | (b >> (8 - shift))) & 0xFF
        sbox[a] = s ^ 0x63
    inv = [0] * 256
    for a, s in enumerate(sbox):
        inv[s] = a

    def mul(a, b):
        return exp[(log[a] + log[b]) % 255] if a and b else 0

    def ror(w, n):
        return ((w >> n) | (w << (32 - n))) & _M32

    te0 = [(mul(s, 2) << 24) | (s << 16) | (s << 8) | mul(s, 3) for s in sbox]
    td0 = [(mul(s, 14) << 24) | (mul(s, 9) << 16) | (mul(s, 13) << 8) | mul(s, 11) for s in inv]
    te = [te0] + [[ror(w, 8 * n) for w in te0] for n in (1, 2, 3)]
    td = [td0] + [[ror(w, 8 * n) for w in td0] for n in (1, 2, 3)]
    return sbox, inv, te, td


_SBOX, _INV_SBOX, (_TE0, _TE1, _TE2, _TE3), (_TD0, _TD1, _TD2, _TD3) = _build_aes_tables()
_RCON = (0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36)
_AES_WORDS = struct.Struct("<4I")


class AESCipher(Cipher):
    """AES-128 with every 4-byte group of key, input and output taken in reverse byte order.
    A new cipher is keyed with the empty key."""

    name = "aes"
    block_size = 16
    tail_step = 0x71

    def __init__(self, key=b""):
        self.enc_key = []
        self.dec_key = []
        self.set_key(key)

    def set_key(self, key):
        key = bytes(key)
        words = []
        for i in range(4):
            chunk = key[4 * i:4 * i + 4]
            words.append(int.from_bytes(chunk, "little") if len(chunk) == 4 else 0)
        for i in range(4, 44):
            t = words[i - 1]
            if i % 4 == 0:
                t = ((t << 8) | (t >> 24)) & _M32
                t = ((_SBOX[t >> 24] << 24) | (_SBOX[(t >> 16) & 0xFF] << 16)
                     | (_SBOX[(t >> 8) & 0xFF] << 8) | _SBOX[t & 0xFF]) ^ (_RCON[i // 4 - 1] << 24)
            words.append(words[i - 4] ^ t)
        self.enc_key = words
        # Equivalent inverse cipher: round keys in reverse order, InvMixColumns on the inner ones.
        dec = []
        for r in range(10, -1, -1):
            for w in words[4 * r:4 * r + 4]:
                if 0 < r < 10:
                    w = (_TD0[_SBOX[w >> 24]] ^ _TD1[_SBOX[(w >> 16) & 0xFF]]
                         ^ _TD2[_SBOX[(w >> 8) & 0xFF]] ^ _TD3[_SBOX[w & 0xFF]])
                dec.append(w)
        self.dec_key = dec

    def _encrypt_block(self, block):
        rk = self.enc_key
        s0, s1, s2, s3 = _AES_WORDS.unpack(block)
        s0 ^= rk[0]
        s1 ^= rk[1]
        s2 ^= rk[2]
        s3 ^= rk[3]
        for r in range(1, 10):
            k = 4 * r
            t0 = _TE0[s0 >> 24] ^ _TE1[(s1 >> 16) & 0xFF] ^ _TE2[(s2 >> 8) & 0xFF] ^ _TE3[s3 & 0xFF] ^ rk[k]
            t1 = _TE0[s1 >> 24] ^ _TE1[(s2 >> 16) & 0xFF] ^ _TE2[(s3 >> 8) & 0xFF] ^ _TE3[s0 & 0xFF] ^ rk[k + 1]
            t2 = _TE0[s2 >> 24] ^ _TE1[(s3 >> 16) & 0xFF] ^ _TE2[(s0 >> 8) & 0xFF] ^ _TE3[s1 & 0xFF] ^ rk[k + 2]
            t3 = _TE0[s3 >> 24] ^ _TE1[(s0 >> 16) & 0xFF] ^ _TE2[(s1 >> 8) & 0xFF] ^ _TE3[s2 & 0xFF] ^ rk[k + 3]
            s0, s1, s2, s3 = t0, t1, t2, t3
        sb = _SBOX

        def last(a, b, c, d, key):
            return ((sb[a >> 24] << 24) | (sb[(b >> 16) & 0xFF] << 16)
                    | (sb[(c >> 8) & 0xFF] << 8) | sb[d & 0xFF]) ^ key

        return _AES_WORDS.pack(last(s0, s1, s2, s3, rk[40]), last(s1, s2, s3, s0, rk[41]),
                               last(s2, s3, s0, s1, rk[42]), last(s3, s0, s1, s2, rk[43]))

    def _decrypt_block(self, block):
        rk = self.dec_key
        s0, s1, s2, s3 = _AES_WORDS.unpack(block)
        s0 ^= rk[0]
        s1 ^= rk[1]
        s2 ^= rk[2]
        s3 ^= rk[3]
        for r in range(1, 10):
            k = 4 * r
            t0 = _TD0[s0 >> 24] ^ _TD1[(s3 >> 16) & 0xFF] ^ _TD2[(s2 >> 8) & 0xFF] ^ _TD3[s1 & 0xFF] ^ rk[k]
            t1 = _TD0[s1 >> 24] ^ _TD1[(s0 >> 16) & 0xFF] ^ _TD2[(s3 >> 8) & 0xFF] ^ _TD3[s2 & 0xFF] ^ rk[k + 1]
            t2 = _TD0[s2 >> 24] ^ _TD1[(s1 >> 16) & 0xFF] ^ _TD2[(s0 >> 8) & 0xFF] ^ _TD3[s3 & 0xFF] ^ rk[k + 2]
            t3 = _TD0[s3 >> 24] ^ _TD1[(s2 >> 16) & 0xFF] ^ _TD2[(s1 >> 8) & 0xFF] ^ _TD3[s0 & 0xFF] ^ rk[k + 3]
            s0, s1, s2, s3 = t0, t1, t2, t3
        ib = _INV_SBOX

        def last(a, b, c, d, key):
            return ((ib[a >> 24] << 24) | (ib[(b >> 16) & 0xFF] << 16)
                    | (ib[(c >> 8) & 0xFF] << 8) | ib[d & 0xFF]) ^ key

        return _AES_WORDS.pack(last(s0, s3, s2, s1, rk[40]), last(s1, s0, s3, s2, rk[41]),
                               last(s2, s1, s0, s3, rk[42]), last(s3, s2, s1, s0, rk[43]))


# ---------------------------------------------------------------------------------------------
# Sessions

def session_key(client_id, server_id):
    """Returns the 12-byte session key: the client identifier as uint32, then the server
    identifier as uint64, both little-endian."""
    return struct.pack("<IQ", client_id & _M32, server_id & 0xFFFFFFFFFFFFFFFF)


def cipher_for_flags(flags, key=b""):
    """Returns the session cipher that the session flags choose, keyed with ``key``: the first of
    TEA (16 cycles), Blowfish and AES whose flag is set, else the null cipher."""
    if flags & CONN_FLAG_TEA:
        return TEACipher(key)
    if flags & CONN_FLAG_BLOWFISH:
        return BlowfishCipher(key)
    if flags & CONN_FLAG_AES:
        return AESCipher(key)
    return Cipher()


def make_cipher(name, key=b"", cycles=None):
    """Returns a cipher by name ("null", "tea", "blowfish", "aes"), keyed with ``key``; ``cycles``
    sets the TEA cycle count."""
    if name == "null":
        return Cipher()
    if name == "tea":
        return TEACipher(key, CRYPT_NORMAL if cycles is None else cycles)
    if name == "blowfish":
        return BlowfishCipher(key)
    if name == "aes":
        return AESCipher(key)
    raise ValueError("unknown cipher %r" % (name,))
