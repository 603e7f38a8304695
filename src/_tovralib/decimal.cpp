// The Decimal type: exact decimal numbers for scripts.

#include "docs.h"
#include "module.h"

namespace DSX {
namespace {

struct DecimalObject {
  PyObject_HEAD
};

PyTypeObject* sDecimalType = nullptr;

PyType_Slot sDecimalSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Decimal)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec sDecimalSpec = {
    "_tovralib.Decimal", sizeof(DecimalObject), 0, Py_TPFLAGS_DEFAULT, sDecimalSlots,
};

}  // namespace

int SetupDecimalType(PyObject* module) {
  sDecimalType = AddType(module, "Decimal", &sDecimalSpec);
  return sDecimalType ? 0 : -1;
}

}  // namespace DSX
