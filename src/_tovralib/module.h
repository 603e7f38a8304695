// The extension module's shared frame: its per-module state, the helpers that
// every part of the binding uses to own references and to release the
// interpreter lock, and the set-up functions of the module's types.
//
// Interpreter-lock rules: a call that can block runs with the lock released
// (WithoutGIL); code on a runtime thread takes the lock with
// PyGILState_Ensure and checks IsLive() before it calls a script.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "nupr/runtime/dispatcher.h"
#include "nupr/runtime/lock.h"

class DSX_Client;

namespace DSX {

struct MODULE_STATE {
  PyObject* fParentModule = nullptr;  // borrowed: the package module
  CL_RecursiveMutex fThreadsLock;
  CL_Dispatcher* fDispatcher = nullptr;
  PyObject* fIdleCB = nullptr;
  PyObject* fSuspendCB = nullptr;
  PyObject* fResumeCB = nullptr;
  volatile bool fInitialized = false;
  PyObject* fException = nullptr;
  CL_Mutex fTimerLock;
  PyObject* fTimerList = nullptr;
  std::vector<DSX_Client*> fClientList;
  std::vector<DSX_Client*> fFreeClientsList;
  std::string fLanguage;
  uint32_t fTimeOut = 0;
  uint32_t fStartTime = 0;
  PyObject* fJSONException = nullptr;
  PyObject* fMethodRead = nullptr;
  PyObject* fMethodReadKey = nullptr;
  PyObject* fMethodStartMap = nullptr;
  PyObject* fMethodEndMap = nullptr;
  PyObject* fMethodStartArray = nullptr;
  PyObject* fMethodEndArray = nullptr;
  PyObject* fMethodWrite = nullptr;
};

// The state of the live module, or nullptr when the module is gone or being
// torn down. REQUIRES: the interpreter lock is held.
MODULE_STATE* GetState();

// True when the state exists and the module has not been shut down.
// REQUIRES: the interpreter lock is held.
inline bool IsLive(MODULE_STATE* state) { return state && state->fInitialized; }

// Raises tovralib.JSONError(message), or RuntimeError without module state.
void setException(const std::string& message);

// Owns one reference; releases it when it goes.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : fObject(owned) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : fObject(other.Release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~PyRef() { Py_XDECREF(fObject); }

  static PyRef Borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return PyRef(borrowed);
  }
  PyObject* Get() const { return fObject; }
  explicit operator bool() const { return fObject != nullptr; }
  PyObject* Release() { return std::exchange(fObject, nullptr); }
  void Reset(PyObject* owned = nullptr) { Py_XDECREF(std::exchange(fObject, owned)); }

 private:
  PyObject* fObject = nullptr;
};

// Runs `call` with the interpreter lock released and returns its result.
// `call` must not touch Python objects.
template <typename Call>
auto WithoutGIL(Call&& call) {
  struct Restore {
    PyThreadState* fState;
    ~Restore() { PyEval_RestoreThread(fState); }
  } restore{PyEval_SaveThread()};
  return call();
}

// The interpreter's id of the thread that first imported the module.
unsigned long MainThreadID();

// PyModule_AddObject that always consumes `value`; returns < 0 on failure.
int AddObject(PyObject* module, const char* name, PyObject* value);

// Creates the type described by `spec`, adds it to `module` as `name` and
// returns it (a new reference the caller keeps for the process), or nullptr
// with an exception set.
PyTypeObject* AddType(PyObject* module, const char* name, PyType_Spec* spec);

// Set-up of the module's types; each returns < 0 with an exception set.
int SetupDecimalType(PyObject* module);
int SetupClientType(PyObject* module);
int SetupDeferredType(PyObject* module);
int SetupJSONTypes(PyObject* module);
int SetupNamedSemaphoreType(PyObject* module);

// Imports the interpreter's date-time interface; < 0 on failure.
int InitJSON();
int InitUtilities();

}  // namespace DSX
