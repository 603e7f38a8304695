// Deferred: the pending result of an asynchronous call or a timer.
//
// A Deferred owns a reference to each callable it was given, to the user
// data (None when none was given) and, for a server call, to the Client that
// started it. The call that runs on a Deferred owns one more reference,
// taken before the call starts and dropped by its final callback, so the
// script may drop its own at once and the callbacks still run.
//
// Flags: `fPending` is true until the final callback begins, `fExecuted` is
// set by a success that was not cancelled and by every error, `fAborted` by
// cancel(), by a progress callable that asks to stop and by the module's
// shutdown. Worker threads write them and scripts read them at any time,
// hence atomics; `fAborted` changes and `fCondition` is signalled under the
// module's fTimerLock, which the timers also hold while they look at them.
#pragma once

#include "module.h"

#include <atomic>

#include "nupr/runtime/condition.h"

namespace DSX {

struct DeferredObject {
  PyObject_HEAD
  PyObject* fClient;    // the Client that started the call; null for timers
  PyObject* fSuccess;   // the script's callables; null when not given
  PyObject* fError;
  PyObject* fProgress;
  PyObject* fIdle;      // execute() only
  PyObject* fUserData;  // never null: None by default
  std::atomic<bool> fAborted;
  std::atomic<bool> fExecuted;
  std::atomic<bool> fPending;
  CL_Condition fCondition;  // woken by cancel()
};

// A new Deferred holding new references to the objects given (null ones stay
// null; a null `userData` becomes None), running, neither executed nor
// aborted; or nullptr with an exception set. REQUIRES: the interpreter lock
// is held.
DeferredObject* NewDeferred(PyObject* client, PyObject* userData, PyObject* success,
                            PyObject* error, PyObject* progress, PyObject* idle);

// True when `callable` is a script callable to call: set and not None.
inline bool IsSet(PyObject* callable) { return callable && callable != Py_None; }

// The exceptions script callables raise on runtime threads are printed and
// cleared by PrintCallbackError() (functions_system.h).

}  // namespace DSX
