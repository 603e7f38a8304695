// The binary form of tables, lists and entries.
//
// Writing builds the form in a private buffer and hands it to the target
// blob at the end, so a value may be flattened into a blob it holds itself.
// Reading works on the blob's bytes in place: every count and length is
// checked against the bytes that remain before anything is sized from it,
// nesting is limited to CLU_MAX_DEPTH levels, and a failure leaves the
// blob's position where it was.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "nupr/values/entry.h"
#include "value_util.h"

static_assert(std::endian::native == std::endian::little,
              "numbers of the binary form are stored and loaded in host order");

class CLU_Flattener {
 public:
  static constexpr int64_t MSECS_PER_DAY = 86400000;
  // Type codes of the form (the in-memory types keep their own letters).
  static constexpr uint8_t CODE_END = 0;

  class Writer {
   public:
    explicit Writer(uint32_t version) : fVersion(version) {}
    // `depth` is the level of the container itself (the outermost is 1).
    void Table(const CLU_Table& table, int depth);
    void List(const CLU_List& list, int depth);
    // `depth` is the level of the container holding the entry (0: none).
    void Entry(const CLU_Entry& entry, int depth);
    // Writes what was built at the blob's position and advances it. False
    // (the blob unchanged) when the form outgrew the blob size limit.
    bool Finish(CL_Blob& blob);

   private:
    static constexpr size_t FIRST_CAPACITY = 256;

    // Room for `size` more bytes; false once the form is too large.
    bool Reserve(size_t size) {
      if (fUsed + size <= fCapacity) return true;
      return Grow(size);
    }
    bool Grow(size_t size);
    void Bytes(const void* data, size_t size) {
      if (!Reserve(size)) return;
      std::memcpy(fData + fUsed, data, size);
      fUsed += size;
    }
    void Byte(uint8_t value) {
      if (!Reserve(1)) return;
      fData[fUsed++] = value;
    }
    template <typename T>
    void Number(T value) {
      Bytes(&value, sizeof value);
    }
    template <typename T>
    void Coded(uint8_t code, T value) {
      if (!Reserve(1 + sizeof value)) return;
      fData[fUsed] = code;
      std::memcpy(fData + fUsed + 1, &value, sizeof value);
      fUsed += 1 + sizeof value;
    }
    void Key(const std::string& key);
    void Text(const std::string& text);

    uint32_t fVersion;
    CL_Blob fOut;
    uint8_t* fData = nullptr;
    size_t fUsed = 0;
    size_t fCapacity = 0;
    bool fFailed = false;
  };

  class Reader {
   public:
    Reader(const uint8_t* data, uint32_t position, uint32_t size)
        : fData(data), fPos(std::min(position, size)), fSize(size) {}
    // `depth` as for the writer. The table or list must be empty, the
    // entry null.
    bool Table(CLU_Table& table, int depth);
    bool List(CLU_List& list, int depth);
    bool Entry(CLU_Entry& entry, int depth);
    uint32_t Position() const { return fPos; }

   private:
    uint32_t Remaining() const { return fSize - fPos; }
    // Numbers the data is too short to hold read as 0 and consume nothing.
    template <typename T>
    T Number() {
      T value{};
      if (Remaining() >= sizeof value) {
        std::memcpy(&value, fData + fPos, sizeof value);
        fPos += sizeof value;
      }
      return value;
    }
    // A count of elements that need at least one byte each: false when it
    // is negative or larger than the bytes left. Too short to hold a count:
    // 0 elements.
    bool Count(uint32_t* count);
    // The bytes up to the next NUL (consumed) or to the end.
    std::string_view CString();

    const uint8_t* fData;
    uint32_t fPos;
    uint32_t fSize;
  };
};

// ----------------------------------------------------------------- writer

bool CLU_Flattener::Writer::Grow(size_t size) {
  if (fFailed) return false;
  const size_t needed = fUsed + size;
  if (needed > CL_Blob::MAX_SIZE) {
    fFailed = true;
    return false;
  }
  size_t capacity = std::max({fCapacity * 2, needed, FIRST_CAPACITY});
  capacity = std::min<size_t>(capacity, CL_Blob::MAX_SIZE);
  uint8_t* data = fOut.MakeRoom(uint32_t(capacity), true);
  if (!data) {
    fFailed = true;
    return false;
  }
  fData = data;
  fCapacity = capacity;
  return true;
}

