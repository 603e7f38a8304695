// CL_Blob: the runtime's byte buffer.
//
// A growable array of bytes with a read/write position. Copies share one
// buffer (CL_RefCounted: atomic use count) and a writer takes a private copy
// first, so a copy handed to another thread is never changed behind its
// back; a single CL_Blob object is not synchronised and belongs to one thread
// at a time. Buffers of up to 16 bytes live inline; larger ones on the heap,
// growing by 5/4. The size is limited to 2^31 - 1 bytes: a write that would
// pass it writes nothing.
//
// Numbers are read and written little-endian. Typed reads that find fewer
// bytes than they need give 0 and leave the position alone.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/values/flattenable.h"
#include "nupr/runtime/refcounted.h"

// A fixed underlying type, so that an unknown value is a defined one.
enum CL_SeekType : int { CL_SEEK_SET = 0, CL_SEEK_CUR = 1, CL_SEEK_END = 2 };

enum CL_BLOB_Coding { CL_BLOB_CODING_BASE_16 = 0, CL_BLOB_CODING_BASE_64 = 1 };

class CL_Blob : public CL_Flattenable {
 public:
  static constexpr uint32_t MAX_SIZE = 0x7FFFFFFFu;
  static constexpr uint32_t INLINE_SIZE = 16;

  // The shared storage: inline (up to 16 bytes), an owned heap block, or
  // memory borrowed from its creator.
  class Buffer : public CL_Object {
   public:
    Buffer();
    explicit Buffer(uint32_t size);
    Buffer(const void* data, uint32_t size, bool ownData);
    Buffer(const Buffer& copy);
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    // Sets the capacity to `size`, keeping the first min(size, GetSize())
    // bytes. False when the memory could not be had (nothing changed).
    bool Resize(uint32_t size);

    uint8_t* fData;
    uint32_t GetSize() const { return fSizeWord & MAX_SIZE; }
    void SetSize(uint32_t size) { fSizeWord = (fSizeWord & FREE_DATA) | (size & MAX_SIZE); }
    bool OwnsHeap() const { return fSizeWord & FREE_DATA; }
    uint32_t fCapacity;

   private:
    // Storage for `size` bytes with room for `capacity`; false (and empty)
    // when the memory could not be had.
    bool Allocate(uint32_t size, uint32_t capacity = 0);

    static constexpr uint32_t FREE_DATA = 0x80000000u;
    uint32_t fSizeWord;  // low 31 bits: size; top bit: fData is an owned heap block
    uint8_t fInlineData[INLINE_SIZE];
  };

  CL_Blob() = default;
  explicit CL_Blob(uint32_t size);
  // Copies (ownData true) or borrows `size` bytes; the position is `size`.
  CL_Blob(const void* buffer, uint32_t size, bool ownData = true);
  explicit CL_Blob(const std::string& data);
  explicit CL_Blob(const char* data);
  CL_Blob(const CL_Blob&) = default;
  CL_Blob& operator=(const CL_Blob&) = default;
  CL_Blob(CL_Blob&& other) noexcept : fBuffer(std::move(other.fBuffer)), fPos(other.fPos) {
    other.fPos = 0;
  }
  CL_Blob& operator=(CL_Blob&& other) noexcept {
    fBuffer = std::move(other.fBuffer);
    fPos = other.fPos;
    other.fPos = 0;
    return *this;
  }
  ~CL_Blob() override = default;

  // Whole buffer.
  uint32_t GetSize() const { return fBuffer.IsValid() ? fBuffer.GetRefData()->GetSize() : 0; }
  uint32_t GetCapacity() const;
  uint64_t GetMemoryUsage() const;
  // Grows (new bytes unspecified) or truncates; the position follows a
  // truncation. False when the memory could not be had.
  bool SetSize(uint32_t size);
  void Clear(bool shrink = false);
  void SetCapacity(uint32_t size);
  void Shrink();
  // Copies GetSize() bytes from `data` over the content; position 0.
  void SetData(const void* data);
  void Set(const void* data, uint32_t size);
  // Makes the buffer private to this blob.
  void Detach();
  const uint8_t* GetDataForRead() const { return fBuffer.GetRefData()->fData; }
  const uint8_t* GetData() const { return GetDataForRead(); }
  uint8_t* GetDataForWrite() { return fBuffer.ModifyRefData()->fData; }
  // The bytes followed by a NUL (added after the content when missing; the
  // size does not change). "" for an empty blob.
  const char* c_str();
  std::string Raw() const;
  // Byte `index` of a private buffer; outside the content, a reference to a
  // scratch zero byte.
  uint8_t& operator[](int index);
  bool operator==(const CL_Blob& other) const;
  bool operator!=(const CL_Blob& other) const { return !(*this == other); }
  // Add bytes after the end (position unchanged) or before the start (the
  // position stays on the same byte).
  void Append(const void* data, uint32_t size);
  void Append(const CL_Blob& data);
  void Prepend(const void* data, uint32_t size);
  void Prepend(const CL_Blob& data);
  // Debugging text of the first `maxSize` bytes (0: all).
  std::string Dump(uint32_t maxSize = 0, bool pretty = true) const;

