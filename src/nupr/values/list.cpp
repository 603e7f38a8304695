/*
 * CLU_List keeps its elements as heap-allocated CLU_Entry objects, with their pointers held in an
 * array inside a Storage object that several lists may share. Const paths read that storage
 * through Read(). Every path that may change an element calls Modify() first, so a shared Storage
 * gives way to this list's own copy, made by Storage's copy constructor, before anything is
 * written. Storage owns each entry and frees it on removal, on clearing and on destruction.
 */
#include "nupr/values/list.h"

#include "nupr/values/entry.h"
#include "value_util.h"

// Every element of other is copied into a new entry made through one batch sized for all count
// elements, so the two storages never share an entry and each frees only its own.
CLU_List::Storage::Storage(const Storage& other) : CL_Object() {
  const uint32_t count = other.fList.Count();
  fList.Reserve(count);  // without the room the appends grow the array
  CLU_EntryBatch batch(count);
  for (uint32_t i = 0; i < count; ++i) fList.Append(batch.Make(*other.fList[i]));
}

// Frees each owned entry; the pointer array releases only its slots.
CLU_List::Storage::~Storage() {
  for (uint32_t i = 0; i < fList.Count(); ++i) CLU_Entry::Deallocate(fList[i]);
}

// Index -1 always takes InsertEntry's append branch.
CLU_List& CLU_List::Append(CLU_Entry&& value) { return InsertEntry(-1, std::move(value)); }

// A negative index, or one at or past Count(), appends; any other index inserts before the element
// there. With 3 elements, index 5 puts the entry at position 3, and index 1 moves the old elements
// 1 and 2 up by one.
CLU_List& CLU_List::InsertEntry(int32_t index, CLU_Entry&& entry) {
  Storage* storage = Modify();
  // Room first: growing the array may run out of memory, and then no entry
  // may be left made.
  storage->fList.Grow();
  // The new entry takes over entry's contents by move, and the array then holds the only pointer
  // to it.
  CLU_Entry* made = new CLU_Entry(std::move(entry));
  if (index < 0 || uint32_t(index) >= storage->fList.Count()) {
    storage->fList.Append(made);
  } else {
    storage->fList.Insert(uint32_t(index), made);
  }
  return *this;
}

// The value is moved into the entry object already in place, so pointers handed out by Get for
// this index stay valid; index must lie in 0..Count()-1.
CLU_List& CLU_List::ReplaceEntry(int32_t index, CLU_Entry&& entry) {
  *Modify()->fList[uint32_t(index)] = std::move(entry);
  return *this;
}

// An index out of range returns before Modify, so a shared list is neither changed nor detached.
// Otherwise the entry is freed first and then its slot is removed, which moves each later element
// down by one.
void CLU_List::Remove(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Storage* storage = Modify();
  CLU_Entry::Deallocate(storage->fList[uint32_t(index)]);
  storage->fList.Remove(uint32_t(index));
}

// After the removal the iterator steps back one place, because the next element has moved into its
// index; advancing it then visits that element. Removing index 2 of 5 leaves the iterator at 1,
// and ++ brings it to the former element 3.
void CLU_List::Remove(iterator& it) {
  if (it.index() < 0 || it.index() >= Count()) return;
  Remove(it.index());
  --it;
}

// An empty list yields a default CLU_Entry. fromHead takes index 0, otherwise the last index, e.g.
// 3 for four elements. The pointer leaves the array first, its contents move into the returned
// value, and only then is the heap entry freed.
CLU_Entry CLU_List::Pop(bool fromHead) {
  const int32_t count = Count();
  if (count == 0) return CLU_Entry();
  const uint32_t index = fromHead ? 0 : uint32_t(count - 1);
  Storage* storage = Modify();
  CLU_Entry* entry = storage->fList[index];
  storage->fList.Remove(index);
  CLU_Entry result(std::move(*entry));
  CLU_Entry::Deallocate(entry);
  return result;
}

// Without storage there is nothing to clear. When others share the storage, this list only drops
// its reference and they keep the elements. Otherwise every entry is freed, and shrink is passed
// on to the array.
void CLU_List::Clear(bool shrink) {
  if (!fStorage.IsValid()) return;
  if (fStorage.UseCount() > 1) {
    // Copying the shared elements only to delete them would be waste.
    fStorage.Reset();
    return;
  }
  Storage* storage = Modify();
  for (uint32_t i = 0; i < storage->fList.Count(); ++i) CLU_Entry::Deallocate(storage->fList[i]);
  storage->fList.Clear(shrink);
}

// Each element of source is copied into a new entry appended after the present ones, with room
// reserved for both counts at once; extending a 3-element list with itself gives 6 elements.
void CLU_List::Extend(const CLU_List& other) {
  const CLU_List source(other);  // keeps the elements still when `other` is this list
  const int32_t count = source.Count();
  if (count == 0) return;
  Storage* storage = Modify();
  storage->fList.Reserve(storage->fList.Count() + uint32_t(count));
  const CLU_Entry* const* elements = source.Elements();
  for (int32_t i = 0; i < count; ++i) storage->fList.Append(new CLU_Entry(*elements[i]));
}

// This form detaches through Modify because the caller may write through the returned pointer; an
// index out of range returns nullptr without detaching.
CLU_Entry* CLU_List::Get(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return Modify()->fList[uint32_t(index)];
}

