#include "nupr/cipher_blowfish.h"

#include <array>
#include <cstring>

#include "cipher_run.h"

namespace {

constexpr uint8_t TAIL_STEP = 0x5B;

// ---------------------------------------------------------------------------
// The initial tables, computed by the compiler: word k is the first four
// bytes (big-endian) of SHA-256(SEED + k as 4 little-endian bytes). Only
// one-block messages are needed, so the digest below handles just those.

constexpr char SEED[] = "tovralib blowfish table";
constexpr uint32_t SEED_SIZE = sizeof SEED - 1;  // no terminator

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

constexpr uint32_t SHA256_H[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The first word of SHA-256 of `size` (< 56) bytes.
constexpr uint32_t Sha256FirstWord(const uint8_t* message, uint32_t size) {
  uint8_t block[64] = {};
  for (uint32_t i = 0; i < size; ++i) block[i] = message[i];
  block[size] = 0x80;
  const uint64_t bits = uint64_t(size) * 8;
  for (int i = 0; i < 8; ++i) block[63 - i] = uint8_t(bits >> (8 * i));

  uint32_t w[64] = {};
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = SHA256_H[0], b = SHA256_H[1], c = SHA256_H[2], d = SHA256_H[3];
  uint32_t e = SHA256_H[4], f = SHA256_H[5], g = SHA256_H[6], h = SHA256_H[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        SHA256_K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  return SHA256_H[0] + a;
}

using Table = std::array<uint32_t, CL_BlowfishCipher::TABLE_WORDS>;

constexpr Table MakeInitialTable() {
  Table table{};
  uint8_t message[SEED_SIZE + 4] = {};
  for (uint32_t i = 0; i < SEED_SIZE; ++i) message[i] = uint8_t(SEED[i]);
  for (uint32_t k = 0; k < table.size(); ++k) {
    for (uint32_t i = 0; i < 4; ++i) message[SEED_SIZE + i] = uint8_t(k >> (8 * i));
    table[k] = Sha256FirstWord(message, SEED_SIZE + 4);
  }
  return table;
}

constexpr Table INITIAL_TABLE = MakeInitialTable();
constexpr const uint32_t* INITIAL_P = INITIAL_TABLE.data();
constexpr const uint32_t* INITIAL_S = INITIAL_TABLE.data() + CL_BlowfishCipher::P_WORDS;

// ---------------------------------------------------------------------------
// The block function over a given state.

inline uint32_t F(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
         s[768 + (x & 0xFF)];
}

inline void EncipherBlock(const uint32_t* p, const uint32_t* s, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= F(s, l);
    r ^= p[i + 1];
    l ^= F(s, r);
  }
  left = r ^ p[17];
  right = l ^ p[16];
}

// The 8 bytes of an enciphered all-zero block, read back as two
// little-endian words (how the key schedule stores them).
inline void ZeroBlockWords(const uint32_t* p, const uint32_t* s, uint32_t& first,
                           uint32_t& second) {
  uint32_t l = 0, r = 0;
  EncipherBlock(p, s, l, r);
  first = __builtin_bswap32(l);
  second = __builtin_bswap32(r);
}

}  // namespace

CL_BlowfishCipher::CL_BlowfishCipher() {
  CL_Blob empty;
  SetKey(empty);
}

const uint32_t* CL_BlowfishCipher::GetInitialTable() { return INITIAL_TABLE.data(); }

void CL_BlowfishCipher::SetKey(CL_Blob& key) {
  // Step 1: P from the initial P and the key bytes, taken cyclically over
  // the key followed by one zero byte.
  const uint32_t size = key.GetSize();
  const uint8_t* bytes = size ? key.GetDataForRead() : nullptr;
  const uint64_t cycle = uint64_t(size) + 1;
  uint64_t j = 0;
  for (int i = 0; i < P_WORDS; ++i) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | (j < size ? bytes[j] : 0);
      j = (j + 1) % cycle;
    }
    fP[i] = INITIAL_P[i] ^ word;
  }
  // Steps 2 and 3: every block of the zero buffer is enciphered under the
  // same state, so each table becomes one pair of words repeated.
  uint32_t first, second;
  ZeroBlockWords(fP, INITIAL_S, first, second);
  for (int i = 0; i < P_WORDS; i += 2) {
    fP[i] = first;
    fP[i + 1] = second;
  }
  ZeroBlockWords(fP, INITIAL_S, first, second);
  for (int i = 0; i < S_WORDS; i += 2) {
    fS[i] = first;
    fS[i + 1] = second;
  }
}

namespace {

// LANES independent blocks interleaved round by round, so that their table
// look-ups overlap instead of waiting on one another.
template <uint32_t LANES>
void CryptBlocks(const uint32_t* p, const uint32_t* s, uint8_t* data, bool decrypt) {
  uint32_t l[LANES], r[LANES];
  for (uint32_t j = 0; j < LANES; ++j) {
    l[j] = cipher_run::LoadBE(data + 8 * j);
    r[j] = cipher_run::LoadBE(data + 8 * j + 4);
  }
  // Deciphering runs the P entries in reverse order.
  auto key = [p, decrypt](int i) { return decrypt ? p[17 - i] : p[i]; };
  for (int i = 0; i < 16; i += 2) {
    const uint32_t even = key(i), odd = key(i + 1);
    for (uint32_t j = 0; j < LANES; ++j) {
      l[j] ^= even;
      r[j] ^= F(s, l[j]);
      r[j] ^= odd;
      l[j] ^= F(s, r[j]);
    }
  }
  for (uint32_t j = 0; j < LANES; ++j) {
    cipher_run::StoreBE(data + 8 * j, r[j] ^ key(17));
    cipher_run::StoreBE(data + 8 * j + 4, l[j] ^ key(16));
  }
}

constexpr uint32_t LANES = 4;

void CryptRun(const uint32_t* p, const uint32_t* s, uint8_t* data, uint32_t count, bool decrypt) {
  uint32_t b = 0;
  for (; b + LANES <= count; b += LANES) CryptBlocks<LANES>(p, s, data + 8 * b, decrypt);
  for (; b < count; ++b) CryptBlocks<1>(p, s, data + 8 * b, decrypt);
}

}  // namespace

CL_Status CL_BlowfishCipher::Encrypt(CL_Blob& blob, uint32_t size) const {
  cipher_run::Encipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [this](uint8_t* data, uint32_t count) {
    CryptRun(fP, fS, data, count, false);
  });
  return CL_OK;
}

CL_Status CL_BlowfishCipher::Decrypt(CL_Blob& blob, uint32_t size) const {
  cipher_run::Decipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [this](uint8_t* data, uint32_t count) {
    CryptRun(fP, fS, data, count, true);
  });
  return CL_OK;
}
