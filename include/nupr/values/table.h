// CLU_Table: a table of dynamically typed values (CLU_Entry) by text key.
//
// Keys are byte strings compared exactly (case matters, no normalisation;
// the empty string is a key like any other). Iteration, Keys(), Values()
// and the text forms visit entries in the order their keys were first
// inserted: setting an existing key replaces its value in place, removing a
// key and setting it again moves it to the end. The binary form writes the
// keys in ascending byte order instead. Keys are found through a compact
// hash index (CL_StringMap).
//
// Ownership and sharing: the values are heap entries owned by the table's
// storage. Copying a table (copy constructor, assignment, storing it in an
// entry) shares the storage, with an atomic use count. The first
// modification through any handle (a setter, Prepare, Unset, Clear, a typed
// read that converts, and every non-const access that hands out a mutable
// entry: Get, GetBlob/GetList/GetTable, non-const iteration) first replaces
// a shared storage by a copy of one level: the entries are copied, nested
// blobs, lists and tables are shared until they are themselves modified.
// Read through a const reference to look without copying. A default table
// has no storage and reads as empty.
//
// Typed reads GetX(key, def): an absent key or a null value gives `def`;
// a value of another type is converted in place (CLU_Entry::Convert), so
// reading the integer "n" with GetString leaves a text in the table. The
// const overloads convert a copy and leave the table alone; their pointer
// forms return `def` unless the value already has the type.
//
// The member templates and the typed reads work on CLU_Entry and are
// defined with it, in entry.h: include that, or every value type at once
// with nupr/values/values.h. This header alone declares the class (enough
// to hold, pass, count, flatten and iterate tables).
//
// Memory: SetCapacity reports a failed reservation; everything else takes
// memory from the standard allocator, which raises std::bad_alloc when it
// has none (the table unchanged).
//
// Thread safety: one table object is used by one thread at a time; handles
// in different threads may share storage (every writer detaches first).
// Inserting keys while iterating invalidates the iterators. A table must
// not be stored inside itself (directly or through its nested values): such
// a cycle is never freed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/refcounted.h"
#include "nupr/values/blob.h"
#include "nupr/values/decimal.h"
#include "nupr/values/flattenable.h"
#include "nupr/values/string_map.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/value_kind.h"
#include "nupr/values/value_type.h"

class CLU_Entry;
class CLU_List;

class CLU_Table : public CL_Flattenable {
 public:
  class Storage : public CL_Object {
   public:
    Storage() = default;
    // A copy of one level: same keys, order and index; entries copied.
    Storage(const Storage& other);
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    CL_StringMap fTable;
  };

  // Iterates the live keys in insertion order. `*it` is the iterator
  // itself, so range-for gives access to key() and value().
  template <bool IsConst>
  class Iterator {
   public:
    using TableType = std::conditional_t<IsConst, const CLU_Table, CLU_Table>;
    using EntryType = std::conditional_t<IsConst, const CLU_Entry, CLU_Entry>;
    Iterator(TableType* table, uint32_t node) : fTable(table), fNode(node) { Skip(); }
    const std::string& key() const { return Map().GetNode(fNode).fKey; }
    EntryType& value() const { return *Map().GetNode(fNode).fValue; }
    EntryType* ptr() const { return Map().GetNode(fNode).fValue; }
    const Iterator& operator*() const { return *this; }
    Iterator& operator++() {
      ++fNode;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return fNode == other.fNode; }
    bool operator!=(const Iterator& other) const { return fNode != other.fNode; }

   private:
    friend class CLU_Table;
    // A mutable iterator detaches a storage that became shared meanwhile;
    // the copy keeps the node numbers.
    const CL_StringMap& Map() const {
      if constexpr (IsConst) return fTable->Read()->fTable;
      else return fTable->Modify()->fTable;
    }
    void Skip() {
      const CL_StringMap& map = Map();
      while (fNode < map.NodeCount() && map.GetNode(fNode).IsRemoved()) ++fNode;
    }
    TableType* fTable;
    uint32_t fNode;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  CLU_Table() = default;
  CLU_Table(const CLU_Table&) = default;
  CLU_Table& operator=(const CLU_Table&) = default;
  CLU_Table(CLU_Table&&) noexcept = default;
  CLU_Table& operator=(CLU_Table&&) noexcept = default;
  // Zip(keys, values).
  CLU_Table(const CLU_List& keys, const CLU_List& values);
  ~CLU_Table() override = default;

