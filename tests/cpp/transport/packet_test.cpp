/*
 * Tests the packet layer: the fixed 32-byte header, CL_EncodeMessage, which splits a message into
 * packets, CL_MessageDecoder, which joins packets back into a payload, and CL_PacketReader, which
 * cuts a byte stream into packets. Encode recovers a message's packets by parsing the encoded
 * bytes one header at a time. SampleStream builds a five-packet stream that the reader tests feed
 * in pieces through ReadInPieces. The decoder tests cover ciphers and compression, packets out of
 * step, and memory bounds against announced or inflated sizes, and PacketSocketTest runs the
 * reader over a loopback TCP connection.
 */
#include "nupr/transport/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nupr/codec/cipher_tea.h"
#include "nupr/transport/socket.h"
#include "nupr/init.h"
#include "test_util.h"

namespace {

// Deterministic test bytes: byte i is (i*7+seed) mod 251, so with seed 0 the bytes run 0, 7, 14,
// ... and the pattern repeats every 251 bytes.
CL_Blob Pattern(uint32_t size, uint32_t seed = 0) {
  CL_Blob blob;
  blob.SetSize(size);
  // GetDataForWrite is skipped for size 0, where the loop writes nothing.
  uint8_t* data = size ? blob.GetDataForWrite() : nullptr;
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t((i * 7 + seed) % 251);
  blob.Rewind();
  return blob;
}

CL_PacketHeader DataHeader(uint32_t sequence, uint16_t flags = 0) {
  CL_PacketHeader header;
  header.fType = CL_PACKET_TYPE_DATA;
  header.fFlags = flags;
  header.fSequence = sequence;
  header.fData.fCommand = 42;
  return header;
}

// The packets of one encoded message.
std::vector<CL_Packet> Encode(CL_PacketHeader header, const CL_Blob& payload,
                              const CL_Cipher* cipher = nullptr) {
  // Encodes into one wire blob, then walks it: each step parses a 32-byte header, copies the
  // GetChunk() bytes after it as that packet's data and moves past both, so for a sound encoding
  // the loop ends exactly at the blob's end.
  CL_Blob wire;
  EXPECT_EQ(CL_EncodeMessage(header, payload, cipher, wire), CL_OK);
  std::vector<CL_Packet> packets;
  const uint8_t* data = wire.GetDataForRead();
  for (uint32_t offset = 0; offset < wire.GetSize();) {
    CL_Packet packet;
    EXPECT_EQ(CL_ParsePacketHeader(data + offset, wire.GetSize() - offset, packet.fHeader), CL_OK);
    offset += CL_PACKET_HEADER_SIZE;
    packet.fData = CL_Blob(data + offset, packet.fHeader.GetChunk());
    offset += packet.fHeader.GetChunk();
    packets.push_back(packet);
  }
  return packets;
}

TEST(PacketTest, HeaderLayoutAndCompleteness) {
  CL_PacketHeader header;
  header.fServer.fID = 0x0123456789ABCDEFull;
  uint8_t bytes[CL_PACKET_HEADER_SIZE];
  // Copies the header's raw memory, so the checks below pin the in-memory layout of
  // CL_PacketHeader.
  std::memcpy(bytes, &header, sizeof bytes);
  EXPECT_EQ(bytes[0], 0xB7);
  EXPECT_EQ(bytes[3], 0xF7);
  EXPECT_EQ(bytes[4], 0x02);
  // The id 0x0123456789ABCDEF sits in bytes 20 to 27, lowest byte first (0xEF at 20, 0x01 at 27),
  // and fConnection.fID reads back its low 32 bits, 0x89ABCDEF.
  EXPECT_EQ(bytes[20], 0xEF);
  EXPECT_EQ(bytes[27], 0x01);
  EXPECT_EQ(header.fConnection.fID, 0x89ABCDEFu);

  // Completeness runs from 0 to 65534 for 0 to 100 percent, so 32767 is 50 percent; the unknown
  // value maps to -1 and back.
  EXPECT_NEAR(CL_PercentFromCompleteness(32767), 50.0, 0.01);
  EXPECT_EQ(CL_PercentFromCompleteness(CL_PACKET_COMPLETENESS_UNKNOWN), -1.0);
  EXPECT_EQ(CL_CompletenessFromPercent(100.0), 65534);
  EXPECT_EQ(CL_CompletenessFromPercent(-1.0), CL_PACKET_COMPLETENESS_UNKNOWN);
}

TEST(PacketTest, ParseHeaderNeedsMagicAndThirtyTwoBytes) {
  CL_PacketHeader header = DataHeader(3);
  uint8_t bytes[CL_PACKET_HEADER_SIZE];
  std::memcpy(bytes, &header, sizeof bytes);
  CL_PacketHeader parsed;
  parsed.fSequence = 99;
  // Any size under 32 bytes means only that more is to come, whatever the bytes hold.
  for (uint32_t size = 0; size < CL_PACKET_HEADER_SIZE; ++size) {
    EXPECT_EQ(CL_ParsePacketHeader(bytes, size, parsed), CL_ERROR_WOULD_BLOCK);
  }
  // Changing one bit of byte 2 makes the header unacceptable, and the refused parse must leave
  // parsed untouched, as fSequence 99 shows.
  bytes[2] ^= 1;
  EXPECT_EQ(CL_ParsePacketHeader(bytes, sizeof bytes, parsed), CL_ERROR_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(parsed.fSequence, 99u);
}

TEST(PacketTest, EmptyMessageIsOneHeaderOnlyPacket) {
  // Even an empty payload yields one packet, with size 0, checksum 0 and the first flag, and the
  // decoder completes on it.
  std::vector<CL_Packet> packets = Encode(DataHeader(1), CL_Blob());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].fHeader.fSize, 0u);
  EXPECT_EQ(packets[0].fHeader.fData.fCheckSum, 0u);
  EXPECT_TRUE(packets[0].fHeader.IsFirst());
  CL_MessageDecoder decoder(nullptr);
  ASSERT_EQ(decoder.Add(packets[0].fHeader, packets[0].fData), CL_OK);
  EXPECT_TRUE(decoder.IsComplete());
  EXPECT_EQ(decoder.GetPayload().GetSize(), 0u);
}