const CLU_Entry* CLU_List::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Read()->fList[uint32_t(index)];
}

// A missing index reads as CLU_NULL here, as false in IsType and as empty in IsEmpty.
CLU_Type CLU_List::GetType(int32_t index) const {
  const CLU_Entry* entry = Get(index);
  return entry ? entry->GetType() : CLU_NULL;
}

bool CLU_List::IsType(int32_t index, CLU_Type type) const {
  const CLU_Entry* entry = Get(index);
  return entry && entry->GetType() == type;
}

bool CLU_List::IsEmpty(int32_t index) const {
  const CLU_Entry* entry = Get(index);
  return !entry || entry->IsEmpty();
}

// Linear search using entry equality; the first matching index wins, and -1 means no match.
int32_t CLU_List::IndexOf(const CLU_Entry& value) const {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    if (*Read()->fList[uint32_t(i)] == value) return i;
  }
  return -1;
}

CLU_Entry* CLU_List::Converted(int32_t index, CLU_Type type) {
  if (index < 0 || index >= Count()) return nullptr;
  CLU_Entry* entry = Read()->fList[uint32_t(index)];
  // A scalar of the right type is only read: no need to detach for it.
  if (entry->GetType() == type && type != CLU_BLOB && type != CLU_LIST && type != CLU_TABLE) {
    return entry;
  }
  // Every other case detaches first and then converts the entry in place; a container detaches
  // even when it already has the asked type, since the caller may change its contents through the
  // pointer.
  entry = Modify()->fList[uint32_t(index)];
  entry->Convert(type, true);
  return entry;
}

// Reports CL_ERROR_NO_MEMORY when the array cannot reserve size slots.
CL_Status CLU_List::SetCapacity(uint32_t size) {
  return Modify()->fList.Reserve(size) ? CL_OK : CL_ERROR_NO_MEMORY;
}

// Each entry shrinks before the pointer array does.
void CLU_List::Shrink() {
  if (!fStorage.IsValid()) return;
  Storage* storage = Modify();
  for (uint32_t i = 0; i < storage->fList.Count(); ++i) storage->fList[i]->Shrink();
  storage->fList.Shrink();
}

CLU_List CLU_List::FromIntSet(const CL_IntSet& set) {
  CLU_List list;
  list.SetCapacity(uint32_t(set.size()));
  for (int64_t value : set) list.Append(value);
  return list;
}

CLU_List CLU_List::FromStringSet(const CL_StringSet& set) {
  CLU_List list;
  list.SetCapacity(uint32_t(set.size()));
  for (const std::string& value : set) list.Append(value);
  return list;
}

// Equal values collapse into one set member, so the set may hold fewer values than the list has
// elements.
CL_IntSet CLU_List::AsIntSet() const {
  CL_IntSet set;
  for (const CLU_Entry& entry : *this) set.insert(entry.Integer());
  return set;
}

CL_StringSet CLU_List::AsStringSet() const {
  CL_StringSet set;
  for (const CLU_Entry& entry : *this) set.insert(entry.String());
  return set;
}

// Detaching here keeps writes made through the iterator off storage that other lists share.
CLU_List::iterator CLU_List::begin() {
  if (fStorage.IsValid()) Modify();
  return iterator(this, 0);
}

// Lists sharing storage are equal without a walk; otherwise the counts must match, and every pair
// at the same index must compare equal.
bool CLU_List::operator==(const CLU_List& other) const {
  if (fStorage.SharesWith(other.fStorage)) return true;
  const int32_t count = Count();
  if (count != other.Count()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!(*Read()->fList[uint32_t(i)] == *other.Read()->fList[uint32_t(i)])) return false;
  }
  return true;
}

// Holds only when both lists have the same count and each element is >= the one at the same index:
// [2,1] >= [1,1] is true, and [2,0] >= [1,1] is false.
bool CLU_List::operator>=(const CLU_List& other) const {
  if (fStorage.SharesWith(other.fStorage)) return true;
  const int32_t count = Count();
  if (count != other.Count()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!(*Read()->fList[uint32_t(i)] >= *other.Read()->fList[uint32_t(i)])) return false;
  }
  return true;
}

uint64_t CLU_List::GetMemoryUsage() const {
  uint64_t bytes = sizeof(*this);
  if (!fStorage.IsValid()) return bytes;
  const Storage* storage = Read();
  bytes += sizeof(Storage);
  // The pointer array's bytes are added only when its capacity exceeds STATIC_SIZE; at or below
  // that they are taken as part of sizeof(Storage).
  if (storage->fList.Capacity() > CL_Array<CLU_Entry*>::STATIC_SIZE) {
    bytes += uint64_t(storage->fList.Capacity()) * sizeof(CLU_Entry*);
  }
  for (uint32_t i = 0; i < storage->fList.Count(); ++i) {
    bytes += storage->fList[i]->GetMemoryUsage();
  }
  return bytes;
}

// The list is wrapped in an entry and printed by CLU_DumpEntry, starting at depth 0.
std::string CLU_List::Dump(uint32_t indent) const {
  std::string out;
  CLU_DumpEntry(CLU_Entry(*this), indent, 0, &out);
  return out;
}
