// CLU_MD5: the MD5 digest (RFC 1321) of a byte sequence.
//
// A CLU_MD5 is a finished 16-byte digest: a plain value, copyable, never
// changed after construction, so const use from several threads is safe.
// The constructors digest a whole input at once; CLU_MD5::Hasher digests
// one that arrives in pieces. A Hasher is not synchronised: it belongs to
// one thread at a time. Nothing here allocates except the text of Get().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/object.h"

class CL_Blob;

class CLU_MD5 : public CL_Object {
 public:
  static constexpr size_t SIZE = 16;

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
    CLU_MD5 Finish();

   private:
    uint32_t fState[4];
    uint64_t fLength;  // bytes fed; the unfinished block holds fLength % 64
    uint8_t fBlock[64];
  };

  // The digest of `size` bytes at `data` (null allowed when `size` is 0).
  CLU_MD5(const void* data, size_t size);
  // The digest of all bytes of the blob, whatever its position.
  explicit CLU_MD5(const CL_Blob& data);
  // The digest of the string's bytes.
  explicit CLU_MD5(const std::string& text);

  // The 16 bytes as upper-case base 16 (32 characters).
  std::string Get() const;
  // Copies the 16 digest bytes to `data`. REQUIRES: room for SIZE bytes.
  void Get(uint8_t* data) const;
  // Sets `data` to the 16 digest bytes, position 0.
  void GetRaw(CL_Blob& data) const;
  const uint8_t* GetRawPtr() const { return fData; }

  bool operator==(const CLU_MD5& other) const;
  bool operator!=(const CLU_MD5& other) const { return !(*this == other); }

 private:
  CLU_MD5() = default;  // filled by Hasher::Finish()

  alignas(4) uint8_t fData[SIZE];
};
