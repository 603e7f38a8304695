// The NamedSemaphore type: a counting semaphore shared by every process that
// opens the same name.
//
// NamedSemaphore(name) opens (creating it with a count of 1 when it does
// not exist) the system-wide semaphore "/name"; the object closes its handle
// when it goes, but the semaphore stays in the system for the other
// processes, taken or not. acquire() waits without limit with the interpreter
// lock released; release() posts. The type is subclassable and a context
// manager (acquire on entry, release on exit, exceptions not suppressed).
//
// Each object counts the units it holds (acquired through it and not yet
// released): a release() without one raises ValueError and leaves the
// system's count alone, since a stray post would let one more holder in, in
// every process, for as long as the name exists. NamedSemaphore.unlink(name)
// removes a name whose count went wrong all the same; the next open creates
// it afresh. The counts change with the interpreter lock held.

#include <new>
#include <string>
#include <string_view>

#include "docs.h"
#include "module.h"
#include "nupr/runtime/semaphore.h"
#include "convert.h"

namespace DSX {
namespace {

struct NamedSemaphoreObject {
  PyObject_HEAD
  CL_NamedSemaphore* fSem;  // owned; never null in a constructed object
  Py_ssize_t fHeld;         // units acquired through this object, not yet released
};

PyTypeObject* sNamedSemaphoreType = nullptr;

NamedSemaphoreObject* AsSemaphore(PyObject* self) {
  return reinterpret_cast<NamedSemaphoreObject*>(self);
}

CL_NamedSemaphore* SemaphoreOf(PyObject* self) { return AsSemaphore(self)->fSem; }

// The name as the script gave it (the system's name without its "/").
std::string_view NameOf(PyObject* self) {
  std::string_view name = SemaphoreOf(self)->GetName();
  name.remove_prefix(1);
  return name;
}

// Whether a script's text can name a semaphore: a zero byte would end it
// early and name another one.
bool IsUsableName(const std::string& name) { return name.find('\0') == std::string::npos; }

// Keyword arguments are accepted and ignored.
PyObject* semaphore_new(PyTypeObject* type, PyObject* args, PyObject*) {
  std::string name;
  if (!PyArg_ParseTuple(args, "O&:NamedSemaphore", ConvertString, &name)) return nullptr;
  CL_NamedSemaphore* sem =
      IsUsableName(name) ? new (std::nothrow) CL_NamedSemaphore(name, 1) : nullptr;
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
  AsSemaphore(self)->fSem = sem;
  AsSemaphore(self)->fHeld = 0;
  return self;
}

void semaphore_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete SemaphoreOf(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The wait only fails for a handle that never opened, which a constructed
// object does not have.
PyObject* semaphore_acquire(PyObject* self, PyObject*) {
  CL_NamedSemaphore* sem = SemaphoreOf(self);
  const CL_Status status =
      WithoutGIL([sem] { return sem->Acquire(CL_INFINITE); }, [sem] { sem->Release(); });
  if (status != CL_OK) return RaiseError(status);
  ++AsSemaphore(self)->fHeld;
  Py_RETURN_NONE;
}

PyObject* semaphore_release(PyObject* self, PyObject*) {
  NamedSemaphoreObject* object = AsSemaphore(self);
  if (object->fHeld == 0) {
    const std::string name(NameOf(self));
    PyErr_Format(PyExc_ValueError,
                 "release() of semaphore '%s' without a matching acquire() on this object",
                 name.c_str());
    return nullptr;
  }
  const CL_Status status = object->fSem->Release();
  if (status != CL_OK) return RaiseError(status);
  --object->fHeld;
  Py_RETURN_NONE;
}

PyObject* semaphore_enter(PyObject* self, PyObject*) {
  if (!semaphore_acquire(self, nullptr)) return nullptr;
  Py_INCREF(self);
  return self;
}

PyObject* semaphore_exit(PyObject* self, PyObject*) { return semaphore_release(self, nullptr); }

// NamedSemaphore.unlink(name): True when the name was removed, False when
// there was no semaphore by that name.
PyObject* semaphore_unlink(PyObject*, PyObject* args) {
  std::string name;
  if (!PyArg_ParseTuple(args, "O&:unlink", ConvertString, &name)) return nullptr;
  const CL_Status status =
      IsUsableName(name) ? CL_NamedSemaphore::Remove(name) : CL_ERROR_INVALID_RESOURCE;
  if (status == CL_OK) Py_RETURN_TRUE;
  if (status == CL_ERROR_NOT_FOUND) Py_RETURN_FALSE;
  if (status == CL_ERROR_ACCESS_DENIED) {
    PyErr_Format(PyExc_PermissionError, "Cannot remove semaphore named '%s'", name.c_str());
  } else {
    PyErr_Format(PyExc_ValueError, "Cannot remove semaphore named '%s'", name.c_str());
  }
  return nullptr;
}

// <NamedSemaphore 'name' held=N>, with the name of a subclass where there
// is one.
PyObject* semaphore_repr(PyObject* self) {
  PyRef typeName(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                        "__name__"));
  if (!typeName) return nullptr;
  const std::string_view name = NameOf(self);
  PyRef text(PyUnicode_DecodeUTF8(name.data(), Py_ssize_t(name.size()), "replace"));
  if (!text) return nullptr;
  return PyUnicode_FromFormat("<%S %R held=%zd>", typeName.Get(), text.Get(),
                              AsSemaphore(self)->fHeld);
}

PyMethodDef sNamedSemaphoreMethods[] = {
    {"acquire", Method<semaphore_acquire>(), METH_NOARGS, doc_NamedSemaphore_acquire},
    {"release", Method<semaphore_release>(), METH_NOARGS, doc_NamedSemaphore_release},
    {"__enter__", Method<semaphore_enter>(), METH_NOARGS, doc_NamedSemaphore_enter},
    {"__exit__", Method<semaphore_exit>(), METH_VARARGS, doc_NamedSemaphore_exit},
    {"unlink", Method<semaphore_unlink>(), METH_VARARGS | METH_CLASS, doc_NamedSemaphore_unlink},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sNamedSemaphoreSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_NamedSemaphore)},
    {Py_tp_new, Slot<semaphore_new>()},
    {Py_tp_dealloc, Slot<semaphore_dealloc>()},
    {Py_tp_repr, Slot<semaphore_repr>()},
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
