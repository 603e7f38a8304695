/*
 * Implements a byte buffer with a read/write position, stored in a shared Buffer that keeps small
 * contents inline and larger ones on the heap or in caller memory. Reads go through GetRefData and
 * every change through ModifyRefData. MakeRoom and Reserve grow capacity with GrownCapacity, and
 * positioned Read, Write, Peek and the typed << operators move fPos. Around this sit appends, hex
 * and base64 coding, checksums and a length-prefixed binary form.
 */
#include "nupr/values/blob.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Buffer

CL_Blob::Buffer::Buffer() : fData(fInlineData), fCapacity(INLINE_SIZE), fSizeWord(0) {}

CL_Blob::Buffer::Buffer(uint32_t size) : Buffer() { Allocate(size); }

// With ownData false the caller's memory is wrapped as is, with size and capacity equal and no
// FREE_DATA mark, so it is neither copied nor freed here; otherwise the bytes are copied into
// storage of its own.
CL_Blob::Buffer::Buffer(const void* data, uint32_t size, bool ownData) : Buffer() {
  size &= MAX_SIZE;
  if (!ownData) {
    fData = static_cast<uint8_t*>(const_cast<void*>(data));
    fCapacity = size;
    SetSize(size);
    return;
  }
  if (Allocate(size) && size) std::memcpy(fData, data, size);
}

// Keeps the source's capacity as well as its size, so the copy has the same room to grow.
CL_Blob::Buffer::Buffer(const Buffer& copy) : Buffer() {
  if (!Allocate(copy.GetSize(), copy.fCapacity)) return;
  if (copy.GetSize()) std::memcpy(fData, copy.fData, copy.GetSize());
}

// Capacity is at least size; up to INLINE_SIZE bytes stay in the inline array, and larger ones get
// a heap block marked FREE_DATA in the size word.
bool CL_Blob::Buffer::Allocate(uint32_t size, uint32_t capacity) {
  size &= MAX_SIZE;
  capacity = std::max(size, capacity & MAX_SIZE);
  if (capacity > INLINE_SIZE) {
    uint8_t* block = static_cast<uint8_t*>(std::malloc(capacity));
    // Without memory the buffer stays empty: callers see the size they
    // did not get.
    if (!block) return false;
    fData = block;
    fCapacity = capacity;
    fSizeWord = FREE_DATA;
  }
  SetSize(size);
  return true;
}

CL_Blob::Buffer::~Buffer() {
  if (OwnsHeap()) std::free(fData);
}

// Sizes up to INLINE_SIZE move back into the inline array. Larger ones reallocate an owned heap
// block or copy inline or borrowed bytes into a fresh one. Only min(size, old size) bytes survive,
// and that becomes the new size; on a failed allocation nothing changes.
bool CL_Blob::Buffer::Resize(uint32_t size) {
  size &= MAX_SIZE;
  const uint32_t kept = std::min(size, GetSize());
  if (size <= INLINE_SIZE) {
    if (fData != fInlineData) {
      std::memmove(fInlineData, fData, kept);
      if (OwnsHeap()) std::free(fData);
      fData = fInlineData;
    }
    fSizeWord = kept;
    fCapacity = INLINE_SIZE;
    return true;
  }
  uint8_t* block;
  if (OwnsHeap()) {
    block = static_cast<uint8_t*>(std::realloc(fData, size));
    if (!block) return false;
  } else {
    block = static_cast<uint8_t*>(std::malloc(size));
    if (!block) return false;
    std::memcpy(block, fData, kept);
  }
  fData = block;
  fCapacity = size;
  fSizeWord = FREE_DATA | kept;
  return true;
}

// ---------------------------------------------------------------------------
// Construction and whole-buffer operations

namespace {

// The capacity MakeRoom grows to for `needed` bytes: 5/4 of it plus 3,
// rounded down to a multiple of 4, at least 4, never past the size limit.
uint32_t GrownCapacity(uint32_t needed) {
  // For 10 bytes: 12 + 3 = 15, rounded down to 12; for 100 bytes, 128; for 0 the floor of 4
  // applies.
  uint64_t grown = (uint64_t(needed) * 5 / 4 + 3) & ~uint64_t(3);
  grown = std::max<uint64_t>(grown, 4);
  return uint32_t(std::min<uint64_t>(grown, CL_Blob::MAX_SIZE));
}

}  // namespace

