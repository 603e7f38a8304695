// CL_BitStream: reads or writes a blob bit by bit, most significant bit
// first.
//
// A writer buffers bits in a 32-bit word and appends each full word to the
// blob as a little-endian uint32; Flush() (also run by the destructor)
// appends what is left as single bytes. A reader consumes words the same way
// and bytes at the end. The blob is not owned and must outlive the stream.
#pragma once

#include <cstdint>

#include "nupr/values/blob.h"

class CL_BitStream : public CL_Object {
 public:
  // Reading from the blob's position.
  explicit CL_BitStream(CL_Blob& blob);
  // Writing at the blob's position.
  explicit CL_BitStream(CL_Blob* blob);
  ~CL_BitStream();
  CL_BitStream(const CL_BitStream&) = delete;
  CL_BitStream& operator=(const CL_BitStream&) = delete;

  // Writes the low `count` bits of `bits` (1 <= count <= 32).
  void Write(uint32_t bits, int32_t count);
  // Reads `count` bits (1 <= count <= 32); past the end, zero bits. A
  // flush that left 25 to 31 bits wrote 4 bytes, which a reader takes for a
  // little-endian word: such a stream does not read back bit for bit.
  uint32_t Read(int32_t count);
  void Flush();
  // True once a read ran out of bytes.
  bool EOS() const { return fEOS; }

 private:
  bool fReadOnly;
  bool fEOS = false;
  CL_Blob* fBlob;
  uint32_t fWord = 0;
  int32_t fBitPos;
};
