// CL_Compressor: a streaming zlib (RFC 1950) compressor and decompressor
// that reads from one CL_Blob and writes into another.
//
// One object holds one deflate and one inflate stream; each call continues
// its stream, and Reset() starts both anew. The compressed form is exactly a
// zlib stream, with no framing of its own. Output is written at the output
// blob's position (the blob is made private first and ends at the position,
// which moves to the end). The output grows in steps: first a few times the
// input (at most 16 MiB), then by half of what it already holds, each step
// only once zlib has filled the last; never past CL_Blob::MAX_SIZE or the
// limit set with SetUncompressLimit().
//
// An object is not synchronised: one thread at a time. Not copyable.
//
// Statuses: CL_OK (0) more to do; CL_ERROR_STREAM_END (401) the stream (or
// the call's input) is done; CL_ERROR_CORRUPTED_STREAM (400) the data is not
// a valid stream, decodes to more than the output may hold, or (compressing)
// input offered after the stream was finished; CL_ERROR_NO_MEMORY (2)
// the output could not grow; CL_ERROR_NOT_INITIALIZED (6) zlib could not set
// up its stream. After a failure the stream concerned refuses every further
// call with 400 until Reset().
//
// REQUIRES: `input` and `output` are different blob objects (the same object
// gives CL_ERROR_INTERNAL).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "nupr/values/blob.h"
#include "nupr/runtime/errors.h"

class CL_Compressor {
 public:
  CL_Compressor();
  ~CL_Compressor();
  CL_Compressor(const CL_Compressor&) = delete;
  CL_Compressor& operator=(const CL_Compressor&) = delete;

  // Feeds bytes from `input`'s position (0x7FFFFFFF or 0xFFFFFFFF: all to the
  // end; otherwise at most `size`) to the deflate stream, appends what it
  // produces at `output`'s position and advances `input` past them. A call
  // with input returns CL_OK. A call with no input left returns
  // CL_ERROR_STREAM_END; unless `size` is 0xFFFFFFFF it first finishes the
  // stream (writes its end). So one whole stream is: call with 0x7FFFFFFF
  // until the result is 401. On failure `input`'s position is left alone.
  CL_Status Compress(CL_Blob& input, CL_Blob& output, uint32_t size);

  // Feeds bytes from `input`'s position (as above) to the inflate stream and
  // appends the decoded bytes at `output`'s position. Returns
  // CL_ERROR_STREAM_END when the call had no input or the end of the zlib
  // stream was reached (then `input` is advanced past all the bytes taken,
  // including any after the stream's end), CL_OK when more is expected, and
  // a failure status otherwise (`input`'s position does not move; `output`
  // keeps what was decoded before the fault). Because a call without input
  // also gives 401, use UncompressFinished() to tell a whole stream from one
  // cut short.
  CL_Status Uncompress(CL_Blob& input, CL_Blob& output, uint32_t size);

  // True once the inflate stream has read the end of its zlib stream (the
  // checksum included) since construction or the last Reset().
  bool UncompressFinished() const { return fInflateEnded; }

  // The most bytes the inflate stream may produce in total until the next
  // Reset(); a stream that decodes to more fails with 400. The default is
  // CL_Blob::MAX_SIZE. Reset() keeps the limit.
  void SetUncompressLimit(uint32_t maxBytes) { fUncompressLimit = maxBytes; }

  // Starts a new stream in both directions.
  void Reset();

 private:
  z_stream fDeflateStream;
  z_stream fInflateStream;
  bool fDeflateReady = false;
  bool fInflateReady = false;
  bool fDeflateFailed = false;
  bool fInflateEnded = false;
  bool fInflateFailed = false;
  uint64_t fUncompressed = 0;  // bytes the inflate stream produced so far
  uint32_t fUncompressLimit = CL_Blob::MAX_SIZE;
};
