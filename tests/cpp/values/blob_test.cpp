/*
 * Tests CL_Blob, a byte buffer with a read/write position, against expected bytes written as hex.
 * It covers copy-on-write sharing, hex and base64 coding, CheckSum and CRC32, clamped seeking,
 * growth, little-endian typed streaming, and flattening behind a 4-byte length. A blob built from
 * text or bytes leaves its position at the end, so tests that read first call Rewind or Seek.
 * Contents are checked through Raw() or Encode, and positions through Tell().
 */
#include "nupr/values/blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Accepts upper- or lowercase hex. A decoding failure is recorded, but the test goes on with
// whatever the blob then holds.
CL_Blob FromHex(const std::string& hex) {
  CL_Blob blob;
  EXPECT_TRUE(blob.Decode(hex, CL_BLOB_CODING_BASE_16)) << hex;
  return blob;
}

// An empty blob flattens to only its zero 4-byte length.
TEST(BlobTest, DefaultBlobBehavesAsEmpty) {
  CL_Blob blob;
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.Encode(CL_BLOB_CODING_BASE_16), "");
  EXPECT_EQ(blob.Encode(CL_BLOB_CODING_BASE_64), "");
  EXPECT_STREQ(blob.c_str(), "");
  EXPECT_EQ(blob.CheckSum(), 0u);
  EXPECT_EQ(blob.CRC32(), 0u);
  EXPECT_TRUE(blob.EOB());
  CL_Blob flat;
  blob.Flatten(flat);
  EXPECT_EQ(flat.Encode(CL_BLOB_CODING_BASE_16), "00000000");
}

TEST(BlobTest, CheckSumExamples) {
  struct Case {
    const char* hex;
    uint32_t sum;
  } cases[] = {
      {"", 0},
      {"05", 5},
      {"0100000002000000", 3},
      {"100102", 0x0211},
      // 1 + 2 + 4 + 8 bytes: every step of the algorithm at once.
      {"01" "0200" "03000000" "0400000005000000", 1 + 2 + 3 + 4 + 5},
      // Sums wrap at 32 bits.
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFEu},
  };
  // For "100102": the length is odd, so the first byte 0x10 is taken alone, then the 2 bytes 01 02
  // read little-endian as 0x0201, giving 0x0211. For eight FF bytes: 0xFFFFFFFF + 0xFFFFFFFF wraps
  // to 0xFFFFFFFE.
  for (const Case& c : cases) EXPECT_EQ(FromHex(c.hex).CheckSum(), c.sum) << c.hex;
}

TEST(BlobTest, CheckSumOfLongBuffersMatchesTheByteWiseDefinition) {
  // The reference adds the 8-byte groups' halves one group at a time.
  auto reference = [](const std::vector<uint8_t>& bytes) {
    size_t n = bytes.size(), at = 0;
    uint32_t sum = 0;
    auto le = [&](size_t width) {
      uint64_t v = 0;
      for (size_t i = 0; i < width; ++i) v |= uint64_t(bytes[at + i]) << (8 * i);
      at += width;
      return v;
    };
    // Takes a lone byte if the length is odd, then 2 bytes if bit 1 of the length is set, then 4
    // bytes if bit 2 is set, then 8-byte groups. For n = 31 that is 1 + 2 + 4 + 3 × 8.
    if (n & 1) sum = uint32_t(le(1));
    if (n & 2) sum += uint32_t(le(2));
    if (n & 4) sum += uint32_t(le(4));
    for (size_t g = 0; g < n / 8; ++g) {
      uint64_t w = le(8);
      sum += uint32_t(w >> 32) + uint32_t(w);
    }
    return sum;
  };
  // 9 has a lone byte, 31 has all three short parts, 64 and 1000 have none, and 4099 has 1 + 2.
  for (size_t n : {9, 31, 64, 1000, 4099}) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 151 + 7);
    EXPECT_EQ(CL_CheckSum(bytes.data(), n), reference(bytes)) << n;
  }
}

TEST(BlobTest, CRC32IsZlibs) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(CL_Blob("123456789").CRC32(), 0xCBF43926u);
}