CL_Blob::CL_Blob(uint32_t size) { fBuffer.Emplace(size); }

CL_Blob::CL_Blob(const void* buffer, uint32_t size, bool ownData) {
  // The position starts at the end, so writes right after construction append.
  fPos = fBuffer.Emplace(buffer, size, ownData)->GetSize();
}

CL_Blob::CL_Blob(const std::string& data)
    : CL_Blob(data.data(), uint32_t(std::min<size_t>(data.size(), MAX_SIZE)), true) {}

CL_Blob::CL_Blob(const char* data) : CL_Blob(std::string(data ? data : "")) {}

uint32_t CL_Blob::GetCapacity() const { return fBuffer.GetRefData()->fCapacity; }

uint64_t CL_Blob::GetMemoryUsage() const {
  const Buffer* buffer = fBuffer.GetRefData();
  // A fixed 64 bytes for the object, plus capacity only when the buffer owns heap memory; inline
  // and borrowed bytes add nothing.
  return 64 + (buffer->OwnsHeap() ? buffer->fCapacity : 0);
}

// Growing goes through MakeRoom and so can fail and keep the old size, while shrinking only lowers
// the size word. The position is pulled back so it never points past the new end.
bool CL_Blob::SetSize(uint32_t size) {
  if (size > GetSize()) {
    if (!MakeRoom(size, true)) return false;
  } else {
    fBuffer.ModifyRefData()->SetSize(size);
  }
  fPos = std::min(fPos, size);
  return true;
}

// shrink also lowers capacity to the remaining size.
void CL_Blob::Clear(bool shrink) {
  SetSize(0);
  if (shrink) Shrink();
}

// Only grows; a smaller request is ignored.
void CL_Blob::SetCapacity(uint32_t size) {
  if (GetCapacity() < size) fBuffer.ModifyRefData()->Resize(size);
}

void CL_Blob::Shrink() {
  Buffer* buffer = fBuffer.ModifyRefData();
  buffer->Resize(buffer->GetSize());
}

// Overwrites the whole current size from data, which must hold that many bytes, and rewinds.
void CL_Blob::SetData(const void* data) {
  const uint32_t size = GetSize();
  if (size) std::memcpy(GetDataForWrite(), data, size);
  fPos = 0;
}

void CL_Blob::Set(const void* data, uint32_t size) {
  if (!SetSize(size)) return;
  SetData(data);
}

void CL_Blob::Detach() { fBuffer.ModifyRefData(); }

// Reuses the shared bytes when a zero already follows them within capacity. Otherwise it takes a
// modifiable buffer, grows it by one byte if full, and writes the zero past the end without
// counting it in the size. Returns "" when empty or when growing fails.
const char* CL_Blob::c_str() {
  const uint32_t size = GetSize();
  if (size == 0) return "";
  const Buffer* shared = fBuffer.GetRefData();
  if (shared->fCapacity > size && shared->fData[size] == 0) {
    return reinterpret_cast<const char*>(shared->fData);
  }
  Buffer* buffer = fBuffer.ModifyRefData();
  if (buffer->fCapacity <= size && !buffer->Resize(size + 1)) return "";
  buffer->fData[size] = 0;
  return reinterpret_cast<const char*>(buffer->fData);
}

std::string CL_Blob::Raw() const {
  return std::string(reinterpret_cast<const char*>(GetDataForRead()), GetSize());
}

// Out-of-range indices get a per-thread scratch byte reset to 0, so writes through it are
// discarded; in-range access takes a modifiable buffer first.
uint8_t& CL_Blob::operator[](int index) {
  static thread_local uint8_t scratch;
  if (index < 0 || uint32_t(index) >= GetSize()) {
    scratch = 0;
    return scratch;
  }
  return GetDataForWrite()[index];
}

