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

// The interpreter's date-time interface. Its header gives each file a
// private pointer that only an import in that same file would set; every file
// of the binding reads the one pointer ImportDateTime() sets instead.
#include <datetime.h>
namespace DSX {
extern PyDateTime_CAPI* gDateTimeAPI;
}
#define PyDateTimeAPI ::DSX::gDateTimeAPI

class DSX_Client;

namespace DSX {

struct MODULE_STATE {
  // Guards fInitialized and both client lists; offered to scripts by lock().
  CL_RecursiveMutex fThreadsLock;
  // Runs every transport job, progress report, timer and script callback.
  CL_Dispatcher* fDispatcher = nullptr;
  // The default idle callable of synchronous calls (owned, may be null).
  PyObject* fIdleCB = nullptr;
  // The script's suspend and resume callables for power events (owned).
  PyObject* fSuspendCB = nullptr;
  PyObject* fResumeCB = nullptr;
  // False once the module shuts down: callbacks then no longer call scripts.
  volatile bool fInitialized = false;
  // tovralib.Error, raised for runtime and server codes (owned).
  PyObject* fException = nullptr;
  // Guards the abort flag and condition of waitable Deferred objects.
  CL_Mutex fTimerLock;
  // The Deferred objects of pending timers, aborted by shutdown (owned).
  PyObject* fTimerList = nullptr;
  // Every server client made for the pool, lent out or free.
  std::vector<DSX_Client*> fClientList;
  // The free ones, the one released longest ago at the back.
  std::vector<DSX_Client*> fFreeClientsList;
  // The language name Decimal.set_locale() recorded.
  std::string fLanguage;
  // The interpreter time limit in milliseconds (0: none) and when it began.
  uint32_t fTimeOut = 0;
  uint32_t fStartTime = 0;
  // tovralib.JSONError, raised by the JSON types (owned).
  PyObject* fJSONException = nullptr;
  // Interned method names the JSON types look up on their objects (owned).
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
void RaiseJSONError(const std::string& message);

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

// Casts for the type and method tables: a slot function of any signature,
// and a method of the keyword or no-argument shapes.
template <typename Function>
void* Slot(Function* function) {
  return reinterpret_cast<void*>(function);
}

template <typename Function>
PyCFunction Method(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The flags of a method that takes positional and keyword arguments.
inline constexpr int KEYWORDS = METH_VARARGS | METH_KEYWORDS;

// Calls `callable` with one argument or none; a new reference, or nullptr
// with the callable's exception set.
inline PyObject* CallOne(PyObject* callable, PyObject* argument) {
#if PY_VERSION_HEX >= 0x03090000
  return PyObject_CallOneArg(callable, argument);
#else
  return PyObject_CallFunctionObjArgs(callable, argument, nullptr);
#endif
}

inline PyObject* CallNone(PyObject* callable) {
#if PY_VERSION_HEX >= 0x03090000
  return PyObject_CallNoArgs(callable);
#else
  return PyObject_CallObject(callable, nullptr);
#endif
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
int SetupJSONEncoderType(PyObject* module);
int SetupJSONDecoderType(PyObject* module);
int SetupNamedSemaphoreType(PyObject* module);

// Imports the interpreter's date-time interface for every file of the
// binding (see PyDateTimeAPI above); < 0 with an exception set on failure.
// A second call does nothing.
int ImportDateTime();

}  // namespace DSX