  uint32_t Count() const { return fStorage.IsValid() ? Read()->fTable.Count() : 0; }
  bool Empty() const { return Count() == 0; }

  // Sets `key` to a copy of `value` (any type CLU_Entry::Set takes). An
  // existing key keeps its place.
  template <typename T>
  CLU_Table& Set(std::string_view key, const T& value);
  // An integer holding the reference, or null for reference 0.
  CLU_Table& Set(std::string_view key, const CLU_Ref& value);
  // Takes the entry's value; `value` becomes null.
  CLU_Table& Set(std::string_view key, CLU_Entry&& value);
  // After detaching: the existing entry of `key` unchanged, or a new entry
  // of `type` with its default value added at the end.
  CLU_Entry* Prepare(std::string_view key, CLU_Type type);
  // Removes the key (no effect when absent).
  void Unset(std::string_view key);
  // Removes the iterator's key; ++ then continues with the next key.
  void Unset(iterator& it);

  // The entry without conversion, or null.
  CLU_Entry* Get(std::string_view key);
  const CLU_Entry* Get(std::string_view key) const;
  bool Exists(std::string_view key) const { return Get(key) != nullptr; }
  // Present and not null.
  bool IsValid(std::string_view key) const;
  // Absent or null.
  bool IsNull(std::string_view key) const { return !IsValid(key); }
  // Absent, or its entry's IsEmpty().
  bool IsEmpty(std::string_view key) const;
  // CLU_NULL when absent.
  CLU_Type GetType(std::string_view key) const;
  // Present with that type.
  bool IsType(std::string_view key, CLU_Type type) const;
  bool IsBool(std::string_view key) const { return IsType(key, CLU_BOOL); }
  bool IsInteger(std::string_view key) const { return IsType(key, CLU_INTEGER); }
  bool IsDecimal(std::string_view key) const { return IsType(key, CLU_DECIMAL); }
  bool IsFloat(std::string_view key) const { return IsType(key, CLU_FLOAT); }
  bool IsDate(std::string_view key) const { return IsType(key, CLU_DATE); }
  bool IsTime(std::string_view key) const { return IsType(key, CLU_TIME); }
  bool IsTimeStamp(std::string_view key) const { return IsType(key, CLU_TIMESTAMP); }
  bool IsString(std::string_view key) const { return IsType(key, CLU_TEXT); }
  bool IsBlob(std::string_view key) const { return IsType(key, CLU_BLOB); }
  bool IsList(std::string_view key) const { return IsType(key, CLU_LIST); }
  bool IsTable(std::string_view key) const { return IsType(key, CLU_TABLE); }

