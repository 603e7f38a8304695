// The module functions over the runtime's system services (timers, power
// events, the log path, the foreground hint) and the interpreter timeout,
// with the set-up and tear-down they need. Every function here runs with the
// interpreter lock held unless it says otherwise.
#pragma once

#include "module.h"

namespace DSX {

struct DeferredObject;

// Add the module functions of system_services.cpp (get_application_log_path,
// start_timer, set_power_callbacks, _set_process_foreground) and of
// timeout.cpp (the interpreter timeout) to `module`. < 0 with an exception
// set on failure.
int AddSystemFunctions(PyObject* module);
int AddTimeoutFunctions(PyObject* module);

// At import, once the state is complete: starts the timer thread over the
// state's dispatcher and registers the module's power callback. < 0 with an
// exception set on failure.
int SetupSystemFunctions(MODULE_STATE* state);

// At tear-down, before the dispatcher goes: removes the power callback and
// ends the timer thread (timers still waiting never fire). Releases the
// interpreter lock while it waits for the runtime's threads.
void TeardownSystemFunctions();

// Ends the wait of the timer of `deferred` now, so that a cancelled timer
// lets go of its Deferred at once instead of at its deadline; no effect on
// other Deferreds.
void ExpediteTimer(DeferredObject* deferred);

// Aborts every running timer: sets its abort flag, signals it and wakes its
// wait, so that it ends without firing. For the orderly shutdown.
void AbortTimers(MODULE_STATE* state);

// Prints the pending exception of a script callback to standard error and
// clears it; a SystemExit is cleared silently, as in a thread.
void PrintCallbackError();

// The pending exception, normalised and with its traceback; it stays
// pending. A new reference (null when none is pending).
PyObject* PendingException();

}  // namespace DSX
