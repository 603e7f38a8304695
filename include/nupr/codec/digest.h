// CL_Digest<Algorithm>: the finished digest of a byte sequence under one
// hash algorithm of the MD5/SHA family (64-byte blocks, 32-bit words); the
// names in use are CLU_MD5 (nupr/md5.h), CLU_SHA1 and CLU_SHA256
// (nupr/sha.h).
//
// A digest is a plain value of Algorithm::SIZE bytes: copyable, never changed
// after construction, so const use from several threads is safe. The
// constructors digest a whole input at once; the nested Hasher digests one
// that arrives in pieces. A Hasher is not synchronised: it belongs to one
// thread at a time. Nothing here allocates except the text of Get().
//
// An Algorithm provides:
//   SIZE         the digest's size in bytes (at most 4 * STATE_WORDS);
//   STATE_WORDS  the number of 32-bit words of the chaining state;
//   INITIAL      the state before any input;
//   ORDER        the byte order of the message words, of the bit count in
//                the padding and of the state words in the digest;
//   Compress(state, blocks, count)  folds `count` whole 64-byte blocks at
//                `blocks` into `state`.
// The members are compiled for the three algorithms above only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/runtime/object.h"

class CL_Blob;

template <typename Algorithm>
class CL_Digest : public CL_Object {
 public:
  static constexpr size_t SIZE = Algorithm::SIZE;
  static_assert(SIZE % 4 == 0 && SIZE <= 4 * Algorithm::STATE_WORDS);

  // Incremental digest: Update() any number of times, then Finish().
  class Hasher {
   public:
    Hasher() { Reset(); }
    // Forgets everything fed so far.
    void Reset();
    // Adds `size` bytes at `data` (which may be null when `size` is 0).
    void Update(const void* data, size_t size);
    // Adds all bytes of the blob, whatever its position.
    void Update(const CL_Blob& data);
    void Update(const std::string& text) { Update(text.data(), text.size()); }
    // The digest of everything fed since construction or the last Reset();
    // the hasher is reset and ready for a new input.
    CL_Digest Finish();

   private:
    uint32_t fState[Algorithm::STATE_WORDS];
    uint64_t fLength;  // bytes fed; the unfinished block holds fLength % 64
    uint8_t fBlock[64];
  };

  // The digest of `size` bytes at `data` (null allowed when `size` is 0).
  CL_Digest(const void* data, size_t size);
  // The digest of all bytes of the blob, whatever its position.
  explicit CL_Digest(const CL_Blob& data);
  // The digest of the string's bytes.
  explicit CL_Digest(const std::string& text);

  // The SIZE bytes as upper-case base 16 (2 * SIZE characters). For the SHA
  // family, whose words are stored big-endian, that is the words' "%08X"
  // text one after the other.
  std::string Get() const;
  // Copies the SIZE digest bytes to `data`. REQUIRES: room for SIZE bytes.
  void Get(uint8_t* data) const;
  // Sets `data` to the SIZE digest bytes, position 0.
  void GetRaw(CL_Blob& data) const;
  const uint8_t* GetRawPtr() const { return fData; }

  bool operator==(const CL_Digest& other) const;
  bool operator!=(const CL_Digest& other) const { return !(*this == other); }

 private:
  CL_Digest() = default;  // filled by Hasher::Finish()

  alignas(4) uint8_t fData[SIZE];
};
