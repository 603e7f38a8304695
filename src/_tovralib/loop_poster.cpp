// The _LoopPoster type: hands the ends and progress reports of asynchronous
// calls from the module's worker threads to one asyncio event loop, in
// batches (the engine of tovralib.aio).
//
// _LoopPoster(loop). Worker threads call
// - succeeded(*values, future): the call's success callable;
// - failed(code, message, future): its error callable;
// - post(callable, *args): anything else to run on the loop.
// Each queues one item. The first item of a batch asks the loop for one run
// of the batch (loop.call_soon_threadsafe(run)); what arrives before that
// run joins it, so a thousand completions may cost the loop one wake-up.
// run() takes the whole batch and goes through it in order: it completes
// each future that is not done yet (cancelled meanwhile) with its values
// (None for none, the value itself for one, a tuple for several) or with
// tovralib.Error(code, message), and calls each posted callable. What a
// callable raises goes to the loop's exception handler, as the loop reports
// its own callbacks' errors. A loop that is closed has nobody left to tell:
// what is posted to it is dropped.
//
// Every method runs with the interpreter lock held, which guards the queue;
// run() lets go of the batch before it calls anything, so that a callable
// that releases the lock lets the workers queue the next batch meanwhile.

#include <utility>
#include <vector>

#include "docs.h"
#include "module.h"
#include "system_services.h"

namespace DSX {
namespace {

enum class Kind : uint8_t { Success, Failure, Call };

struct Item {
  Kind fKind;
  PyObject* fArguments;  // owned: the tuple the item was queued with
};

struct LoopPosterObject {
  PyObject_HEAD
  PyObject* fLoop;              // owned
  std::vector<Item>* fPending;  // owned; never null in a constructed object
};

PyTypeObject* sLoopPosterType = nullptr;

// Interned names of the methods called on every item.
PyObject* sDone = nullptr;
PyObject* sSetResult = nullptr;
PyObject* sSetException = nullptr;
PyObject* sCallSoonThreadsafe = nullptr;
PyObject* sCallExceptionHandler = nullptr;
PyObject* sRun = nullptr;

LoopPosterObject* AsPoster(PyObject* self) { return reinterpret_cast<LoopPosterObject*>(self); }

void DropItems(std::vector<Item>& items) {
  std::vector<Item> held;
  held.swap(items);
  for (Item& item : held) Py_DECREF(item.fArguments);
}

PyObject* poster_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* loop = nullptr;
  static const char* const keywords[] = {"loop", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_LoopPoster", const_cast<char**>(keywords),
                                   &loop)) {
    return nullptr;
  }
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  LoopPosterObject* poster = AsPoster(self.Get());
  poster->fPending = new std::vector<Item>();
  Py_INCREF(loop);
  poster->fLoop = loop;
  return self.Release();
}

int poster_traverse(PyObject* self, visitproc visit, void* arg) {
  LoopPosterObject* poster = AsPoster(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(poster->fLoop);
  if (poster->fPending) {
    for (const Item& item : *poster->fPending) Py_VISIT(item.fArguments);
  }
  return 0;
}

int poster_clear(PyObject* self) {
  LoopPosterObject* poster = AsPoster(self);
  Py_CLEAR(poster->fLoop);
  if (poster->fPending) DropItems(*poster->fPending);
  return 0;
}

void poster_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  poster_clear(self);
  delete AsPoster(self)->fPending;
  type->tp_free(self);
  Py_DECREF(type);
}

