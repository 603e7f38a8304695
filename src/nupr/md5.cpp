// The MD5 block function; the rest of CLU_MD5 is CL_Digest's (digest.cpp).
#include "nupr/md5.h"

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

// F takes the bits of y where x is set and the bits of z elsewhere, the same as (x & y) | (~x &
// z).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// G takes the bits of x where z is set and the bits of y elsewhere.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  // The mix, the message word and the table constant are added to a, the sum is rotated left by s,
  // and b is added. All sums wrap mod 2^32. Only a is written, so callers rotate the argument
  // order instead of moving values.
  a = b + CL_RotateLeft(a + Mix(b, c, d) + x + t, s);
}

}  // namespace

// Reads 64 bytes per block and steps by CL_DIGEST_BLOCK. It updates the four words of state in
// place, so successive calls chain. When count is 0, state is left unchanged.
void CL_MD5Algorithm::Compress(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count; --count, blocks += CL_DIGEST_BLOCK) {
    uint32_t x[16];
    // MD5 reads its message words little-endian.
    for (int i = 0; i < 16; ++i) x[i] = CL_LoadLE32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Each round takes the message words in its own order: i, 1 + 5i,
    // 5 + 3i and 7i (mod 16) for step i of the round.
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      // Each call writes the variable named first. After four steps the names are back in their
      // starting roles, so the loop can repeat.
      Step<F>(a, b, c, d, x[i], MD5_T[i], 7);
      Step<F>(d, a, b, c, x[i + 1], MD5_T[i + 1], 12);
      Step<F>(c, d, a, b, x[i + 2], MD5_T[i + 2], 17);
      Step<F>(b, c, d, a, x[i + 3], MD5_T[i + 3], 22);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      // For i = 4 the words are x[5], x[10], x[15] and x[4].
      Step<G>(a, b, c, d, x[(1 + 5 * i) & 15], MD5_T[16 + i], 5);
      Step<G>(d, a, b, c, x[(6 + 5 * i) & 15], MD5_T[17 + i], 9);
      Step<G>(c, d, a, b, x[(11 + 5 * i) & 15], MD5_T[18 + i], 14);
      Step<G>(b, c, d, a, x[(16 + 5 * i) & 15], MD5_T[19 + i], 20);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      // For i = 4 the words are x[1], x[4], x[7] and x[10].
      Step<H>(a, b, c, d, x[(5 + 3 * i) & 15], MD5_T[32 + i], 4);
      Step<H>(d, a, b, c, x[(8 + 3 * i) & 15], MD5_T[33 + i], 11);
      Step<H>(c, d, a, b, x[(11 + 3 * i) & 15], MD5_T[34 + i], 16);
      Step<H>(b, c, d, a, x[(14 + 3 * i) & 15], MD5_T[35 + i], 23);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      // For i = 4 the words are x[12], x[3], x[10] and x[1].
      Step<I>(a, b, c, d, x[(7 * i) & 15], MD5_T[48 + i], 6);
      Step<I>(d, a, b, c, x[(7 * i + 7) & 15], MD5_T[49 + i], 10);
      Step<I>(c, d, a, b, x[(7 * i + 14) & 15], MD5_T[50 + i], 15);
      Step<I>(b, c, d, a, x[(7 * i + 21) & 15], MD5_T[51 + i], 21);
    }

    // The block's result is added back into the chaining state with wrapping, and the next block
    // starts from it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}
