// Fuzz target for the binary form readers.
//
// The first byte chooses the reader (even: CLU_Table, odd: CLU_List); the
// rest is the form. Whatever was read is written again, and that form must
// read back whole: the writer never produces what the reader rejects. The
// value read is also dumped and converted, which walks every entry. A table's
// form is also scanned for its top level, which must succeed exactly when
// the whole read does.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nupr/init.h"
#include "nupr/values/entry.h"
#include "nupr/values/flatten_scan.h"

namespace {

template <typename T>
void RoundTrip(const T& value) {
  CL_Blob flat;
  value.Flatten(flat);
  flat.Rewind();
  T again;
  if (!again.Unflatten(flat) || !flat.EOB()) __builtin_trap();
  if (again.Count() != value.Count()) __builtin_trap();
}

template <typename T>
void Exercise(CL_Blob& blob) {
  T value;
  CL_Blob start = blob;
  const bool read = value.Unflatten(blob);
  if constexpr (std::is_same_v<T, CLU_Table>) {
    CLU_Table top;
    if (CLU_ScanTable(start, &top) != read) __builtin_trap();
    if (read && top.Count() != value.Count()) __builtin_trap();
  }
  if (!read) return;
  RoundTrip(value);
  (void)value.Dump(0);
  CLU_Entry entry(value);
  entry.Convert(entry.IsList() ? CLU_TABLE : CLU_LIST, true);
  (void)entry.CheckSum();
  entry.Convert(CLU_BLOB, true);
  entry.Convert(CLU_TEXT, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size == 0 || size > CL_Blob::MAX_SIZE) return 0;
  CL_Blob blob(data + 1, uint32_t(size - 1), true);
  blob.Rewind();
  if (data[0] & 1) Exercise<CLU_List>(blob);
  else Exercise<CLU_Table>(blob);
  return 0;
}
