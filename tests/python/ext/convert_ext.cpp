// _tovralib_testing: a test-only module that drives the binding's value
// conversions through the binary form, so that tests can see exactly what a
// script value becomes on the wire and what comes back from it.
//
//   flatten(value) -> bytes        a dict as a table, a list or tuple as a list
//   unflatten(data) -> dict        the binary form of a table
//   unflatten_list(data) -> list   the binary form of a list
//   roundtrip(value)               flatten, then read back (dict or list)
//
// It is built from the same sources as _tovralib but is a module of its own:
// it imports tovralib first and uses that module's Decimal type.

#include "decimal.h"
#include "module.h"
#include "nupr/values/blob.h"
#include "nupr/values/list.h"
#include "nupr/init.h"
#include "nupr/values/table.h"
#include "utility.h"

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

PyMethodDef sMethods[] = {
    {"flatten", flatten, METH_O, "flatten(value) -> bytes: the binary form of a dict or list"},
    {"unflatten", unflatten, METH_O, "unflatten(data) -> dict: a table read from its binary form"},
    {"unflatten_list", unflatten_list, METH_O,
     "unflatten_list(data) -> list: a list read from its binary form"},
    {"roundtrip", roundtrip, METH_O,
     "roundtrip(value) -> dict or list: a dict or list through the binary form and back"},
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
  if (ShareDecimalType(binding.Get()) < 0 || ImportDateTime() < 0) return nullptr;
  return PyModule_Create(&sModule);
}

}  // namespace
}  // namespace DSX

PyMODINIT_FUNC PyInit__tovralib_testing() { return DSX::InitTestingModule(); }
