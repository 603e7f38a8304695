/*
 * CLU_Table maps string keys to heap-allocated CLU_Entry values through a CL_StringMap held in a
 * Storage object that several tables may share. The map keeps the keys, hashes and node slots, and
 * each live node's fValue points to an entry that Storage owns. A lookup hashes the key and gets a
 * node number from Find. Paths that may write call Modify() first, and because a detached copy
 * keeps node numbers, a number found before detaching still names the same key afterwards. Removed
 * nodes stay in the map with a flag until it rebuilds, so every walk over the nodes skips them.
 */
#include "nupr/values/table.h"

#include <algorithm>

#include "nupr/values/entry.h"
#include "value_util.h"

// The map copy brings over the other storage's nodes, removed ones included, together with their
// value pointers.
CLU_Table::Storage::Storage(const Storage& other) : CL_Object(), fTable(other.fTable) {
  // The map copied the value pointers: give this storage its own entries.
  CLU_EntryBatch batch(fTable.Count());
  // Removed nodes hold no value and are left alone; every live node gets a fresh entry from the
  // batch sized for Count().
  for (uint32_t i = 0; i < fTable.NodeCount(); ++i) {
    CL_StringMap::Node& node = fTable.GetNode(i);
    if (!node.IsRemoved()) node.fValue = batch.Make(*node.fValue);
  }
}

// Frees the value of each live node; removed nodes have already given theirs up.
CLU_Table::Storage::~Storage() {
  for (uint32_t i = 0; i < fTable.NodeCount(); ++i) {
    CL_StringMap::Node& node = fTable.GetNode(i);
    if (!node.IsRemoved()) CLU_Entry::Deallocate(node.fValue);
  }
}

// Builds the table by pairing the two lists position by position through Zip.
CLU_Table::CLU_Table(const CLU_List& keys, const CLU_List& values) { Zip(keys, values); }

// An existing key keeps its entry object, which takes the new value by move, so pointers to that
// entry stay valid.
CLU_Table& CLU_Table::SetEntry(std::string_view key, CLU_Entry&& entry) {
  CL_StringMap& map = Modify()->fTable;
  const uint32_t hash = CL_StringMap::Hash(key);
  const uint32_t found = map.Find(key, hash);
  if (found != CL_StringMap::NOT_FOUND) {
    *map.GetNode(found).fValue = std::move(entry);
    return *this;
  }
  // The entry is made before the key goes in, so that running out of memory
  // on the way leaves no key without a value.
  CLU_EntryOwner made(new CLU_Entry(std::move(entry)));
  bool inserted;
  // Find has just missed this key, so Insert adds a node and inserted need not be read; the
  // released entry is now owned by the storage.
  map.GetNode(map.Insert(key, hash, &inserted)).fValue = made.release();
  return *this;
}

CLU_Table& CLU_Table::Set(std::string_view key, CLU_Entry&& value) {
  return SetEntry(key, std::move(value));
}

// A null reference stores a default-made entry; any other reference is stored as its integer
// value.
CLU_Table& CLU_Table::Set(std::string_view key, const CLU_Ref& value) {
  CLU_Entry entry;
  if (!value.IsNull()) entry.Set(value.AsInteger());
  return SetEntry(key, std::move(entry));
}

// An existing key returns its entry whatever its type; only a new key gets an entry allocated as
// type.
CLU_Entry* CLU_Table::Prepare(std::string_view key, CLU_Type type) {
  CL_StringMap& map = Modify()->fTable;
  const uint32_t hash = CL_StringMap::Hash(key);
  const uint32_t found = map.Find(key, hash);
  if (found != CL_StringMap::NOT_FOUND) return map.GetNode(found).fValue;
  CLU_EntryOwner made(CLU_Entry::Allocate(type));  // as in SetEntry
  bool inserted;
  return map.GetNode(map.Insert(key, hash, &inserted)).fValue = made.release();
}

// A missing key returns before Modify, so a shared table is not detached for nothing.
void CLU_Table::Unset(std::string_view key) {
  if (!Exists(key)) return;
  CL_StringMap& map = Modify()->fTable;
  CLU_Entry::Deallocate(map.Remove(map.Find(key)));
}