bool CL_Blob::operator==(const CL_Blob& other) const {
  // Two blobs on one shared buffer are equal without comparing bytes.
  if (fBuffer.IsValid() && fBuffer.SharesWith(other.fBuffer)) return true;
  const uint32_t size = GetSize();
  if (size != other.GetSize()) return false;
  return size == 0 || std::memcmp(GetDataForRead(), other.GetDataForRead(), size) == 0;
}

void CL_Blob::Append(const void* data, uint32_t size) {
  if (size == 0) return;
  const uint32_t end = GetSize();
  // The sum is taken in 64 bits so a size near the limit cannot wrap past the check.
  if (uint64_t(end) + size > MAX_SIZE) return;
  // Bytes from inside this blob are copied out first, since MakeRoom may move them.
  if (PointsInto(data)) {
    const std::string copy(static_cast<const char*>(data), size);
    return Append(copy.data(), size);
  }
  // With absolute true, MakeRoom returns the buffer start and raises the size to end + size.
  uint8_t* start = MakeRoom(end + size, true);
  if (start) std::memcpy(start + end, data, size);
}

void CL_Blob::Append(const CL_Blob& data) {
  // A second handle keeps the bytes alive and unchanged while this blob
  // grows, even when `data` is this very blob.
  CL_Blob source(data);
  const uint32_t size = source.GetSize();
  if (size == 0) return;
  const uint32_t end = GetSize();
  if (uint64_t(end) + size > MAX_SIZE) return;
  uint8_t* start = MakeRoom(end + size, true);
  if (start) std::memcpy(start + end, source.GetDataForRead(), size);
}

void CL_Blob::Prepend(const void* data, uint32_t size) {
  if (size == 0) return;
  const uint32_t end = GetSize();
  if (uint64_t(end) + size > MAX_SIZE) return;
  CL_Blob source(data, size, true);  // `data` may point into this blob
  uint8_t* start = MakeRoom(end + size, true);
  if (!start) return;
  // Existing bytes move up by size, and the position moves with them so it stays on the same byte.
  std::memmove(start + size, start, end);
  std::memcpy(start, source.GetDataForRead(), size);
  fPos += size;
}

void CL_Blob::Prepend(const CL_Blob& data) {
  CL_Blob source(data);
  Prepend(source.GetDataForRead(), source.GetSize());
}

// maxSize 0 means no limit, and '%' shows as '.' like other non-printable bytes. The pretty form
// starts with "{count}:" and prints 16 bytes per line in hex, with an extra blank after the
// eighth, padding short lines so the text column lines up.
std::string CL_Blob::Dump(uint32_t maxSize, bool pretty) const {
  uint32_t count = GetSize();
  if (maxSize && maxSize < count) count = maxSize;
  const uint8_t* bytes = GetDataForRead();
  auto printable = [](uint8_t c) { return c >= 32 && c <= 126 && c != '%' ? char(c) : '.'; };
  std::string text;
  if (!pretty) {
    for (uint32_t i = 0; i < count; ++i) text += printable(bytes[i]);
    return text;
  }
  char scratch[16];
  std::snprintf(scratch, sizeof scratch, "{%u}:\n", count);
  text += scratch;
  for (uint32_t line = 0; line < count; line += 16) {
    const uint32_t end = std::min(count, line + 16);
    for (uint32_t i = line; i < line + 16; ++i) {
      if (i < end) {
        std::snprintf(scratch, sizeof scratch, "%02X ", bytes[i]);
        text += scratch;
      } else {
        text += "   ";
      }
      if (i - line == 7) text += ' ';
    }
    for (uint32_t i = line; i < end; ++i) text += printable(bytes[i]);
    text += '\n';
  }
  return text;
}

// ---------------------------------------------------------------------------
// Positioned access

