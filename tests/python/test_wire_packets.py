"""The wire peer's packets: headers, cutting, reading, message encoding and decoding."""

import os
import random

import pytest

import tovralib.testing as t
from tovralib.testing import PacketHeader, PacketType, WireError

KEY = t.session_key(7, 0xABCDEF)


def sizes_and_chunks(packets):
    headers = [PacketHeader.unpack(p) for p in packets]
    return [h.size for h in headers], [len(p) - t.HEADER_SIZE for p in packets], headers


@pytest.mark.parametrize("total, sizes, chunks", [
    (20000, [20000, 11840, 3680], [8160, 8160, 3680]),
    (8160, [8160], [8160]),
    (8161, [8161, 1], [8160, 1]),
    (16320, [16320, 8160], [8160, 8160]),
    (0, [0], [0]),
])
def test_cutting(total, sizes, chunks):
    header = t.data_header(sequence=3, command=42, flags=t.CONN_FLAG_TEA)
    packets = t.cut_message(header, bytes(total))
    got_sizes, got_chunks, headers = sizes_and_chunks(packets)
    assert (got_sizes, got_chunks) == (sizes, chunks)
    assert [h.first for h in headers] == [True] + [False] * (len(packets) - 1)
    for h in headers:
        assert (h.type, h.flags & ~t.PACKET_FLAG_FIRST, h.sequence, h.command) == (
            PacketType.DATA, t.CONN_FLAG_TEA, 3, 42)


def test_header_layout():
    header = PacketHeader(PacketType.DATA, 0x1101, 0x01020304, 0x0A0B0C0D, 0x11223344, 0x55667788)
    assert header.pack() == bytes.fromhex(
        "b7f09bf7" "02000100" "0600" "0111" "04030201" "0d0c0b0a" "44332211" "88776655" "00000000")
    assert PacketHeader.unpack(header.pack()) == header
    server = t.server_header(0x0123456789ABCDEF)
    assert server.pack()[20:28] == bytes.fromhex("efcdab8967452301")
    assert PacketHeader.unpack(server.pack()).server_id == 0x0123456789ABCDEF
    refusal = t.connection_header(PacketType.NO_AUTH, connection_flags=3)
    assert refusal.error == 3 and refusal.pack()[24:28] == b"\x03\0\0\0"


def test_empty_data_request_is_one_bare_header():
    packets = t.message_packets(t.data_header(sequence=1, command=9), b"")
    assert len(packets) == 1 and len(packets[0]) == 32
    header = PacketHeader.unpack(packets[0])
    assert (header.size, header.checksum, header.flags) == (0, 0, t.PACKET_FLAG_FIRST)


def test_control_and_ping_packets():
    assert t.control_packet(PacketType.ABORT, 5) == \
        PacketHeader(PacketType.ABORT, t.PACKET_FLAG_FIRST, 5).pack()
    assert PacketHeader.unpack(t.control_packet(PacketType.ABORT_ALL, 5)).sequence == 0
    ping = t.ping_packet(4, 50.0, "working")
    header = PacketHeader.unpack(ping)
    assert (header.type, header.flags, header.sequence, header.size) == (PacketType.PING, 0, 4, 8)
    assert ping[32:] == b"working\0" and header.completeness == 32767
    assert t.percent_from_completeness(32767) == pytest.approx(50.0, abs=0.01)
    assert t.percent_from_completeness(t.COMPLETENESS_UNKNOWN) == -1.0
    assert PacketHeader.unpack(t.ping_packet(4)).completeness == 0xFFFF
    long_ping = t.ping_packet(4, 1.0, "x" * 9000)
    assert len(long_ping) == 32 + 8160 and long_ping.endswith(b"x\0")


CODINGS = [
    ("clear", 0, None),
    ("compressed", t.CONN_FLAG_COMPRESS, None),
    ("tea", t.CONN_FLAG_TEA, lambda: t.TEACipher(KEY)),
    ("blowfish_compressed", t.CONN_FLAG_BLOWFISH | t.CONN_FLAG_COMPRESS,
     lambda: t.BlowfishCipher(KEY)),
    ("aes", t.CONN_FLAG_AES, lambda: t.AESCipher(KEY)),
    ("aes_compressed", t.CONN_FLAG_AES | t.CONN_FLAG_COMPRESS, lambda: t.AESCipher(KEY)),
]


