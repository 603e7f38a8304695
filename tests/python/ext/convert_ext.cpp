// _tovralib_testing: a test-only module that drives the binding's value
// conversions through the binary form, so that tests can see exactly what a
// script value becomes on the wire and what comes back from it.
//
//   flatten(value) -> bytes        a dict as a table, a list or tuple as a list
//   unflatten(data) -> dict        the binary form of a table
//   unflatten_list(data) -> list   the binary form of a list
//   roundtrip(value)               flatten, then read back (dict or list)
//   unflatten_direct(data) -> (dict, end)       a table read straight into
//   unflatten_list_direct(data) -> (list, end)  script objects, and where
//                                                its form ends
//   fail_allocation(after)         the allocation after `after` more throws
//   allocation_failed() -> bool    whether the armed failure happened
//   raise_error(code, text)        the binding's exception for a status
//   JSONEncoder, JSONDecoder       the JSON types, built in this module
//
// It is built from the same sources as _tovralib but is a module of its own:
// it imports tovralib first and uses that module's Decimal type and module
// state. Its code allocates through the operator new below, so a test can
// make one chosen allocation of this module's copy of the binding and the
// runtime fail; _tovralib itself is never affected.

#include <cstdlib>
#include <new>

#include "decimal.h"
#include "flat_objects.h"
#include "module.h"
#include "nupr/values/blob.h"
#include "nupr/values/list.h"
#include "nupr/init.h"
#include "nupr/values/table.h"
#include "convert.h"

namespace {

// Allocations left before the armed failure; -1 when none is armed. Only
// threads holding the interpreter lock arm it and allocate while it is armed.
long sAllocationsLeft = -1;
bool sAllocationFailed = false;

void* Allocate(std::size_t size) {
  if (sAllocationsLeft == 0) {
    sAllocationsLeft = -1;
    sAllocationFailed = true;
    throw std::bad_alloc();
  }
  if (sAllocationsLeft > 0) --sAllocationsLeft;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

// The allocation functions of this module's copy of the code.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace DSX {
namespace {

PyObject* BytesOf(const CL_Blob& blob) {
  if (blob.GetSize() == 0) return PyBytes_FromStringAndSize(nullptr, 0);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(blob.GetData()),
                                   Py_ssize_t(blob.GetSize()));
}

// The binary form of `value` (a dict, list or tuple) into `blob`; false with
// an exception set.
bool Flatten(PyObject* value, CL_Blob* blob, bool* isTable) {
  *isTable = PyDict_Check(value);
  if (*isTable) {
    CLU_Table table;
    if (!Table_FromPy(value, &table)) return false;
    table.Flatten(*blob);
    return true;
  }
  if (PyList_Check(value) || PyTuple_Check(value)) {
    CLU_List list;
    if (!List_FromPy(value, &list)) return false;
    list.Flatten(*blob);
    return true;
  }
  PyErr_SetString(PyExc_TypeError, "expected a dict, a list or a tuple");
  return false;
}

PyObject* Unflatten(CL_Blob& blob, bool isTable) {
  blob.Rewind();
  if (isTable) {
    CLU_Table table;
    if (!table.Unflatten(blob)) {
      PyErr_SetString(PyExc_ValueError, "malformed table");
      return nullptr;
    }
    return Table_FromCLU(&table);
  }
  CLU_List list;
  if (!list.Unflatten(blob)) {
    PyErr_SetString(PyExc_ValueError, "malformed list");
    return nullptr;
  }
  return List_FromCLU(&list);
}

PyObject* flatten(PyObject*, PyObject* value) {
  CL_Blob blob;
  bool isTable;
  if (!Flatten(value, &blob, &isTable)) return nullptr;
  return BytesOf(blob);
}

PyObject* roundtrip(PyObject*, PyObject* value) {
  CL_Blob blob;
  bool isTable;
  if (!Flatten(value, &blob, &isTable)) return nullptr;
  return Unflatten(blob, isTable);
}

PyObject* UnflattenBytes(PyObject* data, bool isTable) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
  // Borrowed: the view outlives the blob.
  CL_Blob blob(view.buf, uint32_t(view.len), false);
  PyObject* result = Unflatten(blob, isTable);
  PyBuffer_Release(&view);
  return result;
}

PyObject* unflatten(PyObject*, PyObject* data) { return UnflattenBytes(data, true); }

PyObject* unflatten_list(PyObject*, PyObject* data) { return UnflattenBytes(data, false); }

// Damaged bytes raise ValueError "malformed table" / "malformed list", as
// unflatten does.
PyObject* UnflattenDirect(PyObject* data, bool isTable) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
  const uint8_t* bytes = static_cast<const uint8_t*>(view.buf);
  bool damaged;
  uint32_t end = 0;
  PyRef value(isTable ? Table_FromFlat(bytes, uint32_t(view.len), &damaged, &end)
                      : List_FromFlat(bytes, uint32_t(view.len), &damaged, &end));
  PyBuffer_Release(&view);
  if (!value) {
    if (damaged) PyErr_SetString(PyExc_ValueError, isTable ? "malformed table" : "malformed list");
    return nullptr;
  }
  return Py_BuildValue("(OI)", value.Get(), unsigned(end));
}