bool CLU_Flattener::Writer::Finish(CL_Blob& blob) {
  if (fFailed) return false;
  if (fUsed == 0) return true;
  fOut.SetSize(uint32_t(fUsed));
  if (blob.GetSize() == 0) {
    // The usual case, a fresh blob: hand over the buffer instead of copying.
    blob = std::move(fOut);
    blob.Seek(int32_t(fUsed), CL_SEEK_SET);
    return true;
  }
  if (uint64_t(blob.Tell()) + fUsed > CL_Blob::MAX_SIZE) return false;
  return blob.Write(fOut.GetDataForRead(), uint32_t(fUsed)) == fUsed;
}

void CLU_Flattener::Writer::Key(const std::string& key) {
  // A key ends at its first NUL: the form has no way to carry one.
  const void* nul = std::memchr(key.data(), 0, key.size());
  const size_t length = nul ? size_t(static_cast<const char*>(nul) - key.data()) : key.size();
  if (!Reserve(length + 1)) return;
  std::memcpy(fData + fUsed, key.data(), length);
  fData[fUsed + length] = 0;
  fUsed += length + 1;
}

void CLU_Flattener::Writer::Text(const std::string& text) {
  if (text.size() > CL_Blob::MAX_SIZE) {
    fFailed = true;
    return;
  }
  Coded(CLU_TEXT, uint32_t(text.size()));
  Bytes(text.data(), text.size());
}

void CLU_Flattener::Writer::Table(const CLU_Table& table, int depth) {
  const uint32_t count = table.Count();
  Number(int32_t(count));
  if (count == 0) return;
  const CL_StringMap& map = table.Read()->fTable;
  if (map.KeysSorted()) {
    for (uint32_t i = 0; i < map.NodeCount(); ++i) {
      const CL_StringMap::Node& node = map.GetNode(i);
      if (node.IsRemoved()) continue;
      Key(node.fKey);
      Entry(*node.fValue, depth);
    }
    return;
  }
  // Sort node pointers, not keys; small tables sort on the stack.
  constexpr uint32_t STACK_NODES = 64;
  const CL_StringMap::Node* stackNodes[STACK_NODES];
  std::vector<const CL_StringMap::Node*> heapNodes;
  const CL_StringMap::Node** nodes = stackNodes;
  if (count > STACK_NODES) {
    heapNodes.resize(count);
    nodes = heapNodes.data();
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < map.NodeCount() && n < count; ++i) {
    const CL_StringMap::Node& node = map.GetNode(i);
    if (!node.IsRemoved()) nodes[n++] = &node;
  }
  // std::string compares as unsigned bytes, a prefix before its extensions.
  std::sort(nodes, nodes + n,
            [](const CL_StringMap::Node* a, const CL_StringMap::Node* b) { return a->fKey < b->fKey; });
  for (uint32_t i = 0; i < n; ++i) {
    Key(nodes[i]->fKey);
    Entry(*nodes[i]->fValue, depth);
  }
}

void CLU_Flattener::Writer::List(const CLU_List& list, int depth) {
  const int32_t count = list.Count();
  Number(count);
  if (count == 0) return;
  CLU_Entry* const* elements = list.Elements();
  for (int32_t i = 0; i < count; ++i) Entry(*elements[i], depth);
}

void CLU_Flattener::Writer::Entry(const CLU_Entry& entry, int depth) {
  const bool v1 = fVersion == 1;
  switch (entry.fType) {
    case CLU_BOOL:
      Coded(CLU_BOOL, uint8_t(entry.fBool ? 0xFB : 0x00));
      break;
    case CLU_INTEGER:
      Coded(CLU_INTEGER, entry.fInteger);
      break;
    case CLU_FLOAT:
      Coded(CLU_FLOAT, entry.fFloat);
      break;
    case CLU_DECIMAL:
      if (v1) {
        Coded(CLU_OLD_DECIMAL, entry.fDecimal.ToScaledInt64(nullptr));
      } else {
        const std::string text = entry.fDecimal.ToString(-1, false);
        Byte(CLU_DECIMAL);
        Bytes(text.c_str(), text.size() + 1);
      }
      break;
    case CLU_TIMESTAMP:
      if (v1) Coded(CLU_OLD_TIMESTAMP, entry.fTimeStamp.ToRaw() / 1000);
      else Coded(CLU_TIMESTAMP, entry.fTimeStamp.ToRaw());
      break;
    case CLU_DATE:
      if (v1) Coded(CLU_OLD_DATE, entry.fDate.ToRaw() / 1000);
      else Coded(CLU_DATE, entry.fDate.ToRaw());
      break;
    case CLU_TIME:
      if (v1) Coded(CLU_OLD_TIME, int64_t(entry.fTime.ToRaw() / 1000));
      else Coded(CLU_TIME, int64_t(entry.fTime.ToRaw()));
      break;
    case CLU_TEXT:
      Text(entry.fString);
      break;
    case CLU_BLOB: {
      const CL_Blob& blob = entry.fBlob;
      const uint32_t size = blob.GetSize();
      Coded(CLU_BLOB, size);
      if (size) Bytes(blob.GetDataForRead(), size);
      break;
    }
    case CLU_LIST:
    case CLU_TABLE:
      // Deeper nesting than any reader accepts (or a value stored inside
      // itself) is cut off as null.
      if (depth + 1 > CLU_MAX_DEPTH) {
        Byte(CLU_NULL);
      } else if (entry.fType == CLU_LIST) {
        Byte(CLU_LIST);
        List(entry.fList, depth + 1);
      } else {
        Byte(CLU_TABLE);
        Table(entry.fTable, depth + 1);
      }
      break;
    default:
      Byte(CLU_NULL);
  }
}

