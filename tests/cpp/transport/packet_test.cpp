#include "nupr/transport/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nupr/codec/cipher_tea.h"
#include "nupr/transport/socket.h"
#include "nupr/init.h"

namespace {

CL_Blob Pattern(uint32_t size, uint32_t seed = 0) {
  CL_Blob blob;
  blob.SetSize(size);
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
  std::memcpy(bytes, &header, sizeof bytes);
  EXPECT_EQ(bytes[0], 0xB7);
  EXPECT_EQ(bytes[3], 0xF7);
  EXPECT_EQ(bytes[4], 0x02);
  EXPECT_EQ(bytes[20], 0xEF);
  EXPECT_EQ(bytes[27], 0x01);
  EXPECT_EQ(header.fConnection.fID, 0x89ABCDEFu);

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
  for (uint32_t size = 0; size < CL_PACKET_HEADER_SIZE; ++size) {
    EXPECT_EQ(CL_ParsePacketHeader(bytes, size, parsed), CL_ERROR_WOULD_BLOCK);
  }
  bytes[2] ^= 1;
  EXPECT_EQ(CL_ParsePacketHeader(bytes, sizeof bytes, parsed), CL_ERROR_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(parsed.fSequence, 99u);
}

TEST(PacketTest, EmptyMessageIsOneHeaderOnlyPacket) {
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
  CL_TEACipher tea;
  CL_Blob key("session key");
  tea.SetKey(key);
  for (const CL_Cipher* cipher : {static_cast<const CL_Cipher*>(nullptr),
                                  static_cast<const CL_Cipher*>(&tea)}) {
    for (uint16_t flags : {uint16_t(0), uint16_t(CL_CONN_FLAG_COMPRESS)}) {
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

struct BadSequence {
  const char* name;
  // Alters the packets of a 3-packet message before they are fed.
  std::function<void(std::vector<CL_Packet>&)> alter;
  bool compressed;
};

TEST(PacketTest, DecoderRefusesPacketsOutOfStep) {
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
         p.back().fData.SetSize(p.back().fData.GetSize() - 1);
       },
       true},
  };
  for (const BadSequence& c : cases) {
    SCOPED_TRACE(c.name);
    // Text that compresses to more than two packets.
    CL_Blob plain;
    for (uint32_t i = 0; i < 30000; ++i) plain += uint32_t(i * 2654435761u);
    std::vector<CL_Packet> packets =
        Encode(DataHeader(9, c.compressed ? CL_CONN_FLAG_COMPRESS : 0), plain);
    ASSERT_GE(packets.size(), 3u);
    c.alter(packets);
    CL_MessageDecoder decoder(nullptr);
    CL_Status status = CL_OK;
    for (CL_Packet& packet : packets) {
      status = decoder.Add(packet.fHeader, packet.fData);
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
  EXPECT_LT(decoder.GetPayload().GetCapacity(), 1u << 20);

  // Past the limit: refused before anything is stored.
  CL_MessageDecoder small(nullptr, 20000);
  header.fSize = 20001;
  EXPECT_EQ(small.Add(header, chunk), CL_ERROR_INVALID_REPLY);
  EXPECT_EQ(small.GetPayload().GetSize(), 0u);
}

TEST(PacketTest, CompressedMessageBoundedByTheLimit) {
  const CL_Blob plain = CL_Blob(std::string(100000, 'z'));
  std::vector<CL_Packet> packets = Encode(DataHeader(4, CL_CONN_FLAG_COMPRESS), plain);
  CL_MessageDecoder decoder(nullptr, 50000);
  CL_Status status = CL_OK;
  for (CL_Packet& packet : packets) status = decoder.Add(packet.fHeader, packet.fData);
  EXPECT_EQ(status, CL_ERROR_INVALID_REPLY);
  EXPECT_LE(decoder.GetPayload().GetSize(), 50000u);
}

class PacketSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CL_Init();
    fListener = CL_Socket(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP);
    ASSERT_EQ(fListener.Accept(nullptr, 0), CL_OK);
    fClient = CL_Socket(fListener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
    ASSERT_EQ(fClient.Connect(2000), CL_OK);
    ASSERT_EQ(fListener.Accept(&fServer, 2000), CL_OK);
  }

  void Send(const CL_Blob& bytes, uint32_t size) {
    ASSERT_EQ(fServer.Write(bytes.GetDataForRead(), size, 2000), size);
  }

  CL_Socket fListener, fClient, fServer;
};

TEST_F(PacketSocketTest, ReadsWholePacketsAndConsumesNothingOnWrongMagic) {
  CL_Blob wire;
  CL_PacketHeader header = DataHeader(6);
  ASSERT_EQ(CL_EncodeMessage(header, Pattern(9000), nullptr, wire), CL_OK);
  Send(wire, wire.GetSize());

  CL_Packet packet;
  ASSERT_EQ(CL_ReadPacket(fClient, packet, 1000, 1000), CL_OK);
  EXPECT_EQ(packet.fHeader.fSize, 9000u);
  EXPECT_EQ(packet.fData.GetSize(), CL_PACKET_CHUNK_SIZE);
  ASSERT_EQ(CL_ReadPacket(fClient, packet, 1000, 1000), CL_OK);
  EXPECT_EQ(packet.fData.GetSize(), 9000u - CL_PACKET_CHUNK_SIZE);

  // Nothing queued yet: "not yet", not an error.
  EXPECT_EQ(CL_ReadPacket(fClient, packet, 0, 1000), CL_ERROR_WOULD_BLOCK);

  CL_Blob garbage = Pattern(40, 3);
  Send(garbage, 40);
  EXPECT_EQ(CL_ReadPacket(fClient, packet, 1000, 1000), CL_ERROR_UNSUPPORTED_PROTOCOL);
  uint8_t left[40];
  EXPECT_EQ(fClient.Read(left, sizeof left, 1000), 40u);
  EXPECT_EQ(std::memcmp(left, garbage.GetDataForRead(), 40), 0);
}

TEST_F(PacketSocketTest, PartialHeaderWaitsAndLostPeerEndsWithItsStatus) {
  CL_Blob wire;
  CL_PacketHeader header = DataHeader(6);
  ASSERT_EQ(CL_EncodeMessage(header, Pattern(100), nullptr, wire), CL_OK);
  Send(wire, 16);
  CL_Packet packet;
  EXPECT_EQ(CL_ReadPacket(fClient, packet, 20, 1000), CL_ERROR_WOULD_BLOCK);
  CL_Blob rest(wire.GetDataForRead() + 16, 32 + 50 - 16);
  Send(rest, rest.GetSize());
  fServer.Close();
  EXPECT_EQ(CL_ReadPacket(fClient, packet, 1000, 1000), CL_ERROR_CONNECTION_LOST);
  EXPECT_FALSE(fClient.IsConnected());
}

}  // namespace
