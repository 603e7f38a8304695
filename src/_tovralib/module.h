// The extension module's shared frame: its per-module state, the helpers that
// every part of the binding uses to own references and to release the
// interpreter lock, and the set-up functions of the module's types.
//
// Interpreter-lock rules: a call that can block runs with the lock released
// (WithoutGIL); code on a runtime thread takes the lock with
// EnsureInterpreter() and checks IsLive() before it calls a script.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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
  // The script's callable for a coming suspend (owned, may be null).
  PyObject* fSuspendCB = nullptr;
  // The script's callable for the resume after it (owned, may be null).
  PyObject* fResumeCB = nullptr;
  // False once the module shuts down: callbacks then no longer call scripts.
  // Read without the interpreter lock by the runtime's threads (IsShutDown).
  std::atomic<bool> fInitialized{false};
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
  // The interpreter time limit in milliseconds; 0 for none.
  uint32_t fTimeOut = 0;
  // When that limit began, on the runtime's monotonic clock.
  uint32_t fStartTime = 0;
  // tovralib.JSONError, raised by the JSON types (owned).
  PyObject* fJSONException = nullptr;
  // Interned method names the JSON types look up on their objects (owned):
  PyObject* fMethodRead = nullptr;        // "read", the decoder's scalar call
  PyObject* fMethodReadKey = nullptr;     // "read_key", a map key
  PyObject* fMethodStartMap = nullptr;    // "start_map"
  PyObject* fMethodEndMap = nullptr;      // "end_map"
  PyObject* fMethodStartArray = nullptr;  // "start_array"
  PyObject* fMethodEndArray = nullptr;    // "end_array"
  PyObject* fMethodWrite = nullptr;       // "write", the encoder's item call
};

// The state of the live module, or nullptr when the module is gone or being
// torn down. REQUIRES: the interpreter lock is held.
MODULE_STATE* GetState();

// GetState(), or nullptr with RuntimeError "no module state!" set: for the
// functions that cannot work without it. REQUIRES: the interpreter lock is
// held.
MODULE_STATE* RequireState();
// Sets RuntimeError "no module state!" and returns nullptr.
PyObject* RaiseNoState();

// True when the state exists and the module has not been shut down.
// REQUIRES: the interpreter lock is held.
inline bool IsLive(MODULE_STATE* state) { return state && state->fInitialized; }

// True once _cleanup() or the tear-down has shut the module down; the same
// flag as IsLive reads, safe to read on any thread without the interpreter
// lock.
bool IsShutDown();

// For another extension module built from these sources (the test helpers):
// GetState() there finds the state of the loaded _tovralib module `module`.
// Returns < 0 with an exception set when `module` is not that module.
int ShareModuleState(PyObject* module);

// Raises tovralib.Error(code, message) for a runtime or server status and
// returns nullptr. The message is `replyText` (a server reply's own text)
// when it is not empty, else the catalogue's text of `code`; bytes that are
// not UTF-8 arrive as replacement characters. Without module state the
// exception is RuntimeError with the same arguments. Every runtime status a
// script sees is raised here.
PyObject* RaiseError(int code, std::string_view replyText = {});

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

// Holds the interpreter's recursion count for one level of nesting.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) : fEntered(Py_EnterRecursiveCall(where) == 0) {}
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  ~RecursionGuard() {
    if (fEntered) Py_LeaveRecursiveCall();
  }
  // False with RecursionError set when the limit was reached.
  bool Entered() const { return fEntered; }

 private:
  bool fEntered;
};

// A new, zero-filled instance of `type` or of a script's subclass of it,
// made by the interpreter's own object constructor: a subclass's instances
// then keep their attributes in the compact form the interpreter's attribute
// caches work with, as instances of plain classes do. nullptr with an
// exception set.
inline PyObject* NewInstance(PyTypeObject* type) {
  PyRef noArguments(PyTuple_New(0));
  if (!noArguments) return nullptr;
  return PyBaseObject_Type.tp_new(type, noArguments.Get(), nullptr);
}

