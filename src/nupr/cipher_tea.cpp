/*
 * Block cipher over two little-endian 32-bit words per block: SetKey folds the key into four
 * words, SetOption's CL_CRYPT_TYPE sets the round count, and Encrypt and Decrypt give cipher_run a
 * routine that runs those rounds over each whole block.
 */
#include "nupr/cipher_tea.h"

#include "cipher_run.h"

namespace {

constexpr uint32_t DELTA = 0x9E3779B9u;
constexpr uint8_t TAIL_STEP = 0x3D;

}  // namespace

void CL_TEACipher::SetKey(CL_Blob& key) {
  uint8_t folded[16] = {};
  const uint32_t size = key.GetSize();
  const uint8_t* bytes = size ? key.GetDataForRead() : nullptr;
  // Key bytes are XORed cyclically into 16 bytes, so byte 16 of a 20-byte key lands on byte 0; an
  // empty key gives four zero words.
  for (uint32_t i = 0; i < size; ++i) folded[i % 16] ^= bytes[i];
  for (int i = 0; i < 4; ++i) fKey[i] = cipher_run::LoadLE(folded + 4 * i);
}

void CL_TEACipher::SetOption(int option, int value) {
  if (option == CL_CRYPT_TYPE) fType = value;
}

CL_Status CL_TEACipher::Encrypt(CL_Blob& blob, uint32_t size) const {
  const uint32_t k0 = fKey[0], k1 = fKey[1], k2 = fKey[2], k3 = fKey[3];
  // With zero or negative cycles the loop never runs, leaving blocks unchanged.
  const int32_t cycles = fType;
  cipher_run::Encipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [&](uint8_t* data, uint32_t count) {
    for (uint32_t b = 0; b < count; ++b, data += BLOCK_SIZE) {
      uint32_t y = cipher_run::LoadLE(data), z = cipher_run::LoadLE(data + 4);
      uint32_t sum = 0;
      for (int32_t i = 0; i < cycles; ++i) {
        sum += DELTA;
        y += (z << 4) + (k0 ^ z) + k1 + ((z >> 5) ^ sum);
        z += (y << 4) + k3 + (k2 ^ y) + ((y >> 5) ^ sum);
      }
      cipher_run::StoreLE(data, y);
      cipher_run::StoreLE(data + 4, z);
    }
  });
  return CL_OK;
}

CL_Status CL_TEACipher::Decrypt(CL_Blob& blob, uint32_t size) const {
  const uint32_t k0 = fKey[0], k1 = fKey[1], k2 = fKey[2], k3 = fKey[3];
  const int32_t cycles = fType;
  cipher_run::Decipher<BLOCK_SIZE>(blob, size, TAIL_STEP, [&](uint8_t* data, uint32_t count) {
    for (uint32_t b = 0; b < count; ++b, data += BLOCK_SIZE) {
      uint32_t y = cipher_run::LoadLE(data), z = cipher_run::LoadLE(data + 4);
      // Starts sum where encryption ended (wrapping mod 2^32) and undoes its steps in reverse: z
      // before y, then sum.
      uint32_t sum = cycles > 0 ? uint32_t(cycles) * DELTA : 0;
      for (int32_t i = 0; i < cycles; ++i) {
        z -= (y << 4) + k3 + (k2 ^ y) + ((y >> 5) ^ sum);
        y -= (z << 4) + (k0 ^ z) + k1 + ((z >> 5) ^ sum);
        sum -= DELTA;
      }
      cipher_run::StoreLE(data, y);
      cipher_run::StoreLE(data + 4, z);
    }
  });
  return CL_OK;
}
