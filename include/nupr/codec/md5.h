// CLU_MD5: the MD5 digest (RFC 1321) of a byte sequence, a 16-byte
// CL_Digest (see nupr/digest.h for the value, Hasher and thread-safety
// contract).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "nupr/codec/digest.h"

struct CL_MD5Algorithm {
  static constexpr size_t SIZE = 16;
  static constexpr int STATE_WORDS = 4;
  static constexpr uint32_t INITIAL[STATE_WORDS] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                    0x10325476};
  static constexpr std::endian ORDER = std::endian::little;
  // Folds `count` 64-byte blocks at `blocks` into `state`.
  static void Compress(uint32_t* state, const uint8_t* blocks, size_t count);
};

extern template class CL_Digest<CL_MD5Algorithm>;

using CLU_MD5 = CL_Digest<CL_MD5Algorithm>;
