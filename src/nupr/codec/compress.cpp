#include "nupr/codec/compress.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t ALL = 0xFFFFFFFFu;
// The first output step for decompression is a few times the input (what a
// typical stream expands to) within these bounds; later steps follow the
// output actually produced.
constexpr uint64_t MIN_STEP = 1024;
constexpr uint64_t MAX_FIRST_STEP = 16u << 20;
constexpr uint64_t MIN_GROWTH = 64u << 10;

// The bytes a call takes from `input`: from its position, all of them for
// the two "whole input" sizes, else at most `size`.
uint32_t InputCount(const CL_Blob& input, uint32_t size) {
  const uint32_t total = input.GetSize();
  const uint32_t available = total - std::min(input.Tell(), total);
  return std::min(size, available);  // 0x7FFFFFFF and ALL exceed any available count
}

// The next growth step once the free space has been filled: half of what the
// output holds, so the capacity grows geometrically with real output.
uint64_t NextStep(const CL_Blob& output) {
  return std::max<uint64_t>(MIN_GROWTH, output.GetSize() / 2);
}

// Free space after the output's content, which is first cut at the
// position: at least min(`wanted`, room left under MAX_SIZE) bytes. Sets
// `room` to the usable free bytes. Null with `status` set when there is no
// room: 400 at the size limit, 2 when memory ran out.
uint8_t* OutputSpace(CL_Blob& output, uint64_t wanted, uint32_t& room, CL_Status& status) {
  if (output.Tell() < output.GetSize()) output.SetSize(output.Tell());
  const uint32_t end = output.GetSize();
  const uint32_t left = CL_Blob::MAX_SIZE - end;
  if (left == 0) {
    status = CL_ERROR_CORRUPTED_STREAM;
    return nullptr;
  }
  uint8_t* space = output.Reserve(uint32_t(std::min<uint64_t>(wanted, left)));
  if (!space) {
    status = CL_ERROR_NO_MEMORY;
    return nullptr;
  }
  room = std::min(output.GetCapacity() - end, left);
  return space;
}

// Adds the bytes zlib wrote to the output and moves its position to the end.
void CommitOutput(CL_Blob& output, uint32_t produced) {
  output.Commit(produced);
  output.Seek(0, CL_SEEK_END);
}

}  // namespace

CL_Compressor::CL_Compressor() {
  std::memset(&fDeflateStream, 0, sizeof fDeflateStream);
  std::memset(&fInflateStream, 0, sizeof fInflateStream);
  fDeflateReady = deflateInit(&fDeflateStream, Z_DEFAULT_COMPRESSION) == Z_OK;
  fInflateReady = inflateInit(&fInflateStream) == Z_OK;
}

CL_Compressor::~CL_Compressor() {
  if (fDeflateReady) deflateEnd(&fDeflateStream);
  if (fInflateReady) inflateEnd(&fInflateStream);
}

void CL_Compressor::Reset() {
  if (fDeflateReady) deflateReset(&fDeflateStream);
  if (fInflateReady) inflateReset(&fInflateStream);
  fDeflateFailed = false;
  fInflateEnded = false;
  fInflateFailed = false;
  fUncompressed = 0;
}