// Round trips through every combination of cipher and compression, one
// packet at a time; before the last packet the message is never complete.
TEST(PacketTest, DecoderRoundTripsPacketByPacket) {
  // The keyed TEA cipher covers the encrypted half of the combinations; nullptr covers the plain
  // half.
  CL_TEACipher tea;
  CL_Blob key("session key");
  tea.SetKey(key);
  for (const CL_Cipher* cipher : {static_cast<const CL_Cipher*>(nullptr),
                                  static_cast<const CL_Cipher*>(&tea)}) {
    for (uint16_t flags : {uint16_t(0), uint16_t(CL_CONN_FLAG_COMPRESS)}) {
      // 8160 and 8161 differ by a single byte, and 50000 needs several packets.
      for (uint32_t size : {1u, 8160u, 8161u, 50000u}) {
        SCOPED_TRACE(testing::Message() << "cipher " << (cipher != nullptr) << " flags "
                                        << flags << " size " << size);
        const CL_Blob plain = Pattern(size);
        std::vector<CL_Packet> packets = Encode(DataHeader(5, flags), plain, cipher);
        CL_MessageDecoder decoder(cipher);
        for (CL_Packet& packet : packets) {
          EXPECT_FALSE(decoder.IsComplete());
          ASSERT_EQ(decoder.Add(packet.fHeader, packet.fData), CL_OK);
        }
        ASSERT_TRUE(decoder.IsComplete());
        EXPECT_TRUE(decoder.GetPayload() == plain);
        EXPECT_TRUE(decoder.CheckSumMatches());
      }
    }
  }
}

// One way to break a valid message: name labels the trace, alter edits the packet list, and
// compressed says whether the message is encoded with CL_CONN_FLAG_COMPRESS.
struct BadSequence {
  const char* name;
  // Alters the packets of a 3-packet message before they are fed.
  std::function<void(std::vector<CL_Packet>&)> alter;
  bool compressed;
};

