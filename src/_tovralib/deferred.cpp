// The Deferred type: the pending result of an asynchronous call.

#include "docs.h"
#include "module.h"

namespace DSX {
namespace {

struct DeferredObject {
  PyObject_HEAD
};

PyTypeObject* sDeferredType = nullptr;

PyType_Slot sDeferredSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Deferred)},
    {0, nullptr},
};

PyType_Spec sDeferredSpec = {
    "_tovralib.Deferred", sizeof(DeferredObject), 0, Py_TPFLAGS_DEFAULT, sDeferredSlots,
};

}  // namespace

int SetupDeferredType(PyObject* module) {
  sDeferredType = AddType(module, "Deferred", &sDeferredSpec);
  if (!sDeferredType) return -1;
  // Only the module creates Deferred objects.
  sDeferredType->tp_new = nullptr;
  return 0;
}

}  // namespace DSX
