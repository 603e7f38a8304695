// CLU_SHA1 and CLU_SHA256: the SHA-1 and SHA-256 digests (FIPS 180-4) of a
// byte sequence, CL_Digests of 20 and 32 bytes (see nupr/digest.h for the
// value, Hasher and thread-safety contract).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "nupr/codec/digest.h"

struct CL_SHA1Algorithm {
  static constexpr size_t SIZE = 20;
  static constexpr int STATE_WORDS = 5;
  static constexpr uint32_t INITIAL[STATE_WORDS] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                    0x10325476, 0xc3d2e1f0};
  static constexpr std::endian ORDER = std::endian::big;
  // Folds `count` 64-byte blocks at `blocks` into `state`.
  static void Compress(uint32_t* state, const uint8_t* blocks, size_t count);
};

struct CL_SHA256Algorithm {
  static constexpr size_t SIZE = 32;
  static constexpr int STATE_WORDS = 8;
  // The first 32 bits of the fractional parts of the square roots of the
  // first 8 primes.
  static constexpr uint32_t INITIAL[STATE_WORDS] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                    0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                    0x1f83d9ab, 0x5be0cd19};
  static constexpr std::endian ORDER = std::endian::big;
  // Folds `count` 64-byte blocks at `blocks` into `state`.
  static void Compress(uint32_t* state, const uint8_t* blocks, size_t count);
};

extern template class CL_Digest<CL_SHA1Algorithm>;
extern template class CL_Digest<CL_SHA256Algorithm>;

using CLU_SHA1 = CL_Digest<CL_SHA1Algorithm>;
using CLU_SHA256 = CL_Digest<CL_SHA256Algorithm>;