// A node number past the end is ignored, and so is a node already removed, so unsetting twice
// frees nothing twice. Removal does not renumber nodes, so the iterator still marks its place.
void CLU_Table::Unset(iterator& it) {
  if (it.fNode >= Read()->fTable.NodeCount()) return;
  CL_StringMap& map = Modify()->fTable;
  if (!map.GetNode(it.fNode).IsRemoved()) CLU_Entry::Deallocate(map.Remove(it.fNode));
}

CLU_Entry* CLU_Table::Get(std::string_view key) {
  // The lookup runs on the present storage, and a miss returns before Modify, so only a key that
  // is found detaches a shared table.
  if (!fStorage.IsValid()) return nullptr;
  const uint32_t hash = CL_StringMap::Hash(key);
  uint32_t node = Read()->fTable.Find(key, hash);
  if (node == CL_StringMap::NOT_FOUND) return nullptr;
  return Modify()->fTable.GetNode(node).fValue;  // a detached copy keeps node numbers
}

const CLU_Entry* CLU_Table::Get(std::string_view key) const {
  if (!fStorage.IsValid()) return nullptr;
  const CL_StringMap& map = Read()->fTable;
  const uint32_t node = map.Find(key);
  return node == CL_StringMap::NOT_FOUND ? nullptr : map.GetNode(node).fValue;
}

// A missing key and a null entry are both not valid here, while IsEmpty below counts a missing key
// as empty.
bool CLU_Table::IsValid(std::string_view key) const {
  const CLU_Entry* entry = Get(key);
  return entry && !entry->IsNull();
}

bool CLU_Table::IsEmpty(std::string_view key) const {
  const CLU_Entry* entry = Get(key);
  return !entry || entry->IsEmpty();
}

CLU_Type CLU_Table::GetType(std::string_view key) const {
  const CLU_Entry* entry = Get(key);
  return entry ? entry->GetType() : CLU_NULL;
}

bool CLU_Table::IsType(std::string_view key, CLU_Type type) const {
  const CLU_Entry* entry = Get(key);
  return entry && entry->GetType() == type;
}

CLU_Entry* CLU_Table::Converted(std::string_view key, CLU_Type type) {
  if (!fStorage.IsValid()) return nullptr;
  const uint32_t node = Read()->fTable.Find(key);
  if (node == CL_StringMap::NOT_FOUND) return nullptr;
  CLU_Entry* entry = Read()->fTable.GetNode(node).fValue;
  // Unlike CLU_List::Converted, a null entry gives nullptr instead of being converted.
  if (entry->IsNull()) return nullptr;
  // A scalar of the right type is only read: no need to detach for it.
  if (entry->GetType() == type && type != CLU_BLOB && type != CLU_LIST && type != CLU_TABLE) {
    return entry;
  }
  entry = Modify()->fTable.GetNode(node).fValue;
  entry->Convert(type, true);
  return entry;
}

// The entry is converted to an integer inside the table, and only its low 32 bits reach the
// reference, so an integer of 0x100000005 gives 5. A missing key or a null entry gives a default
// CLU_Ref.
CLU_Ref CLU_Table::GetRef(std::string_view key) {
  const CLU_Entry* e = Converted(key, CLU_INTEGER);
  return e ? CLU_Ref(uint64_t(uint32_t(uint64_t(e->fInteger)))) : CLU_Ref();
}

// Keys already here keep their values; only keys missing from this table are copied in.
void CLU_Table::Merge(const CLU_Table& other) {
  const CLU_Table source(other);  // stays as it is while this table changes
  for (const auto& item : source) {
    if (!Exists(item.key())) Set(item.key(), item.value());
  }
}

// Every key of other either overwrites a key here or joins the table. The reserve is for both
// counts added, which is an upper bound: 3 keys updated by 4, with 2 of them shared, end as 5
// keys.
void CLU_Table::Update(const CLU_Table& other) {
  const CLU_Table source(other);
  if (source.SharesWith(*this)) return;  // every key already holds that very value
  SetCapacity(Count() + source.Count());
  for (const auto& item : source) Set(item.key(), item.value());
}

