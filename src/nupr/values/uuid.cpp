/*
 * Holds SIZE raw bytes in fData, built from text, a blob, a byte array or zeros, and compares them
 * bytewise. Each constructor ends with MakeText, so fBuffer holds the uppercase hex form of fData;
 * any later change to fData needs MakeText again. Input that cannot be read gives all zeros, which
 * IsNull reports.
 */
#include "nupr/values/uuid.h"

#include <cstring>

#include "nupr/values/blob.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 32 hexadecimal digits, with any number of '-' anywhere; false for
// anything else (`bytes` then unspecified). Stops at the first fault.
bool ParseText(const std::string& text, uint8_t bytes[CLU_UUID::SIZE]) {
  // An even digit count starts a byte with the high nibble; an odd one ORs in the low nibble. For
  // example, "ab-12" gives 0xA0, 0xAB, then 0x10, 0x12.
  size_t digits = 0;
  for (const char c : text) {
    if (c == '-') continue;
    const int value = HexValue(c);
    // A digit past 2*SIZE fails before it is written, so bytes never overruns.
    if (value < 0 || digits == 2 * CLU_UUID::SIZE) return false;
    if (digits % 2 == 0) {
      bytes[digits / 2] = uint8_t(value << 4);
    } else {
      bytes[digits / 2] |= uint8_t(value);
    }
    ++digits;
  }
  return digits == 2 * CLU_UUID::SIZE;
}

}  // namespace

CLU_UUID::CLU_UUID(int) {
  std::memset(fData, 0, SIZE);
  MakeText();
}

CLU_UUID::CLU_UUID(const std::string& uuid) {
  // A failed parse may leave partial bytes, so they are cleared.
  if (!ParseText(uuid, fData)) std::memset(fData, 0, SIZE);
  MakeText();
}

CLU_UUID::CLU_UUID(const CL_Blob& uuid) {
  // A blob shorter than SIZE gives zeros, and only the first SIZE bytes of a longer one count.
  if (uuid.GetSize() >= SIZE) {
    std::memcpy(fData, uuid.GetDataForRead(), SIZE);
  } else {
    std::memset(fData, 0, SIZE);
  }
  MakeText();
}

CLU_UUID::CLU_UUID(const uint8_t (&bytes)[SIZE]) {
  std::memcpy(fData, bytes, SIZE);
  MakeText();
}

bool CLU_UUID::operator==(const CLU_UUID& other) const {
  return std::memcmp(fData, other.fData, SIZE) == 0;
}

std::strong_ordering CLU_UUID::operator<=>(const CLU_UUID& other) const {
  // memcmp compares unsigned bytes, so the order is lexicographic with the first byte most
  // significant.
  return std::memcmp(fData, other.fData, SIZE) <=> 0;
}

bool CLU_UUID::IsNull() const {
  for (const uint8_t byte : fData) {
    if (byte) return false;
  }
  return true;
}

void CLU_UUID::GetRaw(CL_Blob& data) const {
  data.Set(fData, SIZE);
  data.Rewind();
}

void CLU_UUID::MakeText() {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char* out = fBuffer;
  for (size_t i = 0; i < SIZE; ++i) {
    // The dashes give byte groups of 4, 2, 2, 2 and the rest, so fBuffer needs 2*SIZE+4 characters
    // plus the terminator.
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = DIGITS[fData[i] >> 4];
    *out++ = DIGITS[fData[i] & 15];
  }
  *out = '\0';
}
