// CLU_List: an ordered list of dynamically typed values (CLU_Entry).
//
// Ownership and sharing: the elements are heap entries owned by the list's
// storage (never null). Copying a list (copy constructor, assignment,
// storing it in an entry) shares the storage, with an atomic use count.
// The first modification through any handle (a setter, Append, Insert,
// Remove, Clear, a typed read that converts, and every non-const access
// that hands out a mutable element: Get, First, Last, GetBlob/GetList/
// GetTable, non-const iteration) first replaces a shared storage by a copy
// of one level: the entries are copied, nested blobs, lists and tables are
// shared until they are themselves modified. Read through a const reference
// to look without copying. A default list has no storage and reads as empty.
//
// Typed reads (GetBool ... GetTable) convert the element in place to the
// type asked for (CLU_Entry::Convert) and return its value; the const
// overloads convert a copy and leave the list alone. An invalid index gives
// false, 0, 0.0, decimal 0, the empty string, the invalid date or timestamp
// (raw 0), time 00:00, or a null pointer.
//
// The member templates and the typed reads work on CLU_Entry and are
// defined with it, in entry.h: include that, or every value type at once
// with nupr/values/values.h. This header alone declares the class (enough
// to hold, pass, count, flatten and iterate lists).
//
// Memory: SetCapacity reports a failed reservation; everything else takes
// memory from the standard allocator, which raises std::bad_alloc when it
// has none (the list unchanged).
//
// Thread safety: one list object is used by one thread at a time; handles
// in different threads may share storage (every writer detaches first). A
// list must not be stored inside itself (directly or through its nested
// values): such a cycle is never freed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/refcounted.h"
#include "nupr/values/array.h"
#include "nupr/values/blob.h"
#include "nupr/values/decimal.h"
#include "nupr/values/flattenable.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/value_kind.h"
#include "nupr/values/value_type.h"

class CLU_Entry;
class CLU_Table;

typedef std::set<int64_t> CL_IntSet;
typedef std::set<std::string> CL_StringSet;

class CLU_List : public CL_Flattenable {
 public:
  class Storage : public CL_Object {
   public:
    Storage() = default;
    // A copy of one level: new entries copied from `other`'s.
    Storage(const Storage& other);
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    CL_Array<CLU_Entry*> fList;
  };

  // Index-based iterator; stays valid across Remove(iterator&), which steps
  // it back by one so that ++ continues with the next element.
  template <bool IsConst>
  class Iterator {
   public:
    using ListType = std::conditional_t<IsConst, const CLU_List, CLU_List>;
    using EntryType = std::conditional_t<IsConst, const CLU_Entry, CLU_Entry>;
    Iterator(ListType* list, int32_t index) : fList(list), fIndex(index) {}
    EntryType& operator*() const { return *fList->Elements()[fIndex]; }
    EntryType* operator->() const { return fList->Elements()[fIndex]; }
    Iterator& operator++() {
      ++fIndex;
      return *this;
    }
    Iterator& operator--() {
      --fIndex;
      return *this;
    }
    bool operator==(const Iterator& other) const { return fIndex == other.fIndex; }
    bool operator!=(const Iterator& other) const { return fIndex != other.fIndex; }
    int32_t index() const { return fIndex; }

   private:
    ListType* fList;
    int32_t fIndex;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  CLU_List() = default;
  CLU_List(const CLU_List&) = default;
  CLU_List& operator=(const CLU_List&) = default;
  CLU_List(CLU_List&&) noexcept = default;
  CLU_List& operator=(CLU_List&&) noexcept = default;
  ~CLU_List() override = default;

  int32_t Count() const { return fStorage.IsValid() ? int32_t(Read()->fList.Count()) : 0; }
  bool Empty() const { return Count() == 0; }

  // Adds a copy of `value` (any type CLU_Entry::Set takes) at the end.
  template <typename T>
  CLU_List& Append(const T& value);
  // Takes the entry's value; `value` becomes null.
  CLU_List& Append(CLU_Entry&& value);
  // Inserts before `index`; an index at or past the end, or negative, appends.
  template <typename T>
  CLU_List& Insert(int32_t index, const T& value);
  // Replaces the element at `index`; no effect for an invalid index.
  template <typename T>
  CLU_List& Replace(int32_t index, const T& value);
  // Deletes the element and closes the gap; no effect for an invalid index.
  void Remove(int32_t index);
  // Deletes the iterator's element and steps the iterator back by one.
  void Remove(iterator& it);
  // Removes and returns the first (fromHead) or the last element; a null
  // entry when the list is empty.
  CLU_Entry Pop(bool fromHead = false);
  // Removes every element; with `shrink` also gives back a heap array.
  void Clear(bool shrink = false);
  // Appends copies of all elements of `other` (which may be this list).
  void Extend(const CLU_List& other);