  // Typed reads (see the header comment): the value of `key` as K, or `def`.
  template <CLU_Type K>
  typename CLU_Kind<K>::Result GetAs(std::string_view key,
                                     const typename CLU_Kind<K>::Result& def);
  template <CLU_Type K>
  typename CLU_Kind<K>::ConstResult GetAs(std::string_view key,
                                          const typename CLU_Kind<K>::ConstResult& def) const;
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
  bool GetBool(std::string_view key, bool def = false) const { return GetAs<CLU_BOOL>(key, def); }
  int64_t GetInteger(std::string_view key, int64_t def = 0) const {
    return GetAs<CLU_INTEGER>(key, def);
  }
  int32_t GetInt32(std::string_view key, int32_t def = 0) const {
    return int32_t(GetInteger(key, def));
  }
  double GetFloat(std::string_view key, double def = 0.0) const {
    return GetAs<CLU_FLOAT>(key, def);
  }
  CL_Decimal GetDecimal(std::string_view key, const CL_Decimal& def = CL_Decimal()) const {
    return GetAs<CLU_DECIMAL>(key, def);
  }
  CL_Date GetDate(std::string_view key, const CL_Date& def = CL_Date::Invalid()) const {
    return GetAs<CLU_DATE>(key, def);
  }
  CL_Time GetTime(std::string_view key, const CL_Time& def = CL_Time::Invalid()) const {
    return GetAs<CLU_TIME>(key, def);
  }
  CL_TimeStamp GetTimeStamp(std::string_view key,
                            const CL_TimeStamp& def = CL_TimeStamp::Invalid()) const {
    return GetAs<CLU_TIMESTAMP>(key, def);
  }
  std::string GetString(std::string_view key, const std::string& def = std::string()) const {
    return GetAs<CLU_TEXT>(key, def);
  }
  const CL_Blob* GetBlob(std::string_view key, const CL_Blob* def = nullptr) const {
    return GetAs<CLU_BLOB>(key, def);
  }
  const CLU_List* GetList(std::string_view key, const CLU_List* def = nullptr) const {
    return GetAs<CLU_LIST>(key, def);
  }
  const CLU_Table* GetTable(std::string_view key, const CLU_Table* def = nullptr) const {
    return GetAs<CLU_TABLE>(key, def);
  }
  // 0 when absent or null; otherwise the value read as an integer (converted
  // in place), its low 32 bits zero-extended.
  CLU_Ref GetRef(std::string_view key);

  // For each key of `other`, in its order, that this table lacks: a copy.
  void Merge(const CLU_Table& other);
  // For each key of `other`, in its order: a copy, replacing any value.
  void Update(const CLU_Table& other);
  // For i from 0 while both lists have element i: key = element i of `keys`
  // read as text, value = a copy of element i of `values`.
  void Zip(const CLU_List& keys, const CLU_List& values);
  // The keys (as texts) and copies of the values, in iteration order.
  CLU_List Keys() const;
  CLU_List Values() const;

  // Removes every key; with `shrink` also gives back the node array and a
  // heap index.
  void Clear(bool shrink = false);
  // Makes the index large enough for `size` keys: CL_OK, or
  // CL_ERROR_NO_MEMORY when the memory could not be had (the keys unchanged;
  // the table still grows as keys come).
  CL_Status SetCapacity(uint32_t size);
  // Shrinks every entry; the index becomes the smallest that holds the keys.
  void Shrink();

  iterator begin();
  iterator end() { return iterator(this, Read()->fTable.NodeCount()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, Read()->fTable.NodeCount()); }

  // Same keys with equal entries (CLU_Entry::operator==), in any order.
  bool operator==(const CLU_Table& other) const;
  bool operator!=(const CLU_Table& other) const { return !(*this == other); }
  // At least as many keys, and every key of `other` present with an entry
  // that contains the other's (CLU_Entry::operator>=).
  bool operator>=(const CLU_Table& other) const;

  // True when both handles share one storage.
  bool SharesWith(const CLU_Table& other) const { return fStorage.SharesWith(other.fStorage); }
  uint64_t GetMemoryUsage() const;
  std::string Dump(uint32_t indent = 0) const;

  // Binary form: int32 count, then for each key in ascending byte order the
  // key, a NUL and the value's entry form. Unflatten replaces the content
  // (keys in the order read; a repeated key replaces the earlier value); on
  // failure (an unknown type code, a blob longer than the data, a negative
  // count or one larger than the bytes left, nesting deeper than
  // CLU_MAX_DEPTH, no memory for the keys a count announces) it returns
  // false with the keys read so far and the blob's position unchanged.
  void Flatten(CL_Blob& blob) const override;
  bool Unflatten(CL_Blob& blob) override;

 private:
  friend class CLU_Entry;
  friend class CLU_Flattener;

  const Storage* Read() const { return fStorage.GetRefData(); }
  Storage* Modify() { return fStorage.ModifyRefData(); }
  // Sets `key` to the value of `entry` (moved; an existing key keeps its
  // entry object).
  CLU_Table& SetEntry(std::string_view key, CLU_Entry&& entry);
  // The entry of `key` in a private storage converted in place to `type`,
  // or null when absent or null.
  CLU_Entry* Converted(std::string_view key, CLU_Type type);

  CL_RefCounted<Storage> fStorage;
};