// ----------------------------------------------------------------- reader

bool CLU_Flattener::Reader::Count(uint32_t* count) {
  const int32_t value = Number<int32_t>();
  if (value < 0 || uint32_t(value) > Remaining()) return false;
  *count = uint32_t(value);
  return true;
}

std::string_view CLU_Flattener::Reader::CString() {
  const uint8_t* start = fData + fPos;
  const void* nul = std::memchr(start, 0, Remaining());
  const uint32_t length = nul ? uint32_t(static_cast<const uint8_t*>(nul) - start) : Remaining();
  fPos += nul ? length + 1 : length;
  return std::string_view(reinterpret_cast<const char*>(start), length);
}

bool CLU_Flattener::Reader::Table(CLU_Table& table, int depth) {
  if (depth > CLU_MAX_DEPTH) return false;
  uint32_t count;
  if (!Count(&count)) return false;
  if (count == 0) return true;
  CL_StringMap& map = table.fStorage.Emplace()->fTable;
  // A well-formed pair takes at least two bytes (the key's NUL, a type).
  if (!map.Reserve(std::min(count, Remaining() / 2 + 1))) return false;
  CLU_EntryBatch batch(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view key = CString();
    // Owned here until the map holds it (reading it or inserting the key may
    // run out of memory).
    CLU_EntryOwner entry(batch.Make());
    const bool ok = Entry(*entry, depth);
    bool inserted;
    CL_StringMap::Node& node = map.GetNode(map.Insert(key, &inserted));
    if (!inserted) CLU_Entry::Deallocate(node.fValue);
    node.fValue = entry.release();
    if (!ok) return false;
  }
  return true;
}

bool CLU_Flattener::Reader::List(CLU_List& list, int depth) {
  if (depth > CLU_MAX_DEPTH) return false;
  uint32_t count;
  if (!Count(&count)) return false;
  if (count == 0) return true;
  CL_Array<CLU_Entry*>& elements = list.fStorage.Emplace()->fList;
  // At most the bytes left; with the room reserved the appends never grow.
  if (!elements.Reserve(count)) return false;
  CLU_EntryBatch batch(count);
  for (uint32_t i = 0; i < count; ++i) {
    CLU_Entry* entry = batch.Make();
    elements.Append(entry);
    if (!Entry(*entry, depth)) return false;
  }
  return true;
}

