// CLU_Entry: one dynamically typed value of the value model.
//
// An entry holds a type tag (CLU_Type) and one payload: a bool, an int64, a
// double, a CL_Decimal, a CL_TimeStamp, CL_Date or CL_Time, a text
// (std::string: UTF-8 by convention, any bytes allowed), a CL_Blob, a
// CLU_List or a CLU_Table. The entry owns its payload; a blob, list or table
// payload is a handle to shared storage and follows that class's sharing
// rules (copying an entry shares it, writers detach).
//
// Typed reads (Bool() ... Table()) convert the entry in place to the type
// asked for when it holds another (Convert(type, true), which never fails
// to produce a value) and then return the payload; the const overloads
// convert a copy and leave the entry alone (their pointer forms give null
// unless the entry has that type). Keyed forms (Get, Set, GetX(key, def)...)
// act on a table payload, indexed forms on a list payload; on other types
// the getters return their default without changing the entry, while
// Get(key), Set(key, value) and Get(index) first convert it to a table or
// list.
//
// The typed reads of entries, lists and tables are one template each
// (As, GetAs) over the value kinds of value_kind.h; the named forms are
// thin wrappers. This header also defines the member templates of CLU_List
// and CLU_Table, which need a complete CLU_Entry: include it (or the
// umbrella nupr/values/values.h) to use them.
//
// Entries inside lists and tables are heap objects owned by their
// container (Allocate/Deallocate). One entry is used by one thread at a
// time. Memory comes from the standard allocator (see runtime/object.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "nupr/values/blob.h"
#include "nupr/values/decimal.h"
#include "nupr/values/list.h"
#include "nupr/values/table.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/value_kind.h"
#include "nupr/values/value_type.h"