// Pairs keys and values by position and drops the tail of the longer list. Keys are read as
// strings, and a key that repeats keeps the value from its last position.
void CLU_Table::Zip(const CLU_List& keys, const CLU_List& values) {
  const CLU_List keyList(keys);
  const CLU_List valueList(values);
  const int32_t count = std::min(keyList.Count(), valueList.Count());
  for (int32_t i = 0; i < count; ++i) Set(keyList.GetString(i), *valueList.Get(i));
}

// Keys and Values walk the table in the same order, so their elements pair up by index.
CLU_List CLU_Table::Keys() const {
  CLU_List keys;
  keys.SetCapacity(Count());
  for (const auto& item : *this) keys.Append(item.key());
  return keys;
}

CLU_List CLU_Table::Values() const {
  CLU_List values;
  values.SetCapacity(Count());
  for (const auto& item : *this) values.Append(item.value());
  return values;
}

// As in CLU_List::Clear, a shared table only drops its reference, while a sole owner frees each
// live value before the map is cleared.
void CLU_Table::Clear(bool shrink) {
  if (!fStorage.IsValid()) return;
  if (fStorage.UseCount() > 1) {
    fStorage.Reset();  // copying the shared entries only to delete them would be waste
    return;
  }
  CL_StringMap& map = Modify()->fTable;
  for (uint32_t i = 0; i < map.NodeCount(); ++i) {
    CL_StringMap::Node& node = map.GetNode(i);
    if (!node.IsRemoved()) CLU_Entry::Deallocate(node.fValue);
  }
  map.Clear(shrink);
}

CL_Status CLU_Table::SetCapacity(uint32_t size) {
  return Modify()->fTable.Reserve(size) ? CL_OK : CL_ERROR_NO_MEMORY;
}

// Each live value shrinks before the map compacts its nodes and index.
void CLU_Table::Shrink() {
  if (!fStorage.IsValid()) return;
  CL_StringMap& map = Modify()->fTable;
  for (uint32_t i = 0; i < map.NodeCount(); ++i) {
    CL_StringMap::Node& node = map.GetNode(i);
    if (!node.IsRemoved()) node.fValue->Shrink();
  }
  map.Shrink();
}

// Detaching here keeps writes made through the iterator off storage that other tables share.
CLU_Table::iterator CLU_Table::begin() {
  if (fStorage.IsValid()) Modify();
  return iterator(this, 0);
}

// Order plays no part: each key here is looked up in other, and with equal counts, a match for
// every key means both tables hold the same key set.
bool CLU_Table::operator==(const CLU_Table& other) const {
  if (fStorage.SharesWith(other.fStorage)) return true;
  if (Count() != other.Count()) return false;
  for (const auto& item : *this) {
    const CLU_Entry* theirs = other.Get(item.key());
    if (!theirs || !(item.value() == *theirs)) return false;
  }
  return true;
}

// This table must hold every key of other with a value >= other's, and extra keys are allowed:
// {a:2, b:1} >= {a:1} is true, and {a:1} >= {a:1, b:0} is false.
bool CLU_Table::operator>=(const CLU_Table& other) const {
  if (fStorage.SharesWith(other.fStorage)) return true;
  if (Count() < other.Count()) return false;
  for (const auto& item : other) {
    const CLU_Entry* mine = Get(item.key());
    if (!mine || !(*mine >= item.value())) return false;
  }
  return true;
}

uint64_t CLU_Table::GetMemoryUsage() const {
  uint64_t bytes = sizeof(*this);
  if (!fStorage.IsValid()) return bytes;
  const CL_StringMap& map = Read()->fTable;
  // The embedded map's size is taken out of sizeof(Storage) because map.GetMemoryUsage counts the
  // map object itself.
  bytes += sizeof(Storage) - sizeof(CL_StringMap) + map.GetMemoryUsage();
  for (const auto& item : *this) bytes += item.value().GetMemoryUsage();
  return bytes;
}

std::string CLU_Table::Dump(uint32_t indent) const {
  std::string out;
  CLU_DumpEntry(CLU_Entry(*this), indent, 0, &out);
  return out;
}
