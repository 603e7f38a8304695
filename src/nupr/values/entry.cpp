/*
 * Implements the value entry, a tagged union whose fType selects the live payload member.
 * Construction, destruction, copying and moving of payloads go through CLU_VisitKind, so the code
 * for each kind appears only once. The setters choose between assigning into a payload of the same
 * type, overwriting a payload that holds no resources, and building a complete temporary that is
 * then move-assigned. Building the temporary first lets the argument live inside the payload being
 * replaced. The file also holds the type tests, keyed access, checksums, memory estimates,
 * comparisons and the per-thread format version read by flattening.
 */
#include "nupr/values/entry.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "nupr/runtime/thread.h"
#include "value_util.h"

// ------------------------------------------------------------ life cycle

CLU_Entry::CLU_Entry(CLU_Type type) : fType(CLU_NULL) { Construct(type); }

// The slot is read before the destructor runs. Slot 0 means the entry was allocated on its own and
// goes back through CL_Object. Otherwise the owning chunk is found from the slot first, and only
// after destruction is it told to release.
void CLU_Entry::operator delete(CLU_Entry* entry, std::destroying_delete_t) {
  const uint16_t slot = entry->fChunkSlot;
  if (slot == 0) {
    entry->~CLU_Entry();
    CL_Object::operator delete(entry);
    return;
  }
  CLU_EntryChunk* chunk = CLU_EntryChunk::Of(entry, slot);
  entry->~CLU_Entry();
  chunk->Release();
}

void CLU_Entry::Deallocate(CLU_Entry* entry) { delete entry; }

// The four life-cycle steps of a payload, each once over the value kinds.

void CLU_Entry::Construct(CLU_Type type) {
  // The payload is built over storage that must hold nothing live; the constructor guarantees this
  // by starting as CLU_NULL.
  const bool made = CLU_VisitKind(type, [this](auto kind) {
    using Kind = decltype(kind);
    new (&Kind::Of(*this)) typename Kind::Type();
  });
  if (made) fType = type;  // CLU_NULL and codes that are not value types stay null
}

// Destroys whichever payload fType names and then marks the entry null, so calling it twice is
// harmless.
void CLU_Entry::Unset() {
  CLU_VisitKind(fType, [this](auto kind) {
    using Type = typename decltype(kind)::Type;
    decltype(kind)::Of(*this).~Type();
  });
  fType = CLU_NULL;
}

// Constructs over the current storage without destroying it. The caller must ensure nothing needs
// freeing; Set(const CLU_Entry&) calls this only when the current type is trivial.
void CLU_Entry::CopyPayload(const CLU_Entry& other) {
  CLU_VisitKind(other.fType, [this, &other](auto kind) {
    using Kind = decltype(kind);
    new (&Kind::Of(*this)) typename Kind::Type(Kind::Of(other));
  });
  fType = other.fType;
}

// The source is unset after the move, so `other` always ends up null.
void CLU_Entry::MovePayload(CLU_Entry& other) noexcept {
  CLU_VisitKind(other.fType, [this, &other](auto kind) {
    using Kind = decltype(kind);
    new (&Kind::Of(*this)) typename Kind::Type(std::move(Kind::Of(other)));
  });
  fType = other.fType;
  other.Unset();
}

CLU_Entry& CLU_Entry::operator=(CLU_Entry&& other) noexcept {
  if (this == &other) return *this;
  if (fType == CLU_LIST || fType == CLU_TABLE) {
    // `other` may live inside this entry's own list or table.
    CLU_Entry keep(std::move(other));
    Unset();
    MovePayload(keep);
  } else {
    Unset();
    MovePayload(other);
  }
  return *this;
}

namespace {

// Payloads without resources: replacing them needs no clean-up and no
// care for arguments that live inside the payload.
bool IsTrivial(CLU_Type type) {
  // Any type not listed here counts as trivial, CLU_NULL included.
  return type != CLU_DECIMAL && type != CLU_TEXT && type != CLU_BLOB && type != CLU_LIST &&
         type != CLU_TABLE;
}

}  // namespace

// Example: an entry holding text set to 5 has its string destroyed, then an integer is constructed
// and fType becomes CLU_INTEGER.
template <CLU_Type K>
CLU_Entry& CLU_Entry::SetTrivial(typename CLU_Kind<K>::Type value) {
  // `value` is a copy: the argument may have lived in the payload released here.
  if (!IsTrivial(fType)) Unset();
  new (&CLU_Kind<K>::Of(*this)) typename CLU_Kind<K>::Type(value);
  fType = K;
  return *this;
}

// `made` is complete before this entry is touched, so `value` may be part of this entry's payload.
// If building it fails, this entry is left unchanged.
template <typename T>
CLU_Entry& CLU_Entry::SetFresh(T&& value) {
  CLU_Entry made(std::forward<T>(value));
  return *this = std::move(made);
}

CLU_Entry& CLU_Entry::Set(bool value) { return SetTrivial<CLU_BOOL>(value); }

