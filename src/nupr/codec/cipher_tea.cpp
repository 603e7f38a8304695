/*
 * Enciphers and deciphers blob bytes with a TEA-style block cipher over 8-byte blocks of two
 * little-endian words. SetKey folds a key of any length into four 32-bit words, and SetOption
 * stores the cycle count that both directions read from fType. Encrypt and Decrypt hand the
 * selected range to cipher_run, which calls back with the whole blocks and applies its own
 * byte-wise tail step to any remainder. Whole blocks are processed eight at a time, then one at a
 * time for what is left.
 */
#include "nupr/codec/cipher_tea.h"

#include "cipher_run.h"

namespace {

constexpr uint32_t DELTA = 0x9E3779B9u;
constexpr uint8_t TAIL_STEP = 0x3D;

}  // namespace

void CL_TEACipher::SetKey(CL_Blob& key) {
  uint8_t folded[16] = {};
  const uint32_t size = key.GetSize();
  const uint8_t* bytes = size ? key.GetDataForRead() : nullptr;
  // Key bytes are XORed into 16 bytes cyclically, so a 20-byte key puts bytes 16 to 19 onto
  // folded[0..3] and a shorter key leaves the rest zero.
  for (uint32_t i = 0; i < size; ++i) folded[i % 16] ^= bytes[i];
  for (int i = 0; i < 4; ++i) fKey[i] = cipher_run::LoadLE(folded + 4 * i);
}

void CL_TEACipher::SetOption(int option, int value) {
  if (option == CL_CRYPT_TYPE) fType = value;
}

namespace {

// LANES blocks at a time: the blocks are independent, so interleaving them
// lets the processor (and the vectoriser) overlap their long round chains.
template <uint32_t LANES>
void EncryptBlocks(const uint32_t* k, int32_t cycles, uint8_t* data) {
  uint32_t y[LANES], z[LANES];
  for (uint32_t j = 0; j < LANES; ++j) {
    y[j] = cipher_run::LoadLE(data + 8 * j);
    z[j] = cipher_run::LoadLE(data + 8 * j + 4);
  }
  uint32_t sum = 0;
  // A zero or negative cycle count runs no cycles and leaves each block unchanged; only the tail
  // step then alters the data.
  for (int32_t i = 0; i < cycles; ++i) {
    sum += DELTA;
    for (uint32_t j = 0; j < LANES; ++j) {
      y[j] += (z[j] << 4) + (k[0] ^ z[j]) + k[1] + ((z[j] >> 5) ^ sum);
    }
    for (uint32_t j = 0; j < LANES; ++j) {
      z[j] += (y[j] << 4) + k[3] + (k[2] ^ y[j]) + ((y[j] >> 5) ^ sum);
    }
  }
  for (uint32_t j = 0; j < LANES; ++j) {
    cipher_run::StoreLE(data + 8 * j, y[j]);
    cipher_run::StoreLE(data + 8 * j + 4, z[j]);
  }
}

template <uint32_t LANES>
void DecryptBlocks(const uint32_t* k, int32_t cycles, uint8_t* data) {
  uint32_t y[LANES], z[LANES];
  for (uint32_t j = 0; j < LANES; ++j) {
    y[j] = cipher_run::LoadLE(data + 8 * j);
    z[j] = cipher_run::LoadLE(data + 8 * j + 4);
  }
  // Decryption starts from the sum that encryption ends with, cycles * DELTA reduced mod 2^32, and
  // steps it down; the guard keeps a negative count from converting to a huge unsigned product.
  uint32_t sum = cycles > 0 ? uint32_t(cycles) * DELTA : 0;
  for (int32_t i = 0; i < cycles; ++i) {
    for (uint32_t j = 0; j < LANES; ++j) {
      // Each cycle undoes z before y because encryption updates y first, then z with the new y.
      z[j] -= (y[j] << 4) + k[3] + (k[2] ^ y[j]) + ((y[j] >> 5) ^ sum);
    }
    for (uint32_t j = 0; j < LANES; ++j) {
      y[j] -= (z[j] << 4) + (k[0] ^ z[j]) + k[1] + ((z[j] >> 5) ^ sum);
    }
    sum -= DELTA;
  }
  for (uint32_t j = 0; j < LANES; ++j) {
    cipher_run::StoreLE(data + 8 * j, y[j]);
    cipher_run::StoreLE(data + 8 * j + 4, z[j]);
  }
}

constexpr uint32_t LANES = 8;

}  // namespace

CL_Status CL_TEACipher::Encrypt(CL_Blob& blob, uint32_t size) const {
  cipher_run::Encipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [this](uint8_t* data, uint32_t count) {
    uint32_t b = 0;
    // With 19 blocks this makes two 8-lane calls, covering 16 blocks, then three single-block
    // calls.
    for (; b + LANES <= count; b += LANES) {
      EncryptBlocks<LANES>(fKey, fType, data + BLOCK_SIZE * b);
    }
    for (; b < count; ++b) EncryptBlocks<1>(fKey, fType, data + BLOCK_SIZE * b);
  });
  return CL_OK;
}

CL_Status CL_TEACipher::Decrypt(CL_Blob& blob, uint32_t size) const {
  cipher_run::Decipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [this](uint8_t* data, uint32_t count) {
    uint32_t b = 0;
    for (; b + LANES <= count; b += LANES) {
      DecryptBlocks<LANES>(fKey, fType, data + BLOCK_SIZE * b);
    }
    for (; b < count; ++b) DecryptBlocks<1>(fKey, fType, data + BLOCK_SIZE * b);
  });
  return CL_OK;
}