@pytest.mark.parametrize("name, flags, make", CODINGS, ids=[c[0] for c in CODINGS])
@pytest.mark.parametrize("size", [0, 1, 13, 8159, 8160, 8161, 20000])
def test_message_round_trip(name, flags, make, size):
    rng = random.Random(size)
    payload = bytes(rng.getrandbits(8) for _ in range(size // 2)) + bytes(size - size // 2)
    cipher = make() if make else None
    packets = t.message_packets(t.data_header(sequence=9, command=3, flags=flags), payload,
                                cipher=cipher)
    wire = b"".join(packets)
    if cipher is not None and size >= 13:
        assert packets[0][32:] != payload[:8160]
    message = t.decode_message(wire, make() if make else None)
    assert message.payload == payload
    assert (message.type, message.sequence, message.header.command) == (PacketType.DATA, 9, 3)
    assert message.header.checksum == t.checksum(payload)
    # The same bytes through the incremental reader, in random fragments.
    reader = t.PacketReader()
    assembler = t.MessageAssembler(make() if make else None)
    result = None
    pos = 0
    while pos < len(wire):
        step = rng.randrange(1, 9000)
        reader.feed(wire[pos:pos + step])
        pos += step
        for packet in reader:
            assert result is None
            result = assembler.add(packet)
    reader.close()
    assert result == message


def test_message_table_and_pings_in_between():
    payload = t.flatten_table({"ERRNO": 0, "rows": list(range(3000))})
    packets = t.message_packets(t.data_header(sequence=2), payload, cipher=t.TEACipher(KEY))
    ping = t.ping_packet(2, 10.0, "halfway")
    stream = ping + packets[0] + ping + b"".join(packets[1:])
    assembler = t.MessageAssembler(t.TEACipher(KEY))
    results = [assembler.add(p) for p in t.read_packets(stream)]
    assert results[:-1] == [None] * (len(results) - 1)
    assert results[-1].table() == {"ERRNO": 0, "rows": list(range(3000))}
    assert [p.payload for p in assembler.pings] == [b"halfway\0"] * 2


def test_auth_reply_in_clear():
    header = t.connection_header(PacketType.AUTH, connection_id=0x1234, flags=t.CONN_FLAG_AES)
    payload = t.flatten_table({"db": "x"})
    wire = b"".join(t.message_packets(header, payload))
    assert payload in wire
    message = t.decode_message(wire)
    assert message.header.connection_id == 0x1234 and message.table() == {"db": "x"}


def test_wrong_magic_consumes_nothing_and_sticks():
    reader = t.PacketReader()
    bogus = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n....."
    reader.feed(bogus)
    with pytest.raises(WireError) as info:
        reader.next()
    assert info.value.code == 101
    assert reader.pending == len(bogus)
    with pytest.raises(WireError):
        reader.feed(t.control_packet(PacketType.ABORT_ALL))
    with pytest.raises(WireError) as info:
        t.read_packets(bogus)
    assert info.value.code == 101


def test_truncated_header_and_short_payload():
    packet = t.message_packets(t.data_header(sequence=1), b"x" * 100)[0]
    reader = t.PacketReader()
    reader.feed(packet[:31])
    assert reader.next() is None
    with pytest.raises(WireError, match="truncated packet header"):
        reader.close()
    reader.feed(packet[31:50])
    assert reader.next() is None  # the header promises 100 bytes, 18 arrived
    with pytest.raises(WireError, match="promises 100 payload bytes, 18 arrived"):
        reader.close()
    reader.feed(packet[50:])
    assert reader.next().payload == b"x" * 100
    for cut in (0, 10, 31, 32, 100):
        with pytest.raises(WireError):
            t.decode_message(packet[:cut])


def test_corrupted_compressed_stream():
    payload = t.flatten_table({"text": "abc" * 1000})
    packets = t.message_packets(t.data_header(flags=t.CONN_FLAG_COMPRESS), payload)
    damaged = bytearray(b"".join(packets))
    damaged[32] ^= 0xFF  # the zlib header
    with pytest.raises(WireError) as info:
        t.decode_message(bytes(damaged))
    assert info.value.code == 400
    # A stream cut short inside a complete message is refused too.
    short = t.compress(payload)[:-6]
    header = t.data_header(flags=t.CONN_FLAG_COMPRESS).with_(word1=t.checksum(payload))
    with pytest.raises(WireError, match="ends early"):
        t.decode_message(b"".join(t.cut_message(header, short)))


def test_checksum_mismatch():
    packets = t.message_packets(t.data_header(sequence=1), b"payload")
    wire = bytearray(b"".join(packets))
    wire[-1] ^= 1
    with pytest.raises(WireError) as info:
        t.decode_message(bytes(wire))
    assert info.value.code == 201
    assert t.decode_message(bytes(wire), verify_checksum=False).payload == b"payloae"


def test_packets_that_do_not_continue_the_message():
    packets = [t.read_packets(p)[0] for p in
               t.message_packets(t.data_header(sequence=5), os.urandom(20000))]
    first, second, third = packets

    def other(packet, **changes):
        return t.Packet(packet.header.with_(**changes), packet.payload)

    bad_sequences = {
        "no first packet": [second, third],
        "first flag again": [first, other(second, flags=t.PACKET_FLAG_FIRST)],
        "other sequence": [first, other(second, sequence=6)],
        "other type": [first, other(second, type=PacketType.FAILED)],
        "wrong size": [first, other(second, size=11000)],
        "payload length": [first, t.Packet(second.header, second.payload[:-1])],
        "packet after the end": [first, second, third, third],
        "ends early": [first, second],
    }
    for name, sequence in bad_sequences.items():
        with pytest.raises(WireError):
            t.decode_message(sequence)


def test_payload_bound():
    payload = bytes(100000)
    for flags in (0, t.CONN_FLAG_COMPRESS):
        wire = b"".join(t.message_packets(t.data_header(flags=flags), payload))
        with pytest.raises(WireError):
            t.decode_message(wire, max_payload=50000)
        assert t.decode_message(wire, max_payload=100000).payload == payload
