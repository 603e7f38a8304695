// The C++ runtime and the project's Python wire peer agree byte for byte on
// the shared vectors (tests/vectors/, written by tests/vectors/generate.py).
#include "vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "nupr/codec/cipher.h"
#include "nupr/codec/cipher_aes.h"
#include "nupr/codec/cipher_blowfish.h"
#include "nupr/codec/cipher_tea.h"
#include "nupr/transport/packet.h"

namespace {

// Each row of checksum.txt holds a name, the input as hex, and the expected CheckSum and CRC32 as
// hex text. The two expectations are parsed with base 16, and the row name is streamed into each
// failure message so the failing row can be found.
TEST(VectorsTest, CheckSumAndCRC32) {
  auto cases = ReadVectors("checksum.txt");
  ASSERT_FALSE(cases.empty());
  for (const VectorCase& c : cases) {
    ASSERT_EQ(c.size(), 4u);
    CL_Blob input = HexBlob(c[1]);
    EXPECT_EQ(input.CheckSum(), std::stoul(c[2], nullptr, 16)) << c[0];
    EXPECT_EQ(input.CRC32(), std::stoul(c[3], nullptr, 16)) << c[0];
  }
}

// Builds the cipher that a vector row names. Only "tea" reads the cycles column, and it passes
// that column as the CL_CRYPT_TYPE option only when the column is not empty. Any other name,
// including an empty one, gives a plain CL_Cipher.
std::unique_ptr<CL_Cipher> MakeCipher(const std::string& name, const std::string& cycles) {
  std::unique_ptr<CL_Cipher> cipher;
  if (name == "tea") {
    cipher = std::make_unique<CL_TEACipher>();
    if (!cycles.empty()) cipher->SetOption(CL_CRYPT_TYPE, std::stoi(cycles));
  } else if (name == "blowfish") {
    cipher = std::make_unique<CL_BlowfishCipher>();
  } else if (name == "aes") {
    cipher = std::make_unique<CL_AESCipher>();
  } else {
    cipher = std::make_unique<CL_Cipher>();
  }
  return cipher;
}

// Rows hold a name, cipher, cycles, key hex, start position, length or "all", plain hex and cipher
// hex. Both directions start at the same position, and the whole blob is compared as hex, so bytes
// outside the range must also match the vector.
TEST(VectorsTest, CiphersFromAPositionWithALength) {
  auto cases = ReadVectors("ciphers.txt");
  // The test fails if 400 or fewer rows were read, so a truncated file cannot pass with only a few
  // cases.
  ASSERT_GT(cases.size(), 400u);
  for (const VectorCase& c : cases) {
    ASSERT_EQ(c.size(), 8u);
    SCOPED_TRACE(c[0]);
    std::unique_ptr<CL_Cipher> cipher = MakeCipher(c[1], c[2]);
    CL_Blob key = HexBlob(c[3]);
    cipher->SetKey(key);
    const uint32_t position = uint32_t(std::stoul(c[4]));
    // The text "all" maps to CL_Cipher::ALL. Any other text must parse as a decimal count.
    const uint32_t size = c[5] == "all" ? CL_Cipher::ALL : uint32_t(std::stoul(c[5]));

    CL_Blob blob = HexBlob(c[6]);
    // The position is set before encrypting so that the cipher works from the row's position, not
    // from the blob's end.
    blob.Seek(int32_t(position), CL_SEEK_SET);
    cipher->Encrypt(blob, size);
    EXPECT_EQ(LowerHex(blob), c[7]);

    // Decryption runs on a fresh blob made from the expected ciphertext, so a wrong encryption
    // cannot hide a wrong decryption.
    CL_Blob back = HexBlob(c[7]);
    back.Seek(int32_t(position), CL_SEEK_SET);
    cipher->Decrypt(back, size);
    EXPECT_EQ(LowerHex(back), c[6]);
  }
}

// The bytes i mod 251 for i = 0 .. size-1, the payload of packets.txt.
CL_Blob PatternBlob(uint32_t size) {
  // The blob is built with capacity, then sized. For size 0 no write pointer is taken and the loop
  // does not run.
  CL_Blob blob(size);
  blob.SetSize(size);
  uint8_t* data = size ? blob.GetDataForWrite() : nullptr;
  // With 253 bytes, for example, the pattern ends 249, 250, 0, 1, because i mod 251 wraps at 251.
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i % 251);
  return blob;
}

uint32_t Number(const std::string& text) { return uint32_t(std::stoul(text)); }

