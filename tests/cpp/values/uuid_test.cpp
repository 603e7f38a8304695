/*
 * Checks how CLU_UUID values are built, read and compared. An empty or malformed input always
 * gives the null UUID. Text is read in either case with dashes ignored, and is written back
 * upper-case in the dashed 8-4-4-4-12 form. A UUID built from a blob takes the first 16 bytes of
 * its content. Comparisons are checked to follow the bytes.
 */
#include "nupr/values/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nupr/values/blob.h"

namespace {

constexpr char SAMPLE[] = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
// SAMPLE_BYTES are the 16 bytes that SAMPLE's hex digits spell, read left to right, so the text
// and binary checks share one value.
constexpr uint8_t SAMPLE_BYTES[16] = {0x6B, 0xA7, 0xB8, 0x10, 0x9D, 0xAD, 0x11, 0xD1,
                                      0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8};
constexpr char NULL_TEXT[] = "00000000-0000-0000-0000-000000000000";

TEST(UUIDTest, NullUUID) {
  // A default UUID is a plain value: the null one, never a generated one.
  for (const CLU_UUID& uuid :
       {CLU_UUID(), CLU_UUID(0), CLU_UUID::Null(), CLU_UUID(std::string())}) {
    EXPECT_TRUE(uuid.IsNull());
    EXPECT_EQ(uuid.Get(), NULL_TEXT);
    // Each of the four null constructions must give the same text through Get() and through the
    // const char* conversion.
    EXPECT_STREQ(static_cast<const char*>(uuid), NULL_TEXT);
  }
  EXPECT_FALSE(CLU_UUID(std::string(SAMPLE)).IsNull());
}

TEST(UUIDTest, TextIsReadInEitherCaseWithOrWithoutDashes) {
  const char* texts[] = {
      SAMPLE,
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B8109DAD11D180B400C04FD430C8",
      "6ba7B8109dAD11d180b400c04fd430C8",
      // Dashes are dropped wherever they stand.
      "-6BA7-B810-9DAD-11D1-80B4-00C0-4FD4-30C8-",
      "6BA7B810--9DAD11D180B400C04FD430C8",
  };
  for (const char* text : texts) {
    const CLU_UUID uuid{std::string(text)};
    EXPECT_EQ(uuid.Get(), SAMPLE) << text;
    // The raw bytes follow the digit order of the text, whatever its case or dashes.
    EXPECT_EQ(std::memcmp(uuid.GetRawPtr(), SAMPLE_BYTES, 16), 0) << text;
  }
}

TEST(UUIDTest, MalformedTextGivesTheNullUUID) {
  const std::string digits32 = "6BA7B8109DAD11D180B400C04FD430C8";
  const std::vector<std::string> texts = {
      digits32.substr(0, 31),                        // one digit short
      digits32 + "0",                                // one digit too many
      digits32 + "00",                               // one byte too many
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C",         // dashed, one digit short
      "6BA7B810-9DAD-11D1-80B4-00C04FD430CG",        // not a digit
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8 ",       // trailing space
      " 6BA7B810-9DAD-11D1-80B4-00C04FD430C8",       // leading space
      "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",      // braces
      "6BA7B810_9DAD_11D1_80B4_00C04FD430C8",        // other separators
      digits32.substr(0, 16) + std::string(1, '\0') + digits32.substr(16),  // embedded NUL
      digits32 + std::string(1, '\0'),
      std::string(36, '-'),
      std::string(1 << 20, '0'),                     // far too long
      std::string(1 << 20, '-') + "G",
  };
  for (const std::string& text : texts) {
    const CLU_UUID uuid(text);
    // Only the first 64 characters go into the failure message, because two of the inputs are 1
    // MiB long.
    EXPECT_TRUE(uuid.IsNull()) << text.substr(0, 64);
    EXPECT_EQ(uuid.Get(), NULL_TEXT);
  }
  // Every proper prefix of a valid text is too short.
  const std::string full = SAMPLE;
  // Lengths 0 to 35 must all give the null UUID. This covers the empty string and length 32, which
  // holds only 28 digits.
  for (size_t length = 0; length < full.size(); ++length) {
    EXPECT_TRUE(CLU_UUID(full.substr(0, length)).IsNull()) << length;
  }
}

TEST(UUIDTest, BinaryForms) {
  const CLU_UUID fromArray(SAMPLE_BYTES);
  EXPECT_EQ(fromArray.Get(), SAMPLE);

  // The first 16 bytes of the content, whatever the position.
  CL_Blob longer(SAMPLE_BYTES, 16);
  // The appended 0xEE makes the content 17 bytes, and only the first 16 count. This is checked
  // both at the end position and after Rewind.
  longer << uint8_t(0xEE);
  EXPECT_EQ(CLU_UUID(longer), fromArray);
  longer.Rewind();
  EXPECT_EQ(CLU_UUID(longer), fromArray);

  EXPECT_TRUE(CLU_UUID(CL_Blob(SAMPLE_BYTES, 15)).IsNull());
  EXPECT_TRUE(CLU_UUID(CL_Blob()).IsNull());

  CL_Blob raw("some other content");
  // GetRaw replaces the earlier content rather than appending to it, leaving 16 bytes with the
  // position at 0.
  fromArray.GetRaw(raw);
  EXPECT_EQ(raw.GetSize(), 16u);
  EXPECT_EQ(raw.Tell(), 0u);
  EXPECT_EQ(raw, CL_Blob(SAMPLE_BYTES, 16));
}

TEST(UUIDTest, ComparisonFollowsTheBytes) {
  const CLU_UUID low(std::string("00000000-0000-0000-0000-0000000000FF"));
  const CLU_UUID middle(std::string("00000000-0000-0000-0000-000000000100"));
  const CLU_UUID high(std::string("FF000000-0000-0000-0000-000000000000"));
  // Order is byte by byte from the first byte. low ends 00 FF and middle ends 01 00, so middle is
  // larger at byte 14 even though its last byte is smaller.
  EXPECT_LT(low, middle);
  EXPECT_LT(middle, high);
  EXPECT_LT(CLU_UUID(0), low);
  EXPECT_NE(low, middle);

  CLU_UUID copy = CLU_UUID(0);
  copy = high;
  EXPECT_EQ(copy, high);
  EXPECT_STREQ(static_cast<const char*>(copy), "FF000000-0000-0000-0000-000000000000");
  const std::string text = copy;
  EXPECT_EQ(text, copy.ConvertToString());
}

}  // namespace