TEST(BlobTest, DecodeAcceptsWellFormedTextAndRejectsTheRest) {
  struct Case {
    const char* text;
    CL_BLOB_Coding coding;
    bool ok;
    const char* hex;  // expected bytes when ok
  } cases[] = {
      {"3a", CL_BLOB_CODING_BASE_16, true, "3A"},
      {"3A", CL_BLOB_CODING_BASE_16, true, "3A"},
      {"", CL_BLOB_CODING_BASE_16, true, ""},
      {"00ff10", CL_BLOB_CODING_BASE_16, true, "00FF10"},
      {"3a3", CL_BLOB_CODING_BASE_16, false, nullptr},
      {"3g", CL_BLOB_CODING_BASE_16, false, nullptr},
      {"0x", CL_BLOB_CODING_BASE_16, false, nullptr},
      {"QQ==", CL_BLOB_CODING_BASE_64, true, "41"},
      {"QUI=", CL_BLOB_CODING_BASE_64, true, "4142"},
      {"QUJD", CL_BLOB_CODING_BASE_64, true, "414243"},
      {"QQ==QUJD", CL_BLOB_CODING_BASE_64, true, "41414243"},  // padding does not end decoding
      {"", CL_BLOB_CODING_BASE_64, true, ""},
      {"QUJDR", CL_BLOB_CODING_BASE_64, false, nullptr},
      {"QU*D", CL_BLOB_CODING_BASE_64, false, nullptr},
      {"====", CL_BLOB_CODING_BASE_64, false, nullptr},
      {"Q===", CL_BLOB_CODING_BASE_64, false, nullptr},
      {"QQ=A", CL_BLOB_CODING_BASE_64, false, nullptr},
  };
  for (const Case& c : cases) {
    // Each case decodes into a blob that already holds content, so success must replace that
    // content and leave the position at 0.
    CL_Blob blob("leftover content");
    EXPECT_EQ(blob.Decode(c.text, c.coding), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(blob.Encode(CL_BLOB_CODING_BASE_16), c.hex) << c.text;
      EXPECT_EQ(blob.Tell(), 0u);
    }
  }
}

// Lengths 0 to 39 cover every base64 remainder. Each byte is n × 37 + 200 truncated to a char.
TEST(BlobTest, EncodeRoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    CL_Blob blob(bytes);
    for (CL_BLOB_Coding coding : {CL_BLOB_CODING_BASE_16, CL_BLOB_CODING_BASE_64}) {
      CL_Blob back;
      ASSERT_TRUE(back.Decode(blob.Encode(coding), coding));
      EXPECT_EQ(back.Raw(), bytes);
    }
    bytes += char(n * 37 + 200);
  }
  EXPECT_EQ(CL_Blob("foobar").Encode(CL_BLOB_CODING_BASE_64), "Zm9vYmFy");
  EXPECT_EQ(CL_Blob("fooba").Encode(CL_BLOB_CODING_BASE_64), "Zm9vYmE=");
  EXPECT_EQ(CL_Blob("\x01\xAB").Encode(CL_BLOB_CODING_BASE_16), "01AB");
}

// Covers three write paths: the stream operator after Rewind, Append, and index assignment. Both a
// text over 16 bytes and a short one are used.
TEST(BlobTest, CopiesAreIsolatedOnWrite) {
  CL_Blob original("shared bytes, longer than sixteen");
  CL_Blob copy = original;
  EXPECT_EQ(copy.GetDataForRead(), original.GetDataForRead());  // shared until a write
  copy.Rewind() << uint8_t('S');
  EXPECT_EQ(original.Raw(), "shared bytes, longer than sixteen");
  EXPECT_EQ(copy.Raw(), "Shared bytes, longer than sixteen");

  CL_Blob small("tiny");
  CL_Blob smallCopy = small;
  small.Append("!", 1);
  EXPECT_EQ(small.Raw(), "tiny!");
  EXPECT_EQ(smallCopy.Raw(), "tiny");

  CL_Blob indexed("abc");
  CL_Blob indexedCopy = indexed;
  indexed[1] = 'X';
  EXPECT_EQ(indexedCopy.Raw(), "abc");
  EXPECT_EQ(indexed.Raw(), "aXc");
}

