// The part every block cipher shares: which bytes a call covers, the block
// loop and the byte-wise tail step. Internal to the cipher sources.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nupr/values/blob.h"

namespace cipher_run {

// The bytes a call covers, after the blob has been made private: from the
// position, min(size, bytes left). `data` is null when there are none.
struct Range {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

inline Range Select(CL_Blob& blob, uint32_t size) {
  const uint32_t total = blob.GetSize();
  const uint32_t pos = blob.Tell();
  if (pos >= total || size == 0) return {};
  blob.Detach();
  // A private copy that could not be had leaves an empty buffer: measure
  // again after detaching.
  const uint32_t available = blob.GetSize() > pos ? blob.GetSize() - pos : 0;
  const uint32_t count = std::min(size, available);
  if (count == 0) return {};
  return {blob.GetDataForWrite() + pos, count};
}

inline uint8_t RotateLeft3(uint8_t b) { return uint8_t((b << 3) | (b >> 5)); }
inline uint8_t RotateRight3(uint8_t b) { return uint8_t((b >> 3) | (b << 5)); }

// The n mod B bytes after the last whole block: byte k (from 1) is rotated
// left by 3 and XORed with the low byte of k * step; deciphering undoes it.
inline void EncipherTail(uint8_t* bytes, uint32_t count, uint8_t step) {
  for (uint32_t k = 1; k <= count; ++k) {
    bytes[k - 1] = uint8_t(RotateLeft3(bytes[k - 1]) ^ uint8_t(k * step));
  }
}

inline void DecipherTail(uint8_t* bytes, uint32_t count, uint8_t step) {
  for (uint32_t k = 1; k <= count; ++k) {
    bytes[k - 1] = RotateRight3(uint8_t(bytes[k - 1] ^ uint8_t(k * step)));
  }
}

// Byte order helpers that compile to plain loads and stores (with a swap).
inline uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint32_t LoadBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Runs `blocks(data, blockCount)` over the whole blocks of the range and the
// tail step over the rest.
template <uint32_t BLOCK, typename Blocks>
void Encipher(CL_Blob& blob, uint32_t size, uint8_t step, Blocks&& blocks) {
  const Range range = Select(blob, size);
  if (!range.data) return;
  const uint32_t whole = range.size / BLOCK;
  if (whole) blocks(range.data, whole);
  EncipherTail(range.data + whole * BLOCK, range.size % BLOCK, step);
}

template <uint32_t BLOCK, typename Blocks>
void Decipher(CL_Blob& blob, uint32_t size, uint8_t step, Blocks&& blocks) {
  const Range range = Select(blob, size);
  if (!range.data) return;
  const uint32_t whole = range.size / BLOCK;
  if (whole) blocks(range.data, whole);
  DecipherTail(range.data + whole * BLOCK, range.size % BLOCK, step);
}

}  // namespace cipher_run
