// Deferred: the pending result of an asynchronous call or a timer.
//
// A Deferred owns a reference to each callable it was given, to the user
// data (None when none was given) and, for a server call, to the Client that
// started it and to that Client's row factory at the time. The call that
// runs on a Deferred owns one more reference, taken before the call starts
// and dropped by its final callback, so the script may drop its own at once
// and the callbacks still run.
//
// Flags: `fPending` is true until the final callback begins, `fExecuted` is
// set by a success that was not cancelled and by every error, `fAborted` by
// cancel(), by a progress callable that asks to stop and by the module's
// shutdown. Worker threads write them and scripts read them at any time,
// hence atomics; `fAborted` changes and `fCondition` is signalled under the
// module's fTimerLock, which the timers also hold while they look at them.
//
// Settling: when the call has ended (its final callback has called the
// script's callable and set the flags) or a timer has fired or was
// cancelled, SettleDeferred() stores the outcome (`fResult` or
// `fException`), sets `fDone`, wakes the threads waiting in result() or
// exception() and calls the done callbacks, once. The outcome fields and the
// done callbacks are read and written with the interpreter lock held. A
// thread waits for `fDone` under `fDoneLock` with the interpreter lock
// released; it counts itself in `fWaiters`, so that settling takes the lock
// (itself with the interpreter lock released) only when someone waits.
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
  PyObject* fRowFactory;     // the client's row factory at the start; null for none
  PyObject* fResult;         // once settled after a success: what result() returns
  PyObject* fException;      // once settled after a failure: what result() raises
  PyObject* fDoneCallbacks;  // list of add_done_callback() callables; null for none
  const char* fName;         // the method that started the call; null for timers
  int fCommand;              // the command of execute, -1 otherwise
  int fErrorCode;            // the code of a failed call, 0 otherwise
  std::atomic<bool> fAborted;
  std::atomic<bool> fExecuted;
  std::atomic<bool> fPending;
  std::atomic<bool> fDone;      // settled: the outcome is there
  std::atomic<int> fWaiters;    // threads waiting for fDone
  CL_Mutex fDoneLock;           // guards the wait for fDone
  CL_Condition fCondition;      // woken by cancel() and by settling
};

// A new Deferred holding new references to the objects given (null ones stay
// null; a null `userData` becomes None) and to the row factory of `client`
// (a Client or null), running, neither executed nor aborted; or nullptr with
// an exception set. `name` names the call in the repr (a static text; null
// for a timer). REQUIRES: the interpreter lock is held.
DeferredObject* NewDeferred(PyObject* client, PyObject* userData, PyObject* success,
                            PyObject* error, PyObject* progress, PyObject* idle,
                            const char* name = nullptr);

// Settles `deferred` (see the header comment) with `result` or, when it is
// not null, `exception` (both new references, taken over; `result` may be
// null with `exception`). `errorCode` is the code of a failed call, for the
// repr. The done callbacks are called only when `live` (the module may still
// call scripts); an exception they raise is printed. A Deferred is settled
// once: a second call only drops the references given. REQUIRES: the
// interpreter lock is held; may release it for a moment.
void SettleDeferred(DeferredObject* deferred, PyObject* result, PyObject* exception,
                    int errorCode, bool live);

// Settles the Deferred of a timer: with None when it `fired`, otherwise
// (cancelled, or the module shut down) with concurrent.futures'
// CancelledError. As SettleDeferred.
void SettleTimer(DeferredObject* deferred, bool fired, bool live);

// True when `callable` is a script callable to call: set and not None.
inline bool IsSet(PyObject* callable) { return callable && callable != Py_None; }

// The exceptions script callables raise on runtime threads are printed and
// cleared by PrintCallbackError() (system_services.h).

}  // namespace DSX
