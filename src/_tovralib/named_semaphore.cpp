// The NamedSemaphore type: a counting semaphore shared by every process that
// opens the same name.
//
// NamedSemaphore(name) opens (creating it with a count of 1 when it does
// not exist) the system-wide semaphore "/name"; the object closes its handle
// when it goes, but the semaphore stays in the system for the other
// processes. acquire() waits without limit with the interpreter lock
// released; release() posts. The type is subclassable and a context manager
// (acquire on entry, release on exit, exceptions not suppressed).

#include <new>
#include <string>

#include "docs.h"
#include "module.h"
#include "nupr/runtime/semaphore.h"
#include "convert.h"

namespace DSX {
namespace {

struct NamedSemaphoreObject {
  PyObject_HEAD
  CL_NamedSemaphore* fSem;  // owned; never null in a constructed object
};

PyTypeObject* sNamedSemaphoreType = nullptr;

CL_NamedSemaphore* SemaphoreOf(PyObject* self) {
  return reinterpret_cast<NamedSemaphoreObject*>(self)->fSem;
}

// Keyword arguments are accepted and ignored.
PyObject* semaphore_new(PyTypeObject* type, PyObject* args, PyObject*) {
  std::string name;
  if (!PyArg_ParseTuple(args, "O&:NamedSemaphore", ConvertString, &name)) return nullptr;
  // A zero byte would end the name early and open another semaphore.
  CL_NamedSemaphore* sem = name.find('\0') == std::string::npos
                               ? new (std::nothrow) CL_NamedSemaphore(name, 1)
                               : nullptr;
  if (!sem || sem->GetStatus() != CL_OK) {
    delete sem;
    PyErr_Format(PyExc_ValueError, "Cannot create semaphore named '%s'", name.c_str());
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) {
    delete sem;
    return nullptr;
  }
  reinterpret_cast<NamedSemaphoreObject*>(self)->fSem = sem;
  return self;
}

void semaphore_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete SemaphoreOf(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The status of the wait is not reported: it only fails for a handle that
// never opened, which a constructed object does not have.
PyObject* semaphore_acquire(PyObject* self, PyObject*) {
  CL_NamedSemaphore* sem = SemaphoreOf(self);
  WithoutGIL([sem] { return sem->Acquire(CL_INFINITE); }, [sem] { sem->Release(); });
  Py_RETURN_NONE;
}

PyObject* semaphore_release(PyObject* self, PyObject*) {
  SemaphoreOf(self)->Release();
  Py_RETURN_NONE;
}

PyObject* semaphore_enter(PyObject* self, PyObject*) {
  semaphore_acquire(self, nullptr);
  Py_INCREF(self);
  return self;
}

PyObject* semaphore_exit(PyObject* self, PyObject*) { return semaphore_release(self, nullptr); }

PyMethodDef sNamedSemaphoreMethods[] = {
    {"acquire", Method<semaphore_acquire>(), METH_NOARGS, doc_NamedSemaphore_acquire},
    {"release", Method<semaphore_release>(), METH_NOARGS, doc_NamedSemaphore_release},
    {"__enter__", Method<semaphore_enter>(), METH_NOARGS, doc_NamedSemaphore_enter},
    {"__exit__", Method<semaphore_exit>(), METH_VARARGS, doc_NamedSemaphore_exit},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sNamedSemaphoreSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_NamedSemaphore)},
    {Py_tp_new, Slot<semaphore_new>()},
    {Py_tp_dealloc, Slot<semaphore_dealloc>()},
    {Py_tp_methods, sNamedSemaphoreMethods},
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