class CLU_Entry : public CL_Object {
 public:
  CLU_Entry() : fType(CLU_NULL) {}
  // `type` with its default payload: empty blob, list, table or text;
  // decimal 0; date and timestamp 1 January 1970; time 00:00; false, 0 and
  // 0.0. Any other code gives CLU_NULL.
  explicit CLU_Entry(CLU_Type type);
  CLU_Entry(CLU_NullType) : fType(CLU_NULL) {}
  CLU_Entry(bool value) : fType(CLU_BOOL), fBool(value) {}
  CLU_Entry(int8_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(int16_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(int32_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(int64_t value) : fType(CLU_INTEGER), fInteger(value) {}
  CLU_Entry(long long value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(uint8_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(uint16_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(uint32_t value) : CLU_Entry(int64_t(value)) {}
  // The same 64 bits: values of 2^63 and more read back negative.
  CLU_Entry(uint64_t value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(unsigned long long value) : CLU_Entry(int64_t(value)) {}
  CLU_Entry(double value) : fType(CLU_FLOAT), fFloat(value) {}
  CLU_Entry(const CL_Decimal& value) : fType(CLU_DECIMAL) { new (&fDecimal) CL_Decimal(value); }
  CLU_Entry(const CL_Date& value) : fType(CLU_DATE) { new (&fDate) CL_Date(value); }
  CLU_Entry(const CL_Time& value) : fType(CLU_TIME) { new (&fTime) CL_Time(value); }
  CLU_Entry(const CL_TimeStamp& value) : fType(CLU_TIMESTAMP) {
    new (&fTimeStamp) CL_TimeStamp(value);
  }
  // REQUIRES: value is not null.
  CLU_Entry(const char* value) : fType(CLU_TEXT) { new (&fString) std::string(value); }
  CLU_Entry(const std::string& value) : fType(CLU_TEXT) { new (&fString) std::string(value); }
  CLU_Entry(std::string_view value) : fType(CLU_TEXT) { new (&fString) std::string(value); }
  CLU_Entry(std::string&& value) : fType(CLU_TEXT) {
    new (&fString) std::string(std::move(value));
  }
  // Shares the blob's buffer and copies its position.
  CLU_Entry(const CL_Blob& value) : fType(CLU_BLOB) { new (&fBlob) CL_Blob(value); }
  CLU_Entry(const CLU_List& value) : fType(CLU_LIST) { new (&fList) CLU_List(value); }
  CLU_Entry(const CLU_Table& value) : fType(CLU_TABLE) { new (&fTable) CLU_Table(value); }
  // Other pointers would silently become bools.
  CLU_Entry(const void*) = delete;
  CLU_Entry(const CLU_Entry& other) : fType(CLU_NULL) { CopyPayload(other); }
  // Takes the type and payload; `other` becomes null.
  CLU_Entry(CLU_Entry&& other) noexcept : fType(CLU_NULL) { MovePayload(other); }
  CLU_Entry& operator=(const CLU_Entry& other) { return Set(other); }
  CLU_Entry& operator=(CLU_Entry&& other) noexcept;
  ~CLU_Entry() { Unset(); }

  // A heap entry of `type` with its default payload, for containers.
  static CLU_Entry* Allocate(CLU_Type type) { return new CLU_Entry(type); }
  // Frees a heap entry: one from Allocate or `new`, or one that a container
  // built in a block with its siblings (`delete` does the same).
  static void Deallocate(CLU_Entry* entry);
  // There is no free list to clear: containers that build many entries at
  // once (reading the binary form, copying) take them from shared blocks.
  static void ClearFreeList() {}

  static void* operator new(std::size_t size) { return CL_Object::operator new(size); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* entry) noexcept { CL_Object::operator delete(entry); }
  // Destroys the entry, then frees it or drops it from its block.
  static void operator delete(CLU_Entry* entry, std::destroying_delete_t);

  // Replace the type and payload (see the constructors); return the entry.
  CLU_Entry& Set(CLU_NullType) {
    Unset();
    return *this;
  }
  CLU_Entry& Set(bool value);
  CLU_Entry& Set(int8_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(int16_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(int32_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(int64_t value);
  CLU_Entry& Set(long long value) { return Set(int64_t(value)); }
  CLU_Entry& Set(uint8_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(uint16_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(uint32_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(uint64_t value) { return Set(int64_t(value)); }
  CLU_Entry& Set(unsigned long long value) { return Set(int64_t(value)); }
  CLU_Entry& Set(double value);
  CLU_Entry& Set(const CL_Decimal& value);
  CLU_Entry& Set(const CL_Date& value);
  CLU_Entry& Set(const CL_Time& value);
  CLU_Entry& Set(const CL_TimeStamp& value);
  CLU_Entry& Set(const char* value) { return Set(std::string_view(value)); }
  CLU_Entry& Set(std::string_view value);
  CLU_Entry& Set(const std::string& value) { return Set(std::string_view(value)); }
  CLU_Entry& Set(std::string&& value);
  CLU_Entry& Set(const CL_Blob& value);
  CLU_Entry& Set(const CLU_List& value);
  CLU_Entry& Set(const CLU_Table& value);
  CLU_Entry& Set(const CLU_Entry& value);
  CLU_Entry& Set(CLU_Entry&& value) { return *this = std::move(value); }
  CLU_Entry& Set(const void*) = delete;

  // Releases the payload; the entry becomes null.
  void Unset();

  CLU_Type GetType() const { return fType; }
  bool IsNull() const { return fType == CLU_NULL; }
  bool IsBool() const { return fType == CLU_BOOL; }
  bool IsInteger() const { return fType == CLU_INTEGER; }
  bool IsDecimal() const { return fType == CLU_DECIMAL; }
  bool IsFloat() const { return fType == CLU_FLOAT; }
  bool IsDate() const { return fType == CLU_DATE; }
  bool IsTime() const { return fType == CLU_TIME; }
  bool IsTimeStamp() const { return fType == CLU_TIMESTAMP; }
  bool IsString() const { return fType == CLU_TEXT; }
  bool IsBlob() const { return fType == CLU_BLOB; }
  bool IsList() const { return fType == CLU_LIST; }
  bool IsTable() const { return fType == CLU_TABLE; }
  // Decimal, float and integer; a text that is a whole base-10 int64
  // (optional '-', digits, no leading zero before another digit).
  bool IsNumber() const;
  // Null, or an empty list, table, blob or text.
  bool IsEmpty() const;

  // Typed reads: the entry is first converted in place when it holds
  // another type. Int32() is the low 32 bits of Integer(); String(true)
  // doubles every "'" of the text (for quoting in SQL). References and
  // pointers stay valid until the entry is next changed.
  template <CLU_Type K>
  typename CLU_Kind<K>::Type& As();
  bool Bool() { return As<CLU_BOOL>(); }
  int64_t Integer() { return As<CLU_INTEGER>(); }
  int32_t Int32() { return int32_t(Integer()); }
  double Float() { return As<CLU_FLOAT>(); }
  const CL_Decimal& Decimal() { return As<CLU_DECIMAL>(); }
  CL_Date Date() { return As<CLU_DATE>(); }
  CL_Time Time() { return As<CLU_TIME>(); }
  CL_TimeStamp TimeStamp() { return As<CLU_TIMESTAMP>(); }
  const std::string& String() { return As<CLU_TEXT>(); }
  std::string String(bool escape);
  CL_Blob* Blob() { return &As<CLU_BLOB>(); }
  CLU_List* List() { return &As<CLU_LIST>(); }
  CLU_Table* Table() { return &As<CLU_TABLE>(); }
  // The same reads on a converted copy; blob, list and table give null
  // unless the entry has that type.
  template <CLU_Type K>
  typename CLU_Kind<K>::ConstResult As() const;
  bool Bool() const { return As<CLU_BOOL>(); }
  int64_t Integer() const { return As<CLU_INTEGER>(); }
  int32_t Int32() const { return int32_t(Integer()); }
  double Float() const { return As<CLU_FLOAT>(); }
  CL_Decimal Decimal() const { return As<CLU_DECIMAL>(); }
  CL_Date Date() const { return As<CLU_DATE>(); }
  CL_Time Time() const { return As<CLU_TIME>(); }
  CL_TimeStamp TimeStamp() const { return As<CLU_TIMESTAMP>(); }
  std::string String() const { return As<CLU_TEXT>(); }
  std::string String(bool escape) const;
  const CL_Blob* Blob() const { return As<CLU_BLOB>(); }
  const CLU_List* List() const { return As<CLU_LIST>(); }
  const CLU_Table* Table() const { return As<CLU_TABLE>(); }

  // Conversions as typed reads (in place). There is deliberately no
  // operator bool: `if (entry)` must not convert the entry.
  explicit operator int64_t() { return Integer(); }
  explicit operator int32_t() { return Int32(); }
  explicit operator double() { return Float(); }
  explicit operator CL_Decimal() { return Decimal(); }
  explicit operator CL_Date() { return Date(); }
  explicit operator CL_Time() { return Time(); }
  explicit operator CL_TimeStamp() { return TimeStamp(); }
  explicit operator std::string() { return String(); }
  explicit operator CL_Blob*() { return Blob(); }
  explicit operator CLU_List*() { return List(); }
  explicit operator CLU_Table*() { return Table(); }

  // Replaces the payload by its value as `type` (see convert.cpp for the
  // rules). Returns true, except: false for a `type` that is not one of the
  // twelve value types (nothing changes); false for a text that is not a
  // number read as an integer or a float (the entry becomes 0 or 0.0 with
  // `ignoreErrors`, and keeps its text without).
  bool Convert(CLU_Type type, bool ignoreErrors = true);

  // Keyed forms, on a table payload. Get and Set first convert any other
  // entry to a table; the others leave it alone and give their default
  // (Exists, IsValid, IsType false; IsNull, IsEmpty true).
  CLU_Entry* Get(std::string_view key);
  const CLU_Entry* Get(std::string_view key) const;
  template <typename T>
  CLU_Entry& Set(std::string_view key, const T& value);
  bool Exists(std::string_view key) const { return fType == CLU_TABLE && fTable.Exists(key); }
  bool IsValid(std::string_view key) const { return fType == CLU_TABLE && fTable.IsValid(key); }
  bool IsNull(std::string_view key) const { return fType != CLU_TABLE || fTable.IsNull(key); }
  bool IsType(std::string_view key, CLU_Type type) const {
    return fType == CLU_TABLE && fTable.IsType(key, type);
  }
  bool IsEmpty(std::string_view key) const { return fType != CLU_TABLE || fTable.IsEmpty(key); }
  template <CLU_Type K>
  typename CLU_Kind<K>::Result GetAs(std::string_view key,
                                     const typename CLU_Kind<K>::Result& def) {
    return fType == CLU_TABLE ? fTable.GetAs<K>(key, def) : def;
  }
  bool GetBool(std::string_view key, bool def = false) { return GetAs<CLU_BOOL>(key, def); }
  int64_t GetInteger(std::string_view key, int64_t def = 0) {
    return GetAs<CLU_INTEGER>(key, def);
  }
  int32_t GetInt32(std::string_view key, int32_t def = 0) {
    return int32_t(GetInteger(key, def));
  }
  double GetFloat(std::string_view key, double def = 0.0) { return GetAs<CLU_FLOAT>(key, def); }
  CL_Decimal GetDecimal(std::string_view key, const CL_Decimal& def = CL_Decimal()) {
    return GetAs<CLU_DECIMAL>(key, def);
  }
  CL_Date GetDate(std::string_view key, const CL_Date& def = CL_Date::Invalid()) {
    return GetAs<CLU_DATE>(key, def);
  }
  CL_Time GetTime(std::string_view key, const CL_Time& def = CL_Time::Invalid()) {
    return GetAs<CLU_TIME>(key, def);
  }
  CL_TimeStamp GetTimeStamp(std::string_view key,
                            const CL_TimeStamp& def = CL_TimeStamp::Invalid()) {
    return GetAs<CLU_TIMESTAMP>(key, def);
  }
  std::string GetString(std::string_view key, const std::string& def = std::string()) {
    return GetAs<CLU_TEXT>(key, def);
  }
  CL_Blob* GetBlob(std::string_view key, CL_Blob* def = nullptr) {
    return GetAs<CLU_BLOB>(key, def);
  }
  CLU_List* GetList(std::string_view key, CLU_List* def = nullptr) {
    return GetAs<CLU_LIST>(key, def);
  }
  CLU_Table* GetTable(std::string_view key, CLU_Table* def = nullptr) {
    return GetAs<CLU_TABLE>(key, def);
  }

  // Indexed forms, on a list payload. Get first converts any other entry to
  // a list; the getters give their type's default value on other entries
  // (false, 0, 0.0, decimal 0, "", null, 1 January 1970, 00:00).
  CLU_Entry* Get(int32_t index);
  bool IsNull(int32_t index) const { return fType != CLU_LIST || fList.IsNull(index); }
  bool IsType(int32_t index, CLU_Type type) const {
    return fType == CLU_LIST && fList.IsType(index, type);
  }
  bool IsEmpty(int32_t index) const { return fType != CLU_LIST || fList.IsEmpty(index); }
  template <CLU_Type K>
  typename CLU_Kind<K>::Result GetAs(int32_t index) {
    return fType == CLU_LIST ? fList.GetAs<K>(index) : typename CLU_Kind<K>::Result();
  }
  bool GetBool(int32_t index) { return GetAs<CLU_BOOL>(index); }
  int64_t GetInteger(int32_t index) { return GetAs<CLU_INTEGER>(index); }
  int32_t GetInt32(int32_t index) { return int32_t(GetInteger(index)); }
  double GetFloat(int32_t index) { return GetAs<CLU_FLOAT>(index); }
  CL_Decimal GetDecimal(int32_t index) { return GetAs<CLU_DECIMAL>(index); }
  CL_Date GetDate(int32_t index) { return GetAs<CLU_DATE>(index); }
  CL_Time GetTime(int32_t index) { return GetAs<CLU_TIME>(index); }
  CL_TimeStamp GetTimeStamp(int32_t index) { return GetAs<CLU_TIMESTAMP>(index); }
  std::string GetString(int32_t index) { return GetAs<CLU_TEXT>(index); }
  CL_Blob* GetBlob(int32_t index) { return GetAs<CLU_BLOB>(index); }
  CLU_List* GetList(int32_t index) { return GetAs<CLU_LIST>(index); }
  CLU_Table* GetTable(int32_t index) { return GetAs<CLU_TABLE>(index); }

  // Releases spare capacity of a blob, list, table or text payload.
  void Shrink();
  // A hash of the payload: blob CheckSum(); integer, date, timestamp: high
  // 32 bits XOR low 32 bits; time: its value, inverted when negative; bool:
  // 0 or 1; float: value x 1000 truncated (saturated); text: FNV-1 of its
  // bytes; decimal: FNV-1 of its text; other types 0.
  uint32_t CheckSum() const;
  // An estimate of the bytes used, the entry itself included.
  uint64_t GetMemoryUsage() const;
  // A multi-line rendering for diagnostics, each line indented by `indent`
  // blanks.
  std::string Dump(uint32_t indent = 0) const;

  // Equal types and equal payloads (decimals numerically, floats with ==,
  // texts byte for byte, lists pairwise, tables key by key in any order).
  bool operator==(const CLU_Entry& other) const;
  bool operator!=(const CLU_Entry& other) const { return !(*this == other); }
  // "Contains": as == for scalars; a list contains a list of the same count
  // whose elements it contains pairwise; a table contains one whose every key
  // it holds with a containing entry.
  bool operator>=(const CLU_Entry& other) const;
  // These first convert the entry in place to the other's type.
  bool operator==(const CL_Blob& other);
  bool operator==(const CLU_List& other);
  bool operator==(const CLU_Table& other);
  bool operator!=(const CL_Blob& other) { return !(*this == other); }
  bool operator!=(const CLU_List& other) { return !(*this == other); }
  bool operator!=(const CLU_Table& other) { return !(*this == other); }

  // Entry form: the type code, then the payload, in the calling thread's
  // format version. Unflatten replaces the entry; on failure (unknown type
  // code, a blob longer than the data, a bad count, nesting deeper than
  // CLU_MAX_DEPTH, no memory for what a count announces) it returns false,
  // the entry holding what was read and the blob's position unchanged.
  void Flatten(CL_Blob& blob) const;
  bool Unflatten(CL_Blob& blob);

  // The calling thread's format version for writing: its setting, or 2
  // when it has none or its setting is 0. Version 1 writes decimals, dates,
  // times and timestamps in the older codes; any other value writes 2.
  static uint32_t GetFlattenedVersion();
  // Sets the calling thread's setting; returns the previous one (0: none).
  static uint32_t SetFlattenedVersion(uint32_t version);

 private:
  friend class CLU_List;
  friend class CLU_Table;
  friend class CLU_Flattener;
  friend class CLU_Converter;
  friend class CLU_EntryBatch;
  template <CLU_Type>
  friend struct CLU_Kind;

  void CopyPayload(const CLU_Entry& other);
  void MovePayload(CLU_Entry& other) noexcept;
  // Default payload of `type`; REQUIRES: the entry is null.
  void Construct(CLU_Type type);
  // Set for the payloads without resources (bool ... timestamp).
  template <CLU_Type K>
  CLU_Entry& SetTrivial(typename CLU_Kind<K>::Type value);
  // Set for the others: the payload is built in an entry of its own first,
  // as `value` may live inside this entry's payload.
  template <typename T>
  CLU_Entry& SetFresh(T&& value);

  CLU_Type fType;
  // 0 for an entry of its own; otherwise 1 + its index in a CLU_EntryChunk.
  uint16_t fChunkSlot = 0;
  union {
    bool fBool;
    int64_t fInteger;
    double fFloat;
    CL_Decimal fDecimal;
    CL_TimeStamp fTimeStamp;
    CL_Date fDate;
    CL_Time fTime;
    std::string fString;
    CL_Blob fBlob;
    CLU_List fList;
    CLU_Table fTable;
  };
};

// ------------------------------------------------- templates of the three
//
// Defined here, where all three classes are complete.

template <CLU_Type K>
typename CLU_Kind<K>::Type& CLU_Entry::As() {
  if (fType != K) Convert(K, true);
  return CLU_Kind<K>::Of(*this);
}

template <CLU_Type K>
typename CLU_Kind<K>::ConstResult CLU_Entry::As() const {
  using Kind = CLU_Kind<K>;
  if (fType == K) return Kind::Out(Kind::Of(*this));
  if constexpr (Kind::HANDLE) {
    return nullptr;
  } else {
    return CLU_Entry(*this).As<K>();
  }
}

template <CLU_Type K>
typename CLU_Kind<K>::Result CLU_List::GetAs(int32_t index) {
  CLU_Entry* entry = Converted(index, K);
  return entry ? CLU_Kind<K>::Out(entry->As<K>()) : CLU_Kind<K>::Missing();
}

template <CLU_Type K>
typename CLU_Kind<K>::ConstResult CLU_List::GetAs(int32_t index) const {
  const CLU_Entry* entry = Get(index);
  return entry ? entry->As<K>() : CLU_Kind<K>::Missing();
}

template <CLU_Type K>
typename CLU_Kind<K>::Result CLU_Table::GetAs(std::string_view key,
                                             const typename CLU_Kind<K>::Result& def) {
  CLU_Entry* entry = Converted(key, K);
  return entry ? CLU_Kind<K>::Out(entry->As<K>()) : def;
}

template <CLU_Type K>
typename CLU_Kind<K>::ConstResult CLU_Table::GetAs(
    std::string_view key, const typename CLU_Kind<K>::ConstResult& def) const {
  const CLU_Entry* entry = Get(key);
  if (!entry || entry->IsNull()) return def;
  if constexpr (CLU_Kind<K>::HANDLE) {
    // Pointer reads do not convert: `def` unless the value has the type.
    const auto value = entry->As<K>();
    return value ? value : def;
  } else {
    return entry->As<K>();
  }
}

template <typename T>
CLU_Entry& CLU_Entry::Set(std::string_view key, const T& value) {
  if (fType != CLU_TABLE) Convert(CLU_TABLE, true);
  fTable.Set(key, value);
  return *this;
}

// Each value is copied into an entry before the storage is touched: `value`
// may be this very list or table, or live inside it.

template <typename T>
CLU_List& CLU_List::Append(const T& value) {
  CLU_Entry entry;
  entry.Set(value);
  return Append(std::move(entry));
}

template <typename T>
CLU_List& CLU_List::Insert(int32_t index, const T& value) {
  CLU_Entry entry;
  entry.Set(value);
  return InsertEntry(index, std::move(entry));
}

template <typename T>
CLU_List& CLU_List::Replace(int32_t index, const T& value) {
  if (index < 0 || index >= Count()) return *this;
  CLU_Entry entry;
  entry.Set(value);
  return ReplaceEntry(index, std::move(entry));
}

template <typename T>
int32_t CLU_List::IndexOf(const T& value) const {
  CLU_Entry probe;
  probe.Set(value);
  return IndexOf(probe);
}

template <typename T>
CLU_Table& CLU_Table::Set(std::string_view key, const T& value) {
  CLU_Entry entry;
  entry.Set(value);
  return SetEntry(key, std::move(entry));
}
