// Deferred: the pending result of an asynchronous call or a timer.
//
// The object owns a reference to each callable and to the user data. The
// flags are written by worker threads and read by scripts; `fAborted` and
// `fCondition` change under the module's fTimerLock. The call that runs on
// a Deferred keeps its own reference until its final callback.
#pragma once

#include "module.h"

#include "nupr/runtime/condition.h"

namespace DSX {

struct DeferredObject {
  PyObject_HEAD
  PyObject* fClient;    // the Client that started the call; null for timers
  PyObject* fSuccess;   // callables, null when not given
  PyObject* fError;
  PyObject* fProgress;
  PyObject* fIdle;
  PyObject* fUserData;  // never null (None by default)
  volatile bool fAborted;
  volatile bool fExecuted;
  volatile bool fPending;
  CL_Condition fCondition;  // woken by cancel()
};

// A new Deferred holding new references to the objects given (null ones
// stay null; a null `userData` becomes None), or nullptr with an exception
// set. REQUIRES: the interpreter lock is held.
DeferredObject* NewDeferred(PyObject* client, PyObject* userData, PyObject* success,
                            PyObject* error, PyObject* progress, PyObject* idle);

}  // namespace DSX