TEST(BlobTest, SeekClampsToTheContent) {
  struct Case {
    uint32_t start;
    int32_t offset;
    CL_SeekType type;
    uint32_t expected;
  } cases[] = {
      {3, -5, CL_SEEK_CUR, 0},  {3, 4, CL_SEEK_CUR, 7},    {3, 40, CL_SEEK_CUR, 10},
      {0, 100, CL_SEEK_SET, 10}, {5, 4, CL_SEEK_SET, 4},   {5, -1, CL_SEEK_SET, 10},
      {0, -4, CL_SEEK_END, 6},  {0, -11, CL_SEEK_END, 0}, {0, 3, CL_SEEK_END, 10},
      {4, 1, CL_SeekType(7), 0},
  };
  // The position is clamped to 0..10. For example, 3 + 40 with CL_SEEK_CUR gives 10, a negative
  // CL_SEEK_SET offset gives 10, and an unknown seek type gives 0.
  for (const Case& c : cases) {
    CL_Blob blob(std::string(10, 'x'));
    blob.Seek(int32_t(c.start), CL_SEEK_SET);
    EXPECT_EQ(blob.Seek(c.offset, c.type), c.expected);
    EXPECT_EQ(blob.Tell(), c.expected);
  }
}

TEST(BlobTest, MakeRoomGrowsByFiveQuarters) {
  struct Case {
    uint32_t needed, capacity;
  } cases[] = {{10, 16}, {17, 24}, {100, 128}, {1000, 1252}};
  // Capacity is at least five quarters of the request: 1000 needed gives 1252, where 1000 × 5 / 4
  // is 1250.
  for (const Case& c : cases) {
    CL_Blob blob;
    ASSERT_NE(blob.MakeRoom(c.needed, true), nullptr);
    EXPECT_EQ(blob.GetSize(), c.needed);
    EXPECT_EQ(blob.GetCapacity(), c.capacity) << c.needed;
  }
  CL_Blob blob;
  // A request over MAX_SIZE returns null, and the blob must still accept a write afterwards.
  EXPECT_EQ(blob.MakeRoom(CL_Blob::MAX_SIZE + 1u, true), nullptr);
  blob.Seek(0, CL_SEEK_SET);
  EXPECT_EQ(blob.Write("x", 1), 1u);
}

TEST(BlobTest, TypedWritesAndReadsAreLittleEndian) {
  CL_Blob blob;
  blob << true << false << int8_t(-2) << uint16_t(0x1234) << int32_t(-1) << uint32_t(0xA1B2C3D4)
       << int64_t(0x0102030405060708) << 1.5 << "text" << std::string("str");
  // The hex fixes each field's width: one byte per bool and int8, then 2, 4, 4 and 8 bytes low
  // byte first, 8 for the double, and each text with its NUL.
  EXPECT_EQ(blob.Encode(CL_BLOB_CODING_BASE_16),
            "FB00FE3412FFFFFFFFD4C3B2A10807060504030201000000000000F83F"
            "7465787400"
            "73747200");
  blob.Rewind();
  bool t, f;
  int8_t i8;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  double d;
  std::string text, str;
  t << blob;
  f << blob;
  i8 << blob;
  u16 << blob;
  i32 << blob;
  u32 << blob;
  i64 << blob;
  d << blob;
  text << blob;
  str << blob;
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(i32, -1);
  EXPECT_EQ(u32, 0xA1B2C3D4u);
  EXPECT_EQ(i64, 0x0102030405060708);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(str, "str");
  EXPECT_TRUE(blob.EOB());
}

