// Pieces shared by the MD5 and SHA hashers: word loads in either byte
// order, the 64-byte block buffering and the final padding, and the
// upper-case hexadecimal text of a digest. The rotation and the big-endian
// load also work at compile time, for the SHA-256 block function.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

constexpr uint32_t CL_RotateLeft(uint32_t value, int count) {
  return (value << count) | (value >> (32 - count));
}

constexpr uint32_t CL_RotateRight(uint32_t value, int count) {
  return (value >> count) | (value << (32 - count));
}

inline uint32_t CL_LoadLE32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

constexpr uint32_t CL_LoadBE32(const uint8_t* bytes) {
  if (std::is_constant_evaluated()) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
  }
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

inline void CL_StoreLE32(uint8_t* bytes, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, 4);
}

inline void CL_StoreBE32(uint8_t* bytes, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, 4);
}

constexpr size_t CL_DIGEST_BLOCK = 64;

// Adds `size` bytes to a hash whose unfinished block is `block` and which
// has been fed `length` bytes so far. Whole blocks go to
// `compress(state, blocks, count)`, straight from `data` where possible.
template <typename Compress>
void CL_DigestFeed(uint32_t* state, uint8_t* block, uint64_t& length, const uint8_t* data,
                   size_t size, Compress compress) {
  if (size == 0) return;
  size_t used = size_t(length % CL_DIGEST_BLOCK);
  length += size;
  if (used) {
    const size_t take = size < CL_DIGEST_BLOCK - used ? size : CL_DIGEST_BLOCK - used;
    std::memcpy(block + used, data, take);
    data += take;
    size -= take;
    if (used + take < CL_DIGEST_BLOCK) return;
    compress(state, block, 1);
  }
  const size_t whole = size / CL_DIGEST_BLOCK;
  if (whole) compress(state, data, whole);
  data += whole * CL_DIGEST_BLOCK;
  size -= whole * CL_DIGEST_BLOCK;
  if (size) std::memcpy(block, data, size);
}

// Closes a hash: 0x80, zeros up to 56 mod 64, then the message length in
// bits as 64 bits (little-endian for MD5, big-endian for the SHA family).
// The length counts in 64 bits, as the standards define it, so every input
// size a process can hold digests correctly.
template <typename Compress>
void CL_DigestPad(uint32_t* state, uint8_t* block, uint64_t length, bool bigEndianLength,
                  Compress compress) {
  size_t used = size_t(length % CL_DIGEST_BLOCK);
  block[used++] = 0x80;
  if (used > CL_DIGEST_BLOCK - 8) {
    std::memset(block + used, 0, CL_DIGEST_BLOCK - used);
    compress(state, block, 1);
    used = 0;
  }
  std::memset(block + used, 0, CL_DIGEST_BLOCK - 8 - used);
  const uint64_t bits = length << 3;
  for (int i = 0; i < 8; ++i) {
    const int shift = bigEndianLength ? 56 - 8 * i : 8 * i;
    block[CL_DIGEST_BLOCK - 8 + i] = uint8_t(bits >> shift);
  }
  compress(state, block, 1);
}

// `size` bytes as upper-case base 16, high nibble first.
inline std::string CL_DigestHex(const uint8_t* bytes, size_t size) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 15];
  }
  return text;
}
