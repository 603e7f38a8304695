// The MD5 block function; the rest of CLU_MD5 is CL_Digest's (digest.cpp).
#include "nupr/codec/md5.h"

#include "digest_blocks.h"

namespace {

// floor(|sin(i + 1)| * 2^32) for i = 0 .. 63.
constexpr uint32_t MD5_T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a = b + CL_RotateLeft(a + Mix(b, c, d) + x + t, s);
}

// Round R (0 to 3) of 16 steps. Each round takes the message words in its
// own order: step j uses word START + STRIDE * j (mod 16), which is j,
// 1 + 5j, 5 + 3j and 7j in the four rounds, with constant 16R + j and the
// round's four shifts in turn.
template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t), int R, int START, int STRIDE, int S0,
          int S1, int S2, int S3>
inline void Round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
  const uint32_t* t = MD5_T + 16 * R;
  auto word = [x](int j) { return x[(START + STRIDE * j) & 15]; };
#pragma GCC unroll 4
  for (int j = 0; j < 16; j += 4) {
    Step<Mix>(a, b, c, d, word(j), t[j], S0);
    Step<Mix>(d, a, b, c, word(j + 1), t[j + 1], S1);
    Step<Mix>(c, d, a, b, word(j + 2), t[j + 2], S2);
    Step<Mix>(b, c, d, a, word(j + 3), t[j + 3], S3);
  }
}

}  // namespace

void CL_MD5Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = CL_LoadLE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Round<F, 0, 0, 1, 7, 12, 17, 22>(a, b, c, d, x);
    Round<G, 1, 1, 5, 5, 9, 14, 20>(a, b, c, d, x);
    Round<H, 2, 5, 3, 4, 11, 16, 23>(a, b, c, d, x);
    Round<I, 3, 0, 7, 6, 10, 15, 21>(a, b, c, d, x);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}
