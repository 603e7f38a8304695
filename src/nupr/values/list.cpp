#include "nupr/values/list.h"

#include "nupr/values/entry.h"
#include "value_util.h"

CLU_List::Storage::Storage(const Storage& other) : CL_Object() {
  const uint32_t count = other.fList.Count();
  fList.Reserve(count);
  CLU_EntryBatch batch(count);
  for (uint32_t i = 0; i < count; ++i) fList.Append(batch.Make(*other.fList[i]));
}

CLU_List::Storage::~Storage() {
  for (uint32_t i = 0; i < fList.Count(); ++i) CLU_Entry::Deallocate(fList[i]);
}

CLU_List& CLU_List::AppendEntry(CLU_Entry* entry) {
  Modify()->fList.Append(entry);
  return *this;
}

CLU_List& CLU_List::Append(CLU_Entry&& value) {
  return AppendEntry(new CLU_Entry(std::move(value)));
}

CLU_List& CLU_List::InsertEntry(int32_t index, CLU_Entry* entry) {
  Storage* storage = Modify();
  if (index < 0 || uint32_t(index) >= storage->fList.Count()) {
    storage->fList.Append(entry);
  } else {
    storage->fList.Insert(uint32_t(index), entry);
  }
  return *this;
}

CLU_List& CLU_List::ReplaceEntry(int32_t index, CLU_Entry* entry) {
  Storage* storage = Modify();
  if (index < 0 || uint32_t(index) >= storage->fList.Count()) {
    CLU_Entry::Deallocate(entry);  // can't happen: Replace checked the index
    return *this;
  }
  CLU_Entry::Deallocate(storage->fList[uint32_t(index)]);
  storage->fList[uint32_t(index)] = entry;
  return *this;
}

void CLU_List::Remove(int32_t index) {
  if (index < 0 || index >= Count()) return;
  Storage* storage = Modify();
  CLU_Entry::Deallocate(storage->fList[uint32_t(index)]);
  storage->fList.Remove(uint32_t(index));
}

void CLU_List::Remove(iterator& it) {
  if (it.index() < 0 || it.index() >= Count()) return;
  Remove(it.index());
  --it;
}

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

void CLU_List::Extend(const CLU_List& other) {
  const CLU_List source(other);  // keeps the elements still when `other` is this list
  const int32_t count = source.Count();
  if (count == 0) return;
  Storage* storage = Modify();
  storage->fList.Reserve(storage->fList.Count() + uint32_t(count));
  const CLU_Entry* const* elements = source.Elements();
  for (int32_t i = 0; i < count; ++i) storage->fList.Append(new CLU_Entry(*elements[i]));
}

CLU_Entry* CLU_List::Get(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return Modify()->fList[uint32_t(index)];
}

const CLU_Entry* CLU_List::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Read()->fList[uint32_t(index)];
}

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
  entry = Modify()->fList[uint32_t(index)];
  entry->Convert(type, true);
  return entry;
}

bool CLU_List::GetBool(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_BOOL);
  return e && e->fBool;
}

int64_t CLU_List::GetInteger(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_INTEGER);
  return e ? e->fInteger : 0;
}

double CLU_List::GetFloat(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_FLOAT);
  return e ? e->fFloat : 0.0;
}

CL_Decimal CLU_List::GetDecimal(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_DECIMAL);
  return e ? e->fDecimal : CL_Decimal();
}

CL_Date CLU_List::GetDate(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_DATE);
  return e ? e->fDate : CL_Date::Invalid();
}

CL_Time CLU_List::GetTime(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_TIME);
  return e ? e->fTime : CL_Time();
}

CL_TimeStamp CLU_List::GetTimeStamp(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_TIMESTAMP);
  return e ? e->fTimeStamp : CL_TimeStamp::Invalid();
}

std::string CLU_List::GetString(int32_t index) {
  const CLU_Entry* e = Converted(index, CLU_TEXT);
  return e ? e->fString : std::string();
}

CL_Blob* CLU_List::GetBlob(int32_t index) {
  CLU_Entry* e = Converted(index, CLU_BLOB);
  return e ? &e->fBlob : nullptr;
}

CLU_List* CLU_List::GetList(int32_t index) {
  CLU_Entry* e = Converted(index, CLU_LIST);
  return e ? &e->fList : nullptr;
}

CLU_Table* CLU_List::GetTable(int32_t index) {
  CLU_Entry* e = Converted(index, CLU_TABLE);
  return e ? &e->fTable : nullptr;
}

bool CLU_List::GetBool(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e && e->Bool();
}

int64_t CLU_List::GetInteger(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Integer() : 0;
}

double CLU_List::GetFloat(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Float() : 0.0;
}

CL_Decimal CLU_List::GetDecimal(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Decimal() : CL_Decimal();
}

CL_Date CLU_List::GetDate(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Date() : CL_Date::Invalid();
}

CL_Time CLU_List::GetTime(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Time() : CL_Time();
}

CL_TimeStamp CLU_List::GetTimeStamp(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->TimeStamp() : CL_TimeStamp::Invalid();
}

std::string CLU_List::GetString(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->String() : std::string();
}

const CL_Blob* CLU_List::GetBlob(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Blob() : nullptr;
}

const CLU_List* CLU_List::GetList(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->List() : nullptr;
}

const CLU_Table* CLU_List::GetTable(int32_t index) const {
  const CLU_Entry* e = Get(index);
  return e ? e->Table() : nullptr;
}

void CLU_List::SetCapacity(uint32_t size) { Modify()->fList.Reserve(size); }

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

CLU_List::iterator CLU_List::begin() {
  if (fStorage.IsValid()) Modify();
  return iterator(this, 0);
}

bool CLU_List::operator==(const CLU_List& other) const {
  if (fStorage.SharesWith(other.fStorage)) return true;
  const int32_t count = Count();
  if (count != other.Count()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!(*Read()->fList[uint32_t(i)] == *other.Read()->fList[uint32_t(i)])) return false;
  }
  return true;
}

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
  if (storage->fList.Capacity() > CL_Array<CLU_Entry*>::STATIC_SIZE) {
    bytes += uint64_t(storage->fList.Capacity()) * sizeof(CLU_Entry*);
  }
  for (uint32_t i = 0; i < storage->fList.Count(); ++i) {
    bytes += storage->fList[i]->GetMemoryUsage();
  }
  return bytes;
}

std::string CLU_List::Dump(uint32_t indent) const {
  std::string out;
  CLU_DumpEntry(CLU_Entry(*this), indent, 0, &out);
  return out;
}
