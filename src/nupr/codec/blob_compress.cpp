// CL_Blob's whole-buffer compression, built on CL_Compressor.
#include <utility>

#include "nupr/values/blob.h"
#include "nupr/codec/compress.h"

bool CL_Blob::Compress() {
  Detach();
  const uint32_t start = fPos;
  CL_Compressor compressor;
  CL_Blob output;
  CL_Status status;
  do {
    status = compressor.Compress(*this, output, MAX_SIZE);
  } while (status == CL_OK);
  if (status != CL_ERROR_STREAM_END) {
    fPos = start;
    return false;
  }
  *this = std::move(output);  // its position is at its end
  return true;
}

CL_Blob CL_Blob::Compressed() const {
  CL_Blob copy(*this);
  return copy.Compress() ? copy : CL_Blob();
}

bool CL_Blob::Uncompress(bool returnPartial) {
  Detach();
  const uint32_t start = fPos;
  fPos = 0;
  CL_Compressor compressor;
  CL_Blob output;
  CL_Status status;
  do {
    status = compressor.Uncompress(*this, output, MAX_SIZE);
  } while (status == CL_OK);
  // 401 also ends a stream that was cut short: only a stream that reached
  // its end (checksum verified) counts, unless the caller takes a partial one.
  const bool accepted =
      status == CL_ERROR_STREAM_END && (compressor.UncompressFinished() || returnPartial);
  if (!accepted) {
    fPos = start;
    return false;
  }
  *this = std::move(output);
  return true;
}

CL_Blob CL_Blob::Uncompressed() const {
  CL_Blob copy(*this);
  return copy.Uncompress(false) ? copy : CL_Blob();
}