uint32_t CL_Blob::Seek(int32_t offset, CL_SeekType type) {
  // The position is always clamped to the range 0 to size.
  const uint32_t size = GetSize();
  // Moves base by delta and clamps: fPos 10 with delta -15 gives 0.
  auto relative = [size](uint32_t base, int32_t delta) -> uint32_t {
    if (delta < 0) {
      const uint32_t back = uint32_t(-int64_t(delta));
      return back > base ? 0 : base - back;
    }
    return uint32_t(std::min<uint64_t>(size, uint64_t(base) + uint32_t(delta)));
  };
  switch (type) {
    case CL_SEEK_SET:
      // A negative offset converts to a large unsigned value and so lands at the end.
      fPos = uint32_t(offset) <= size ? uint32_t(offset) : size;
      break;
    case CL_SEEK_CUR:
      fPos = relative(fPos, offset);
      break;
    case CL_SEEK_END:
      fPos = relative(size, offset);
      break;
    // An unknown seek type rewinds.
    default:
      fPos = 0;
  }
  return fPos;
}

// With absolute true, size is the total needed from the start and the buffer start is returned;
// with false, size counts from fPos and the pointer is at fPos. Capacity grows only when short,
// and the size is raised to the need but never lowered. The result is nullptr past MAX_SIZE or on
// a failed allocation.
uint8_t* CL_Blob::MakeRoom(uint32_t size, bool absolute) {
  const uint64_t needed = absolute ? uint64_t(size) : uint64_t(fPos) + size;
  if (needed > MAX_SIZE) return nullptr;
  Buffer* buffer = fBuffer.ModifyRefData();
  if (buffer->fCapacity < needed && !buffer->Resize(GrownCapacity(uint32_t(needed)))) {
    return nullptr;
  }
  if (needed > buffer->GetSize()) buffer->SetSize(uint32_t(needed));
  return buffer->fData + (absolute ? 0 : fPos);
}

// Makes room for size bytes after the end without changing the size; once they are filled, Commit
// publishes how many were written.
uint8_t* CL_Blob::Reserve(uint32_t size) {
  const uint32_t end = GetSize();
  const uint64_t needed = uint64_t(end) + size;
  if (needed > MAX_SIZE) return nullptr;
  Buffer* buffer = fBuffer.ModifyRefData();
  if (buffer->fCapacity < needed && !buffer->Resize(GrownCapacity(uint32_t(needed)))) {
    return nullptr;
  }
  return buffer->fData + end;
}

// The new size is clamped to capacity, so committing more than was reserved cannot expose bytes
// outside the block.
void CL_Blob::Commit(uint32_t count) {
  Buffer* buffer = fBuffer.ModifyRefData();
  const uint64_t size = uint64_t(buffer->GetSize()) + count;
  buffer->SetSize(uint32_t(std::min<uint64_t>(size, buffer->fCapacity)));
}

// Tests against capacity rather than size, so pointers into the unused tail also count.
bool CL_Blob::PointsInto(const void* data) const {
  if (!fBuffer.IsValid()) return false;
  const Buffer* buffer = fBuffer.GetRefData();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return p >= buffer->fData && p < buffer->fData + buffer->fCapacity;
}

// Writes at fPos, overwriting and extending as needed, then advances fPos; returns 0 when nothing
// could be written.
uint32_t CL_Blob::Write(const void* buffer, uint32_t size) {
  if (size == 0) return 0;
  if (PointsInto(buffer)) {
    // Growing may move the bytes `buffer` points at.
    const std::string copy(static_cast<const char*>(buffer), size);
    return Write(copy.data(), size);
  }
  uint8_t* target = MakeRoom(size, false);
  if (!target) return 0;
  std::memmove(target, buffer, size);
  fPos += size;
  return size;
}

// Copies from the source's own position, at most what remains there, and advances both positions
// by the amount written.
uint32_t CL_Blob::Write(CL_Blob& buffer, uint32_t size) {
  const uint32_t available = buffer.GetSize() - std::min(buffer.fPos, buffer.GetSize());
  size = std::min(size, available);
  CL_Blob source(buffer);  // `buffer` may be this blob
  const uint32_t written = Write(source.GetDataForRead() + buffer.fPos, size);
  buffer.fPos += written;
  return written;
}

// Copies up to size bytes from fPos without moving it; 0 at or past the end.
uint32_t CL_Blob::Peek(void* buffer, uint32_t size) const {
  const uint32_t total = GetSize();
  if (fPos >= total) return 0;
  const uint32_t count = std::min(size, total - fPos);
  std::memcpy(buffer, GetDataForRead() + fPos, count);
  return count;
}

