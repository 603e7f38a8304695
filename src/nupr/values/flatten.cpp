// The binary form of tables, lists and entries.
//
// Writing builds the form in a private buffer and hands it to the target
// blob at the end, so a value may be flattened into a blob it holds itself.
// Reading is the shared reader of flatten_reader.h over the blob's bytes in
// place, with a sink that builds tables, lists and entries; a failure leaves
// the blob's position where it was.
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include "nupr/values/entry.h"
#include "nupr/values/flatten_reader.h"
#include "nupr/values/flatten_scan.h"
#include "value_util.h"

static_assert(std::endian::native == std::endian::little,
              "numbers of the binary form are stored and loaded in host order");

class CLU_Flattener {
 public:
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

  // The sink of CLU_FlatReader that builds the value model. Entries of a
  // container are made in blocks for the count it announces.
  class ModelSink {
   public:
    using Entry = CLU_Entry;
    using List = CLU_List;
    using Table = CLU_Table;

    // Slots are null entries: a null needs nothing.
    bool Null(CLU_Entry&) { return true; }
    bool Bool(CLU_Entry& entry, bool value) { return Set(entry, value); }
    bool Integer(CLU_Entry& entry, int64_t value) { return Set(entry, value); }
    bool Float(CLU_Entry& entry, double value) { return Set(entry, value); }
    bool TimeStamp(CLU_Entry& entry, const CL_TimeStamp& value) { return Set(entry, value); }
    bool Date(CLU_Entry& entry, const CL_Date& value) { return Set(entry, value); }
    bool Time(CLU_Entry& entry, const CL_Time& value) { return Set(entry, value); }
    bool Decimal(CLU_Entry& entry, CL_Decimal&& value) {
      new (&entry.fDecimal) CL_Decimal(std::move(value));
      entry.fType = CLU_DECIMAL;
      return true;
    }
    bool Text(CLU_Entry& entry, std::string_view text) {
      new (&entry.fString) std::string(text);
      entry.fType = CLU_TEXT;
      return true;
    }
    bool Blob(CLU_Entry& entry, const uint8_t* data, uint32_t size) {
      new (&entry.fBlob) CL_Blob(data, size, true);
      entry.fBlob.Rewind();
      entry.fType = CLU_BLOB;
      return true;
    }
    CLU_List& ListIn(CLU_Entry& entry) {
      entry.Construct(CLU_LIST);
      return entry.fList;
    }
    CLU_Table& TableIn(CLU_Entry& entry) {
      entry.Construct(CLU_TABLE);
      return entry.fTable;
    }

    class ListFill {
     public:
      ListFill(ModelSink&, CLU_List& list, uint32_t count, uint32_t sizeHint) : fBatch(count) {
        if (count == 0) return;
        fElements = &list.fStorage.Emplace()->fList;
        // With the room reserved the appends never grow.
        fReady = fElements->Reserve(sizeHint);
      }
      bool Ready() const { return fReady; }
      // The list owns the entry from the start.
      CLU_Entry& Slot() {
        CLU_Entry* entry = fBatch.Make();
        fElements->Append(entry);
        return *entry;
      }
      bool Store() { return true; }

     private:
      CLU_EntryBatch fBatch;
      CL_Array<CLU_Entry*>* fElements = nullptr;
      bool fReady = true;
    };

    class TableFill {
     public:
      TableFill(ModelSink&, CLU_Table& table, uint32_t count, uint32_t sizeHint)
          : fBatch(count) {
        if (count == 0) return;
        fMap = &table.fStorage.Emplace()->fTable;
        fReady = fMap->Reserve(sizeHint);
      }
      bool Ready() const { return fReady; }
      // Owned here until the map holds it (reading it or inserting the key
      // may run out of memory).
      CLU_Entry& Slot() {
        fEntry.reset(fBatch.Make());
        return *fEntry;
      }
      bool Store(std::string_view key) {
        bool inserted;
        CL_StringMap::Node& node = fMap->GetNode(fMap->Insert(key, &inserted));
        if (!inserted) CLU_Entry::Deallocate(node.fValue);
        node.fValue = fEntry.release();
        return true;
      }

     private:
      CLU_EntryBatch fBatch;
      CLU_EntryOwner fEntry;
      CL_StringMap* fMap = nullptr;
      bool fReady = true;
    };

   private:
    template <typename T>
    static bool Set(CLU_Entry& entry, const T& value) {
      entry.Set(value);
      return true;
    }
  };

  using Reader = CLU_FlatReader<ModelSink>;

  // The sink of CLU_ScanTable: builds the top level as ModelSink does; the
  // lists and tables in it are left empty and only walked by the reader.
  class ShallowSink : public ModelSink {
   public:
    static constexpr bool SHALLOW = true;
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
  CLU_Flattener::ModelSink sink;
  CLU_Flattener::Reader reader(sink, blob.GetDataForRead(), start, blob.GetSize());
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

bool CLU_ScanTable(const CL_Blob& blob, CLU_Table* top) {
  CLU_Flattener::ShallowSink sink;
  CLU_FlatReader<CLU_Flattener::ShallowSink> reader(sink, blob.GetDataForRead(), blob.Tell(),
                                                    blob.GetSize());
  CLU_Table result;
  const bool ok = reader.Table(result, 1);
  *top = std::move(result);
  return ok;
}
