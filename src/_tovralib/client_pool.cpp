// The pool of server clients that Client objects borrow, and the orderly
// shutdown of all network activity (_cleanup).
//
// fThreadsLock guards the pool and the module's initialised flag. Scripts
// hold it through lock() for as long as they like, so it is always waited
// for with the interpreter lock released; the interpreter lock is retaken
// before the flag or the pool is touched, so that callbacks (which read the
// flag under the interpreter lock) see a settled value.

#include <utility>

#include "client.h"
#include "docs.h"
#include "system_services.h"

namespace DSX {
namespace {

// Holds fThreadsLock; waits for it with the interpreter lock released.
class ThreadsLock {
 public:
  explicit ThreadsLock(MODULE_STATE* state) : fState(state) {
    WithoutGIL([state] { return state->fThreadsLock.Lock(); },
               [state] { state->fThreadsLock.Unlock(); });
  }
  ~ThreadsLock() { fState->fThreadsLock.Unlock(); }
  ThreadsLock(const ThreadsLock&) = delete;
  ThreadsLock& operator=(const ThreadsLock&) = delete;

 private:
  MODULE_STATE* fState;
};

}  // namespace

bool trackClient(ClientObject* client) {
  MODULE_STATE* state = GetState();
  if (!state) return false;
  ThreadsLock locker(state);
  if (!state->fInitialized) return false;
  if (state->fFreeClientsList.empty()) {
    // Reserved first, so that a failed allocation leaves no client behind.
    state->fClientList.reserve(state->fClientList.size() + 1);
    client->fClient = new DSX_Client(state->fDispatcher);
    state->fClientList.push_back(client->fClient);
  } else {
    // The one released longest ago.
    client->fClient = state->fFreeClientsList.back();
    state->fFreeClientsList.pop_back();
  }
  return true;
}

void untrackClient(ClientObject* client) {
  DSX_Client* server = std::exchange(client->fClient, nullptr);
  MODULE_STATE* state = GetState();
  if (!server || !state) return;
  ThreadsLock locker(state);
  if (!state->fInitialized) return;
  WithoutGIL([server] { server->Disconnect(); });
  // The vector never shrinks below the number of clients, so this insert
  // only allocates while the pool grows; a failed one keeps the client
  // out of the pool (it stays listed in fClientList).
  try {
    state->fFreeClientsList.insert(state->fFreeClientsList.begin(), server);
  } catch (const std::bad_alloc&) {
  }
}

void DisconnectAllClients(MODULE_STATE* state) {
  ThreadsLock locker(state);
  if (!state->fInitialized) return;
  WithoutGIL([state] {
    for (DSX_Client* client : state->fClientList) client->Disconnect();
  });
}

PyObject* cleanup(PyObject*, PyObject*) {
  MODULE_STATE* state = GetState();
  if (!state || !Py_IsInitialized() || !state->fInitialized ||
      PyThread_get_thread_ident() != MainThreadID() || !state->fDispatcher) {
    Py_RETURN_NONE;
  }
  std::vector<DSX_Client*> clients;
  {
    ThreadsLock locker(state);
    if (!state->fInitialized) Py_RETURN_NONE;  // another thread came first
    // From now on no callback calls a script and no Client can be made.
    state->fInitialized = false;
    clients = state->fClientList;
  }
  // Pending timers wake and end without firing.
  AbortTimers(state);
  CL_Dispatcher* dispatcher = state->fDispatcher;
  WithoutGIL([&] {
    for (DSX_Client* client : clients) client->Disconnect();
  });
  // The calls that were in flight end now; their callbacks need the
  // interpreter lock to finish, which the wait lets go of.
  while (!WithoutGIL([dispatcher] { return dispatcher->WaitForJobs(50); })) {
    if (IsSet(state->fIdleCB)) {
      PyRef idle = PyRef::Borrow(state->fIdleCB);
      PyRef result(CallNone(idle.Get()));
      if (!result) PrintCallbackError();
    }
  }
  Py_RETURN_NONE;
}

PyMethodDef sClientFunctions[] = {
    {"_cleanup", Method<cleanup>(), METH_NOARGS, doc_cleanup},
    {"set_default_idle_callback", Method<set_default_idle_callback>(), KEYWORDS,
     doc_set_default_idle_callback},
    {nullptr, nullptr, 0, nullptr},
};

int AddClientFunctions(PyObject* module) {
  return PyModule_AddFunctions(module, sClientFunctions);
}

}  // namespace DSX