// A 4-byte read from only 3 bytes yields 0 and does not move the position.
TEST(BlobTest, ShortTypedReadsGiveZeroAndKeepThePosition) {
  CL_Blob blob = FromHex("AABBCC");
  blob.Rewind();
  int32_t value = 77;
  value << blob;
  EXPECT_EQ(value, 0);
  EXPECT_EQ(blob.Tell(), 0u);
  double d = 1;
  d << blob;
  EXPECT_EQ(d, 0.0);
  bool b = false;
  CL_Blob one = FromHex("07");
  one.Rewind();
  b << one;
  EXPECT_TRUE(b);  // any non-zero byte reads as true
}

TEST(BlobTest, TextReadsStopAtTheTerminatorOrTheEnd) {
  CL_Blob blob("ab\0cd", 5);
  blob.Rewind();
  const char* first;
  const char* second;
  const char* third;
  first << blob;
  EXPECT_STREQ(first, "ab");
  // The terminator is consumed, so the position is 3, past "ab\0".
  EXPECT_EQ(blob.Tell(), 3u);
  second << blob;  // no terminator: the rest, NUL added after the content
  EXPECT_STREQ(second, "cd");
  EXPECT_EQ(blob.Tell(), 5u);
  EXPECT_EQ(blob.GetSize(), 5u);
  third << blob;
  EXPECT_STREQ(third, "");

  CL_Blob unterminated("xyz", 3);
  unterminated.Rewind();
  std::string s;
  s << unterminated;
  EXPECT_EQ(s, "xyz");
  EXPECT_TRUE(unterminated.EOB());
}

// c_str must place a NUL past the content without changing the size or the contents of the sharing
// copy.
TEST(BlobTest, CStrAddsATerminatorWithoutChangingTheSize) {
  std::string sixteen(16, 'q');
  CL_Blob blob(sixteen);  // fills its inline capacity exactly
  CL_Blob copy = blob;
  EXPECT_EQ(std::string(blob.c_str()), sixteen);
  EXPECT_EQ(blob.GetSize(), 16u);
  EXPECT_EQ(copy.Raw(), sixteen);
}

// Shrinking pulls the position back to the new size; growing leaves it where it was.
TEST(BlobTest, SizeChangesMoveThePositionBack) {
  CL_Blob blob(std::string(20, 'z'));
  EXPECT_EQ(blob.Tell(), 20u);
  blob.SetSize(5);
  EXPECT_EQ(blob.Tell(), 5u);
  blob.SetSize(50);
  EXPECT_EQ(blob.Tell(), 5u);
  EXPECT_EQ(blob.GetSize(), 50u);
  blob.Clear(true);
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.Tell(), 0u);
}

TEST(BlobTest, PrependAndAppendKeepThePositionOnItsByte) {
  CL_Blob blob("world");
  blob.Seek(1, CL_SEEK_SET);  // on 'o'
  blob.Prepend("hello ", 6);
  EXPECT_EQ(blob.Raw(), "hello world");
  // The position follows its byte: 1 + 6 prepended bytes gives 7. Appending does not move it.
  EXPECT_EQ(blob.Tell(), 7u);
  blob.Append("!", 1);
  EXPECT_EQ(blob.Tell(), 7u);
  blob.Append(blob);  // appending itself doubles the content
  EXPECT_EQ(blob.Raw(), "hello world!hello world!");
  blob.Prepend(blob.GetDataForRead() + 6, 5);  // from inside its own bytes
  EXPECT_EQ(blob.Raw(), "worldhello world!hello world!");
}

TEST(BlobTest, ReadIntoAnotherBlobCopiesOnlyWhatThereIs) {
  CL_Blob source("0123456789");
  source.Seek(7, CL_SEEK_SET);
  CL_Blob target("ab");
  // Only the 3 bytes from position 7 are copied. They are added after "ab" while the target's
  // position stays at 2.
  EXPECT_EQ(source.Read(target, 10), 3u);
  EXPECT_EQ(target.Raw(), "ab789");
  EXPECT_EQ(target.Tell(), 2u);
  EXPECT_EQ(source.Tell(), 10u);

  CL_Blob into;
  source.Seek(2, CL_SEEK_SET);
  // Peek copies like Read but leaves the source position at 2.
  EXPECT_EQ(source.Peek(into, 3), 3u);
  EXPECT_EQ(into.Raw(), "234");
  EXPECT_EQ(source.Tell(), 2u);
}

