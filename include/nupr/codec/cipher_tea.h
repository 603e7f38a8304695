// CL_TEACipher: a TEA-style block cipher on 8-byte blocks (two little-endian
// uint32 per block), with a configurable number of cycles.
//
// A new cipher has an all-zero key and 16 cycles. Copy-on-write, threading
// and the range rules are those of CL_Cipher (nupr/cipher.h).
#pragma once

#include <cstdint>

#include "nupr/codec/cipher.h"

// SetOption(CL_CRYPT_TYPE, cycles) sets the number of cycles; the named
// values below are the usual ones. 0 (or a negative count) leaves whole
// blocks unchanged: only the tail step acts.
constexpr int CL_CRYPT_TYPE = 0;
constexpr int CL_CRYPT_FAST = 8;
constexpr int CL_CRYPT_NORMAL = 16;
constexpr int CL_CRYPT_BEST = 32;

class CL_TEACipher : public CL_Cipher {
 public:
  static constexpr uint32_t BLOCK_SIZE = 8;

  CL_TEACipher() = default;

  // Folds the key's bytes into 16 (byte i is XORed into byte i mod 16) and
  // reads them as four little-endian words. An empty key gives the zero key.
  // The key blob (bytes and position) is not changed.
  void SetKey(CL_Blob& key) override;
  // CL_CRYPT_TYPE sets the number of cycles; other options are ignored.
  void SetOption(int option, int value) override;
  using CL_Cipher::SetOption;
  CL_Status Encrypt(CL_Blob& blob, uint32_t size) const override;
  CL_Status Decrypt(CL_Blob& blob, uint32_t size) const override;

  int32_t GetCycles() const { return fType; }

 private:
  uint32_t fKey[4] = {0, 0, 0, 0};
  int32_t fType = CL_CRYPT_NORMAL;
};