  // The element without conversion; null for an invalid index.
  CLU_Entry* Get(int32_t index);
  const CLU_Entry* Get(int32_t index) const;
  CLU_Entry* First() { return Get(0); }
  const CLU_Entry* First() const { return Get(0); }
  CLU_Entry* Last() { return Get(Count() - 1); }
  const CLU_Entry* Last() const { return Get(Count() - 1); }
  // CLU_NULL for an invalid index.
  CLU_Type GetType(int32_t index) const;
  bool IsNull(int32_t index) const { return GetType(index) == CLU_NULL; }
  bool IsType(int32_t index, CLU_Type type) const;
  // True for an invalid index or an element whose IsEmpty() holds.
  bool IsEmpty(int32_t index) const;
  // Index of the first element equal to an entry made from `value` (types
  // must match), -1 when none.
  template <typename T>
  int32_t IndexOf(const T& value) const;
  int32_t IndexOf(const CLU_Entry& value) const;

  // Typed reads (see the header comment): the element at `index` as K.
  template <CLU_Type K>
  typename CLU_Kind<K>::Result GetAs(int32_t index);
  template <CLU_Type K>
  typename CLU_Kind<K>::ConstResult GetAs(int32_t index) const;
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
  bool GetBool(int32_t index) const { return GetAs<CLU_BOOL>(index); }
  int64_t GetInteger(int32_t index) const { return GetAs<CLU_INTEGER>(index); }
  int32_t GetInt32(int32_t index) const { return int32_t(GetInteger(index)); }
  double GetFloat(int32_t index) const { return GetAs<CLU_FLOAT>(index); }
  CL_Decimal GetDecimal(int32_t index) const { return GetAs<CLU_DECIMAL>(index); }
  CL_Date GetDate(int32_t index) const { return GetAs<CLU_DATE>(index); }
  CL_Time GetTime(int32_t index) const { return GetAs<CLU_TIME>(index); }
  CL_TimeStamp GetTimeStamp(int32_t index) const { return GetAs<CLU_TIMESTAMP>(index); }
  std::string GetString(int32_t index) const { return GetAs<CLU_TEXT>(index); }
  // Const pointer reads do not convert: null unless the element has the type.
  const CL_Blob* GetBlob(int32_t index) const { return GetAs<CLU_BLOB>(index); }
  const CLU_List* GetList(int32_t index) const { return GetAs<CLU_LIST>(index); }
  const CLU_Table* GetTable(int32_t index) const { return GetAs<CLU_TABLE>(index); }

  // Room for `size` elements: CL_OK, or CL_ERROR_NO_MEMORY when the memory
  // could not be had (the elements unchanged; the list still grows as
  // elements come). Shrink releases spare room and shrinks every element.
  CL_Status SetCapacity(uint32_t size);
  void Shrink();

  static CLU_List FromIntSet(const CL_IntSet& set);
  static CLU_List FromStringSet(const CL_StringSet& set);
  // The elements read as integers or texts (without changing the list).
  CL_IntSet AsIntSet() const;
  CL_StringSet AsStringSet() const;

  iterator begin();
  iterator end() { return iterator(this, Count()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, Count()); }

  // Equal counts and pairwise equal elements (CLU_Entry::operator==).
  bool operator==(const CLU_List& other) const;
  bool operator!=(const CLU_List& other) const { return !(*this == other); }
  // Equal counts and every element contains the other's (CLU_Entry::operator>=).
  bool operator>=(const CLU_List& other) const;

  // True when both handles share one storage.
  bool SharesWith(const CLU_List& other) const { return fStorage.SharesWith(other.fStorage); }
  uint64_t GetMemoryUsage() const;
  std::string Dump(uint32_t indent = 0) const;

  // Binary form: int32 count, then each element's entry form. Unflatten
  // replaces the content; on failure (an unknown type code, a blob longer
  // than the data, a negative count or one larger than the bytes left,
  // nesting deeper than CLU_MAX_DEPTH, no memory for the elements a count
  // announces) it returns false with the elements read so far and the blob's position unchanged.
  void Flatten(CL_Blob& blob) const override;
  bool Unflatten(CL_Blob& blob) override;

 private:
  friend class CLU_Entry;
  friend class CLU_Flattener;

  const Storage* Read() const { return fStorage.GetRefData(); }
  Storage* Modify() { return fStorage.ModifyRefData(); }
  CLU_Entry* const* Elements() const { return Read()->fList.Data(); }
  CLU_Entry* const* Elements() { return Modify()->fList.Data(); }
  // Take the entry's value (`entry` becomes null).
  CLU_List& InsertEntry(int32_t index, CLU_Entry&& entry);
  // REQUIRES: a valid index.
  CLU_List& ReplaceEntry(int32_t index, CLU_Entry&& entry);
  // The element at a valid index of a private storage, or null.
  CLU_Entry* Writable(int32_t index);
  // The element at `index` converted in place to `type`, or null.
  CLU_Entry* Converted(int32_t index, CLU_Type type);

  CL_RefCounted<Storage> fStorage;
};

