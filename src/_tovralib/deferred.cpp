// The Deferred type: the pending result of an asynchronous call or a timer.

#include "deferred.h"

#include <new>
#include <utility>

#include "docs.h"
#include "functions_system.h"

namespace DSX {
namespace {

PyTypeObject* sDeferredType = nullptr;

DeferredObject* AsDeferred(PyObject* object) { return reinterpret_cast<DeferredObject*>(object); }

// The owned references, in the order they are visited and cleared.
template <typename Visit>
int ForEachReference(DeferredObject* self, Visit visit) {
  PyObject** fields[] = {&self->fClient, &self->fSuccess, &self->fError,
                         &self->fProgress, &self->fIdle,  &self->fUserData};
  for (PyObject** field : fields) {
    if (int rc = visit(field)) return rc;
  }
  return 0;
}

int Deferred_traverse(PyObject* object, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x03090000
  // Instances of a heap type keep their type alive.
  Py_VISIT(Py_TYPE(object));
#endif
  return ForEachReference(AsDeferred(object), [&](PyObject** field) {
    return *field ? visit(*field, arg) : 0;
  });
}

int Deferred_clear(PyObject* object) {
  ForEachReference(AsDeferred(object), [](PyObject** field) {
    Py_CLEAR(*field);
    return 0;
  });
  return 0;
}

void Deferred_dealloc(PyObject* object) {
  DeferredObject* self = AsDeferred(object);
  PyTypeObject* type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  Deferred_clear(object);
  self->fCondition.~CL_Condition();
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* Deferred_cancel(PyObject* object, PyObject*) {
  DeferredObject* self = AsDeferred(object);
  if (self->fAborted) Py_RETURN_NONE;
  MODULE_STATE* state = GetState();
  // fTimerLock is held by timers while they look at the flag: wait for it
  // without the interpreter lock.
  WithoutGIL([self, state] {
    CL_AutoLocker locker(state ? &state->fTimerLock : nullptr);
    self->fAborted = true;
    self->fCondition.Signal();
  });
  // A waiting timer ends now rather than at its deadline.
  ExpediteTimer(self);
  Py_RETURN_NONE;
}

PyObject* Deferred_get_pending(PyObject* object, void*) {
  return PyBool_FromLong(AsDeferred(object)->fPending);
}

PyObject* Deferred_get_executed(PyObject* object, void*) {
  return PyBool_FromLong(AsDeferred(object)->fExecuted);
}

PyObject* Deferred_get_aborted(PyObject* object, void*) {
  return PyBool_FromLong(AsDeferred(object)->fAborted);
}

PyMethodDef sDeferredMethods[] = {
    {"cancel", Method<Deferred_cancel>(), METH_NOARGS, doc_Deferred_cancel},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef sDeferredGetSets[] = {
    {"pending", Deferred_get_pending, nullptr, doc_Deferred_pending, nullptr},
    {"executed", Deferred_get_executed, nullptr, doc_Deferred_executed, nullptr},
    {"aborted", Deferred_get_aborted, nullptr, doc_Deferred_aborted, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot sDeferredSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Deferred)},
    {Py_tp_dealloc, Slot<Deferred_dealloc>()},
    {Py_tp_traverse, Slot<Deferred_traverse>()},
    {Py_tp_clear, Slot<Deferred_clear>()},
    {Py_tp_methods, sDeferredMethods},
    {Py_tp_getset, sDeferredGetSets},
    {0, nullptr},
};

PyType_Spec sDeferredSpec = {
    "_tovralib.Deferred", sizeof(DeferredObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    sDeferredSlots,
};

}  // namespace

DeferredObject* NewDeferred(PyObject* client, PyObject* userData, PyObject* success,
                            PyObject* error, PyObject* progress, PyObject* idle) {
  if (!sDeferredType) {
    PyErr_SetString(PyExc_RuntimeError, "no module state!");
    return nullptr;
  }
  PyObject* object = sDeferredType->tp_alloc(sDeferredType, 0);
  if (!object) return nullptr;
  DeferredObject* self = AsDeferred(object);
  new (&self->fAborted) std::atomic<bool>(false);
  new (&self->fExecuted) std::atomic<bool>(false);
  new (&self->fPending) std::atomic<bool>(true);
  new (&self->fCondition) CL_Condition();
  const std::pair<PyObject**, PyObject*> fields[] = {
      {&self->fClient, client},     {&self->fSuccess, success}, {&self->fError, error},
      {&self->fProgress, progress}, {&self->fIdle, idle},
      {&self->fUserData, userData ? userData : Py_None},
  };
  for (const auto& [field, value] : fields) {
    Py_XINCREF(value);
    *field = value;
  }
  return self;
}

int SetupDeferredType(PyObject* module) {
  sDeferredType = AddType(module, "Deferred", &sDeferredSpec);
  if (!sDeferredType) return -1;
  // Only the module creates Deferred objects.
  sDeferredType->tp_new = nullptr;
  return 0;
}

}  // namespace DSX