CLU_Entry& CLU_Entry::Set(int64_t value) { return SetTrivial<CLU_INTEGER>(value); }

CLU_Entry& CLU_Entry::Set(double value) { return SetTrivial<CLU_FLOAT>(value); }

CLU_Entry& CLU_Entry::Set(const CL_Date& value) { return SetTrivial<CLU_DATE>(value); }

CLU_Entry& CLU_Entry::Set(const CL_Time& value) { return SetTrivial<CLU_TIME>(value); }

CLU_Entry& CLU_Entry::Set(const CL_TimeStamp& value) { return SetTrivial<CLU_TIMESTAMP>(value); }

// Assigning into an existing decimal reuses its storage. Any other current type goes through
// SetFresh, which copies the argument first.
CLU_Entry& CLU_Entry::Set(const CL_Decimal& value) {
  if (fType == CLU_DECIMAL) {
    fDecimal = value;
    return *this;
  }
  return SetFresh(value);
}

CLU_Entry& CLU_Entry::Set(std::string_view value) {
  if (fType == CLU_TEXT) {
    fString.assign(value.data(), value.size());  // assign copes with overlap
    return *this;
  }
  return SetFresh(value);
}

// Always built fresh, even over existing text, so the string's buffer is moved in rather than
// copied.
CLU_Entry& CLU_Entry::Set(std::string&& value) { return SetFresh(std::move(value)); }

CLU_Entry& CLU_Entry::Set(const CL_Blob& value) { return SetFresh(value); }

CLU_Entry& CLU_Entry::Set(const CLU_List& value) { return SetFresh(value); }

CLU_Entry& CLU_Entry::Set(const CLU_Table& value) { return SetFresh(value); }

CLU_Entry& CLU_Entry::Set(const CLU_Entry& value) {
  if (this == &value) return *this;
  // With a trivial current payload there is nothing to free, and `value` cannot sit inside this
  // entry, so it is copied straight over.
  if (IsTrivial(fType)) {
    CopyPayload(value);
    return *this;
  }
  return SetFresh(value);
}

// ----------------------------------------------------------------- tests

bool CLU_Entry::IsNumber() const {
  switch (fType) {
    case CLU_DECIMAL:
    case CLU_FLOAT:
    case CLU_INTEGER:
      return true;
    case CLU_TEXT:
      // Text counts as a number only when CLU_IsIntegerText accepts it. Booleans and the date and
      // time types never do.
      return CLU_IsIntegerText(fString);
    default:
      return false;
  }
}

bool CLU_Entry::IsEmpty() const {
  switch (fType) {
    // Zero, false and empty dates are not empty; only null and zero-length text, blobs, lists and
    // tables are.
    case CLU_NULL:
      return true;
    case CLU_TEXT:
      return fString.empty();
    case CLU_BLOB:
      return fBlob.GetSize() == 0;
    case CLU_LIST:
      return fList.Count() == 0;
    case CLU_TABLE:
      return fTable.Count() == 0;
    default:
      return false;
  }
}

// ----------------------------------------------------------- typed reads

