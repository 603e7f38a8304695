// The interpreter timeout: a trace function on the thread that set it calls
// tovralib.scripting.timeout_handler once the time is up; when the handler
// raises, its exception stops the running script.

#include "system_services.h"

#include <algorithm>
#include <utility>

#include "docs.h"
#include "nupr/runtime/clock.h"

namespace DSX {
namespace {

PyObject* TimeOutOrNone(uint32_t value) {
  if (value == 0) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(value);
}

// Calls the package's handler; false with its exception (or the import's)
// set when it raised.
bool CallTimeoutHandler() {
  PyRef scripting(PyImport_ImportModule("tovralib.scripting"));
  if (!scripting) return false;
  PyRef handler(PyObject_GetAttrString(scripting.Get(), "timeout_handler"));
  if (!handler) return false;
  PyRef result(PyObject_CallObject(handler.Get(), nullptr));
  return bool(result);
}

int interpreter_timeout_handler(PyObject*, PyFrameObject*, int, PyObject*) {
  MODULE_STATE* state = GetState();
  if (!state) {
    // The module is gone: so is its timeout.
    PyEval_SetTrace(nullptr, nullptr);
    return 0;
  }
  if (state->fTimeOut == 0) return 0;
  if (CL_GetTime() - state->fStartTime <= state->fTimeOut) return 0;

  PyEval_SetTrace(nullptr, nullptr);
  const bool wentOn = CallTimeoutHandler();
  // The handler may have run any code, the module's tear-down included.
  state = GetState();
  if (!wentOn && state) state->fTimeOut = 0;
  if (state) state->fStartTime = CL_GetTime();
  // Installing the trace function must not see the handler's exception,
  // which goes on into the script.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (state) PyEval_SetTrace(interpreter_timeout_handler, nullptr);
  PyErr_Restore(type, value, traceback);
  return wentOn ? 0 : -1;
}

PyObject* set_interpreter_timeout(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"timeout", nullptr};
  PyObject* timeout = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:set_interpreter_timeout",
                                   const_cast<char**>(keywords), &timeout)) {
    return nullptr;
  }
  MODULE_STATE* state = RequireState();
  if (!state) return nullptr;
  uint32_t value = 0;
  if (timeout != Py_None) {
    PyRef number(PyNumber_Index(timeout));
    if (!number) return nullptr;
    value = uint32_t(PyLong_AsUnsignedLongLongMask(number.Get()));
    if (PyErr_Occurred()) return nullptr;
  }
  const uint32_t previous = std::exchange(state->fTimeOut, value);
  if (value != 0) {
    state->fStartTime = CL_GetTime();
    PyEval_SetTrace(interpreter_timeout_handler, nullptr);
  } else {
    PyEval_SetTrace(nullptr, nullptr);
  }
  return TimeOutOrNone(previous);
}

PyObject* get_interpreter_timeout(PyObject*, PyObject*) {
  MODULE_STATE* state = RequireState();
  if (!state) return nullptr;
  return TimeOutOrNone(state->fTimeOut);
}

PyObject* get_interpreter_time_left(PyObject*, PyObject*) {
  MODULE_STATE* state = RequireState();
  if (!state) return nullptr;
  if (state->fTimeOut == 0) Py_RETURN_NONE;
  const uint32_t elapsed = CL_GetTime() - state->fStartTime;
  return PyLong_FromUnsignedLong(state->fTimeOut - std::min(state->fTimeOut, elapsed));
}

PyMethodDef sTimeoutFunctions[] = {
    {"set_interpreter_timeout", Method<set_interpreter_timeout>(), KEYWORDS,
     doc_set_interpreter_timeout},
    {"get_interpreter_timeout", Method<get_interpreter_timeout>(), METH_NOARGS,
     doc_get_interpreter_timeout},
    {"get_interpreter_time_left", Method<get_interpreter_time_left>(), METH_NOARGS,
     doc_get_interpreter_time_left},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddTimeoutFunctions(PyObject* module) {
  return PyModule_AddFunctions(module, sTimeoutFunctions);
}

}  // namespace DSX
