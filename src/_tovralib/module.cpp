// The module object: definition, per-module state, import, tear-down, the
// worker hooks and the functions that belong to no other area.

#include "module.h"

#include <cstring>
#include <new>

#include "client.h"
#include "decimal.h"
#include "docs.h"
#include "dsx/errors.h"
#include "machine.h"
#include "nupr/init.h"
#include "nupr/runtime/thread.h"
#include "nupr/transport/ipc_tcp.h"
#include "server_rows.h"
#include "system_services.h"
#include "text.h"
#include "xml.h"

namespace DSX {

namespace {

PyModuleDef* gModuleDefPtr = nullptr;
// The state of the module while it is imported, for the threads that ask
// IsShutDown() without the interpreter lock. Cleared before the tear-down
// joins the workers, so no reader outlives the state.
std::atomic<MODULE_STATE*> sLiveState{nullptr};
unsigned long sMainThreadID = static_cast<unsigned long>(-1);

// Null module gives null state, so callers can chain PyState_FindModule straight into it.
MODULE_STATE* StateOf(PyObject* module) {
  return module ? static_cast<MODULE_STATE*>(PyModule_GetState(module)) : nullptr;
}

// The owned references of the state, in the order they are visited and
// cleared.
template <typename Visit>
int ForEachReference(MODULE_STATE* state, Visit visit) {
  // Every owned reference the state holds; traverse and clear both walk this one list, so a new
  // field added here is both visited and cleared.
  PyObject** fields[] = {
      &state->fIdleCB,        &state->fSuspendCB,     &state->fResumeCB,
      &state->fException,     &state->fTimerList,     &state->fJSONException,
      &state->fMethodRead,    &state->fMethodReadKey, &state->fMethodStartMap,
      &state->fMethodEndMap,  &state->fMethodStartArray, &state->fMethodEndArray,
      &state->fMethodWrite,
  };
  for (PyObject** field : fields) {
    // A nonzero result from `visit` stops the walk and is returned, as tp_traverse requires.
    if (int rc = visit(field)) return rc;
  }
  return 0;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  MODULE_STATE* state = StateOf(module);
  if (!state) return 1;
  return ForEachReference(state, [&](PyObject** field) {
    return *field ? visit(*field, arg) : 0;
  });
}

int module_clear(PyObject* module) {
  MODULE_STATE* state = StateOf(module);
  if (!state) return 1;
  ForEachReference(state, [](PyObject** field) {
    Py_CLEAR(*field);
    return 0;
  });
  return 0;
}

// Under fThreadsLock it marks the state uninitialized, takes the dispatcher and clears sLiveState,
// so a worker asking IsShutDown() sees shutdown before the dispatcher is deleted. Hooks are
// removed next, then the workers are joined, and only then are the references cleared.
void module_free(void* object) {
  PyObject* module = static_cast<PyObject*>(object);
  MODULE_STATE* state = StateOf(module);
  if (!state) return;
  CL_Dispatcher* dispatcher;
  {
    CL_AutoLocker locker(state->fThreadsLock);
    state->fInitialized = false;
    dispatcher = std::exchange(state->fDispatcher, nullptr);
    sLiveState = nullptr;
  }
  TeardownSystemFunctions();
  CL_TCPClient::SetDeliveryHooks(nullptr, nullptr);
  if (Py_IsInitialized()) {
    // Workers take the interpreter lock in their exit hook: let them.
    WithoutGIL([dispatcher] { delete dispatcher; });
    // Cleared only after the workers are gone, since their exit hook may still call into the
    // package.
    module_clear(module);
    ClearDecimalFreeList();
  } else {
    delete dispatcher;
  }
  // Pairs the placement new in InitModule; the storage itself belongs to the module object.
  state->~MODULE_STATE();
}

// Takes and releases the interpreter lock once through EnsureInterpreter; does nothing when the
// interpreter is no longer initialized.
void onCreateWorker(CL_ThreadID, void*) {
  if (!Py_IsInitialized()) return;
  PyGILState_STATE gil = EnsureInterpreter();
  PyGILState_Release(gil);
}

// Calls tovralib._on_destroy_thread if the package and hook exist. Any error from the lookup or
// the call is cleared, since a dying worker has no caller to report it to.
void onDestroyWorker(CL_ThreadID, void*) {
  if (!Py_IsInitialized()) return;
  PyGILState_STATE gil = EnsureInterpreter();
  if (PyObject* package = PyImport_AddModule("tovralib")) {
    PyRef hook(PyObject_GetAttrString(package, "_on_destroy_thread"));
    // The result is held by a temporary PyRef and released at once.
    if (hook) PyRef(PyObject_CallObject(hook.Get(), nullptr));
  }
  PyErr_Clear();
  PyGILState_Release(gil);
}

PyObject* lock(PyObject* module, PyObject*) {
  if (MODULE_STATE* state = StateOf(module)) {
    // Lock() may block, so the wait happens with the interpreter lock released and other Python
    // threads keep running.
    WithoutGIL([state] { return state->fThreadsLock.Lock(); },
               [state] { state->fThreadsLock.Unlock(); });
  }
  Py_RETURN_NONE;
}

PyObject* unlock(PyObject* module, PyObject*) {
  if (MODULE_STATE* state = StateOf(module)) {
    // Only the holder can release the lock; it refuses anyone else.
    if (WithoutGIL([state] { return state->fThreadsLock.Unlock(); }) != CL_OK) {
      PyErr_SetString(PyExc_RuntimeError, "unlock() without a matching lock() on this thread");
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

// Keyword arguments are accepted and ignored.
PyObject* check_all(PyObject*, PyObject* args, PyObject*) {
  Py_buffer ids;
  if (!PyArg_ParseTuple(args, "y*:_check_all", &ids)) return nullptr;
  const char* bytes = static_cast<const char*>(ids.buf);
  const Py_ssize_t items = ids.len / Py_ssize_t(sizeof(int64_t));
  long nonZero = 0;
  for (Py_ssize_t i = 0; i < items; ++i) {
    int64_t value;
    std::memcpy(&value, bytes + i * sizeof value, sizeof value);
    nonZero += value != 0;
  }
  PyBuffer_Release(&ids);
  return PyLong_FromLong(nonZero);
}

// The module frame's own functions; every other area adds its functions
// from its own table (Add*Functions, called by InitModule).
PyMethodDef sModuleMethods[] = {
    {"lock", Method<lock>(), METH_NOARGS, doc_lock},
    {"unlock", Method<unlock>(), METH_NOARGS, doc_unlock},
    {"_check_all", Method<check_all>(), KEYWORDS, doc_check_all},
    {nullptr, nullptr, 0, nullptr},
};

// m_size makes the interpreter allocate zeroed storage for MODULE_STATE, which InitModule then
// constructs in place and module_free destroys.
PyModuleDef sModuleDef = {
    PyModuleDef_HEAD_INIT,
    "_tovralib",
    doc_module,
    sizeof(MODULE_STATE),
    sModuleMethods,
    nullptr,
    module_traverse,
    module_clear,
    module_free,
};

// The package's class `name`, or nullptr with ImportError set.
PyObject* PackageClass(PyObject* package, const char* name) {
  // The attribute must be a class; anything else is released and reported as an ImportError.
  PyObject* cls = PyObject_GetAttrString(package, name);
  if (cls && PyType_Check(cls)) return cls;
  Py_XDECREF(cls);
  PyErr_Format(PyExc_ImportError,
               "_tovralib needs tovralib.%s: import it through the tovralib package", name);
  return nullptr;
}

// Each failure returns null. Dropping `module` then runs module_free, which deletes the dispatcher
// and destroys the state constructed below.
PyObject* InitModule() {
  CL_Init();

  PyRef module(PyModule_Create(&sModuleDef));
  if (!module) return nullptr;
  // The state's constructor runs in the storage PyModule_Create allocated.
  MODULE_STATE* state = new (PyModule_GetState(module.Get())) MODULE_STATE();

  // Created without the interpreter lock, since onCreateWorker takes that lock from the new
  // workers.
  state->fDispatcher = WithoutGIL(
      [] { return new CL_Dispatcher(8, 128, onCreateWorker, onDestroyWorker, nullptr); });
  CL_TCPClient::SetDeliveryHooks(Bridge::DeliveryBegin, Bridge::DeliveryEnd);

  // Borrowed from the interpreter's module table.
  PyObject* package = PyImport_AddModule("tovralib");
  // The lookup gives a borrowed reference; the package must already be imported, as PackageClass's
  // message tells the user.
  if (!package) return nullptr;
  state->fException = PackageClass(package, "Error");
  if (!state->fException) return nullptr;
  // Looked up here too so that a package without it fails before any type
  // is registered.
  state->fJSONException = PackageClass(package, "JSONError");
  if (!state->fJSONException) return nullptr;

  // Stops at the first setup that fails; types set up before it stay in the module.
  if (SetupDecimalType(module.Get()) < 0 || SetupClientType(module.Get()) < 0 ||
      SetupDeferredType(module.Get()) < 0 || SetupJSONEncoderType(module.Get()) < 0 ||
      SetupJSONDecoderType(module.Get()) < 0 || SetupNamedSemaphoreType(module.Get()) < 0 ||
      SetupLoopPosterType(module.Get()) < 0) {
    return nullptr;
  }
  if (ImportDateTime() < 0) return nullptr;
  for (int (*add)(PyObject*) : {AddClientFunctions, AddSystemFunctions, AddTimeoutFunctions,
                                AddMachineFunctions, AddTextFunctions, AddXMLFunctions,
                                AddServerRowFunctions}) {
    if (add(module.Get()) < 0) return nullptr;
  }

  // Only the first import records the thread; a later import keeps the first value.
  if (sMainThreadID == static_cast<unsigned long>(-1)) {
    sMainThreadID = PyThread_get_thread_ident();
  }

  state->fInitialized = true;
  state->fTimeOut = state->fStartTime = 0;

  const std::pair<PyObject**, const char*> names[] = {
      {&state->fMethodRead, "read"},
      {&state->fMethodReadKey, "read_key"},
      {&state->fMethodStartMap, "start_map"},
      {&state->fMethodEndMap, "end_map"},
      {&state->fMethodStartArray, "start_array"},
      {&state->fMethodEndArray, "end_array"},
      {&state->fMethodWrite, "write"},
  };
  for (const auto& [field, text] : names) {
    *field = PyUnicode_InternFromString(text);
    if (!*field) return nullptr;
  }
  state->fTimerList = PyList_New(0);
  if (!state->fTimerList) return nullptr;
  if (SetupSystemFunctions(state) < 0) return nullptr;

  // Published last, so GetState() and IsShutDown() never see a half-built state.
  gModuleDefPtr = &sModuleDef;
  sLiveState = state;
  return module.Release();
}

}  // namespace

// Finds the module through its definition; null until an import has finished or ShareModuleState
// has named a definition.
MODULE_STATE* GetState() {
  if (!gModuleDefPtr) return nullptr;
  return StateOf(PyState_FindModule(gModuleDefPtr));
}

PyObject* RaiseNoState() {
  PyErr_SetString(PyExc_RuntimeError, "no module state!");
  return nullptr;
}

MODULE_STATE* RequireState() {
  MODULE_STATE* state = GetState();
  if (!state) RaiseNoState();
  return state;
}

// Reads the atomic without the interpreter lock. It reports shutdown both before the import
// completes and once module_free has begun.
bool IsShutDown() {
  const MODULE_STATE* state = sLiveState.load();
  return !state || !state->fInitialized;
}

// Accepts any module whose state size matches MODULE_STATE. GetState() then looks up the module
// registered under that definition.
int ShareModuleState(PyObject* module) {
  PyModuleDef* definition = PyModule_GetDef(module);
  if (!definition) return -1;
  if (definition->m_size != Py_ssize_t(sizeof(MODULE_STATE))) {
    PyErr_SetString(PyExc_TypeError, "not the _tovralib module");
    return -1;
  }
  gModuleDefPtr = definition;
  return 0;
}

unsigned long MainThreadID() { return sMainThreadID; }

// An empty reply text is replaced by GetError(code). The exception is the package's Error with
// arguments (code, message), or RuntimeError when no state is found. For example, RaiseError(5,
// "") raises Error(5, GetError(5)).
PyObject* RaiseError(int code, std::string_view replyText) {
  const std::string_view text = replyText.empty() ? std::string_view(GetError(code)) : replyText;
  // A server's text in another encoding must still reach the script.
  PyRef message(NetworkText(text));
  if (!message) return nullptr;
  PyRef arguments(Py_BuildValue("(iO)", code, message.Get()));
  if (!arguments) return nullptr;
  MODULE_STATE* state = GetState();
  PyObject* type = state && state->fException ? state->fException : PyExc_RuntimeError;
  PyErr_SetObject(type, arguments.Get());
  return nullptr;
}

PyDateTime_CAPI* gDateTimeAPI = nullptr;

// Imports once; later calls return 0 straight away.
int ImportDateTime() {
  if (gDateTimeAPI) return 0;
  PyDateTime_IMPORT;
  return gDateTimeAPI ? 0 : -1;
}

void RaiseJSONError(const std::string& message) {
  MODULE_STATE* state = GetState();
  PyObject* type = state && state->fJSONException ? state->fJSONException : PyExc_RuntimeError;
  PyErr_SetString(type, message.c_str());
}

// On success the module keeps `value`'s reference; on failure it is released here. A null `value`
// returns -1 and leaves the caller's pending error in place.
int AddObject(PyObject* module, const char* name, PyObject* value) {
  if (!value) return -1;
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return -1;
  }
  return 0;
}

PyTypeObject* AddType(PyObject* module, const char* name, PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (!type) return nullptr;
  // The extra reference is the one returned to the caller, while the module keeps the one it was
  // given. On failure AddObject drops one and the next line drops the other.
  Py_INCREF(type);
  if (AddObject(module, name, type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace DSX

// The interpreter's entry point for importing _tovralib.
PyMODINIT_FUNC PyInit__tovralib() { return DSX::InitModule(); }