bool CLU_Flattener::Reader::Entry(CLU_Entry& entry, int depth) {
  if (Remaining() == 0) return true;  // a missing type byte reads as null
  const uint8_t code = fData[fPos++];
  // Seconds of the older form as milliseconds (wrapping, as the writer's
  // division never produces values that overflow).
  auto msecs = [](int64_t seconds) { return int64_t(uint64_t(seconds) * 1000u); };
  auto day = [](int64_t raw) { return raw / MSECS_PER_DAY * MSECS_PER_DAY; };
  auto timeOfDay = [](int64_t raw) { return int32_t(raw % MSECS_PER_DAY); };
  switch (code) {
    case CODE_END:
    case CLU_NULL:
      return true;
    case CLU_BOOL: {
      bool value = false;
      if (Remaining()) value = fData[fPos++] != 0;
      entry.Set(value);
      return true;
    }
    case CLU_INTEGER:
      entry.Set(Number<int64_t>());
      return true;
    case CLU_FLOAT:
      entry.Set(Number<double>());
      return true;
    case CLU_TIMESTAMP:
      entry.Set(CL_TimeStamp(Number<int64_t>()));
      return true;
    case CLU_DATE:
      entry.Set(CL_Date(day(Number<int64_t>())));
      return true;
    case CLU_TIME:
      entry.Set(CL_Time(timeOfDay(Number<int64_t>())));
      return true;
    case CLU_OLD_DECIMAL:
      new (&entry.fDecimal) CL_Decimal(CL_Decimal::FromScaledInt64(Number<int64_t>()));
      entry.fType = CLU_DECIMAL;
      return true;
    case CLU_OLD_TIMESTAMP:
      entry.Set(CL_TimeStamp(msecs(Number<int64_t>())));
      return true;
    case CLU_OLD_DATE:
      entry.Set(CL_Date(day(msecs(Number<int64_t>()))));
      return true;
    case CLU_OLD_TIME:
      entry.Set(CL_Time(timeOfDay(msecs(Number<int64_t>()))));
      return true;
    case CLU_DECIMAL: {
      const std::string_view text = CString();
      // Text that is not a number (or is too long to be one) reads as 0.
      new (&entry.fDecimal)
          CL_Decimal(CL_Decimal::FromRawString(text.data(), text.size(), nullptr, nullptr));
      entry.fType = CLU_DECIMAL;
      return true;
    }
    case CLU_TEXT: {
      uint32_t length = Number<uint32_t>();
      if (length > Remaining()) length = Remaining();  // keep the bytes that are there
      const char* start = reinterpret_cast<const char*>(fData + fPos);
      fPos += length;
      if (length > 0 && start[length - 1] == '\0') --length;
      new (&entry.fString) std::string(start, length);
      entry.fType = CLU_TEXT;
      return true;
    }
    case CLU_BLOB: {
      const uint32_t length = Number<uint32_t>();
      if (length > Remaining()) return false;
      new (&entry.fBlob) CL_Blob(fData + fPos, length, true);
      entry.fBlob.Rewind();
      entry.fType = CLU_BLOB;
      fPos += length;
      return true;
    }
    case CLU_LIST:
      entry.Construct(CLU_LIST);
      return List(entry.fList, depth + 1);
    case CLU_TABLE:
      entry.Construct(CLU_TABLE);
      return Table(entry.fTable, depth + 1);
    default:
      return false;  // unknown type code; the entry stays null
  }
}

// ------------------------------------------------------- public entry points

namespace {

// `depth` is 1 for a table or list, 0 for an entry (see Writer and Reader).
template <typename Value>
void FlattenInto(const Value& value, CL_Blob& blob,
                 void (CLU_Flattener::Writer::*write)(const Value&, int), int depth) {
  CLU_Flattener::Writer writer(CLU_Entry::GetFlattenedVersion());
  (writer.*write)(value, depth);
  writer.Finish(blob);
}

// The reader builds into a new value and only then replaces the target, so
// `blob` may be held by the very value being replaced.
template <typename Value>
bool UnflattenFrom(Value& target, CL_Blob& blob,
                   bool (CLU_Flattener::Reader::*read)(Value&, int), int depth) {
  const uint32_t start = blob.Tell();
  CLU_Flattener::Reader reader(blob.GetDataForRead(), start, blob.GetSize());
  Value result;
  const bool ok = (reader.*read)(result, depth);
  blob.Seek(int32_t(ok ? reader.Position() : start), CL_SEEK_SET);
  target = std::move(result);
  return ok;
}

}  // namespace

void CLU_Table::Flatten(CL_Blob& blob) const {
  FlattenInto(*this, blob, &CLU_Flattener::Writer::Table, 1);
}

void CLU_List::Flatten(CL_Blob& blob) const {
  FlattenInto(*this, blob, &CLU_Flattener::Writer::List, 1);
}

void CLU_Entry::Flatten(CL_Blob& blob) const {
  FlattenInto(*this, blob, &CLU_Flattener::Writer::Entry, 0);
}

bool CLU_Table::Unflatten(CL_Blob& blob) {
  return UnflattenFrom(*this, blob, &CLU_Flattener::Reader::Table, 1);
}

bool CLU_List::Unflatten(CL_Blob& blob) {
  return UnflattenFrom(*this, blob, &CLU_Flattener::Reader::List, 1);
}

bool CLU_Entry::Unflatten(CL_Blob& blob) {
  return UnflattenFrom(*this, blob, &CLU_Flattener::Reader::Entry, 0);
}
