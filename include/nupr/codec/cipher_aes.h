// CL_AESCipher: AES-128 (10 rounds) on 16-byte blocks, with every 4-byte
// group of the key, of the input block and of the output block taken in
// reverse byte order. With R the reversal of every 4-byte group of a 16-byte
// string, enciphering P under key K gives R(AES-128(R(P), R(K))).
//
// The block work uses the processor's AES instructions when it has them and
// a portable table-driven version otherwise; both give identical bytes.
// A new cipher is keyed with the empty key (all zero). Copy-on-write,
// threading and the range rules are those of CL_Cipher (nupr/cipher.h).
#pragma once

#include <cstdint>

#include "nupr/codec/cipher.h"

class CL_AESCipher : public CL_Cipher {
 public:
  static constexpr uint32_t BLOCK_SIZE = 16;

  CL_AESCipher();

  // Seeks `key` to 0 and reads four little-endian words from there (a word
  // for which fewer than 4 bytes remain is 0, and the position then stays
  // before those bytes); bytes past the sixteenth are not used.
  void SetKey(CL_Blob& key) override;
  CL_Status Encrypt(CL_Blob& blob, uint32_t size) const override;
  CL_Status Decrypt(CL_Blob& blob, uint32_t size) const override;

  // True when this processor has the AES instructions (checked once).
  static bool HardwareAvailable();
  // false forces the portable code on this cipher (for comparisons and
  // measurements); true, the default, uses the AES instructions when the
  // processor has them.
  void SetUseHardware(bool use) { fUseHardware = use; }
  bool UsesHardware() const { return fUseHardware && HardwareAvailable(); }

 private:
  uint32_t fEncKey[44];
  uint32_t fDecKey[44];  // the equivalent inverse cipher's round keys
  bool fUseHardware = true;
};