TEST(BlobTest, WriteFromAnotherBlobAdvancesBoth) {
  CL_Blob source("abcdef");
  source.Seek(2, CL_SEEK_SET);
  CL_Blob target;
  EXPECT_EQ(target.Write(source, 3), 3u);
  EXPECT_EQ(target.Raw(), "cde");
  EXPECT_EQ(source.Tell(), 5u);
  // The source is at 5 of 6, so only 1 byte remains to be written.
  EXPECT_EQ(target.Write(source, 100), 1u);  // no more than remains
  CL_Blob tail("xyz");
  tail.Seek(1, CL_SEEK_SET);
  // += takes the right side from its position, so only "yz" is added.
  target += tail;
  EXPECT_EQ(target.Raw(), "cdefyz");
}

TEST(BlobTest, FlattenRoundTripAndShortInput) {
  CL_Blob value("payload");
  CL_Blob flat;
  value.Flatten(flat);
  // The flattened form is the length 7 as 4 little-endian bytes, followed by the content.
  EXPECT_EQ(flat.Encode(CL_BLOB_CODING_BASE_16), "070000007061796C6F6164");
  flat.Rewind();
  CL_Blob back;
  ASSERT_TRUE(back.Unflatten(flat));
  EXPECT_EQ(back.Raw(), "payload");
  EXPECT_EQ(back.Tell(), 0u);
  EXPECT_TRUE(flat.EOB());

  CL_Blob shortInput = FromHex("0A000000" "414141414141414141");  // 10 promised, 9 there
  shortInput.Rewind();
  CL_Blob target;
  // A failed Unflatten restores the input position to 0.
  EXPECT_FALSE(target.Unflatten(shortInput));
  EXPECT_EQ(shortInput.Tell(), 0u);

  CL_Blob huge = FromHex("FFFFFF7F00");
  huge.Rewind();
  // A promised length of 0x7FFFFFFF with 1 byte present is rejected.
  EXPECT_FALSE(target.Unflatten(huge));
}

// Equality compares content only. A default blob equals one built from "".
TEST(BlobTest, EqualityIgnoresPositions) {
  CL_Blob a("same"), b("same");
  b.Rewind();
  EXPECT_TRUE(a == b);
  b.Append("!", 1);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(CL_Blob() == CL_Blob(""));
}

// An out-of-range index returns a scratch byte. Writing to it leaves the content unchanged, and it
// reads 0 again on the next access.
TEST(BlobTest, IndexOutsideTheContentIsAScratchZero) {
  CL_Blob blob("ab");
  EXPECT_EQ(blob[-1], 0);
  EXPECT_EQ(blob[2], 0);
  blob[5] = 9;  // harmless
  EXPECT_EQ(blob[6], 0);
  EXPECT_EQ(blob.Raw(), "ab");
}

TEST(BlobTest, DumpShowsHexAndPrintableCharacters) {
  CL_Blob blob("AB%\x01", 4);
  // '%' and 0x01 both show as '.'. The verbose form adds the size, hex bytes and padding, and a
  // limit of 2 cuts "abc" to "ab".
  EXPECT_EQ(blob.Dump(0, false), "AB..");
  EXPECT_EQ(blob.Dump(0, true),
            "{4}:\n41 42 25 01                                      AB..\n");
  EXPECT_EQ(CL_Blob("abc").Dump(2, false), "ab");
}

// The blob shares the external memory until a change, then copies it, so the external array is
// never written.
TEST(BlobTest, BorrowedMemoryIsCopiedBeforeItIsChanged) {
  char external[] = "borrowed";
  CL_Blob blob(external, 8, false);
  EXPECT_EQ(blob.GetDataForRead(), reinterpret_cast<uint8_t*>(external));
  blob.Append("!", 1);
  EXPECT_STREQ(external, "borrowed");
  EXPECT_EQ(blob.Raw(), "borrowed!");
}

}  // namespace
