// The Client type: a script's connection to a server.

#include "docs.h"
#include "module.h"

namespace DSX {
namespace {

struct ClientObject {
  PyObject_HEAD
};

PyTypeObject* sClientType = nullptr;

PyType_Slot sClientSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Client)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec sClientSpec = {
    "_tovralib.Client", sizeof(ClientObject), 0, Py_TPFLAGS_DEFAULT, sClientSlots,
};

}  // namespace

int SetupClientType(PyObject* module) {
  sClientType = AddType(module, "Client", &sClientSpec);
  return sClientType ? 0 : -1;
}

}  // namespace DSX