// ---- Taking the interpreter lock from native code ---------------------------
//
// While the interpreter finalises, it refuses the lock to every thread but
// the finalising one: it ends such a thread inside the call that asks for
// the lock, by unwinding the thread's stack as a cancellation does. That
// unwinding must not run through this binding: where it meets a frame that
// may not throw (a destructor) the process ends in std::terminate, and
// elsewhere it runs destructors that drop references without the lock, or
// leaves a runtime job half done while its companions wait for it. So the
// calls below end such a thread at once, with nothing more run on it. The
// process is exiting; the thread's memory goes with it. A thread that holds
// something it took with the lock released gives it back first (see the
// second form of WithoutGIL).

// Ends the calling thread now, without unwinding its stack. Unlike a thread
// parked for good, it can be joined: the module's dispatcher joins its
// workers when the module goes.
[[noreturn]] inline void EndThreadNow() noexcept {
  for (;;) syscall(SYS_exit, 0);
}

// PyEval_RestoreThread(state); when the interpreter refuses the lock, runs
// `giveBack()` and ends the calling thread instead of returning.
template <typename GiveBack>
void RestoreThread(PyThreadState* state, GiveBack&& giveBack) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    giveBack();
    EndThreadNow();
  }
}

// PyGILState_Ensure() for a thread of the runtime that is about to call the
// interpreter, or the end of that thread when the interpreter refuses it the
// lock. Pair it with PyGILState_Release.
inline PyGILState_STATE EnsureInterpreter() noexcept {
  try {
    return PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    EndThreadNow();
  }
}

// Runs `call` with the interpreter lock released and returns its result.
// `call` must not touch Python objects.
template <typename Call>
auto WithoutGIL(Call&& call) {
  struct Restore {
    PyThreadState* fState;
    ~Restore() { RestoreThread(fState, [] {}); }
  } restore{PyEval_SaveThread()};
  return call();
}

// The same for a call that takes something the thread then holds (a lock, a
// semaphore count): `call` returns a status, 0 once it took it, and
// `giveBack()` returns it. When the thread is ended on its way back into the
// interpreter, it gives back what it took, so that no one waits for it in
// vain (the finalisation itself, or another process).
template <typename Call, typename GiveBack>
auto WithoutGIL(Call&& call, GiveBack&& giveBack) {
  using Status = decltype(call());
  struct Restore {
    PyThreadState* fState;
    GiveBack& fGiveBack;
    Status fStatus = -1;
    ~Restore() {
      RestoreThread(fState, [this] {
        if (fStatus == 0) fGiveBack();
      });
    }
  } restore{PyEval_SaveThread(), giveBack};
  restore.fStatus = call();
  return restore.fStatus;
}

// ---- The boundary between the interpreter and C++ -------------------------
//
// Every function the interpreter calls (type slots, methods, module
// functions) is entered through Slot<f>() or Method<f>(), which run it inside
// Boundary: a C++ allocation that fails below it (std::bad_alloc from a
// string, a vector or the runtime) becomes MemoryError for the script instead
// of ending the process. Code below the boundary therefore keeps its objects
// consistent when an allocation throws (RAII, or a local catch that restores
// state and rethrows), and never lets an exception cross a C library's frames.

template <typename Function>
struct Boundary;

template <typename Result, typename... Args>
struct Boundary<Result (*)(Args...)> {
  static constexpr bool RETURNS_NOTHING = std::is_void_v<Result>;

  template <Result (*FUNCTION)(Args...)>
  static Result Call(Args... args) {
    try {
      return FUNCTION(args...);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
      } else {
        return Result(-1);  // the failure value of int and hash slots
      }
    }
  }
};

// The entry of a type slot. Functions that return nothing (deallocation)
// allocate nothing and cannot report a failure: they are entered directly.
template <auto FUNCTION>
void* Slot() {
  using Entry = Boundary<decltype(FUNCTION)>;
  if constexpr (Entry::RETURNS_NOTHING) {
    return reinterpret_cast<void*>(FUNCTION);
  } else {
    return reinterpret_cast<void*>(&Entry::template Call<FUNCTION>);
  }
}

// The entry of a method of any calling convention (METH_O, METH_NOARGS,
// METH_VARARGS with or without METH_KEYWORDS), cast for a PyMethodDef.
template <auto FUNCTION>
PyCFunction Method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
      &Boundary<decltype(FUNCTION)>::template Call<FUNCTION>));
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
int SetupLoopPosterType(PyObject* module);

// Imports the interpreter's date-time interface for every file of the
// binding (see PyDateTimeAPI above); < 0 with an exception set on failure.
// A second call does nothing.
int ImportDateTime();

}  // namespace DSX
