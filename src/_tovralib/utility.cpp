// Script values to runtime values and back, and the NamedSemaphore type.

#include "utility.h"
#include "docs.h"
#include "module.h"

#include <cstring>

#include <datetime.h>

namespace DSX {
namespace {

// The object holds only its header, so NamedSemaphore instances carry no state of their own.
struct NamedSemaphoreObject {
  PyObject_HEAD
};

// Set by SetupNamedSemaphoreType; null until then, or when AddType failed.
PyTypeObject* sNamedSemaphoreType = nullptr;

PyType_Slot sNamedSemaphoreSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_NamedSemaphore)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE lets scripts subclass the type, and PyType_GenericNew in the slots makes
// instances with no further initialisation.
PyType_Spec sNamedSemaphoreSpec = {
    "_tovralib.NamedSemaphore", sizeof(NamedSemaphoreObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sNamedSemaphoreSlots,
};

}  // namespace

bool UnicodeToUTF8(PyObject* text, std::string* out) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  if (!bytes) return false;
  out->assign(bytes, size_t(size));
  return true;
}

int ConvertString(PyObject* object, void* out) {
  std::string* text = static_cast<std::string*>(out);
  if (PyBytes_Check(object)) {
    const char* bytes = PyBytes_AS_STRING(object);
    // strnlen stops at the first zero byte, so b"ab\0cd" gives "ab".
    text->assign(bytes, strnlen(bytes, size_t(PyBytes_GET_SIZE(object))));
    return 1;
  }
  if (PyUnicode_Check(object)) return UnicodeToUTF8(object, text) ? 1 : 0;
  PyErr_SetString(PyExc_ValueError, "Expected 'str' or 'unicode' object");
  return 0;
}

int SetupNamedSemaphoreType(PyObject* module) {
  sNamedSemaphoreType = AddType(module, "NamedSemaphore", &sNamedSemaphoreSpec);
  return sNamedSemaphoreType ? 0 : -1;
}

int InitUtilities() {
  // PyDateTime_IMPORT leaves PyDateTimeAPI null, with an error set, when the capsule cannot be
  // imported, and the check turns that into -1.
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) return -1;
  PyObject* datetime = PyImport_ImportModule("datetime");
  if (!datetime) return -1;
  // Only the import's success matters here, so its reference is dropped at once.
  Py_DECREF(datetime);
  return 0;
}

}  // namespace DSX
