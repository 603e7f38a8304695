// CLU_SHA1 and CLU_SHA256: the SHA-1 and SHA-256 digests (FIPS 180-4) of a
// byte sequence.
//
// Each is a finished digest (20 or 32 bytes): a plain value, copyable, never
// changed after construction, so const use from several threads is safe.
// The constructors digest a whole input at once; the nested Hasher digests
// one that arrives in pieces. A Hasher is not synchronised: it belongs to
// one thread at a time. Nothing here allocates except the text of Get().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/object.h"

class CL_Blob;

class CLU_SHA1 : public CL_Object {
 public:
  static constexpr size_t SIZE = 20;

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
    CLU_SHA1 Finish();

   private:
    uint32_t fState[5];
    uint64_t fLength;  // bytes fed; the unfinished block holds fLength % 64
    uint8_t fBlock[64];
  };

  // The digest of `size` bytes at `data` (null allowed when `size` is 0).
  CLU_SHA1(const void* data, size_t size);
  // The digest of all bytes of the blob, whatever its position.
  explicit CLU_SHA1(const CL_Blob& data);
  // The digest of the string's bytes.
  explicit CLU_SHA1(const std::string& text);

  // The five big-endian words as upper-case hexadecimal (40 characters).
  std::string Get() const;
  // Copies the 20 digest bytes to `data`. REQUIRES: room for SIZE bytes.
  void Get(uint8_t* data) const;
  // Sets `data` to the 20 digest bytes, position 0.
  void GetRaw(CL_Blob& data) const;
  const uint8_t* GetRawPtr() const { return fData; }

  bool operator==(const CLU_SHA1& other) const;
  bool operator!=(const CLU_SHA1& other) const { return !(*this == other); }

 private:
  CLU_SHA1() = default;  // filled by Hasher::Finish()

  alignas(4) uint8_t fData[SIZE];
};

class CLU_SHA256 : public CL_Object {
 public:
  static constexpr size_t SIZE = 32;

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
    CLU_SHA256 Finish();

   private:
    uint32_t fState[8];
    uint64_t fLength;  // bytes fed; the unfinished block holds fLength % 64
    uint8_t fBlock[64];
  };

  // The digest of `size` bytes at `data` (null allowed when `size` is 0).
  CLU_SHA256(const void* data, size_t size);
  // The digest of all bytes of the blob, whatever its position.
  explicit CLU_SHA256(const CL_Blob& data);
  // The digest of the string's bytes.
  explicit CLU_SHA256(const std::string& text);

  // The eight big-endian words as upper-case hexadecimal (64 characters).
  std::string Get() const;
  // Copies the 32 digest bytes to `data`. REQUIRES: room for SIZE bytes.
  void Get(uint8_t* data) const;
  // Sets `data` to the 32 digest bytes, position 0.
  void GetRaw(CL_Blob& data) const;
  const uint8_t* GetRawPtr() const { return fData; }

  bool operator==(const CLU_SHA256& other) const;
  bool operator!=(const CLU_SHA256& other) const { return !(*this == other); }

 private:
  CLU_SHA256() = default;  // filled by Hasher::Finish()

  alignas(4) uint8_t fData[SIZE];
};
