// The Deferred type: the pending result of an asynchronous call or a timer,
// which scripts can also wait on (result(), exception()) or hear from
// (add_done_callback()) as they would from a concurrent.futures.Future.

#include "deferred.h"

#include <cmath>
#include <new>
#include <utility>

#include "client.h"
#include "docs.h"
#include "system_services.h"
#include "nupr/runtime/clock.h"

namespace DSX {
namespace {

PyTypeObject* sDeferredType = nullptr;

DeferredObject* AsDeferred(PyObject* object) { return reinterpret_cast<DeferredObject*>(object); }

// The owned references, in the order they are visited and cleared.
template <typename Visit>
int ForEachReference(DeferredObject* self, Visit visit) {
  PyObject** fields[] = {&self->fClient,     &self->fSuccess,    &self->fError,
                         &self->fProgress,   &self->fIdle,       &self->fUserData,
                         &self->fRowFactory, &self->fResult,     &self->fException,
                         &self->fDoneCallbacks};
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
  self->fDoneLock.~CL_Mutex();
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

// ---- Waiting ------------------------------------------------------------------------

// A wait is cut into slices of this many milliseconds, between which the
// waiting thread takes the interpreter lock back to run the signal handlers
// (so that Ctrl-C ends a wait on the main thread).
constexpr uint32_t WAIT_SLICE = 100;

// Reads the `timeout` argument of result() and exception(): None (wait
// without limit) or a number of seconds, where 0 or less only looks. Sets
// *milliseconds (CL_INFINITE for no limit). False with an exception set.
bool ParseTimeout(PyObject* timeout, uint32_t* milliseconds) {
  *milliseconds = CL_INFINITE;
  if (!timeout || timeout == Py_None) return true;
  const double seconds = PyFloat_AsDouble(timeout);
  if (seconds == -1.0 && PyErr_Occurred()) return false;
  if (std::isnan(seconds)) {
    PyErr_SetString(PyExc_ValueError, "timeout must be a number of seconds or None, not NaN");
    return false;
  }
  const double ms = std::ceil(seconds * 1000.0);
  *milliseconds = ms <= 0 ? 0 : ms >= double(CL_INFINITE - 1) ? CL_INFINITE - 1 : uint32_t(ms);
  return true;
}

// Waits at most `milliseconds` for `self` to be settled, with the
// interpreter lock released.
bool WaitSlice(DeferredObject* self, uint32_t milliseconds) {
  return WithoutGIL([self, milliseconds] {
    ++self->fWaiters;
    const uint32_t start = CL_GetTime();
    bool done;
    {
      CL_AutoLocker locker(self->fDoneLock);
      while (!(done = self->fDone)) {
        const uint32_t spent = CL_GetTime() - start;
        if (spent >= milliseconds) break;
        self->fCondition.Wait(&self->fDoneLock, milliseconds - spent);
      }
    }
    --self->fWaiters;
    return done;
  });
}

// Waits until `self` is settled. 1 when it is, 0 when `timeout` passed
// first (TimeoutError set), -1 with another exception set (a signal
// handler's, or a bad timeout).
int WaitSettled(DeferredObject* self, PyObject* timeout) {
  uint32_t milliseconds;
  if (!ParseTimeout(timeout, &milliseconds)) return -1;
  const uint32_t start = CL_GetTime();
  while (!self->fDone) {
    const uint32_t spent = CL_GetTime() - start;
    if (milliseconds != CL_INFINITE && spent >= milliseconds) {
      PyErr_SetString(PyExc_TimeoutError, "the call did not end within the time-out");
      return 0;
    }
    const uint32_t left = milliseconds == CL_INFINITE ? WAIT_SLICE : milliseconds - spent;
    if (WaitSlice(self, left < WAIT_SLICE ? left : WAIT_SLICE)) break;
    if (PyErr_CheckSignals() < 0) return -1;
  }
  return 1;
}

// Reads the timeout argument of result() or exception() (`format` names the
// method) and waits until `object` is settled. False with an exception set.
bool ParseAndWait(PyObject* object, PyObject* args, PyObject* kwargs, const char* format) {
  static const char* const keywords[] = {"timeout", nullptr};
  PyObject* timeout = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                   &timeout)) {
    return false;
  }
  return WaitSettled(AsDeferred(object), timeout) > 0;
}

PyObject* Deferred_result(PyObject* object, PyObject* args, PyObject* kwargs) {
  if (!ParseAndWait(object, args, kwargs, "|O:result")) return nullptr;
  DeferredObject* self = AsDeferred(object);
  if (self->fException) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(self->fException)), self->fException);
    return nullptr;
  }
  if (!self->fResult) {
    // Settled while the module shut down: no outcome was made.
    PyErr_SetString(PyExc_RuntimeError, "the module shut down before the call ended");
    return nullptr;
  }
  Py_INCREF(self->fResult);
  return self->fResult;
}