TEST(PacketTest, DecoderRefusesPacketsOutOfStep) {
  // Only the cases that touch the compressed stream run compressed; the rest test framing alone: a
  // missing or repeated first packet, another type or sequence, a missing middle packet so the
  // sizes no longer add up, a shortened payload, and an extra packet after completion.
  const std::vector<BadSequence> cases = {
      {"no first packet", [](auto& p) { p.erase(p.begin()); }, false},
      {"second first packet", [](auto& p) { p[1].fHeader.fFlags |= CL_PACKET_FLAG_FIRST; }, false},
      {"other type", [](auto& p) { p[1].fHeader.fType = CL_PACKET_TYPE_FAILED; }, false},
      {"other sequence", [](auto& p) { p[2].fHeader.fSequence = 77; }, false},
      {"size disagrees", [](auto& p) { p.erase(p.begin() + 1); }, false},
      {"payload too short", [](auto& p) { p[1].fData.SetSize(100); }, false},
      {"packet after the end", [](auto& p) { p.push_back(p.back()); }, false},
      {"damaged stream", [](auto& p) { p[0].fData.GetDataForWrite()[0] ^= 0xFF; }, true},
      {"stream ends early",
       [](auto& p) {
         // The announced size covers one byte less than the stream.
         for (CL_Packet& packet : p) packet.fHeader.fSize -= 1;
         // Every header now claims one byte less and the last chunk is shortened to match, so
         // sizes and bytes agree while the compressed data lacks its final byte.
         p.back().fData.SetSize(p.back().fData.GetSize() - 1);
       },
       true},
  };
  for (const BadSequence& c : cases) {
    SCOPED_TRACE(c.name);
    // Text that compresses to more than two packets.
    CL_Blob plain;
    // 30000 words of i times an odd constant modulo 2^32, 120000 bytes in all; the words differ
    // for every i.
    for (uint32_t i = 0; i < 30000; ++i) plain += uint32_t(i * 2654435761u);
    std::vector<CL_Packet> packets =
        Encode(DataHeader(9, c.compressed ? CL_CONN_FLAG_COMPRESS : 0), plain);
    ASSERT_GE(packets.size(), 3u);
    c.alter(packets);
    CL_MessageDecoder decoder(nullptr);
    CL_Status status = CL_OK;
    for (CL_Packet& packet : packets) {
      status = decoder.Add(packet.fHeader, packet.fData);
      // Stops at the first refusal, so no later packet is fed.
      if (status != CL_OK) break;
    }
    EXPECT_EQ(status, CL_ERROR_INVALID_REPLY);
    EXPECT_FALSE(decoder.IsComplete());
    // Errors are sticky.
    EXPECT_EQ(decoder.Add(packets[0].fHeader, packets[0].fData), CL_ERROR_INVALID_REPLY);
  }
}

TEST(PacketTest, DecoderMemoryFollowsTheBytesNotTheAnnouncement) {
  CL_PacketHeader header = DataHeader(2, CL_PACKET_FLAG_FIRST);
  header.fSize = 0x7FFFFFF0;
  CL_Blob chunk = Pattern(CL_PACKET_CHUNK_SIZE);
  CL_MessageDecoder decoder(nullptr);
  ASSERT_EQ(decoder.Add(header, chunk), CL_OK);
  EXPECT_FALSE(decoder.IsComplete());
  EXPECT_EQ(decoder.GetRemaining(), 0x7FFFFFF0u - CL_PACKET_CHUNK_SIZE);
  // After one chunk of a nearly 2 GiB announcement, storage must stay under 1 MiB, so the decoder
  // grows with the data received instead of reserving the announced size.
  EXPECT_LT(decoder.GetPayload().GetCapacity(), 1u << 20);

  // Past the limit: refused before anything is stored.
  CL_MessageDecoder small(nullptr, 20000);
  header.fSize = 20001;
  // One byte over the limit of 20000 is refused on the first packet.
  EXPECT_EQ(small.Add(header, chunk), CL_ERROR_REPLY_TOO_LARGE);
  EXPECT_EQ(small.GetPayload().GetSize(), 0u);
}