PyObject* unflatten_direct(PyObject*, PyObject* data) { return UnflattenDirect(data, true); }

PyObject* unflatten_list_direct(PyObject*, PyObject* data) { return UnflattenDirect(data, false); }

PyObject* fail_allocation(PyObject*, PyObject* after) {
  const long count = PyLong_AsLong(after);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  sAllocationsLeft = count < 0 ? -1 : count;
  sAllocationFailed = false;
  Py_RETURN_NONE;
}

PyObject* allocation_failed(PyObject*, PyObject*) {
  sAllocationsLeft = -1;
  return PyBool_FromLong(sAllocationFailed);
}

PyObject* raise_error(PyObject*, PyObject* args) {
  int code;
  const char* text;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "iy#:raise_error", &code, &text, &size)) return nullptr;
  return RaiseError(code, std::string_view(text, size_t(size)));
}

PyMethodDef sMethods[] = {
    {"flatten", Method<flatten>(), METH_O,
     "flatten(value) -> bytes: the binary form of a dict or list"},
    {"unflatten", Method<unflatten>(), METH_O,
     "unflatten(data) -> dict: a table read from its binary form"},
    {"unflatten_list", Method<unflatten_list>(), METH_O,
     "unflatten_list(data) -> list: a list read from its binary form"},
    {"roundtrip", Method<roundtrip>(), METH_O,
     "roundtrip(value) -> dict or list: a dict or list through the binary form and back"},
    {"unflatten_direct", Method<unflatten_direct>(), METH_O,
     "unflatten_direct(data) -> (dict, end): a table read straight into script objects"},
    {"unflatten_list_direct", Method<unflatten_list_direct>(), METH_O,
     "unflatten_list_direct(data) -> (list, end): a list read straight into script objects"},
    {"fail_allocation", Method<fail_allocation>(), METH_O,
     "fail_allocation(after): the allocation after `after` more of this module fails; "
     "a negative count disarms"},
    {"allocation_failed", Method<allocation_failed>(), METH_NOARGS,
     "allocation_failed() -> bool: whether the armed failure happened; disarms"},
    {"raise_error", Method<raise_error>(), METH_VARARGS,
     "raise_error(code, text): raises the binding's exception for a status and reply text"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef sModule = {
    PyModuleDef_HEAD_INIT, "_tovralib_testing", "Value conversion test helpers", -1, sMethods,
    nullptr,  nullptr,     nullptr,             nullptr,
};

PyObject* InitTestingModule() {
  CL_Init();
  // The package defines what _tovralib needs and imports it.
  PyRef package(PyImport_ImportModule("tovralib"));
  if (!package) return nullptr;
  PyRef binding(PyImport_ImportModule("_tovralib"));
  if (!binding) return nullptr;
  if (ShareDecimalType(binding.Get()) < 0 || ShareModuleState(binding.Get()) < 0 ||
      ImportDateTime() < 0) {
    return nullptr;
  }
  PyRef module(PyModule_Create(&sModule));
  if (!module || SetupJSONEncoderType(module.Get()) < 0 ||
      SetupJSONDecoderType(module.Get()) < 0) {
    return nullptr;
  }
  return module.Release();
}

}  // namespace
}  // namespace DSX

PyMODINIT_FUNC PyInit__tovralib_testing() { return DSX::InitTestingModule(); }
