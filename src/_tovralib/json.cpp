// The JSONEncoder and JSONDecoder types: streaming JSON for scripts.

#include "docs.h"
#include "module.h"

#include <datetime.h>

namespace DSX {
namespace {

// Holds only the object header, so an instance carries no state of its own.
struct JSONEncoderObject {
  PyObject_HEAD
};

struct JSONDecoderObject {
  PyObject_HEAD
};

// Null until SetupJSONTypes stores what AddType returns.
PyTypeObject* sJSONEncoderType = nullptr;
PyTypeObject* sJSONDecoderType = nullptr;

PyType_Slot sJSONEncoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_JSONEncoder)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE lets scripts subclass the type; PyType_GenericNew only allocates and zeroes
// it.
PyType_Spec sJSONEncoderSpec = {
    "_tovralib.JSONEncoder", sizeof(JSONEncoderObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sJSONEncoderSlots,
};

PyType_Slot sJSONDecoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_JSONDecoder)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec sJSONDecoderSpec = {
    "_tovralib.JSONDecoder", sizeof(JSONDecoderObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sJSONDecoderSlots,
};

}  // namespace

// The encoder is added first; if the decoder then fails, the result is -1 while the encoder
// pointer stays set.
int SetupJSONTypes(PyObject* module) {
  sJSONEncoderType = AddType(module, "JSONEncoder", &sJSONEncoderSpec);
  if (!sJSONEncoderType) return -1;
  sJSONDecoderType = AddType(module, "JSONDecoder", &sJSONDecoderSpec);
  return sJSONDecoderType ? 0 : -1;
}

// PyDateTime_IMPORT fills PyDateTimeAPI, which the date macros need; the module reference is
// dropped at once, and a failed import returns -1 with its exception set.
int InitJSON() {
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) return -1;
  PyObject* datetime = PyImport_ImportModule("datetime");
  if (!datetime) return -1;
  Py_DECREF(datetime);
  return 0;
}

}  // namespace DSX
