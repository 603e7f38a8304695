// CL_Cipher: the interface of the length-preserving session ciphers, and at
// the same time the null cipher (every operation does nothing).
//
// A cipher transforms a CL_Blob in place, from the blob's position: the range
// is min(size, bytes from the position to the end), and a size of 0xFFFFFFFF
// means all of them. The position and the length never change. The ciphers
// are block ciphers used block by block (no chaining, no initialisation
// vector), so any run of whole blocks deciphers independently of what comes
// before it; the bytes after the last whole block are scrambled one by one
// (the "tail step"), so the length stays the same.
//
// Encrypt() and Decrypt() take a private copy of a shared blob buffer first
// (copy-on-write): other copies of the blob never change. They do not change
// the cipher, so one keyed cipher may serve several threads at once; SetKey()
// and SetOption() must not run concurrently with anything else on the object.
#pragma once

#include <cstdint>

#include "nupr/values/blob.h"
#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"

class CL_Cipher : public CL_Object {
 public:
  // The whole-blob size: transform every byte from the position to the end.
  static constexpr uint32_t ALL = 0xFFFFFFFFu;

  CL_Cipher() = default;
  CL_Cipher(const CL_Cipher&) = default;
  CL_Cipher& operator=(const CL_Cipher&) = default;
  virtual ~CL_Cipher() = default;

  // Derives the cipher state from the key's bytes. The key blob is left as
  // it is unless a subclass says otherwise.
  virtual void SetKey(CL_Blob& key) { (void)key; }
  // Cipher-specific settings; unknown options are ignored.
  virtual void SetOption(int option, int value) {
    (void)option;
    (void)value;
  }
  virtual void SetOption(int option, const char* value) {
    (void)option;
    (void)value;
  }
  // Enciphers / deciphers `size` bytes of `blob` from its position, in
  // place. Always CL_OK: the result carries no meaning (an empty range or a
  // buffer that could not be made private is simply left alone).
  virtual CL_Status Encrypt(CL_Blob& blob, uint32_t size) const {
    (void)blob;
    (void)size;
    return CL_OK;
  }
  virtual CL_Status Decrypt(CL_Blob& blob, uint32_t size) const {
    (void)blob;
    (void)size;
    return CL_OK;
  }
};
