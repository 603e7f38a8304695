// Module functions over the runtime's system services: the log path, one-shot
// timers, suspend and resume callbacks and the foreground hint.
//
// Timers: every waiting timer sits in one CL_JobTimer, whose thread hands
// each due timer to a dispatcher worker, so a thousand timers hold no worker
// while they wait. The Deferred of a running timer is kept alive by the
// module's fTimerList; a timer job holds only its address and touches it
// after finding it in the list.

#include "system_services.h"

#include "client.h"
#include "deferred.h"
#include "docs.h"
#include "nupr/system/job_timer.h"
#include "nupr/system/paths.h"
#include "nupr/system/power.h"
#include "nupr/system/process.h"

namespace DSX {
namespace {

// The timers' thread, from import to tear-down. Read and replaced with the
// interpreter lock held.
CL_JobTimer* sTimers = nullptr;

// Takes `deferred` out of the running timers. Returns the list's reference
// to it, or an empty holder when it is not listed (then it must not be
// touched: it may be gone).
PyRef TakeRunningTimer(MODULE_STATE* state, DeferredObject* deferred) {
  PyObject* list = state->fTimerList;
  if (!list) return PyRef();
  PyObject* item = reinterpret_cast<PyObject*>(deferred);
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(list); i < n; ++i) {
    if (PyList_GET_ITEM(list, i) != item) continue;
    PyRef held = PyRef::Borrow(item);
    if (PyList_SetSlice(list, i, i + 1, nullptr) < 0) PyErr_Clear();
    return held;
  }
  return PyRef();
}

class TimerJob : public CL_Job {
 public:
  explicit TimerJob(DeferredObject* deferred) : fDeferred(deferred) {}

  int Run() override {
    if (!Py_IsInitialized()) return 0;
    PyGILState_STATE gil = EnsureInterpreter();
    if (MODULE_STATE* state = GetState()) Fire(state);
    PyGILState_Release(gil);
    return 0;
  }

 private:
  void Fire(MODULE_STATE* state) {
    PyRef deferred = TakeRunningTimer(state, fDeferred);
    if (!deferred) return;
    if (fDeferred->fAborted || !state->fInitialized) {
      SettleTimer(fDeferred, false, state->fInitialized);
      return;
    }
    PyRef callback = PyRef::Borrow(fDeferred->fSuccess);
    PyRef userData = PyRef::Borrow(fDeferred->fUserData);
    if (callback && callback.Get() != Py_None) {
      PyRef result(PyObject_CallFunctionObjArgs(callback.Get(), userData.Get(), nullptr));
      if (!result) PrintCallbackError();
    }
    fDeferred->fExecuted = true;
    SettleTimer(fDeferred, true, true);
  }

  DeferredObject* fDeferred;  // not owned: see the file comment
};

// Called on the runtime's power listener with CL_POWER_SLEEP or
// CL_POWER_RESUME.
int PowerCallback(int powerState, void*) {
  if (!Py_IsInitialized()) return 0;
  PyGILState_STATE gil = EnsureInterpreter();
  MODULE_STATE* state = GetState();
  if (IsLive(state)) {
    PyObject* callable = nullptr;
    if (powerState == CL_POWER_SLEEP) {
      // Connections do not survive the sleep: end them now, so that calls
      // fail at once instead of waiting on a dead peer after the resume.
      DisconnectAllClients(state);
      callable = state->fSuspendCB;
    } else if (powerState == CL_POWER_RESUME) {
      callable = state->fResumeCB;
    }
    if (callable && callable != Py_None) {
      PyRef held = PyRef::Borrow(callable);
      PyRef result(PyObject_CallObject(held.Get(), nullptr));
      if (!result) PrintCallbackError();
    }
  }
  PyGILState_Release(gil);
  return 0;
}

}  // namespace

PyObject* PendingException() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XINCREF(value);
  PyErr_Restore(type, value, traceback);
  return value;
}

void PrintCallbackError() {
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_Clear();
  } else {
    PyErr_PrintEx(0);
  }
}