// A small compressed message that inflates past the limit is stopped while
// it inflates: memory stays at the limit, however far the stream would go.
TEST(PacketTest, CompressedMessageBoundedByTheLimitWhileInflating) {
  // Each case fills a payload with 'z' bytes, compresses it and decodes it under a limit; the
  // payload must never exceed the limit or its capacity twice the limit, and only the case exactly
  // at the limit completes.
  struct Case {
    uint32_t plain;
    uint32_t limit;
    CL_Status status;
  };
  const Case cases[] = {
      {100000, 50000, CL_ERROR_REPLY_TOO_LARGE},
      {16u << 20, 1u << 20, CL_ERROR_REPLY_TOO_LARGE},  // about 16 KB on the wire
      {50000, 50000, CL_OK},                            // exactly the limit is fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    CL_Blob plain;
    plain.SetSize(c.plain);
    std::memset(plain.GetDataForWrite(), 'z', c.plain);
    std::vector<CL_Packet> packets = Encode(DataHeader(4, CL_CONN_FLAG_COMPRESS), plain);
    CL_MessageDecoder decoder(nullptr, c.limit);
    CL_Status status = CL_OK;
    for (CL_Packet& packet : packets) {
      status = decoder.Add(packet.fHeader, packet.fData);
      if (status != CL_OK) break;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_LE(decoder.GetPayload().GetSize(), c.limit);
    EXPECT_LE(decoder.GetPayload().GetCapacity(), 2 * c.limit);
    EXPECT_EQ(decoder.IsComplete(), c.status == CL_OK);
  }
}

// The wire form of a few messages: a 3-packet reply, a PING, an empty one.
CL_Blob SampleStream() {
  // Three messages in one blob: sequence 6 data of 20000 bytes in three packets, a sequence 6 ping
  // at completeness 32767 carrying "half", and an empty sequence 7 message as one header-only
  // packet, five packets in all.
  CL_Blob wire;
  CL_PacketHeader first = DataHeader(6);
  EXPECT_EQ(CL_EncodeMessage(first, Pattern(20000), nullptr, wire), CL_OK);
  CL_PacketHeader ping;
  ping.fType = CL_PACKET_TYPE_PING;
  ping.fSequence = 6;
  ping.fPing.fCompleteness = 32767;
  EXPECT_EQ(CL_EncodeMessage(ping, CL_Blob(std::string("half")), nullptr, wire), CL_OK);
  CL_PacketHeader empty = DataHeader(7);
  EXPECT_EQ(CL_EncodeMessage(empty, CL_Blob(), nullptr, wire), CL_OK);
  return wire;
}

// The packets the reader gives for `wire` fed in pieces of `piece` bytes.
std::vector<CL_Packet> ReadInPieces(const CL_Blob& wire, uint32_t piece, CL_Status* end) {
  // Offers up to piece bytes at a time and advances by what Feed took, so bytes the reader refuses
  // are offered again on the next round. After each feed every ready packet is taken; any status
  // other than would-block ends the read with that status, and once all bytes are fed the result
  // is CL_OK only if no partial packet is held.
  CL_PacketReader reader;
  std::vector<CL_Packet> packets;
  const uint8_t* bytes = wire.GetDataForRead();
  uint32_t offset = 0;
  *end = CL_OK;
  for (;;) {
    const uint32_t size = std::min(piece, wire.GetSize() - offset);
    offset += reader.Feed(bytes + offset, size);
    CL_Packet packet;
    CL_Status status;
    while ((status = reader.Next(packet)) == CL_OK) packets.push_back(packet);
    if (status != CL_ERROR_WOULD_BLOCK) {
      *end = status;
      return packets;
    }
    if (offset == wire.GetSize()) {
      *end = reader.HasPartial() ? CL_ERROR_WOULD_BLOCK : CL_OK;
      return packets;
    }
  }
}

TEST(PacketReaderTest, PiecesOfAnySizeGiveTheSamePackets) {
  const CL_Blob wire = SampleStream();
  const std::vector<CL_Packet> expected = Encode(DataHeader(6), Pattern(20000));
  // 31, 32 and 33 lie just under, at and over the 32-byte header, 1-byte pieces split every field,
  // and 70000 is more than the whole stream.
  for (uint32_t piece : {1u, 3u, 31u, 32u, 33u, 8191u, 8192u, 8193u, 70000u}) {
    SCOPED_TRACE(piece);
    CL_Status end;
    const std::vector<CL_Packet> packets = ReadInPieces(wire, piece, &end);
    EXPECT_EQ(end, CL_OK);
    ASSERT_EQ(packets.size(), 5u);
    // Only the three data packets are compared byte for byte with Encode's output; the ping and
    // the empty packet are checked by field.
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::memcmp(&packets[i].fHeader, &expected[i].fHeader, CL_PACKET_HEADER_SIZE), 0);
      EXPECT_TRUE(packets[i].fData == expected[i].fData);
    }
    EXPECT_EQ(packets[3].fHeader.fType, CL_PACKET_TYPE_PING);
    EXPECT_EQ(packets[3].fData.Raw().substr(0, 4), "half");
    EXPECT_EQ(packets[4].fHeader.fSize, 0u);
  }
}

