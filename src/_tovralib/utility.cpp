// Script values to runtime values and back, and the NamedSemaphore type.

#include "docs.h"
#include "module.h"

#include <datetime.h>

namespace DSX {
namespace {

struct NamedSemaphoreObject {
  PyObject_HEAD
};

PyTypeObject* sNamedSemaphoreType = nullptr;

PyType_Slot sNamedSemaphoreSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_NamedSemaphore)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec sNamedSemaphoreSpec = {
    "_tovralib.NamedSemaphore", sizeof(NamedSemaphoreObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sNamedSemaphoreSlots,
};

}  // namespace

int SetupNamedSemaphoreType(PyObject* module) {
  sNamedSemaphoreType = AddType(module, "NamedSemaphore", &sNamedSemaphoreSpec);
  return sNamedSemaphoreType ? 0 : -1;
}

int InitUtilities() {
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) return -1;
  PyObject* datetime = PyImport_ImportModule("datetime");
  if (!datetime) return -1;
  Py_DECREF(datetime);
  return 0;
}

}  // namespace DSX
