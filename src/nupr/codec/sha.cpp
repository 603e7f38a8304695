// The SHA-1 and SHA-256 block functions; the rest of CLU_SHA1 and
// CLU_SHA256 is CL_Digest's (digest.cpp).
#include "nupr/codec/sha.h"

#include "digest_blocks.h"
#include "sha256_block.h"

namespace {

inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Message word t of the block: the first 16 are the block itself, the rest
// are computed in place over a 16-word window.
inline uint32_t Sha1Word(uint32_t* w, int t) {
  if (t < 16) return w[t];
  const uint32_t value =
      CL_RotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  w[t & 15] = value;
  return value;
}

// One step with the working variables renamed instead of shifted: the
// caller rotates the argument order, so no values move between steps.
template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void Sha1Step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
  e += CL_RotateLeft(a, 5) + Mix(b, c, d) + K + w;
  b = CL_RotateLeft(b, 30);
}

template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void Sha1Twenty(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                       uint32_t* w, int first) {
#pragma GCC unroll 4
  for (int t = first; t < first + 20; t += 5) {
    Sha1Step<Mix, K>(a, b, c, d, e, Sha1Word(w, t));
    Sha1Step<Mix, K>(e, a, b, c, d, Sha1Word(w, t + 1));
    Sha1Step<Mix, K>(d, e, a, b, c, Sha1Word(w, t + 2));
    Sha1Step<Mix, K>(c, d, e, a, b, Sha1Word(w, t + 3));
    Sha1Step<Mix, K>(b, c, d, e, a, Sha1Word(w, t + 4));
  }
}

}  // namespace

void CL_SHA1Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = CL_LoadBE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    Sha1Twenty<CL_ShaChoose, 0x5a827999>(a, b, c, d, e, w, 0);
    Sha1Twenty<Parity, 0x6ed9eba1>(a, b, c, d, e, w, 20);
    Sha1Twenty<CL_ShaMajority, 0x8f1bbcdc>(a, b, c, d, e, w, 40);
    Sha1Twenty<Parity, 0xca62c1d6>(a, b, c, d, e, w, 60);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

void CL_SHA256Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  CL_Sha256Compress(state, blocks, count);
}