  // Positioned access.
  uint32_t Tell() const { return fPos; }
  CL_Blob& Rewind() {
    fPos = 0;
    return *this;
  }
  bool EOB() const { return fPos >= GetSize(); }
  uint32_t Seek(int32_t offset, CL_SeekType type);
  // Makes `size` bytes writable at the position (absolute: at 0), growing
  // the size to cover them; the position does not move. Returns their
  // address, or nullptr when the blob cannot grow that far.
  uint8_t* MakeRoom(uint32_t size, bool absolute);
  // Reserve/commit for producers that write straight into the buffer (a
  // socket read): Reserve makes `size` bytes writable after the end without
  // changing the size; Commit adds `count` (<= the reserved size) to it.
  uint8_t* Reserve(uint32_t size);
  void Commit(uint32_t count);
  // Writes at the position and moves past them; returns the count written
  // (0 when the blob cannot grow).
  uint32_t Write(const void* buffer, uint32_t size);
  // Writes up to `size` bytes of `buffer` from its position, advancing it.
  uint32_t Write(CL_Blob& buffer, uint32_t size);
  // Copies up to `size` bytes from the position; returns the count.
  uint32_t Read(void* buffer, uint32_t size);
  uint32_t Peek(void* buffer, uint32_t size) const;
  // Into `buffer` at its position (which does not move); `buffer` is sized
  // to hold exactly what was copied past its position.
  uint32_t Read(CL_Blob& buffer, uint32_t size);
  uint32_t Peek(CL_Blob& buffer, uint32_t size) const;

  // Typed writes at the position (see the header comment for widths).
  CL_Blob& operator+=(const CL_Blob& value);
  CL_Blob& operator+=(bool value);
  CL_Blob& operator+=(int8_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(uint8_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(int16_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(uint16_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(int32_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(uint32_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(int64_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(uint64_t value) { return WriteRaw(value); }
  CL_Blob& operator+=(double value) { return WriteRaw(value); }
  CL_Blob& operator+=(const void* value) { return WriteRaw(value); }
  CL_Blob& operator+=(const char* value);
  CL_Blob& operator+=(const std::string& value);
  template <typename T>
  CL_Blob& operator<<(const T& value) {
    return *this += value;
  }

  // Text coding of the whole buffer.
  std::string Encode(CL_BLOB_Coding coding) const;
  // Replaces the content with the decoded bytes, position 0. False on
  // malformed text (content then unspecified).
  bool Decode(const std::string& data, CL_BLOB_Coding coding);

  // Checksums and digests of all bytes.
  uint32_t CheckSum() const;
  uint32_t CRC32() const;
  std::string MD5() const;
  std::string SHA1() const;
  std::string SHA256() const;

  // zlib compression (defined with CL_Compressor, nupr/compress.h).
  // Compress: the blob becomes the zlib stream of its bytes from the
  // position, positioned at its end; false (nothing changed) without memory.
  // Uncompress: the blob becomes what its zlib stream decodes to, positioned
  // at its end; false (bytes and position unchanged) for a stream that is
  // corrupt or cut short, unless returnPartial accepts what a cut-short
  // stream decoded. Compressed/Uncompressed: the same on a copy; an empty
  // blob on failure.
  bool Compress();
  CL_Blob Compressed() const;
  bool Uncompress(bool returnPartial = false);
  CL_Blob Uncompressed() const;

  // Binary form: uint32 length, then the bytes.
  void Flatten(CL_Blob& blob) const override;
  bool Unflatten(CL_Blob& blob) override;

 private:
  bool PointsInto(const void* data) const;
  template <typename T>
  CL_Blob& WriteRaw(T value) {
    Write(&value, sizeof value);
    return *this;
  }

  CL_RefCounted<Buffer> fBuffer;
  uint32_t fPos = 0;
};

// The checksum of `size` bytes at `data`, as CL_Blob::CheckSum() computes it.
uint32_t CL_CheckSum(const void* data, size_t size);

// Typed reads: `value << blob` reads at the blob's position. With too few
// bytes left, `value` becomes 0 and the position stays.
bool& operator<<(bool& value, CL_Blob& blob);
int8_t& operator<<(int8_t& value, CL_Blob& blob);
uint8_t& operator<<(uint8_t& value, CL_Blob& blob);
int16_t& operator<<(int16_t& value, CL_Blob& blob);
uint16_t& operator<<(uint16_t& value, CL_Blob& blob);
int32_t& operator<<(int32_t& value, CL_Blob& blob);
uint32_t& operator<<(uint32_t& value, CL_Blob& blob);
int64_t& operator<<(int64_t& value, CL_Blob& blob);
uint64_t& operator<<(uint64_t& value, CL_Blob& blob);
double& operator<<(double& value, CL_Blob& blob);
void*& operator<<(void*& value, CL_Blob& blob);
// A pointer into the buffer, valid until the blob is next changed: the text
// up to the next NUL (the position moves past it), or the rest of the blob
// (a NUL is stored after the content; the position moves to the end).
const char*& operator<<(const char*& value, CL_Blob& blob);
std::string& operator<<(std::string& value, CL_Blob& blob);
