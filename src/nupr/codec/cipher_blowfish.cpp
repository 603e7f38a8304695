#include "nupr/codec/cipher_blowfish.h"

#include <array>
#include <cstring>

#include "cipher_run.h"
#include "nupr/codec/sha.h"
#include "sha256_block.h"

namespace {

constexpr uint8_t TAIL_STEP = 0x5B;

// ---------------------------------------------------------------------------
// The initial tables, computed by the compiler: word k is the first four
// bytes (big-endian) of SHA-256(SEED + k as 4 little-endian bytes).

constexpr char SEED[] = "tovralib blowfish table";
constexpr uint32_t SEED_SIZE = sizeof SEED - 1;  // no terminator

// The first word of SHA-256 of `size` (< 56) bytes: one padded block.
constexpr uint32_t Sha256FirstWord(const uint8_t* message, uint32_t size) {
  uint8_t block[CL_DIGEST_BLOCK] = {};
  for (uint32_t i = 0; i < size; ++i) block[i] = message[i];
  block[size] = 0x80;
  const uint64_t bits = uint64_t(size) * 8;
  for (int i = 0; i < 8; ++i) block[CL_DIGEST_BLOCK - 1 - i] = uint8_t(bits >> (8 * i));
  uint32_t state[CL_SHA256Algorithm::STATE_WORDS] = {};
  for (int i = 0; i < CL_SHA256Algorithm::STATE_WORDS; ++i) {
    state[i] = CL_SHA256Algorithm::INITIAL[i];
  }
  CL_Sha256Compress(state, block, 1);
  return state[0];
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
