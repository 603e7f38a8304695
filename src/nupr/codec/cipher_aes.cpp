#include "nupr/codec/cipher_aes.h"

#include <immintrin.h>

#include "cipher_run.h"

namespace {

constexpr uint8_t TAIL_STEP = 0x71;

// ---------------------------------------------------------------------------
// Tables of the portable code, computed by the compiler from the field
// arithmetic of GF(2^8) rather than typed in.

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
constexpr uint32_t Rotr32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

struct Tables {
  uint8_t sbox[256];
  uint8_t inverse[256];
  uint32_t te[4][256];  // S-box and MixColumns, one table per byte lane
  uint32_t td[4][256];  // inverse S-box and InvMixColumns
};

constexpr Tables MakeTables() {
  Tables t{};
  uint8_t exp[256] = {}, log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
    exp[i] = x;
    log[x] = uint8_t(i);
    x = Mul(x, 3);
  }
  for (int a = 0; a < 256; ++a) {
    const uint8_t inv = a ? exp[(255 - log[a]) % 255] : 0;
    const uint8_t s =
        uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.sbox[a] = s;
    t.inverse[s] = uint8_t(a);
  }
  for (int a = 0; a < 256; ++a) {
    const uint8_t s = t.sbox[a];
    const uint32_t e = uint32_t(Mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | Mul(s, 3);
    const uint8_t i = t.inverse[a];
    const uint32_t d = uint32_t(Mul(i, 14)) << 24 | uint32_t(Mul(i, 9)) << 16 |
                       uint32_t(Mul(i, 13)) << 8 | Mul(i, 11);
    for (int lane = 0; lane < 4; ++lane) {
      t.te[lane][a] = Rotr32(e, 8 * lane);
      t.td[lane][a] = Rotr32(d, 8 * lane);
    }
  }
  return t;
}

constexpr Tables T = MakeTables();

inline uint32_t SubWord(uint32_t w) {
  return uint32_t(T.sbox[w >> 24]) << 24 | uint32_t(T.sbox[(w >> 16) & 0xFF]) << 16 |
         uint32_t(T.sbox[(w >> 8) & 0xFF]) << 8 | T.sbox[w & 0xFF];
}

inline uint32_t InvMixColumn(uint32_t w) {
  // td holds InvMixColumns of the inverse S-box: undo the S-box first.
  return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xFF]] ^
         T.td[2][T.sbox[(w >> 8) & 0xFF]] ^ T.td[3][T.sbox[w & 0xFF]];
}

// ---------------------------------------------------------------------------
// Portable blocks. The state words are the input's 4-byte groups read
// little-endian, which is the standard big-endian reading of the group-
// reversed block; storing them little-endian reverses the output groups.
//
// A forward round takes byte lane n of column i from column i + n, an
// inverse round (the equivalent inverse cipher, over td and the inverse
// S-box) from column i - n. Naming the columns 0, 3, 2, 1 instead of
// 0, 1, 2, 3 turns the one into the other, so both directions share the
// rounds below and differ only in which columns C1 and C3 are.

template <bool INVERSE>
void CryptBlocksPortable(const uint32_t* rk, uint8_t* data, uint32_t count) {
  constexpr int C1 = INVERSE ? 3 : 1;
  constexpr int C3 = 4 - C1;
  const auto& table = INVERSE ? T.td : T.te;
  const uint8_t* box = INVERSE ? T.inverse : T.sbox;
  auto column = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return table[0][a >> 24] ^ table[1][(b >> 16) & 0xFF] ^ table[2][(c >> 8) & 0xFF] ^
           table[3][d & 0xFF] ^ key;
  };
  auto lastColumn = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
    return (uint32_t(box[a >> 24]) << 24 | uint32_t(box[(b >> 16) & 0xFF]) << 16 |
            uint32_t(box[(c >> 8) & 0xFF]) << 8 | box[d & 0xFF]) ^
           key;
  };
  for (uint32_t b = 0; b < count; ++b, data += 16) {
    uint32_t s0 = cipher_run::LoadLE(data) ^ rk[0];
    uint32_t s1 = cipher_run::LoadLE(data + 4 * C1) ^ rk[C1];
    uint32_t s2 = cipher_run::LoadLE(data + 8) ^ rk[2];
    uint32_t s3 = cipher_run::LoadLE(data + 4 * C3) ^ rk[C3];
    for (int r = 1; r < 10; ++r) {
      const uint32_t* k = rk + 4 * r;
      const uint32_t t0 = column(s0, s1, s2, s3, k[0]);
      const uint32_t t1 = column(s1, s2, s3, s0, k[C1]);
      const uint32_t t2 = column(s2, s3, s0, s1, k[2]);
      const uint32_t t3 = column(s3, s0, s1, s2, k[C3]);
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
    }
    cipher_run::StoreLE(data, lastColumn(s0, s1, s2, s3, rk[40]));
    cipher_run::StoreLE(data + 4 * C1, lastColumn(s1, s2, s3, s0, rk[40 + C1]));
    cipher_run::StoreLE(data + 8, lastColumn(s2, s3, s0, s1, rk[42]));
    cipher_run::StoreLE(data + 4 * C3, lastColumn(s3, s0, s1, s2, rk[40 + C3]));
  }
}

