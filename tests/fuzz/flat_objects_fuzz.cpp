// Fuzz target for the binary form read straight into script objects, the
// twin of unflatten_fuzz.
//
// The first byte chooses the form (even: a table, odd: a list); the rest is
// the form. It is read both ways, straight into script objects and through
// the value model then converted, inside an embedded interpreter that has
// imported tovralib (its _tovralib is this target's own copy of the
// binding). Both must fail alike on damaged bytes, and otherwise give the
// same objects: same types, same values, dict keys in the same order, the
// same end of the form. A table's top level, noted by the direct reading on
// the way, must be what the scan of the form reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decimal.h"
#include "flat_objects.h"
#include "module.h"
#include "nupr/values/blob.h"
#include "nupr/values/flatten_scan.h"
#include "nupr/values/list.h"
#include "nupr/values/table.h"
#include "convert.h"

PyMODINIT_FUNC PyInit__tovralib();

namespace {

bool Same(PyObject* a, PyObject* b);

bool SameItems(PyObject* a, PyObject* b) {
  const Py_ssize_t size = PyList_GET_SIZE(a);
  if (PyList_GET_SIZE(b) != size) return false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!Same(PyList_GET_ITEM(a, i), PyList_GET_ITEM(b, i))) return false;
  }
  return true;
}

bool SameDicts(PyObject* a, PyObject* b) {
  if (PyDict_GET_SIZE(a) != PyDict_GET_SIZE(b)) return false;
  Py_ssize_t i = 0, j = 0;
  PyObject *keyA, *valueA, *keyB, *valueB;
  while (PyDict_Next(a, &i, &keyA, &valueA)) {
    if (!PyDict_Next(b, &j, &keyB, &valueB)) return false;
    if (PyUnicode_Compare(keyA, keyB) != 0 || !Same(valueA, valueB)) return false;
  }
  return true;
}

// Same type and value; NaN (float or Decimal) equals NaN.
bool Same(PyObject* a, PyObject* b) {
  if (Py_TYPE(a) != Py_TYPE(b)) return false;
  if (PyDict_Check(a)) return SameDicts(a, b);
  if (PyList_Check(a)) return SameItems(a, b);
  if (PyFloat_Check(a)) {
    const double x = PyFloat_AS_DOUBLE(a), y = PyFloat_AS_DOUBLE(b);
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (DSX::IsDecimal(a)) {
    DSX::PyRef textA(PyObject_Str(a)), textB(PyObject_Str(b));
    return textA && textB && PyUnicode_Compare(textA.Get(), textB.Get()) == 0;
  }
  const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) __builtin_trap();
  return equal == 1;
}

struct Reading {
  DSX::PyRef fValue;
  bool fDamaged = false;
  bool fRaised = false;
  uint32_t fEnd = 0;
  CLU_Table fTop;
  bool fTopRead = false;
};

Reading Direct(const uint8_t* data, uint32_t size, bool table) {
  Reading reading;
  reading.fValue.Reset(table ? DSX::Table_FromFlat(data, size, &reading.fDamaged, &reading.fEnd,
                                                   &reading.fTop, &reading.fTopRead)
                             : DSX::List_FromFlat(data, size, &reading.fDamaged, &reading.fEnd));
  reading.fRaised = !reading.fValue && !reading.fDamaged;
  PyErr_Clear();
  return reading;
}

template <typename Value>
Reading ThroughModel(const uint8_t* data, uint32_t size, PyObject* (*convert)(const Value*)) {
  Reading reading;
  CL_Blob blob(data, size, false);
  blob.Rewind();
  Value value;
  if (!value.Unflatten(blob)) {
    reading.fDamaged = true;
    return reading;
  }
  reading.fEnd = blob.Tell();
  reading.fValue.Reset(convert(&value));
  reading.fRaised = !reading.fValue;
  PyErr_Clear();
  return reading;
}

// The same entries, each of the same form (NaN equal to NaN).
bool SameTop(const CLU_Table& a, const CLU_Table& b) {
  if (a.Count() != b.Count()) return false;
  for (const auto& it : a) {
    const CLU_Entry* other = b.Get(it.key());
    if (!other) return false;
    CL_Blob x, y;
    it.value().Flatten(x);
    other->Flatten(y);
    if (!(x == y)) return false;
  }
  return true;
}

void Start() {
  if (PyImport_AppendInittab("_tovralib", PyInit__tovralib) < 0) std::abort();
  Py_InitializeEx(0);
  DSX::PyRef source(PyUnicode_FromString(TOVRALIB_PYTHON_SOURCE));
  if (!source || PyList_Insert(PySys_GetObject("path"), 0, source.Get()) < 0) std::abort();
  // The package first (it defines what the module takes from it), then the
  // module, which the package may load only when first used.
  for (const char* name : {"tovralib", "_tovralib"}) {
    DSX::PyRef module(PyImport_ImportModule(name));
    if (!module) {
      PyErr_Print();
      std::abort();
    }
  }
}

}  // namespace

// The interpreter is never finalised: what it holds at exit is its own (a
// script object our code failed to release would sit in its allocator too,
// where the leak checker cannot tell it apart; the pytest tests of the
// direct path count such references).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (Start(), true);
  (void)started;
  if (size == 0 || size > CL_Blob::MAX_SIZE) return 0;
  const bool table = (data[0] & 1) == 0;
  const uint8_t* form = data + 1;
  const uint32_t length = uint32_t(size - 1);
  const Reading direct = Direct(form, length, table);
  const Reading model = table ? ThroughModel<CLU_Table>(form, length, DSX::Table_FromCLU)
                              : ThroughModel<CLU_List>(form, length, DSX::List_FromCLU);
  if (direct.fDamaged != model.fDamaged || direct.fRaised != model.fRaised) __builtin_trap();
  if (!direct.fValue) return 0;
  if (direct.fEnd != model.fEnd || !Same(direct.fValue.Get(), model.fValue.Get())) {
    __builtin_trap();
  }
  if (direct.fTopRead) {
    CL_Blob blob(form, length, false);
    blob.Rewind();
    CLU_Table scanned;
    if (!CLU_ScanTable(blob, &scanned) || !SameTop(direct.fTop, scanned)) __builtin_trap();
  }
  return 0;
}