uint32_t CL_Blob::Read(void* buffer, uint32_t size) {
  const uint32_t count = Peek(buffer, size);
  fPos += count;
  return count;
}

// Writes at buffer's position without advancing it, and returns 0 if buffer cannot grow.
uint32_t CL_Blob::Peek(CL_Blob& buffer, uint32_t size) const {
  const uint32_t total = GetSize();
  const uint32_t count = fPos >= total ? 0 : std::min(size, total - fPos);
  CL_Blob source(*this);  // `buffer` may be this blob
  const uint32_t oldSize = buffer.GetSize();
  uint8_t* target = buffer.MakeRoom(count, false);
  if (!target) return 0;
  if (count) std::memcpy(target, source.GetDataForRead() + fPos, count);
  // Only what was copied extends the target: no unspecified bytes behind it.
  buffer.fBuffer.ModifyRefData()->SetSize(std::max(oldSize, buffer.fPos + count));
  return count;
}

uint32_t CL_Blob::Read(CL_Blob& buffer, uint32_t size) {
  const uint32_t count = Peek(buffer, size);
  fPos += count;
  return count;
}

// Only the unread part of value, from its position on, is written, and it goes in at this blob's
// position rather than at its end.
CL_Blob& CL_Blob::operator+=(const CL_Blob& value) {
  const uint32_t total = value.GetSize();
  if (value.fPos < total) {
    CL_Blob source(value);
    Write(source.GetDataForRead() + value.fPos, total - value.fPos);
  }
  return *this;
}

// True and false are distinct single bytes; the bool reader treats any nonzero byte as true.
CL_Blob& CL_Blob::operator+=(bool value) { return WriteRaw(uint8_t(value ? 0xFB : 0x00)); }

// The terminator is written too; a null pointer writes just the terminator.
CL_Blob& CL_Blob::operator+=(const char* value) {
  const char* text = value ? value : "";
  Write(text, uint32_t(std::strlen(text) + 1));
  return *this;
}

CL_Blob& CL_Blob::operator+=(const std::string& value) {
  // A string too long to fit with its terminator within MAX_SIZE is dropped.
  if (value.size() >= MAX_SIZE) return *this;
  Write(value.c_str(), uint32_t(value.size() + 1));
  return *this;
}

// ---------------------------------------------------------------------------
// Typed reads

namespace {

// Copies sizeof(T) raw bytes in host order; with fewer left, the value becomes T() and the
// position stays.
template <typename T>
T& ReadValue(T& value, CL_Blob& blob) {
  if (blob.GetSize() - std::min(blob.Tell(), blob.GetSize()) < sizeof(T)) {
    value = T();
    return value;
  }
  blob.Read(&value, sizeof(T));
  return value;
}

}  // namespace