namespace {

// Doubles every single quote, so "it's" becomes "it''s".
std::string EscapeQuotes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

std::string CLU_Entry::String(bool escape) {
  const std::string& text = String();
  return escape ? EscapeQuotes(text) : text;
}

std::string CLU_Entry::String(bool escape) const {
  std::string text = String();
  return escape ? EscapeQuotes(text) : text;
}

// ------------------------------------------------ keyed and indexed forms

CLU_Entry* CLU_Entry::Get(std::string_view key) {
  // A lookup on an entry that is not a table first converts it to one. The const overload returns
  // nullptr instead.
  if (fType != CLU_TABLE) Convert(CLU_TABLE, true);
  return fTable.Get(key);
}

const CLU_Entry* CLU_Entry::Get(std::string_view key) const {
  return fType == CLU_TABLE ? fTable.Get(key) : nullptr;
}

CLU_Entry* CLU_Entry::Get(int32_t index) {
  // Like the keyed form, this converts a non-list entry to a list before indexing.
  if (fType != CLU_LIST) Convert(CLU_LIST, true);
  return fList.Get(index);
}

// ------------------------------------------------------------ utilities

void CLU_Entry::Shrink() {
  // Only the kinds that own heap storage have anything to trim.
  switch (fType) {
    case CLU_TEXT:
      fString.shrink_to_fit();
      break;
    case CLU_BLOB:
      fBlob.Shrink();
      break;
    case CLU_LIST:
      fList.Shrink();
      break;
    case CLU_TABLE:
      fTable.Shrink();
      break;
    default:
      break;
  }
}

uint32_t CLU_Entry::CheckSum() const {
  // XORs the two 32-bit halves: 0x0000000100000002 gives 1 ^ 2 = 3.
  auto fold = [](int64_t v) { return uint32_t(uint64_t(v) >> 32) ^ uint32_t(uint64_t(v)); };
  switch (fType) {
    case CLU_BLOB:
      return fBlob.CheckSum();
    case CLU_INTEGER:
      return fold(fInteger);
    case CLU_DATE:
      return fold(fDate.ToRaw());
    case CLU_TIMESTAMP:
      return fold(fTimeStamp.ToRaw());
    case CLU_TIME: {
      const int32_t raw = fTime.ToRaw();
      // Negative raw times are complemented, so -1 maps to 0.
      return raw < 0 ? ~uint32_t(raw) : uint32_t(raw);
    }
    case CLU_BOOL:
      return fBool ? 1 : 0;
    case CLU_FLOAT:
      // Keeps three fractional digits before truncating: 2.5 gives 2500.
      return uint32_t(uint64_t(CLU_TruncateToInt64(fFloat * 1000.0)));
    case CLU_TEXT:
      return CL_StringMap::Hash(fString);
    case CLU_DECIMAL:
      return CL_StringMap::Hash(fDecimal.ToString(-1, false));
    // Null, list and table all sum to 0.
    default:
      return 0;
  }
}

uint64_t CLU_Entry::GetMemoryUsage() const {
  uint64_t bytes = sizeof(*this);
  switch (fType) {
    case CLU_TEXT:
      // Capacities up to 15 are treated as held within the entry itself; larger ones add the
      // buffer and its terminator.
      if (fString.capacity() > 15) bytes += fString.capacity() + 1;
      break;
    case CLU_DECIMAL:
      bytes += uint64_t(fDecimal.GetRaw()->alloc) * sizeof(mpd_uint_t) *
               ((fDecimal.GetRaw()->flags & MPD_DATAFLAGS) == 0 ? 1 : 0);
      break;
    case CLU_BLOB:
      bytes += fBlob.GetMemoryUsage();
      break;
    case CLU_LIST:
      bytes += fList.GetMemoryUsage();
      break;
    case CLU_TABLE:
      bytes += fTable.GetMemoryUsage();
      break;
    default:
      break;
  }
  return bytes;
}

std::string CLU_Entry::Dump(uint32_t indent) const {
  std::string out;
  // The top value starts at depth 0, so the depth limit counts from here.
  CLU_DumpEntry(*this, indent, 0, &out);
  return out;
}

// ----------------------------------------------------------- comparisons

bool CLU_Entry::operator==(const CLU_Entry& other) const {
  // Types must match exactly: integer 1 and float 1.0 are unequal. Floats use ==, so a NaN never
  // equals itself.
  if (fType != other.fType) return false;
  switch (fType) {
    case CLU_NULL:
      return true;
    case CLU_BOOL:
      return fBool == other.fBool;
    case CLU_INTEGER:
      return fInteger == other.fInteger;
    case CLU_DECIMAL:
      return fDecimal.Compare(other.fDecimal) == 0;
    case CLU_FLOAT:
      return fFloat == other.fFloat;
    case CLU_TIMESTAMP:
      return fTimeStamp.ToRaw() == other.fTimeStamp.ToRaw();
    case CLU_DATE:
      return fDate.ToRaw() == other.fDate.ToRaw();
    case CLU_TIME:
      return fTime.ToRaw() == other.fTime.ToRaw();
    case CLU_TEXT:
      return fString == other.fString;
    case CLU_BLOB:
      return fBlob == other.fBlob;
    case CLU_LIST:
      return fList == other.fList;
    case CLU_TABLE:
      return fTable == other.fTable;
    default:
      return false;  // can't happen: entries hold only value types
  }
}

// Lists and tables defer to their own >=. Every other type reduces to equality, and entries of
// different types return false.
bool CLU_Entry::operator>=(const CLU_Entry& other) const {
  if (fType != other.fType) return false;
  if (fType == CLU_LIST) return fList >= other.fList;
  if (fType == CLU_TABLE) return fTable >= other.fTable;
  return *this == other;
}

bool CLU_Entry::operator==(const CL_Blob& other) { return *Blob() == other; }

bool CLU_Entry::operator==(const CLU_List& other) { return *List() == other; }

bool CLU_Entry::operator==(const CLU_Table& other) { return *Table() == other; }

// -------------------------------------------------------- format version

namespace {

// Never destroyed: threads may still write values while the process exits.
CL_ThreadVar<uint32_t>& FlattenedVersion() {
  // CL_ThreadVar gives each thread its own setting.
  static CL_ThreadVar<uint32_t>* version = new CL_ThreadVar<uint32_t>();
  return *version;
}

}  // namespace

uint32_t CLU_Entry::GetFlattenedVersion() {
  const uint32_t version = FlattenedVersion();
  // An unset value of 0 reads as version 2, the default.
  return version == 0 ? 2 : version;
}

uint32_t CLU_Entry::SetFlattenedVersion(uint32_t version) {
  CL_ThreadVar<uint32_t>& setting = FlattenedVersion();
  // Returns the stored value rather than the effective one, so on a thread that never set it the
  // result is 0, not 2.
  const uint32_t previous = setting;
  setting = version;
  return previous;
}
