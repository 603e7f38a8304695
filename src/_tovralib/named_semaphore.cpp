// The NamedSemaphore type: a counting semaphore shared by every process that
// opens the same name.

#include "docs.h"
#include "module.h"

namespace DSX {
namespace {

struct NamedSemaphoreObject {
  PyObject_HEAD
};

PyTypeObject* sNamedSemaphoreType = nullptr;

PyType_Slot sNamedSemaphoreSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_NamedSemaphore)},
    {Py_tp_new, Slot<PyType_GenericNew>()},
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

}  // namespace DSX
