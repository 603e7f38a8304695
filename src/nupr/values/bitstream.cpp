/*
 * Packs and unpacks bit fields of 1 to 32 bits in a CL_Blob, most significant bit first. A stream
 * built on a reference only reads, and one built on a pointer only writes. fBitPos counts the free
 * bits of fWord when writing and the unread bits when reading. Full words go to the blob as they
 * fill, and Flush, also run by the destructor, emits a partial word as whole bytes.
 */
#include "nupr/values/bitstream.h"

namespace {

// The low `count` bits of `value`; count may be 0 or 32.
uint32_t LowBits(uint32_t value, int32_t count) {
  return count >= 32 ? value : value & ((uint32_t(1) << count) - 1);
}

uint32_t ShiftLeft(uint32_t value, int32_t count) { return count >= 32 ? 0 : value << count; }

}  // namespace

CL_BitStream::CL_BitStream(CL_Blob& blob) : fReadOnly(true), fBlob(&blob), fBitPos(0) {}

CL_BitStream::CL_BitStream(CL_Blob* blob) : fReadOnly(false), fBlob(blob), fBitPos(32) {}

CL_BitStream::~CL_BitStream() { Flush(); }

void CL_BitStream::Write(uint32_t bits, int32_t count) {
  if (fReadOnly || count < 1 || count > 32) return;
  bits = LowBits(bits, count);
  if (count <= fBitPos) {
    fWord = ShiftLeft(fWord, count) | bits;
    fBitPos -= count;
    if (fBitPos == 0) {
      *fBlob += fWord;
      fWord = 0;
      fBitPos = 32;
    }
    return;
  }
  // The field straddles the word: its top bits complete it and the rest start the next; 8 bits
  // with 5 free append fWord<<5 | bits>>3 and keep the low 3 bits, leaving 29 free.
  const int32_t rest = count - fBitPos;
  *fBlob += ShiftLeft(fWord, fBitPos) | (bits >> rest);
  fWord = LowBits(bits, rest);
  fBitPos = 32 - rest;
}

uint32_t CL_BitStream::Read(int32_t count) {
  if (!fReadOnly || count < 1 || count > 32) return 0;
  uint32_t result = 0;
  int32_t missing = count;
  while (missing > 0) {
    if (fBitPos == 0) {
      // Refill: a whole little-endian word while one remains, then bytes.
      const uint32_t remaining = fBlob->GetSize() - fBlob->Tell();
      if (remaining >= 4) {
        fWord << *fBlob;  // typed read of a little-endian word
        fBitPos = 32;
      } else if (remaining >= 1) {
        uint8_t byte;
        byte << *fBlob;
        fWord = byte;
        fBitPos = 8;
      } else {
        fEOS = true;
        // At the end of the blob, the bits gathered so far move up and the missing low bits read
        // as 0.
        return ShiftLeft(result, missing);
      }
    }
    const int32_t take = missing < fBitPos ? missing : fBitPos;
    fBitPos -= take;
    result = ShiftLeft(result, take) | LowBits(fWord >> fBitPos, take);
    missing -= take;
  }
  return result;
}

void CL_BitStream::Flush() {
  if (fReadOnly || fBitPos == 32) return;
  // Pending bits move to the top and leave a byte at a time, high byte first, so 12 pending bits
  // give two bytes, the second padded with zeros.
  const int32_t buffered = 32 - fBitPos;
  uint32_t word = ShiftLeft(fWord, fBitPos);
  for (int32_t bits = 0; bits < buffered; bits += 8) {
    *fBlob += uint8_t(word >> 24);
    word <<= 8;
  }
  fWord = 0;
  fBitPos = 32;
}