// ---------------------------------------------------------------------------
// Blocks with the processor's AES instructions. The instructions take the
// standard byte order; one byte shuffle turns each 4-byte group around (the
// round-key words are stored as native little-endian integers, so the same
// shuffle gives their standard byte order). Eight blocks at a time keep the
// instruction pipeline full.

#define CL_AES_TARGET __attribute__((target("aes,sse4.1")))

// LANES blocks at `p` through all rounds, round by round.
template <uint32_t LANES>
CL_AES_TARGET inline void CryptLanesHardware(const __m128i* k, __m128i swap, __m128i* p,
                                             bool decrypt) {
  __m128i x[LANES];
  for (uint32_t j = 0; j < LANES; ++j) {
    x[j] = _mm_xor_si128(_mm_shuffle_epi8(_mm_loadu_si128(p + j), swap), k[0]);
  }
  if (decrypt) {
    for (int r = 1; r < 10; ++r) {
      for (uint32_t j = 0; j < LANES; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
    for (uint32_t j = 0; j < LANES; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[10]);
  } else {
    for (int r = 1; r < 10; ++r) {
      for (uint32_t j = 0; j < LANES; ++j) x[j] = _mm_aesenc_si128(x[j], k[r]);
    }
    for (uint32_t j = 0; j < LANES; ++j) x[j] = _mm_aesenclast_si128(x[j], k[10]);
  }
  for (uint32_t j = 0; j < LANES; ++j) _mm_storeu_si128(p + j, _mm_shuffle_epi8(x[j], swap));
}

CL_AES_TARGET void CryptBlocksHardware(const uint32_t* rk, uint8_t* data, uint32_t count,
                                       bool decrypt) {
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  __m128i k[11];
  for (int i = 0; i < 11; ++i) {
    k[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * i)), swap);
  }
  constexpr uint32_t LANES = 8;
  __m128i* p = reinterpret_cast<__m128i*>(data);
  uint32_t b = 0;
  for (; b + LANES <= count; b += LANES) CryptLanesHardware<LANES>(k, swap, p + b, decrypt);
  for (; b < count; ++b) CryptLanesHardware<1>(k, swap, p + b, decrypt);
}

#undef CL_AES_TARGET

bool DetectHardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}

}  // namespace

bool CL_AESCipher::HardwareAvailable() {
  static const bool available = DetectHardware();
  return available;
}

CL_AESCipher::CL_AESCipher() {
  CL_Blob empty;
  SetKey(empty);
}

void CL_AESCipher::SetKey(CL_Blob& key) {
  key.Seek(0, CL_SEEK_SET);
  for (int i = 0; i < 4; ++i) {
    uint32_t word;
    word << key;  // 0 when fewer than 4 bytes remain
    fEncKey[i] = word;
  }
  uint32_t rcon = 0x01;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = fEncKey[i - 1];
    if (i % 4 == 0) {
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
      rcon = XTime(uint8_t(rcon));
    }
    fEncKey[i] = fEncKey[i - 4] ^ temp;
  }
  // The equivalent inverse cipher: round keys in reverse order, the middle
  // ones passed through InvMixColumns.
  for (int j = 0; j < 4; ++j) {
    fDecKey[j] = fEncKey[40 + j];
    fDecKey[40 + j] = fEncKey[j];
  }
  for (int round = 1; round < 10; ++round) {
    for (int j = 0; j < 4; ++j) fDecKey[4 * round + j] = InvMixColumn(fEncKey[4 * (10 - round) + j]);
  }
}

CL_Status CL_AESCipher::Encrypt(CL_Blob& blob, uint32_t size) const {
  const bool hardware = UsesHardware();
  cipher_run::Encipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [&](uint8_t* data, uint32_t count) {
    if (hardware) {
      CryptBlocksHardware(fEncKey, data, count, false);
    } else {
      CryptBlocksPortable<false>(fEncKey, data, count);
    }
  });
  return CL_OK;
}

CL_Status CL_AESCipher::Decrypt(CL_Blob& blob, uint32_t size) const {
  const bool hardware = UsesHardware();
  cipher_run::Decipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [&](uint8_t* data, uint32_t count) {
    if (hardware) {
      CryptBlocksHardware(fDecKey, data, count, true);
    } else {
      CryptBlocksPortable<true>(fDecKey, data, count);
    }
  });
  return CL_OK;
}
