// The members CL_Digest shares across its algorithms, compiled for MD5,
// SHA-1 and SHA-256; each algorithm's block function lives in its own file.
#include "nupr/codec/digest.h"

#include <cstring>

#include "digest_blocks.h"
#include "nupr/values/blob.h"
#include "nupr/codec/md5.h"
#include "nupr/codec/sha.h"

template <typename Algorithm>
void CL_Digest<Algorithm>::Hasher::Reset() {
  // The block buffer is not cleared because fLength % 64 alone marks how much of it holds data.
  std::memcpy(fState, Algorithm::INITIAL, sizeof fState);
  fLength = 0;
}

template <typename Algorithm>
void CL_Digest<Algorithm>::Hasher::Update(const void* data, size_t size) {
  // fLength counts every byte fed, and whole 64-byte blocks go straight to the algorithm's
  // compress function.
  CL_DigestFeed(fState, fBlock, fLength, static_cast<const uint8_t*>(data), size,
                Algorithm::Compress);
}

template <typename Algorithm>
void CL_Digest<Algorithm>::Hasher::Update(const CL_Blob& data) {
  const uint32_t size = data.GetSize();
  // An empty blob is skipped, so no data pointer is requested from it.
  if (size) Update(data.GetDataForRead(), size);
}

template <typename Algorithm>
CL_Digest<Algorithm> CL_Digest<Algorithm>::Hasher::Finish() {
  // BIG sets the byte order of both the padded length field and the digest words: big-endian for
  // SHA, little-endian for MD5.
  constexpr bool BIG = Algorithm::ORDER == std::endian::big;
  CL_DigestPad(fState, fBlock, fLength, BIG, Algorithm::Compress);
  CL_Digest digest;
  // Each state word gives four digest bytes, so SIZE / 4 words are written.
  for (size_t i = 0; i < SIZE / 4; ++i) {
    if constexpr (BIG) {
      CL_StoreBE32(digest.fData + 4 * i, fState[i]);
    } else {
      CL_StoreLE32(digest.fData + 4 * i, fState[i]);
    }
  }
  // Resetting after finishing lets the same hasher start a new message straight away.
  Reset();
  return digest;
}

template <typename Algorithm>
CL_Digest<Algorithm>::CL_Digest(const void* data, size_t size) {
  Hasher hasher;
  hasher.Update(data, size);
  *this = hasher.Finish();
}

template <typename Algorithm>
CL_Digest<Algorithm>::CL_Digest(const CL_Blob& data) {
  Hasher hasher;
  hasher.Update(data);
  *this = hasher.Finish();
}

template <typename Algorithm>
CL_Digest<Algorithm>::CL_Digest(const std::string& text) : CL_Digest(text.data(), text.size()) {}

template <typename Algorithm>
std::string CL_Digest<Algorithm>::Get() const {
  return CL_DigestHex(fData, SIZE);
}

template <typename Algorithm>
void CL_Digest<Algorithm>::Get(uint8_t* data) const {
  std::memcpy(data, fData, SIZE);
}

template <typename Algorithm>
void CL_Digest<Algorithm>::GetRaw(CL_Blob& data) const {
  // The blob's content becomes the raw digest bytes and its position returns to the start for
  // reading.
  data.Set(fData, SIZE);
  data.Rewind();
}

template <typename Algorithm>
bool CL_Digest<Algorithm>::operator==(const CL_Digest& other) const {
  return std::memcmp(fData, other.fData, SIZE) == 0;
}

// Explicit instantiation supplies these members for MD5, SHA-1 and SHA-256 only.
template class CL_Digest<CL_MD5Algorithm>;
template class CL_Digest<CL_SHA1Algorithm>;
template class CL_Digest<CL_SHA256Algorithm>;