namespace {

PyObject* get_application_log_path(PyObject*, PyObject*) {
  std::string application = CL_GetPath(CL_APPLICATION_PATH);
  if (!application.empty()) application.pop_back();
  const size_t slash = application.rfind('/');
  const std::string name = slash == std::string::npos ? application : application.substr(slash + 1);
  const std::string path = CL_GetPath(CL_USER_LOG_PATH) + name;
  return PyUnicode_DecodeUTF8(path.data(), Py_ssize_t(path.size()), "replace");
}

PyObject* start_timer(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"milliseconds", "callback", "userdata", nullptr};
  int milliseconds;
  PyObject* callback;
  PyObject* userData = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "iO|O:start_timer",
                                   const_cast<char**>(keywords), &milliseconds, &callback,
                                   &userData)) {
    return nullptr;
  }
  DeferredObject* deferred = NewDeferred(nullptr, userData, callback, nullptr, nullptr, nullptr);
  PyRef held(reinterpret_cast<PyObject*>(deferred));
  if (!held) return nullptr;
  MODULE_STATE* state = GetState();
  // After shutdown the Deferred never fires.
  if (!IsLive(state) || !sTimers || !state->fTimerList) return held.Release();

  if (PyList_Append(state->fTimerList, held.Get()) < 0) return nullptr;
  TimerJob* job = new TimerJob(deferred);
  if (sTimers->Add(job, uint32_t(milliseconds < 0 ? 0 : milliseconds), true, deferred) != CL_OK) {
    delete job;
    TakeRunningTimer(state, deferred);
    PyErr_SetString(PyExc_RuntimeError, "the timer thread is not running");
    return nullptr;
  }
  return held.Release();
}

PyObject* set_power_callbacks(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"suspend", "resume", nullptr};
  PyObject* suspend;
  PyObject* resume;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:set_power_callbacks",
                                   const_cast<char**>(keywords), &suspend, &resume)) {
    return nullptr;
  }
  MODULE_STATE* state = RequireState();
  if (!state) return nullptr;
  Py_INCREF(suspend);
  Py_INCREF(resume);
  PyRef oldSuspend(std::exchange(state->fSuspendCB, suspend));
  PyRef oldResume(std::exchange(state->fResumeCB, resume));
  Py_RETURN_NONE;
}

PyObject* set_process_foreground(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"foreground", nullptr};
  PyObject* foreground;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_set_process_foreground",
                                   const_cast<char**>(keywords), &foreground)) {
    return nullptr;
  }
  const int truth = PyObject_IsTrue(foreground);
  if (truth < 0) return nullptr;
  CL_SetProcessForeground(truth != 0);
  Py_RETURN_NONE;
}

PyMethodDef sSystemFunctions[] = {
    {"get_application_log_path", Method<get_application_log_path>(), METH_NOARGS,
     doc_get_application_log_path},
    {"start_timer", Method<start_timer>(), KEYWORDS, doc_start_timer},
    {"set_power_callbacks", Method<set_power_callbacks>(), KEYWORDS, doc_set_power_callbacks},
    {"_set_process_foreground", Method<set_process_foreground>(), KEYWORDS,
     doc_set_process_foreground},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void ExpediteTimer(DeferredObject* deferred) {
  if (sTimers) sTimers->Expedite(deferred);
}

void AbortTimers(MODULE_STATE* state) {
  if (!state || !state->fTimerList) return;
  std::vector<DeferredObject*> running;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(state->fTimerList); i < n; ++i) {
    running.push_back(reinterpret_cast<DeferredObject*>(PyList_GET_ITEM(state->fTimerList, i)));
  }
  // The list keeps each Deferred alive while the interpreter lock is out.
  PyRef list = PyRef::Borrow(state->fTimerList);
  WithoutGIL([state, &running] {
    CL_AutoLocker locker(state->fTimerLock);
    for (DeferredObject* deferred : running) {
      deferred->fAborted = true;
      deferred->fCondition.Signal();
    }
  });
  if (sTimers) sTimers->ExpediteAll();
}

int SetupSystemFunctions(MODULE_STATE* state) {
  CL_JobTimer* timers =
      WithoutGIL([state] { return new CL_JobTimer(state->fDispatcher); });
  delete std::exchange(sTimers, timers);
  // Without a bus nothing is ever delivered; that is no reason to fail.
  WithoutGIL([] { CL_AddPowerCallback(PowerCallback, nullptr); });
  return 0;
}

int AddSystemFunctions(PyObject* module) {
  return PyModule_AddFunctions(module, sSystemFunctions);
}

void TeardownSystemFunctions() {
  CL_JobTimer* timers = std::exchange(sTimers, nullptr);
  // The listener and the timer thread may be waiting for the interpreter
  // lock: release it while they end.
  auto stop = [timers] {
    CL_RemovePowerCallback(PowerCallback);
    delete timers;
  };
  if (Py_IsInitialized()) {
    WithoutGIL(stop);
  } else {
    stop();
  }
}

}  // namespace DSX
