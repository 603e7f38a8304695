"""The shared wire vectors in tests/vectors: current, and readable as their headers describe."""

import decimal
import importlib.util
import pathlib
import struct

import pytest

import tovralib.testing as t

VECTORS = pathlib.Path(__file__).resolve().parent.parent / "vectors"


def load_generator():
    spec = importlib.util.spec_from_file_location("vector_generator", VECTORS / "generate.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def cases(name):
    for line in (VECTORS / name).read_text().splitlines():
        if line and not line.startswith("#"):
            yield line.split("\t")


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def test_committed_vectors_are_what_the_generator_writes():
    files = load_generator().build()
    assert sorted(files) == sorted(p.name for p in VECTORS.glob("*.txt"))
    for name, text in files.items():
        assert (VECTORS / name).read_text() == text, "%s is stale: run generate.py" % name


# A reader of the value notation, written from the description in values.txt alone.
def parse_notation(text):
    tokens = text.split(" ")
    value, end = _parse(tokens, 0)
    assert end == len(tokens)
    return value


def _parse(tokens, i):
    token = tokens[i]
    if token == "N":
        return None, i + 1
    if token == "L[":
        items, i = [], i + 1
        while tokens[i] != "]":
            item, i = _parse(tokens, i)
            items.append(item)
        return items, i + 1
    if token == "T{":
        table, i = {}, i + 1
        while tokens[i] != "}":
            key, tokens[i] = tokens[i].split("=", 1)
            table[bytes.fromhex(key)], i = _parse(tokens, i)
        return table, i + 1
    code, payload = token.split(":", 1)
    if code == "b":
        return {"0": False, "1": True}[payload], i + 1
    if code == "i":
        return int(payload), i + 1
    if code in ("u", "E", "I"):
        return {"u": t.TimeStamp, "E": t.Date, "I": t.Time}[code](int(payload)), i + 1
    if code == "e":
        return decimal.Decimal(payload), i + 1
    if code == "f":
        return struct.unpack(">d", bytes.fromhex(payload))[0], i + 1
    if code == "s":
        return t.Typed("s", bytes.fromhex(payload)), i + 1
    if code == "B":
        return bytes.fromhex(payload), i + 1
    raise AssertionError("unknown token %r" % token)


def test_values_vectors_build_and_read():
    rows = list(cases("values.txt"))
    assert {row[1] for row in rows} == {"1", "2"}
    for name, version, notation, data in rows:
        version, data = int(version), unhex(data)
        assert t.flatten_table(parse_notation(notation), version) == data, name
        assert t.flatten_table(t.unflatten_table(data), version) == data, name


def test_values_read_vectors():
    rows = list(cases("values_read.txt"))
    assert any(row[2] == "fail" for row in rows)
    for name, data, result in rows:
        if result == "fail":
            with pytest.raises(t.WireError):
                t.unflatten_table(unhex(data), strict=False)
        else:
            assert t.flatten_table(t.unflatten_table(unhex(data), strict=False)) == unhex(result)


def test_checksum_vectors():
    for name, data, checksum, crc in cases("checksum.txt"):
        assert t.checksum(unhex(data)) == int(checksum, 16), name
        assert t.crc32(unhex(data)) == int(crc, 16), name


def test_cipher_vectors_decipher_back():
    rows = list(cases("ciphers.txt"))
    assert {row[1] for row in rows} == {"null", "tea", "blowfish", "aes"}
    for name, cipher, cycles, key, position, size, data, out in rows:
        c = t.make_cipher(cipher, unhex(key), None if cycles == "-" else int(cycles))
        size = t.ALL if size == "all" else int(size)
        assert c.encrypt(unhex(data), int(position), size) == unhex(out), name
        assert c.decrypt(unhex(out), int(position), size) == unhex(data), name


def test_packet_vectors_show_the_20000_byte_message():
    rows = [row for row in cases("packets.txt") if row[0] == "data_20000"]
    assert [(int(r[8]), int(r[9])) for r in rows] == [(20000, 8160), (11840, 8160), (3680, 3680)]
    payload = bytes(i % 251 for i in range(20000))
    wire = b"".join(unhex(r[10]) + payload[8160 * k:8160 * k + int(r[9])]
                    for k, r in enumerate(rows))
    message = t.decode_message(wire)
    assert message.payload == payload and message.header.command == int(rows[0][4])


def test_message_vectors_decode():
    for name, cipher, key, ptype, flags, sequence, word0, plain, wire in cases("messages.txt"):
        clear = int(ptype) == t.PacketType.AUTH
        message = t.decode_message(unhex(wire), None if clear else t.make_cipher(cipher, unhex(key)))
        assert message.payload == unhex(plain), name
        assert (message.type, message.header.flags & ~t.PACKET_FLAG_FIRST, message.sequence,
                message.header.word0) == (int(ptype), int(flags), int(sequence), int(word0)), name