CL_Status CL_Compressor::Compress(CL_Blob& input, CL_Blob& output, uint32_t size) {
  if (!fDeflateReady) return CL_ERROR_NOT_INITIALIZED;
  if (&input == &output) return CL_ERROR_INTERNAL;
  if (fDeflateFailed) return CL_ERROR_CORRUPTED_STREAM;
  const uint32_t n = InputCount(input, size);
  const bool hasInput = n > 0;
  if (!hasInput && size == ALL) return CL_ERROR_STREAM_END;
  const int flush = hasInput ? Z_NO_FLUSH : Z_FINISH;

  z_stream& z = fDeflateStream;
  // A failure part-way leaves zlib holding input the caller will offer
  // again: the stream is unusable until Reset().
  auto fail = [this, &z](CL_Status status) {
    z.avail_in = 0;
    z.next_in = nullptr;
    fDeflateFailed = true;
    return status;
  };
  z.next_in = hasInput ? const_cast<Bytef*>(input.GetDataForRead() + input.Tell()) : nullptr;
  z.avail_in = n;
  uint64_t wanted = uint64_t(n) * 110 / 100 + 1024;
  for (;;) {
    uint32_t room = 0;
    CL_Status status = CL_OK;
    uint8_t* space = OutputSpace(output, wanted, room, status);
    if (!space) return fail(status);
    z.next_out = space;
    z.avail_out = room;
    const int result = deflate(&z, flush);
    CommitOutput(output, room - z.avail_out);
    if (result == Z_STREAM_ERROR) return fail(CL_ERROR_CORRUPTED_STREAM);
    // Z_BUF_ERROR: nothing more can be done now (not a fault in itself).
    if (result == Z_STREAM_END || result == Z_BUF_ERROR || z.avail_out != 0) break;
    wanted = NextStep(output);
  }
  // Input left over means the stream refused it (it was already finished).
  if (z.avail_in != 0) return fail(CL_ERROR_CORRUPTED_STREAM);
  z.next_in = nullptr;
  if (!hasInput) return CL_ERROR_STREAM_END;
  input.Seek(int32_t(n), CL_SEEK_CUR);
  return CL_OK;
}

CL_Status CL_Compressor::Uncompress(CL_Blob& input, CL_Blob& output, uint32_t size) {
  if (!fInflateReady) return CL_ERROR_NOT_INITIALIZED;
  if (&input == &output) return CL_ERROR_INTERNAL;
  if (fInflateFailed) return CL_ERROR_CORRUPTED_STREAM;
  const uint32_t n = InputCount(input, size);
  if (n == 0) return CL_ERROR_STREAM_END;
  if (fInflateEnded) {
    // Bytes after the end of the stream are taken and ignored.
    input.Seek(int32_t(n), CL_SEEK_CUR);
    return CL_ERROR_STREAM_END;
  }

  z_stream& z = fInflateStream;
  z.next_in = const_cast<Bytef*>(input.GetDataForRead() + input.Tell());
  z.avail_in = n;
  uint64_t wanted = std::clamp<uint64_t>(uint64_t(n) * 4, MIN_STEP, MAX_FIRST_STEP);
  CL_Status status = CL_OK;
  for (;;) {
    // One byte more than the limit allows, so that a stream that is too
    // long shows itself without being decoded any further.
    const uint64_t allowed =
        uint64_t(fUncompressLimit) - std::min<uint64_t>(fUncompressed, fUncompressLimit) + 1;
    uint32_t room = 0;
    uint8_t* space = OutputSpace(output, std::min(wanted, allowed), room, status);
    if (!space) break;
    room = uint32_t(std::min<uint64_t>(room, allowed));
    z.next_out = space;
    z.avail_out = room;
    const int result = inflate(&z, Z_NO_FLUSH);
    const uint32_t produced = room - z.avail_out;
    CommitOutput(output, produced);
    fUncompressed += produced;
    if (fUncompressed > fUncompressLimit) {
      // Keep only what the limit allows (the one byte over is dropped).
      const uint64_t over = fUncompressed - fUncompressLimit;
      output.SetSize(output.GetSize() - uint32_t(std::min<uint64_t>(over, output.GetSize())));
      status = CL_ERROR_CORRUPTED_STREAM;
      break;
    }
    if (result == Z_STREAM_END) {
      fInflateEnded = true;
      status = CL_ERROR_STREAM_END;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      // Z_NEED_DICT, Z_DATA_ERROR, Z_MEM_ERROR, Z_STREAM_ERROR.
      status = CL_ERROR_CORRUPTED_STREAM;
      break;
    }
    if (z.avail_out != 0) break;  // all input taken, more expected
    wanted = NextStep(output);
  }
  z.avail_in = 0;
  z.next_in = nullptr;
  if (status != CL_OK && status != CL_ERROR_STREAM_END) {
    fInflateFailed = true;
    return status;
  }
  input.Seek(int32_t(n), CL_SEEK_CUR);
  return status;
}
