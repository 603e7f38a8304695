// The SHA-1 and SHA-256 block functions; the rest of CLU_SHA1 and
// CLU_SHA256 is CL_Digest's (digest.cpp).
#include "nupr/sha.h"

#include "digest_blocks.h"

namespace {

// count must be between 1 and 31, because 0 would shift by 32. The calls here pass only values
// from 2 to 25.
inline uint32_t RotateRight(uint32_t value, int count) {
  return (value >> count) | (value << (32 - count));
}

// Takes the bits of y where x is set and the bits of z elsewhere.
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Each result bit is the value held by at least two of x, y and z.
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// ---------------------------------------------------------------------------
// SHA-1

// Message word t of the block: the first 16 are the block itself, the rest
// are computed in place over a 16-word window.
inline uint32_t Sha1Word(uint32_t* w, int t) {
  // Calls must come in order t = 0 to 79, because every later word overwrites a slot of the
  // window.
  if (t < 16) return w[t];
  // Before the store, w[t & 15] still holds word t - 16. At t = 16 the code reads w[13], w[8],
  // w[2] and w[0], and then stores the result into w[0].
  const uint32_t value =
      CL_RotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  w[t & 15] = value;
  return value;
}

// One step with the working variables renamed instead of shifted: the
// caller rotates the argument order, so no values move between steps.
template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void Sha1Step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
  // Only e takes a new value here, and b is rotated. The other three are only read, and under the
  // renaming e becomes the next step's a.
  e += CL_RotateLeft(a, 5) + Mix(b, c, d) + K + w;
  b = CL_RotateLeft(b, 30);
}

template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void Sha1Twenty(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                       uint32_t* w, int first) {
#pragma GCC unroll 4
  // Five steps bring the roles back to their starting order, so four passes make the twenty steps
  // of one round.
  for (int t = first; t < first + 20; t += 5) {
    Sha1Step<Mix, K>(a, b, c, d, e, Sha1Word(w, t));
    Sha1Step<Mix, K>(e, a, b, c, d, Sha1Word(w, t + 1));
    Sha1Step<Mix, K>(d, e, a, b, c, Sha1Word(w, t + 2));
    Sha1Step<Mix, K>(c, d, e, a, b, Sha1Word(w, t + 3));
    Sha1Step<Mix, K>(b, c, d, e, a, Sha1Word(w, t + 4));
  }
}

}  // namespace

// state holds five words and is updated in place. When count is 0, nothing changes.
void CL_SHA1Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t w[16];
    // SHA reads its message words big-endian.
    for (int i = 0; i < 16; ++i) w[i] = CL_LoadBE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The four calls share w, and first runs 0, 20, 40 and 60, so the word index goes on to 79
    // without resetting.
    Sha1Twenty<Choose, 0x5a827999>(a, b, c, d, e, w, 0);
    Sha1Twenty<Parity, 0x6ed9eba1>(a, b, c, d, e, w, 20);
    Sha1Twenty<Majority, 0x8f1bbcdc>(a, b, c, d, e, w, 40);
    Sha1Twenty<Parity, 0xca62c1d6>(a, b, c, d, e, w, 60);
    // The block's result is added back into state with wrapping.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// ---------------------------------------------------------------------------
// SHA-256

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t SHA256_K[64] = {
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

inline uint32_t Sha256Word(uint32_t* w, int t) {
  if (t < 16) return w[t];
  // w[t & 15] still holds word t - 16, so the += yields w[t-16] + s1(w[t-2]) + w[t-7] +
  // s0(w[t-15]). At t = 16 it updates w[0] from w[14], w[9] and w[1].
  const uint32_t w2 = w[(t - 2) & 15], w15 = w[(t - 15) & 15];
  const uint32_t s1 = RotateRight(w2, 17) ^ RotateRight(w2, 19) ^ (w2 >> 10);
  const uint32_t s0 = RotateRight(w15, 7) ^ RotateRight(w15, 18) ^ (w15 >> 3);
  w[t & 15] += s1 + w[(t - 7) & 15] + s0;
  return w[t & 15];
}

// One step with renamed working variables (see Sha1Step).
inline void Sha256Step(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                       uint32_t g, uint32_t& h, uint32_t k, uint32_t w) {
  // t1 uses e, f, g, h, the constant and the word. t2 uses only a, b, c.
  const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) +
                      Choose(e, f, g) + k + w;
  const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) +
                      Majority(a, b, c);
  // Under the renaming, d + t1 becomes the new e and t1 + t2 becomes the new a.
  d += t1;
  h = t1 + t2;
}

}  // namespace

// The same scheme as SHA-1, with eight state words and 64 steps per block.
void CL_SHA256Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = CL_LoadBE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
    // Eight steps bring the roles back, so eight passes cover the 64 steps, each with its own
    // constant.
    for (int t = 0; t < 64; t += 8) {
      Sha256Step(a, b, c, d, e, f, g, h, SHA256_K[t], Sha256Word(w, t));
      Sha256Step(h, a, b, c, d, e, f, g, SHA256_K[t + 1], Sha256Word(w, t + 1));
      Sha256Step(g, h, a, b, c, d, e, f, SHA256_K[t + 2], Sha256Word(w, t + 2));
      Sha256Step(f, g, h, a, b, c, d, e, SHA256_K[t + 3], Sha256Word(w, t + 3));
      Sha256Step(e, f, g, h, a, b, c, d, SHA256_K[t + 4], Sha256Word(w, t + 4));
      Sha256Step(d, e, f, g, h, a, b, c, SHA256_K[t + 5], Sha256Word(w, t + 5));
      Sha256Step(c, d, e, f, g, h, a, b, SHA256_K[t + 6], Sha256Word(w, t + 6));
      Sha256Step(b, c, d, e, f, g, h, a, SHA256_K[t + 7], Sha256Word(w, t + 7));
    }
    // The block's result is added back into state with wrapping.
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
