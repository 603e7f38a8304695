// The SHA-256 block function and its round constants, written so that the
// compiler can also run it: CL_SHA256Algorithm::Compress uses it on input at
// run time, and the Blowfish cipher derives its initial tables from SHA-256
// at compile time. The Choose and Majority mixes also serve SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest_blocks.h"

constexpr uint32_t CL_ShaChoose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }

constexpr uint32_t CL_ShaMajority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (z & (x | y));
}

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
inline constexpr uint32_t CL_SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// Message word t of the block: the first 16 are the block itself, the rest
// are computed in place over a 16-word window.
constexpr uint32_t CL_Sha256Word(uint32_t* w, int t) {
  if (t < 16) return w[t];
  const uint32_t w2 = w[(t - 2) & 15], w15 = w[(t - 15) & 15];
  const uint32_t s1 = CL_RotateRight(w2, 17) ^ CL_RotateRight(w2, 19) ^ (w2 >> 10);
  const uint32_t s0 = CL_RotateRight(w15, 7) ^ CL_RotateRight(w15, 18) ^ (w15 >> 3);
  w[t & 15] += s1 + w[(t - 7) & 15] + s0;
  return w[t & 15];
}

// One step with the working variables renamed instead of shifted: the
// caller rotates the argument order, so no values move between steps.
constexpr void CL_Sha256Step(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e,
                             uint32_t f, uint32_t g, uint32_t& h, uint32_t k, uint32_t w) {
  const uint32_t t1 = h + (CL_RotateRight(e, 6) ^ CL_RotateRight(e, 11) ^ CL_RotateRight(e, 25)) +
                      CL_ShaChoose(e, f, g) + k + w;
  const uint32_t t2 = (CL_RotateRight(a, 2) ^ CL_RotateRight(a, 13) ^ CL_RotateRight(a, 22)) +
                      CL_ShaMajority(a, b, c);
  d += t1;
  h = t1 + t2;
}

// Folds `count` 64-byte blocks at `blocks` into the eight state words.
constexpr void CL_Sha256Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = CL_LoadBE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
    for (int t = 0; t < 64; t += 8) {
      CL_Sha256Step(a, b, c, d, e, f, g, h, CL_SHA256_K[t], CL_Sha256Word(w, t));
      CL_Sha256Step(h, a, b, c, d, e, f, g, CL_SHA256_K[t + 1], CL_Sha256Word(w, t + 1));
      CL_Sha256Step(g, h, a, b, c, d, e, f, CL_SHA256_K[t + 2], CL_Sha256Word(w, t + 2));
      CL_Sha256Step(f, g, h, a, b, c, d, e, CL_SHA256_K[t + 3], CL_Sha256Word(w, t + 3));
      CL_Sha256Step(e, f, g, h, a, b, c, d, CL_SHA256_K[t + 4], CL_Sha256Word(w, t + 4));
      CL_Sha256Step(d, e, f, g, h, a, b, c, CL_SHA256_K[t + 5], CL_Sha256Word(w, t + 5));
      CL_Sha256Step(c, d, e, f, g, h, a, b, CL_SHA256_K[t + 6], CL_Sha256Word(w, t + 6));
      CL_Sha256Step(b, c, d, e, f, g, h, a, CL_SHA256_K[t + 7], CL_Sha256Word(w, t + 7));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}
