// CLU_UUID: a 128-bit identifier with a fixed upper-case text form.
//
// The 16 bytes are kept in text order: bytes 0-3 the time-low field, 4-5
// time-mid, 6-7 time-high and version (all big-endian), 8 clock-high and
// variant, 9 clock-low, 10-15 the node. The text is the bytes as upper-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by '-' (36 characters).
//
// A CLU_UUID is a plain value: copyable, and changed only by assignment. Its
// text is made when its bytes are set, so const use (including the text
// accessors) from several threads at once is safe.
//
// New UUIDs come from the system layer (CL_GenerateUUID in
// nupr/system/uuid_generator.h); a default-constructed CLU_UUID is the null
// UUID, like the other plain values of this layer.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/runtime/object.h"

class CL_Blob;

class CLU_UUID : public CL_Object {
 public:
  static constexpr size_t SIZE = 16;
  static constexpr size_t TEXT_LENGTH = 36;

  // The null UUID (all 16 bytes 0).
  CLU_UUID() : CLU_UUID(0) {}
  // The null UUID (all 16 bytes 0), whatever the argument.
  explicit CLU_UUID(int null);
  static CLU_UUID Null() { return CLU_UUID(0); }
  // Parses text: every '-' is ignored wherever it stands, the rest must be
  // exactly 32 hexadecimal digits (either case). Any other text (too short,
  // too long, a character that is neither a digit nor '-') gives the null
  // UUID. Reads only the string's own bytes and allocates nothing.
  explicit CLU_UUID(const std::string& uuid);
  // The blob's first 16 bytes (whatever its position) when it holds at
  // least 16; the null UUID otherwise.
  explicit CLU_UUID(const CL_Blob& uuid);
  // The 16 bytes at `bytes`, in text order.
  explicit CLU_UUID(const uint8_t (&bytes)[SIZE]);

  CLU_UUID(const CLU_UUID&) = default;
  CLU_UUID& operator=(const CLU_UUID&) = default;

  bool operator==(const CLU_UUID& other) const;
  // Orders by the bytes in text order (the order of the texts as well).
  std::strong_ordering operator<=>(const CLU_UUID& other) const;

  // True when all 16 bytes are 0.
  bool IsNull() const;

  // The 36-character text form.
  std::string Get() const { return std::string(fBuffer, TEXT_LENGTH); }
  std::string ConvertToString() const { return Get(); }
  operator std::string() const { return Get(); }
  // The text form as a NUL-terminated string that lives as long as this
  // object and its current value.
  explicit operator const char*() const { return fBuffer; }

  // Sets `data` to the 16 bytes, position 0.
  void GetRaw(CL_Blob& data) const;
  // The 16 bytes in text order.
  const uint8_t* GetRawPtr() const { return fData; }

 private:
  // Makes fBuffer from fData.
  void MakeText();

  uint8_t fData[SIZE];
  char fBuffer[TEXT_LENGTH + 1];
};