PyObject* Deferred_exception(PyObject* object, PyObject* args, PyObject* kwargs) {
  if (!ParseAndWait(object, args, kwargs, "|O:exception")) return nullptr;
  DeferredObject* self = AsDeferred(object);
  PyObject* exception = self->fException ? self->fException : Py_None;
  Py_INCREF(exception);
  return exception;
}

PyObject* Deferred_done(PyObject* object, PyObject*) {
  return PyBool_FromLong(AsDeferred(object)->fDone);
}

// Calls fn(deferred); prints what it raises.
void CallDoneCallback(PyObject* callable, PyObject* deferred) {
  PyRef held = PyRef::Borrow(callable);
  PyRef result(CallOne(held.Get(), deferred));
  if (!result) PrintCallbackError();
}

PyObject* Deferred_add_done_callback(PyObject* object, PyObject* callable) {
  DeferredObject* self = AsDeferred(object);
  if (self->fDone) {
    CallDoneCallback(callable, object);
    Py_RETURN_NONE;
  }
  if (!self->fDoneCallbacks) {
    self->fDoneCallbacks = PyList_New(0);
    if (!self->fDoneCallbacks) return nullptr;
  }
  if (PyList_Append(self->fDoneCallbacks, callable) < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- repr ---------------------------------------------------------------------------

PyObject* Deferred_repr(PyObject* object) {
  DeferredObject* self = AsDeferred(object);
  const char* what = self->fName ? self->fName : self->fClient ? "call" : "timer";
  const char* type = Py_TYPE(object)->tp_name;
  if (!self->fDone) {
    return PyUnicode_FromFormat("<%s %s: %s>", type, what,
                                self->fAborted ? "cancelled, not ended yet" : "pending");
  }
  // A timer that did not fire, and a call that ended after its cancel(),
  // were cancelled; a call that ended with an error of its own failed.
  const bool timer = !self->fClient;
  if (self->fAborted || (timer && self->fException)) {
    return PyUnicode_FromFormat("<%s %s: cancelled>", type, what);
  }
  if (self->fException) {
    return PyUnicode_FromFormat("<%s %s: failed (%d)>", type, what, self->fErrorCode);
  }
  return PyUnicode_FromFormat("<%s %s: executed>", type, what);
}

PyMethodDef sDeferredMethods[] = {
    {"cancel", Method<Deferred_cancel>(), METH_NOARGS, doc_Deferred_cancel},
    {"result", Method<Deferred_result>(), KEYWORDS, doc_Deferred_result},
    {"exception", Method<Deferred_exception>(), KEYWORDS, doc_Deferred_exception},
    {"done", Method<Deferred_done>(), METH_NOARGS, doc_Deferred_done},
    {"add_done_callback", Method<Deferred_add_done_callback>(), METH_O,
     doc_Deferred_add_done_callback},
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
    {Py_tp_repr, Slot<Deferred_repr>()},
    {Py_tp_methods, sDeferredMethods},
    {Py_tp_getset, sDeferredGetSets},
    {0, nullptr},
};

PyType_Spec sDeferredSpec = {
    "_tovralib.Deferred", sizeof(DeferredObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    sDeferredSlots,
};

// concurrent.futures.CancelledError(), or null with the import's error set.
PyObject* NewCancelledError() {
  PyRef futures(PyImport_ImportModule("concurrent.futures"));
  PyRef type(futures ? PyObject_GetAttrString(futures.Get(), "CancelledError") : nullptr);
  return type ? CallNone(type.Get()) : nullptr;
}

}  // namespace

DeferredObject* NewDeferred(PyObject* client, PyObject* userData, PyObject* success,
                            PyObject* error, PyObject* progress, PyObject* idle,
                            const char* name) {
  if (!sDeferredType) return reinterpret_cast<DeferredObject*>(RaiseNoState());
  PyObject* object = sDeferredType->tp_alloc(sDeferredType, 0);
  if (!object) return nullptr;
  DeferredObject* self = AsDeferred(object);
  new (&self->fAborted) std::atomic<bool>(false);
  new (&self->fExecuted) std::atomic<bool>(false);
  new (&self->fPending) std::atomic<bool>(true);
  new (&self->fDone) std::atomic<bool>(false);
  new (&self->fWaiters) std::atomic<int>(0);
  new (&self->fDoneLock) CL_Mutex();
  new (&self->fCondition) CL_Condition();
  self->fName = name;
  self->fCommand = -1;
  self->fErrorCode = 0;
  PyObject* rowFactory = client ? RowFactoryOf(client) : nullptr;
  const std::pair<PyObject**, PyObject*> fields[] = {
      {&self->fClient, client},     {&self->fSuccess, success}, {&self->fError, error},
      {&self->fProgress, progress}, {&self->fIdle, idle},
      {&self->fUserData, userData ? userData : Py_None},
      {&self->fRowFactory, IsSet(rowFactory) ? rowFactory : nullptr},
  };
  for (const auto& [field, value] : fields) {
    Py_XINCREF(value);
    *field = value;
  }
  return self;
}

void SettleDeferred(DeferredObject* deferred, PyObject* result, PyObject* exception,
                    int errorCode, bool live) {
  PyRef heldResult(result);
  PyRef heldException(exception);
  if (deferred->fDone) return;  // can't happen: one final callback per call
  deferred->fResult = exception ? nullptr : heldResult.Release();
  deferred->fException = heldException.Release();
  deferred->fErrorCode = exception ? errorCode : 0;
  PyRef callbacks(std::exchange(deferred->fDoneCallbacks, nullptr));
  deferred->fDone = true;
  // A waiter counts itself before it looks at fDone under the lock, and fDone
  // is set before the count is read: either it sees fDone, or it is counted
  // and woken here.
  if (deferred->fWaiters > 0) {
    WithoutGIL([deferred] {
      CL_AutoLocker locker(deferred->fDoneLock);
      deferred->fCondition.Broadcast();
    });
  }
  if (!live || !callbacks) return;
  PyObject* self = reinterpret_cast<PyObject*>(deferred);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks.Get()); ++i) {
    CallDoneCallback(PyList_GET_ITEM(callbacks.Get(), i), self);
  }
}

void SettleTimer(DeferredObject* deferred, bool fired, bool live) {
  if (fired) {
    Py_INCREF(Py_None);
    SettleDeferred(deferred, Py_None, nullptr, 0, live);
    return;
  }
  PyObject* cancelled = live ? NewCancelledError() : nullptr;
  if (live && !cancelled) PrintCallbackError();
  SettleDeferred(deferred, nullptr, cancelled, 0, live);
}

int SetupDeferredType(PyObject* module) {
  sDeferredType = AddType(module, "Deferred", &sDeferredSpec);
  if (!sDeferredType) return -1;
  // Only the module creates Deferred objects.
  sDeferredType->tp_new = nullptr;
  return 0;
}

}  // namespace DSX