// Rows give a message name, type, flags, sequence, two union words and payload size, then for each
// packet the expected fSize (column 8), chunk length (column 9) and header hex (column 10).
TEST(VectorsTest, MessagesCutIntoPackets) {
  auto cases = ReadVectors("packets.txt");
  ASSERT_FALSE(cases.empty());
  // One message per name, its packets in order.
  std::map<std::string, std::vector<VectorCase>> messages;
  // std::map iterates in name order, so the first-seen order of the file is kept here separately.
  std::vector<std::string> order;
  for (const VectorCase& c : cases) {
    ASSERT_EQ(c.size(), 11u);
    if (messages.find(c[0]) == messages.end()) order.push_back(c[0]);
    messages[c[0]].push_back(c);
  }
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    const std::vector<VectorCase>& packets = messages[name];
    // Header fields and payload size come from a message's first row only. Later rows describe
    // further packets of the same message.
    const VectorCase& first = packets.front();
    CL_PacketHeader header;
    header.fType = uint16_t(Number(first[1]));
    header.fFlags = uint16_t(Number(first[2]));
    header.fSequence = Number(first[3]);
    header.fUnion[0] = Number(first[4]);
    header.fUnion[1] = Number(first[5]);
    const CL_Blob payload = PatternBlob(Number(first[6]));

    CL_PacketCutter cutter(header, payload);
    // The buffer is sized to CL_PACKET_MAX_SIZE so that any header plus chunk from Next fits.
    uint8_t buffer[CL_PACKET_MAX_SIZE];
    uint32_t offset = 0;
    for (const VectorCase& c : packets) {
      ASSERT_FALSE(cutter.IsDone());
      const uint32_t length = cutter.Next(buffer);
      const uint32_t chunk = Number(c[9]);
      ASSERT_EQ(length, CL_PACKET_HEADER_SIZE + chunk);
      // The cutter's own header is checked after every packet, so the fSize it writes must match
      // column 8 packet by packet.
      EXPECT_EQ(cutter.GetHeader().fSize, Number(c[8]));
      EXPECT_EQ(LowerHex(CL_Blob(buffer, CL_PACKET_HEADER_SIZE)), c[10]);
      // The chunk is compared with the pattern at a running offset, so chunks must come in order
      // and without gaps.
      EXPECT_EQ(std::memcmp(buffer + CL_PACKET_HEADER_SIZE, payload.GetDataForRead() + offset,
                            chunk),
                0);
      offset += chunk;

      // The reader takes the header back as it was written.
      CL_PacketHeader parsed;
      ASSERT_EQ(CL_ParsePacketHeader(buffer, length, parsed), CL_OK);
      EXPECT_EQ(parsed.GetChunk(), chunk);
      // A raw memcmp of the parsed struct against the wire bytes requires CL_PacketHeader's memory
      // layout to equal the header on the wire.
      EXPECT_EQ(std::memcmp(&parsed, buffer, CL_PACKET_HEADER_SIZE), 0);
    }
    // After the last row the cutter must be done, so an extra packet fails the test.
    EXPECT_TRUE(cutter.IsDone());
  }
}

// Splits wire bytes into packets; fails the test on a malformed stream.
std::vector<CL_Packet> SplitPackets(const CL_Blob& wire) {
  std::vector<CL_Packet> packets;
  const uint8_t* data = wire.GetDataForRead();
  uint32_t offset = 0;
  // Each pass reads one header and then its chunk. EXPECT is used rather than ASSERT because
  // gtest's ASSERT only works in functions returning void.
  while (offset < wire.GetSize()) {
    CL_Packet packet;
    EXPECT_EQ(CL_ParsePacketHeader(data + offset, wire.GetSize() - offset, packet.fHeader), CL_OK);
    offset += CL_PACKET_HEADER_SIZE;
    const uint32_t chunk = packet.fHeader.GetChunk();
    EXPECT_LE(chunk, wire.GetSize() - offset);
    // Stops at a chunk longer than the bytes left, so no copy reads past the wire. Packets parsed
    // so far are returned.
    if (chunk > wire.GetSize() - offset) break;
    packet.fData = CL_Blob(data + offset, chunk);
    // A blob built from bytes leaves its position at the end, so each chunk is rewound to start at
    // 0.
    packet.fData.Rewind();
    offset += chunk;
    packets.push_back(packet);
  }
  return packets;
}

// Rows give a name, cipher, key hex, type, flags, sequence, union word, plain hex and wire hex.
// There is no cycles column, so TEA runs without the CL_CRYPT_TYPE option.
TEST(VectorsTest, WholeMessagesEncodedAndDecoded) {
  auto cases = ReadVectors("messages.txt");
  ASSERT_FALSE(cases.empty());
  for (const VectorCase& c : cases) {
    ASSERT_EQ(c.size(), 9u);
    SCOPED_TRACE(c[0]);
    std::unique_ptr<CL_Cipher> cipher = MakeCipher(c[1], "");
    CL_Blob key = HexBlob(c[2]);
    cipher->SetKey(key);
    CL_PacketHeader header;
    header.fType = uint16_t(Number(c[3]));
    header.fFlags = uint16_t(Number(c[4]));
    header.fSequence = Number(c[5]);
    header.fUnion[0] = Number(c[6]);
    // The AUTH reply travels in clear whatever the session cipher.
    const CL_Cipher* session = header.fType == CL_PACKET_TYPE_AUTH ? nullptr : cipher.get();
    const CL_Blob plain = HexBlob(c[7]);

    CL_Blob wire;
    ASSERT_EQ(CL_EncodeMessage(header, plain, session, wire), CL_OK);
    EXPECT_EQ(LowerHex(wire), c[8]);

    CL_MessageDecoder decoder(session);
    // Decoding starts from the vector's wire bytes, not from this run's encoding, so the decoder
    // is checked on its own.
    for (CL_Packet& packet : SplitPackets(HexBlob(c[8]))) {
      // The decoder must not report completion before the last packet.
      ASSERT_FALSE(decoder.IsComplete());
      ASSERT_EQ(decoder.Add(packet.fHeader, packet.fData), CL_OK);
    }
    ASSERT_TRUE(decoder.IsComplete());
    EXPECT_EQ(LowerHex(decoder.GetPayload()), LowerHex(plain));
    EXPECT_EQ(decoder.GetPayload().Tell(), 0u);
    // AUTH messages are exempt from the checksum match.
    EXPECT_TRUE(decoder.CheckSumMatches() || header.fType == CL_PACKET_TYPE_AUTH);
  }
}

}  // namespace