bool& operator<<(bool& value, CL_Blob& blob) {
  uint8_t byte;
  ReadValue(byte, blob);
  value = byte != 0;
  return value;
}
int8_t& operator<<(int8_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
uint8_t& operator<<(uint8_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
int16_t& operator<<(int16_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
uint16_t& operator<<(uint16_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
int32_t& operator<<(int32_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
uint32_t& operator<<(uint32_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
int64_t& operator<<(int64_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
uint64_t& operator<<(uint64_t& value, CL_Blob& blob) { return ReadValue(value, blob); }
double& operator<<(double& value, CL_Blob& blob) { return ReadValue(value, blob); }
void*& operator<<(void*& value, CL_Blob& blob) { return ReadValue(value, blob); }

// The result points into the blob's bytes and is valid only while the blob is unchanged; a found
// terminator moves the position just past it.
const char*& operator<<(const char*& value, CL_Blob& blob) {
  const uint32_t size = blob.GetSize();
  const uint32_t pos = blob.Tell();
  if (pos >= size) {
    value = "";
    return value;
  }
  const uint8_t* data = blob.GetDataForRead();
  const void* nul = std::memchr(data + pos, 0, size - pos);
  if (nul) {
    value = reinterpret_cast<const char*>(data + pos);
    blob.Seek(int32_t(static_cast<const uint8_t*>(nul) - data + 1), CL_SEEK_SET);
    return value;
  }
  // No terminator before the end: the rest is the text; c_str() adds one.
  value = blob.c_str() + pos;
  blob.Seek(0, CL_SEEK_END);
  return value;
}

// Takes the text up to a zero byte or the end and moves past the zero when there is one, so
// "ab\0cd" read twice yields "ab" then "cd".
std::string& operator<<(std::string& value, CL_Blob& blob) {
  const uint32_t size = blob.GetSize();
  const uint32_t pos = blob.Tell();
  if (pos >= size) {
    value.clear();
    return value;
  }
  const char* data = reinterpret_cast<const char*>(blob.GetDataForRead());
  const void* nul = std::memchr(data + pos, 0, size - pos);
  const uint32_t end = nul ? uint32_t(static_cast<const char*>(nul) - data) : size;
  value.assign(data + pos, end - pos);
  blob.Seek(int32_t(std::min(size, end + 1)), CL_SEEK_SET);
  return value;
}

// ---------------------------------------------------------------------------
// Text coding

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Built at compile time: each alphabet character maps to its 6-bit value, and every other byte to
// -1.
struct Base64Table {
  int8_t fValue[256];
  constexpr Base64Table() : fValue() {
    for (int i = 0; i < 256; ++i) fValue[i] = -1;
    for (int i = 0; i < 64; ++i) fValue[uint8_t(BASE64_ALPHABET[i])] = int8_t(i);
  }
};
constexpr Base64Table BASE64_VALUES;

int Base64Value(char c) { return BASE64_VALUES.fValue[uint8_t(c)]; }

}  // namespace

// Base 16 uses upper-case digits, and base 64 pads the last group with '=', so the single byte
// 0x4D encodes as "TQ=="; any other coding gives an empty string.
std::string CL_Blob::Encode(CL_BLOB_Coding coding) const {
  const uint32_t size = GetSize();
  const uint8_t* bytes = size ? GetDataForRead() : nullptr;
  std::string text;
  if (coding == CL_BLOB_CODING_BASE_16) {
    text.resize(size_t(size) * 2);
    for (uint32_t i = 0; i < size; ++i) {
      text[2 * i] = HEX_DIGITS[bytes[i] >> 4];
      text[2 * i + 1] = HEX_DIGITS[bytes[i] & 15];
    }
    return text;
  }
  if (coding != CL_BLOB_CODING_BASE_64) return text;
  text.reserve((size_t(size) + 2) / 3 * 4);
  uint32_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += BASE64_ALPHABET[group >> 18];
    text += BASE64_ALPHABET[(group >> 12) & 63];
    text += BASE64_ALPHABET[(group >> 6) & 63];
    text += BASE64_ALPHABET[group & 63];
  }
  if (size - i == 1) {
    text += BASE64_ALPHABET[bytes[i] >> 2];
    text += BASE64_ALPHABET[(bytes[i] & 3) << 4];
    text += "==";
  } else if (size - i == 2) {
    const uint32_t group = (bytes[i] << 8) | bytes[i + 1];
    text += BASE64_ALPHABET[group >> 10];
    text += BASE64_ALPHABET[(group >> 4) & 63];
    text += BASE64_ALPHABET[(group & 15) << 2];
    text += '=';
  }
  return text;
}

// Empties the blob first; a length that doesn't fit the coding or a character outside it returns
// false. Hex accepts both letter cases.
bool CL_Blob::Decode(const std::string& data, CL_BLOB_Coding coding) {
  SetSize(0);
  const size_t length = data.size();
  if (coding == CL_BLOB_CODING_BASE_16) {
    if (length % 2 || length / 2 > MAX_SIZE) return false;
    uint8_t* out = MakeRoom(uint32_t(length / 2), true);
    if (!out && length) return false;
    for (size_t i = 0; i < length; i += 2) {
      const int high = HexValue(data[i]), low = HexValue(data[i + 1]);
      if (high < 0 || low < 0) return false;
      out[i / 2] = uint8_t(high << 4 | low);
    }
    fPos = 0;
    return true;
  }
  if (coding != CL_BLOB_CODING_BASE_64) return false;
  if (length % 4 || length / 4 * 3 > MAX_SIZE) return false;
  // Room for the largest output; the size is trimmed at the end to what was produced, so "TQ=="
  // gives 1 byte.
  uint8_t* out = MakeRoom(uint32_t(length / 4 * 3), true);
  if (!out && length) return false;
  uint32_t produced = 0;
  for (size_t i = 0; i < length; i += 4) {
    const int a = Base64Value(data[i]), b = Base64Value(data[i + 1]);
    // A '=' in the fourth place drops the last byte of a group, and '==' the last two.
    const bool thirdPad = data[i + 2] == '=', fourthPad = data[i + 3] == '=';
    const int c = thirdPad ? 0 : Base64Value(data[i + 2]);
    const int d = fourthPad ? 0 : Base64Value(data[i + 3]);
    // Padding may only close a group: "x=y=" is malformed.
    if (a < 0 || b < 0 || c < 0 || d < 0 || (thirdPad && !fourthPad)) return false;
    const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    out[produced++] = uint8_t(group >> 16);
    if (!thirdPad) out[produced++] = uint8_t(group >> 8);
    if (!fourthPad) out[produced++] = uint8_t(group);
  }
  SetSize(produced);
  fPos = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Checksums

uint32_t CL_CheckSum(const void* data, size_t size) {
  // Wrapping 32-bit sum of the data in host byte order. The size % 8 leading bytes come first, as
  // one byte, a 16-bit and a 32-bit value as needed, and the rest follow as 32-bit words; 13 bytes
  // give one byte, one 32-bit value, then two words.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  if (size & 1) sum = *bytes++;
  if (size & 2) {
    uint16_t half;
    std::memcpy(&half, bytes, 2);
    sum += half;
    bytes += 2;
  }
  if (size & 4) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    sum += word;
    bytes += 4;
  }
  // Each 8-byte group adds its two 32-bit halves; summing every 32-bit word
  // in 64-bit lanes and folding at the end gives the same wrapped sum and
  // lets the compiler vectorise the loop.
  const size_t words = (size / 8) * 2;
  uint64_t lanes[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    uint32_t w[4];
    std::memcpy(w, bytes + i * 4, sizeof w);
    lanes[0] += w[0];
    lanes[1] += w[1];
    lanes[2] += w[2];
    lanes[3] += w[3];
  }
  for (; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + i * 4, 4);
    lanes[0] += w;
  }
  return sum + uint32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

uint32_t CL_Blob::CheckSum() const {
  const uint32_t size = GetSize();
  return size ? CL_CheckSum(GetDataForRead(), size) : 0;
}

// zlib's CRC-32 with an initial value of 0; an empty blob gives 0.
uint32_t CL_Blob::CRC32() const {
  const uint32_t size = GetSize();
  if (!size) return 0;
  return uint32_t(crc32(0L, GetDataForRead(), size));
}

// ---------------------------------------------------------------------------
// Binary form

void CL_Blob::Flatten(CL_Blob& blob) const {
  // Writes the size as a 32-bit value at blob's position, then the bytes.
  CL_Blob self(*this);  // `blob` may be this blob
  const uint32_t size = self.GetSize();
  blob += size;
  if (size) blob.Write(self.GetDataForRead(), size);
}

// Reads a 32-bit length and that many bytes into this blob and rewinds it. When the length exceeds
// what remains, or room cannot be made, blob's position is restored and false returned.
bool CL_Blob::Unflatten(CL_Blob& blob) {
  const uint32_t start = blob.Tell();
  uint32_t length;
  length << blob;
  const uint32_t remaining = blob.GetSize() - blob.Tell();
  if (length > remaining) {
    blob.Seek(int32_t(start), CL_SEEK_SET);
    return false;
  }
  fPos = 0;
  if (length) {
    uint8_t* target = MakeRoom(length, true);
    if (!target) {
      blob.Seek(int32_t(start), CL_SEEK_SET);
      return false;
    }
    std::memcpy(target, blob.GetDataForRead() + blob.Tell(), length);
  }
  blob.Seek(int32_t(length), CL_SEEK_CUR);
  fPos = 0;
  return true;
}
