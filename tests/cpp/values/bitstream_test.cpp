#include "nupr/values/bitstream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes `groups` then reads them back with the same widths.
void RoundTrip(const std::vector<std::pair<uint32_t, int>>& groups) {
  CL_Blob blob;
  {
    CL_BitStream writer(&blob);
    for (auto [bits, count] : groups) writer.Write(bits, count);
  }  // the destructor flushes
  blob.Rewind();
  CL_BitStream reader(blob);
  for (auto [bits, count] : groups) EXPECT_EQ(reader.Read(count), bits) << count;
}

TEST(BitStreamTest, WordsThenTrailingBytes) {
  CL_Blob blob;
  CL_BitStream writer(&blob);
  for (int i = 0; i < 26; ++i) writer.Write(uint32_t(i & 31), 5);
  writer.Flush();
  EXPECT_EQ(blob.GetSize(), 17u);  // four words and one byte for the last 2 bits

  CL_Blob sixteen(std::string(16, '\xFF'));
  sixteen.Rewind();
  CL_BitStream reader(sixteen);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(reader.Read(5), 31u);
  EXPECT_FALSE(reader.EOS());
  EXPECT_EQ(reader.Read(5), 0b11100u);  // three bits left, two zero bits
  EXPECT_TRUE(reader.EOS());
}

TEST(BitStreamTest, RoundTripsMixedWidths) {
  RoundTrip({{1, 1}, {0x1FFFF, 17}, {5, 3}, {0xDEADBEEF, 32}, {0, 7}, {0x55, 8}});
  RoundTrip({{0xABCDEF, 24}});
  RoundTrip({{0xFFFFFFFF, 32}, {0x12345678, 32}});
}

TEST(BitStreamTest, FullWordsAreLittleEndianMostSignificantBitFirst) {
  CL_Blob blob;
  {
    CL_BitStream writer(&blob);
    writer.Write(0x1, 4);
    writer.Write(0x2345678, 28);
  }
  EXPECT_EQ(blob.Encode(CL_BLOB_CODING_BASE_16), "78563412");
}

}  // namespace
