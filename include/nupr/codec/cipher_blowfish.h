// CL_BlowfishCipher: the Blowfish round structure on 8-byte blocks (two
// big-endian uint32 halves), with this system's own initial tables and key
// schedule.
//
// The initial tables are 1042 fixed words (18 P entries, then the four
// S-boxes of 256), each the first four bytes, read big-endian, of
// SHA-256("tovralib blowfish table" + k as 4 little-endian bytes). The key
// schedule is not Blowfish's: P is XORed with the key bytes (taken
// cyclically over the key followed by one zero byte), then P and S are each
// replaced by the encipherment of zero bytes under one fixed state. Peers
// must use exactly the same tables and schedule.
//
// A new cipher is keyed with the empty key, so every fresh cipher enciphers
// alike (password hashing and identifiers rely on that). Copy-on-write,
// threading and the range rules are those of CL_Cipher (nupr/cipher.h).
#pragma once

#include <cstdint>

#include "nupr/codec/cipher.h"

class CL_BlowfishCipher : public CL_Cipher {
 public:
  static constexpr uint32_t BLOCK_SIZE = 8;
  static constexpr int P_WORDS = 18;
  static constexpr int S_WORDS = 1024;
  static constexpr int TABLE_WORDS = P_WORDS + S_WORDS;

  CL_BlowfishCipher();

  // Derives P and S from the key's bytes (all of them, whatever the
  // position). The key blob (bytes and position) is not changed.
  void SetKey(CL_Blob& key) override;
  CL_Status Encrypt(CL_Blob& blob, uint32_t size) const override;
  CL_Status Decrypt(CL_Blob& blob, uint32_t size) const override;

  // The fixed initial words W[0..1041]: P first, then S0, S1, S2, S3.
  static const uint32_t* GetInitialTable();

 private:
  uint32_t fP[P_WORDS];
  uint32_t fS[S_WORDS];
};