// Queues the tuple `arguments` as an item of `kind`: the call's own tuple,
// kept as it is. The first item of a batch asks the loop to run it. None, or
// null with the error set.
PyObject* Queue(PyObject* self, Kind kind, PyObject* arguments) {
  LoopPosterObject* poster = AsPoster(self);
  std::vector<Item>& pending = *poster->fPending;
  pending.push_back({kind, arguments});
  Py_INCREF(arguments);
  if (pending.size() > 1) Py_RETURN_NONE;
  PyRef run(PyObject_GetAttr(self, sRun));
  PyRef scheduled(run ? PyObject_CallMethodOneArg(poster->fLoop, sCallSoonThreadsafe, run.Get())
                      : nullptr);
  if (!scheduled) {
    // Nothing will run this batch. A closed loop (RuntimeError) has nobody
    // left to hear of these calls; another failure is the caller's.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    DropItems(pending);
    if (PyErr_GivenExceptionMatches(type, PyExc_RuntimeError)) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      Py_RETURN_NONE;
    }
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The three take their arguments as the tuple they were called with, which
// is queued as it is.
PyObject* poster_succeeded(PyObject* self, PyObject* args) {
  if (PyTuple_GET_SIZE(args) < 1) {
    PyErr_SetString(PyExc_TypeError, "succeeded() takes the values and the future");
    return nullptr;
  }
  return Queue(self, Kind::Success, args);
}

PyObject* poster_failed(PyObject* self, PyObject* args) {
  if (PyTuple_GET_SIZE(args) != 3) {
    PyErr_SetString(PyExc_TypeError, "failed() takes the code, the message and the future");
    return nullptr;
  }
  return Queue(self, Kind::Failure, args);
}

PyObject* poster_post(PyObject* self, PyObject* args) {
  if (PyTuple_GET_SIZE(args) < 1 || !PyCallable_Check(PyTuple_GET_ITEM(args, 0))) {
    PyErr_SetString(PyExc_TypeError, "post() takes a callable and its arguments");
    return nullptr;
  }
  return Queue(self, Kind::Call, args);
}

// The future's outcome from a success's arguments (values..., future).
PyObject* ResultOf(PyObject* arguments) {
  const Py_ssize_t values = PyTuple_GET_SIZE(arguments) - 1;
  if (values == 0) Py_RETURN_NONE;
  if (values == 1) {
    PyObject* value = PyTuple_GET_ITEM(arguments, 0);
    Py_INCREF(value);
    return value;
  }
  return PyTuple_GetSlice(arguments, 0, values);
}

// tovralib.Error(code, message); RuntimeError with the same arguments
// without module state.
PyObject* ErrorOf(PyObject* arguments) {
  MODULE_STATE* state = GetState();
  PyObject* type = state && state->fException ? state->fException : PyExc_RuntimeError;
  return PyObject_CallFunctionObjArgs(type, PyTuple_GET_ITEM(arguments, 0),
                                      PyTuple_GET_ITEM(arguments, 1), nullptr);
}

// Completes the future of a success or a failure, unless it is done.
bool Settle(const Item& item) {
  PyObject* future = PyTuple_GET_ITEM(item.fArguments, PyTuple_GET_SIZE(item.fArguments) - 1);
  PyRef done(PyObject_CallMethodNoArgs(future, sDone));
  if (!done) return false;
  const int isDone = PyObject_IsTrue(done.Get());
  if (isDone != 0) return isDone > 0;
  const bool success = item.fKind == Kind::Success;
  PyRef outcome(success ? ResultOf(item.fArguments) : ErrorOf(item.fArguments));
  if (!outcome) return false;
  PyRef set(PyObject_CallMethodOneArg(future, success ? sSetResult : sSetException,
                                      outcome.Get()));
  return bool(set);
}

bool CallPosted(const Item& item) {
  PyRef rest(PyTuple_GetSlice(item.fArguments, 1, PyTuple_GET_SIZE(item.fArguments)));
  if (!rest) return false;
  PyRef result(PyObject_Call(PyTuple_GET_ITEM(item.fArguments, 0), rest.Get(), nullptr));
  return bool(result);
}

// Hands the pending error to the loop's exception handler, as the loop
// reports an exception of one of its callbacks: `what` is the callable, or
// the future that could not be completed.
void Report(PyObject* loop, PyObject* what) {
  PyRef error(PendingException());
  PyErr_Clear();
  PyRef context(Py_BuildValue("{s:N,s:O}", "message",
                              PyUnicode_FromFormat("Exception in callback %R", what),
                              "exception", error ? error.Get() : Py_None));
  PyRef handled(context ? PyObject_CallMethodOneArg(loop, sCallExceptionHandler, context.Get())
                        : nullptr);
  if (!handled) PyErr_WriteUnraisable(loop);
}

PyObject* poster_run(PyObject* self, PyObject*) {
  LoopPosterObject* poster = AsPoster(self);
  std::vector<Item> batch;
  batch.swap(*poster->fPending);
  PyRef loop = PyRef::Borrow(poster->fLoop);
  for (const Item& item : batch) {
    const bool call = item.fKind == Kind::Call;
    if (call ? CallPosted(item) : Settle(item)) continue;
    PyObject* arguments = item.fArguments;
    Report(loop.Get(), PyTuple_GET_ITEM(arguments, call ? 0 : PyTuple_GET_SIZE(arguments) - 1));
  }
  DropItems(batch);
  Py_RETURN_NONE;
}

PyMethodDef sLoopPosterMethods[] = {
    {"succeeded", Method<poster_succeeded>(), METH_VARARGS, doc_LoopPoster_succeeded},
    {"failed", Method<poster_failed>(), METH_VARARGS, doc_LoopPoster_failed},
    {"post", Method<poster_post>(), METH_VARARGS, doc_LoopPoster_post},
    {"run", Method<poster_run>(), METH_NOARGS, doc_LoopPoster_run},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sLoopPosterSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_LoopPoster)},
    {Py_tp_new, Slot<poster_new>()},
    {Py_tp_dealloc, Slot<poster_dealloc>()},
    {Py_tp_traverse, Slot<poster_traverse>()},
    {Py_tp_clear, Slot<poster_clear>()},
    {Py_tp_methods, sLoopPosterMethods},
    {0, nullptr},
};

PyType_Spec sLoopPosterSpec = {
    "_tovralib._LoopPoster", sizeof(LoopPosterObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, sLoopPosterSlots,
};

}  // namespace

int SetupLoopPosterType(PyObject* module) {
  for (auto [name, target] : {std::pair{"done", &sDone}, std::pair{"set_result", &sSetResult},
                              std::pair{"set_exception", &sSetException},
                              std::pair{"call_soon_threadsafe", &sCallSoonThreadsafe},
                              std::pair{"call_exception_handler", &sCallExceptionHandler},
                              std::pair{"run", &sRun}}) {
    if (!*target && !(*target = PyUnicode_InternFromString(name))) return -1;
  }
  sLoopPosterType = AddType(module, "_LoopPoster", &sLoopPosterSpec);
  return sLoopPosterType ? 0 : -1;
}

}  // namespace DSX
