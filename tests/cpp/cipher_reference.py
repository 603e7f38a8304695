#!/usr/bin/env python3
"""Independent model of the TEA and Blowfish session ciphers and the tail step.

It produced the known-answer constants in cipher_test.cpp; run it to print them
again. Written separately from the C++ code so that the two can check each
other.
"""
import hashlib
import struct
import zlib

M = 0xFFFFFFFF
TAIL_STEP = {"tea": 0x3D, "blowfish": 0x5B, "aes": 0x71}
BLOCK = {"tea": 8, "blowfish": 8, "aes": 16}


def tail(data, step):
    out = bytearray()
    for k, b in enumerate(data, 1):
        out.append((((b << 3) | (b >> 5)) & 0xFF) ^ ((k * step) & 0xFF))
    return bytes(out)


def tea_key(key):
    folded = bytearray(16)
    for i, b in enumerate(key):
        folded[i % 16] ^= b
    return struct.unpack("<4I", folded)


def tea_block(key, cycles, block):
    k0, k1, k2, k3 = tea_key(key)
    y, z = struct.unpack("<2I", block)
    s = 0
    for _ in range(cycles):
        s = (s + 0x9E3779B9) & M
        y = (y + ((((z << 4) & M) + (k0 ^ z) + k1 + ((z >> 5) ^ s)) & M)) & M
        z = (z + ((((y << 4) & M) + k3 + (k2 ^ y) + ((y >> 5) ^ s)) & M)) & M
    return struct.pack("<2I", y, z)


W = [int.from_bytes(hashlib.sha256(b"tovralib blowfish table" + k.to_bytes(4, "little")).digest()[:4], "big")
     for k in range(1042)]


def bf_encipher(P, S, l, r):
    def f(x):
        a, b, c, d = x >> 24, (x >> 16) & 0xFF, (x >> 8) & 0xFF, x & 0xFF
        return ((((S[a] + S[256 + b]) & M) ^ S[512 + c]) + S[768 + d]) & M
    for i in range(16):
        l ^= P[i]
        r ^= f(l)
        l, r = r, l
    l, r = r, l
    r ^= P[16]
    l ^= P[17]
    return l, r


def bf_state(key):
    cyc = bytes(key) + b"\0"
    stream = (cyc[i % len(cyc)] for i in range(72))
    kb = bytes(stream)
    P = [W[i] ^ int.from_bytes(kb[4 * i:4 * i + 4], "big") for i in range(18)]
    S0 = W[18:]
    l, r = bf_encipher(P, S0, 0, 0)
    P = list(struct.unpack("<18I", struct.pack(">2I", l, r) * 9))
    l, r = bf_encipher(P, S0, 0, 0)
    S = list(struct.unpack("<1024I", struct.pack(">2I", l, r) * 512))
    return P, S


def bf_block(key, block):
    P, S = bf_state(key)
    l, r = struct.unpack(">2I", block)
    return struct.pack(">2I", *bf_encipher(P, S, l, r))


def encrypt(kind, data, block_fn):
    n = len(data) // BLOCK[kind] * BLOCK[kind]
    out = b"".join(block_fn(data[i:i + BLOCK[kind]]) for i in range(0, n, BLOCK[kind]))
    return out + tail(data[n:], TAIL_STEP[kind])


LONG_KEY = b"a key longer than the seventy-two bytes that P takes in; what follows them is never read"


def c_bytes(b):
    return '"' + "".join("\\x%02X" % x for x in b) + '"'


if __name__ == "__main__":
    print("W[0,17,18,1041] =", ["0x%08X" % W[i] for i in (0, 17, 18, 1041)])
    print("CRC32 of W (big-endian words) = 0x%08X" % zlib.crc32(b"".join(w.to_bytes(4, "big") for w in W)))
    data = bytes(range(1, 20))  # 19 bytes: two or one whole blocks and a tail
    for kind in ("tea", "blowfish", "aes"):
        print(kind, "tail of 01..0F:", c_bytes(tail(bytes(range(1, 16)), TAIL_STEP[kind])))
    for key, cycles in ((b"", 16), (b"0123456789abcdef", 16), (b"0123456789abcdef", 8),
                        (b"0123456789abcdef", 32), (b"session key 20 bytes", 16)):
        out = encrypt("tea", data, lambda blk: tea_block(key, cycles, blk))
        print("tea", key, cycles, c_bytes(out))
    for key in (b"", b"k", b"0123456789abcdef", LONG_KEY):
        out = encrypt("blowfish", data, lambda blk: bf_block(key, blk))
        print("blowfish", key, c_bytes(out))