// Every prefix of a sound stream is "more to come", never an error, and
// gives exactly the packets it holds whole.
TEST(PacketReaderTest, EveryTruncatedPrefixWaitsForMore) {
  const CL_Blob wire = SampleStream();
  std::vector<uint32_t> ends;  // where each packet ends
  // Walks the headers to record the offset where each packet ends.
  for (uint32_t at = 0; at < wire.GetSize();) {
    CL_PacketHeader header;
    ASSERT_EQ(CL_ParsePacketHeader(wire.GetDataForRead() + at, wire.GetSize() - at, header),
              CL_OK);
    at += CL_PACKET_HEADER_SIZE + header.GetChunk();
    ends.push_back(at);
  }
  for (uint32_t size = 0; size < wire.GetSize(); ++size) {
    CL_Status end;
    const std::vector<CL_Packet> packets =
        ReadInPieces(CL_Blob(wire.GetDataForRead(), size), 4096, &end);
    // Counts packet ends at or below size; with size equal to the first end, exactly one packet is
    // whole.
    const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin());
    ASSERT_EQ(packets.size(), whole) << size;
    // Offset 0 and exact packet ends leave no partial packet and so give CL_OK; any other cut
    // gives would-block.
    const bool atBoundary = size == 0 || std::find(ends.begin(), ends.end(), size) != ends.end();
    ASSERT_EQ(end, atBoundary ? CL_OK : CL_ERROR_WOULD_BLOCK) << size;
  }
}

TEST(PacketReaderTest, WrongMagicIsFoundAtOnceAndIsSticky) {
  CL_Blob wire = SampleStream();
  const uint32_t good = wire.GetSize();
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"one wrong byte", std::string("\x01")},
      {"a wrong third byte", std::string("\xB7\xF0\x00", 3)},
      {"a header with another magic", std::string(32, '\x0B')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CL_Blob stream(wire.GetDataForRead(), good);
    stream.Seek(0, CL_SEEK_END);
    stream.Write(c.tail.data(), uint32_t(c.tail.size()));
    CL_Status end;
    const std::vector<CL_Packet> packets = ReadInPieces(stream, 100000, &end);
    EXPECT_EQ(packets.size(), 5u);  // everything before the fault
    EXPECT_EQ(end, CL_ERROR_UNSUPPORTED_PROTOCOL);
  }
  // The start of a magic is only "more to come"; a failed reader takes
  // nothing more until Reset().
  CL_PacketReader reader;
  // The first two bytes are held as a possible header start; the third byte decides, and here it
  // fails.
  EXPECT_EQ(reader.Feed("\xB7\xF0", 2), 2u);
  CL_Packet packet;
  EXPECT_EQ(reader.Next(packet), CL_ERROR_WOULD_BLOCK);
  EXPECT_EQ(reader.Feed("\x00", 1), 1u);
  EXPECT_EQ(reader.Next(packet), CL_ERROR_UNSUPPORTED_PROTOCOL);
  // After the failure Feed takes 0 bytes and Next keeps returning the same status.
  EXPECT_EQ(reader.Feed(wire.GetDataForRead(), good), 0u);
  EXPECT_EQ(reader.Next(packet), CL_ERROR_UNSUPPORTED_PROTOCOL);
  reader.Reset();
  EXPECT_EQ(reader.Feed(wire.GetDataForRead(), 100), 100u);
  // Reset clears the failure, so the reader takes bytes again and reports CL_OK.
  EXPECT_EQ(reader.GetStatus(), CL_OK);
}

// What a header announces does not make the reader hold more: one packet's
// payload at most, in its fixed buffer.
TEST(PacketReaderTest, BufferStaysFixedWhateverIsAnnounced) {
  CL_PacketHeader header = DataHeader(2, CL_PACKET_FLAG_FIRST);
  header.fSize = 0x7FFFFFF0;
  CL_Blob stream(&header, CL_PACKET_HEADER_SIZE);
  stream.Seek(0, CL_SEEK_END);
  const CL_Blob chunk = Pattern(CL_PACKET_CHUNK_SIZE);
  stream.Write(chunk.GetDataForRead(), chunk.GetSize());
  CL_PacketReader reader;
  // The header and the chunk minus their final byte: the packet cannot be given yet.
  ASSERT_EQ(reader.Feed(stream.GetDataForRead(), stream.GetSize() - 1), stream.GetSize() - 1);
  CL_Packet packet;
  EXPECT_EQ(reader.Next(packet), CL_ERROR_WOULD_BLOCK);
  ASSERT_EQ(reader.Feed(stream.GetDataForRead() + stream.GetSize() - 1, 1), 1u);
  ASSERT_EQ(reader.Next(packet), CL_OK);
  EXPECT_EQ(packet.fData.GetSize(), CL_PACKET_CHUNK_SIZE);
  // Bytes fed without taking packets out fill the buffer and then stop.
  std::vector<uint8_t> many(4 * CL_PacketReader::BUFFER_SIZE, 0);
  uint32_t taken = 0;
  for (uint32_t piece = 0; piece < 8; ++piece) {
    taken += reader.Feed(many.data(), uint32_t(many.size()));
  }
  EXPECT_LE(taken, CL_PacketReader::BUFFER_SIZE);
}

class PacketSocketTest : public ::testing::Test {
 protected:
  // The listener binds loopback port 0 and must pass its first Accept, with no target and no wait,
  // before the client is made; the client connects to whatever GetLocalAddress reports, and the
  // second Accept takes the server end.
  void SetUp() override {
    CL_Init();
    fListener = CL_Socket(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP);
    ASSERT_EQ(fListener.Accept(nullptr, 0), CL_OK);
    fClient = CL_Socket(fListener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
    ASSERT_EQ(fClient.Connect(2000), CL_OK);
    ASSERT_EQ(fListener.Accept(&fServer, 2000), CL_OK);
  }

  // Writes from the server end, so the client side is what the readers read.
  void Send(const void* bytes, uint32_t size) {
    ASSERT_EQ(fServer.Write(bytes, size, 2000, nullptr), CL_OK);
  }

  CL_Socket fListener, fClient, fServer;
};

// The reader takes what the socket has, also a header cut in the middle,
// so that nothing stays queued in the kernel.
TEST_F(PacketSocketTest, ReceiveTakesEverythingAndKeepsAPartialHeader) {
  const CL_Blob wire = SampleStream();
  // 16 bytes is half a header.
  Send(wire.GetDataForRead(), 16);
  CL_PacketReader reader;
  CL_Packet packet;
  EXPECT_EQ(reader.Read(fClient, packet, 0), CL_ERROR_TIMEOUT);
  // Receive is repeated until the 16 bytes have arrived and sit in the reader as a partial header.
  ASSERT_TRUE(Eventually([&] {
    reader.Receive(fClient, 0);
    return reader.HasPartial();
  }));
  // Nothing stays queued on the client socket, since Receive took the half header even though no
  // packet could be formed.
  EXPECT_EQ(fClient.Pending(1), CL_ERROR_WOULD_BLOCK);
  EXPECT_EQ(reader.Next(packet), CL_ERROR_WOULD_BLOCK);

  Send(wire.GetDataForRead() + 16, wire.GetSize() - 16);
  std::vector<CL_Packet> packets;
  while (packets.size() < 5) {
    ASSERT_EQ(reader.Read(fClient, packet, 2000), CL_OK);
    packets.push_back(packet);
  }
  EXPECT_EQ(packets[0].fHeader.fSize, 20000u);
  EXPECT_EQ(packets[3].fHeader.fType, CL_PACKET_TYPE_PING);
  EXPECT_FALSE(reader.HasPartial());
  // With the stream consumed, a zero-wait Read finds nothing and times out.
  EXPECT_EQ(reader.Read(fClient, packet, 0), CL_ERROR_TIMEOUT);
}

TEST_F(PacketSocketTest, LostPeerEndsWithItsStatusAfterThePacketsBefore) {
  const CL_Blob wire = SampleStream();
  // Cutting the last 10 bytes leaves 22 of the final 32-byte header-only packet, so only four
  // packets arrive whole before the close is seen.
  Send(wire.GetDataForRead(), wire.GetSize() - 10);
  fServer.Close();
  CL_PacketReader reader;
  CL_Packet packet;
  int packets = 0;
  CL_Status status;
  while ((status = reader.Read(fClient, packet, 2000)) == CL_OK) ++packets;
  EXPECT_EQ(packets, 4);  // the last one lost its end
  EXPECT_EQ(status, CL_ERROR_CONNECTION_LOST);
  EXPECT_TRUE(reader.HasPartial());
  EXPECT_FALSE(fClient.IsConnected());
}

}  // namespace
