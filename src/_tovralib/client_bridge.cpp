// The callback bridge: the C callbacks handed to the server client, which
// turn its results into calls of the script's callables on the dispatcher's
// workers, the idle callbacks of synchronous calls, and the conversions of
// the results that do not map to one value (result sets, upgrade results,
// server lists).

#include <atomic>
#include <new>

#include "client.h"
#include "docs.h"
#include "dsx/errors.h"

namespace DSX {
namespace {

// Mirrors whether the module's default idle callable is set, so that a
// synchronous call (which asks between every two waits) takes the
// interpreter lock only when there is something to call.
std::atomic<bool> sHasIdleCallable{false};

// The frame of every callback on a runtime thread: runs `body(live)` with
// the interpreter lock held, where `live` says whether the module may still
// call scripts. Returns the body's result, or `gone` when the interpreter
// is finalised (nothing may be touched then). A failed allocation in the
// body is reported like an exception of a script callable.
template <typename Body>
int WithInterpreter(int gone, Body body) {
  if (!Py_IsInitialized()) return gone;
  PyGILState_STATE gil = EnsureInterpreter();
  int result;
  try {
    result = body(IsLive(GetState()));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    PrintCallbackError();
    result = gone;
  }
  PyGILState_Release(gil);
  return result;
}

// Calls `callable` with the tuple `arguments` (a new reference, or null
// with an error set when it could not be made) and prints what fails.
void CallScript(PyObject* callable, PyObject* arguments) {
  PyRef holder(arguments);
  PyRef result(arguments ? PyObject_Call(callable, arguments, nullptr) : nullptr);
  if (!result) PrintCallbackError();
}

// A tuple of `result`'s items (a new reference, taken over) followed by the
// user data.
PyObject* AppendUserData(PyObject* result, PyObject* userData);

// A new tuple of the objects the makers return, made in order; null (with
// the error set) as soon as one fails.
template <typename... Makers>
PyObject* TupleOf(Makers... makers) {
  PyRef tuple(PyTuple_New(Py_ssize_t(sizeof...(makers))));
  if (!tuple) return nullptr;
  Py_ssize_t index = 0;
  const bool made = ([&] {
    PyObject* item = makers();
    if (!item) return false;
    PyTuple_SET_ITEM(tuple.Get(), index++, item);
    return true;
  }() && ...);
  return made ? tuple.Release() : nullptr;
}

auto NewRef(PyObject* object) {
  return [object] {
    Py_INCREF(object);
    return object;
  };
}

// What the end of a call hands on: the outcome that the Deferred's result()
// gives (fResult, or fException for a failure) and the arguments of the
// script's success or error callable.
struct Delivery {
  PyRef fResult;
  PyRef fException;
  PyRef fArguments;
};

// error(code, text, userdata) for a code of its own (in *code), when a
// result came but could not be handed to the script (the interpreter's
// error is pending; it is printed).
PyObject* UndeliverableArguments(PyObject* userData, int* code) {
  *code = PyErr_ExceptionMatches(PyExc_MemoryError) ? int(CL_ERROR_NO_MEMORY)
                                                     : int(CL_ERROR_INVALID_REPLY);
  PrintCallbackError();
  const std::string text = GetError(*code);
  return TupleOf([code] { return PyLong_FromLong(*code); }, [&] { return NetworkText(text); },
                 NewRef(userData));
}

// The final callback of a call. `deliver(user, live, delivery)` makes the
// outcome and the callable's arguments (false with an exception set when it
// cannot); then the script's success callable (`success`) or error callable
// is called, the flags are set, the Deferred is settled, and the call's
// reference to it is dropped. `errorCode` is the code of a failure. A
// success whose result cannot be converted reaches the error callable
// instead, so the script always hears of the end.
template <typename Deliver>
void Finish(void* userData, bool success, int errorCode, Deliver deliver) {
  DeferredObject* deferred = static_cast<DeferredObject*>(userData);
  WithInterpreter(0, [&](bool live) {
    // Taken over from the call; dropped last, whatever happens below.
    PyRef call(reinterpret_cast<PyObject*>(deferred));
    deferred->fPending = false;
    bool failed = !success;
    int code = errorCode;
    Delivery delivery;
    // Without the module state the results cannot be made (its types are
    // gone): the Deferred is settled without an outcome.
    if (GetState()) {
      PyRef user = PyRef::Borrow(deferred->fUserData);
      if (!deliver(user.Get(), live, &delivery)) {
        delivery.fResult.Reset();
        delivery.fException.Reset(PendingException());
        if (success) {
          failed = true;
          delivery.fArguments.Reset(UndeliverableArguments(user.Get(), &code));
        } else {
          delivery.fArguments.Reset();
        }
        if (!delivery.fArguments) PrintCallbackError();
      }
    }
    PyRef callable = PyRef::Borrow(failed ? deferred->fError : deferred->fSuccess);
    if (live && IsSet(callable.Get()) && delivery.fArguments) {
      CallScript(callable.Get(), delivery.fArguments.Release());
    }
    if (failed || !deferred->fAborted) deferred->fExecuted = true;
    if (live) {
      LogCallEnded(deferred->fClient, deferred->fName, deferred->fCommand, failed ? code : 0);
    }
    SettleDeferred(deferred, delivery.fResult.Release(), delivery.fException.Release(), code,
                   live);
    return 0;
  });
}

// Delivers `value` (a new reference, or null with an error set) as the
// result and as the callable's arguments (value, userdata).
bool DeliverOne(PyObject* value, PyObject* user, Delivery* delivery) {
  delivery->fResult.Reset(value);
  if (!value) return false;
  delivery->fArguments.Reset(PyTuple_Pack(2, value, user));
  return bool(delivery->fArguments);
}

// Delivers the tuple `values` (a new reference, or null with an error set)
// as the result and, followed by the user data, as the callable's
// arguments.
bool DeliverTuple(PyObject* values, PyObject* user, Delivery* delivery) {
  delivery->fResult.Reset(values);
  if (!values) return false;
  Py_INCREF(values);
  delivery->fArguments.Reset(AppendUserData(values, user));
  return bool(delivery->fArguments);
}

// tovralib.Error(code, text): the exception of a failed call; RuntimeError
// with the same arguments without module state.
PyObject* NewError(int code, PyObject* text) {
  MODULE_STATE* state = GetState();
  PyObject* type = state && state->fException ? state->fException : PyExc_RuntimeError;
  return PyObject_CallFunction(type, "iO", code, text);
}

// Calls `callable` with no arguments, for the idle callbacks.
void CallIdle(PyObject* callable) {
  PyRef holder = PyRef::Borrow(callable);
  PyRef result(CallNone(holder.Get()));
  if (!result) PrintCallbackError();
}

// The rows `factory` makes of the lists `rows`: make_row = factory(columns),
// then make_row(values) for each row. A new list, or null with the error of
// a callable set.
PyObject* MakeRows(PyObject* factory, PyObject* columns, PyObject* rows) {
  PyRef held = PyRef::Borrow(factory);
  PyRef makeRow(CallOne(held.Get(), columns));
  if (!makeRow) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(rows);
  PyRef made(PyList_New(count));
  if (!made) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* row = CallOne(makeRow.Get(), PyList_GET_ITEM(rows, i));
    if (!row) return nullptr;
    PyList_SET_ITEM(made.Get(), i, row);
  }
  return made.Release();
}

// (affected rows, column names, rows); the rows made by `factory` when it
// is set, else lists of values.
PyObject* ResultSetTuple(uint32_t affectedRows, const CLU_List& columnNames,
                         const CLU_List& resultSet, PyObject* factory) {
  PyRef columns(List_FromCLU(&columnNames));
  if (!columns) return nullptr;
  return TupleOf([&] { return PyLong_FromLong(int32_t(affectedRows)); },
                 NewRef(columns.Get()), [&]() -> PyObject* {
                   PyRef rows(List_FromCLU(&resultSet));
                   if (!rows || !IsSet(factory)) return rows.Release();
                   return MakeRows(factory, columns.Get(), rows.Get());
                 });
}

// The list under `key` of a query's reply: `dict` is the reply read
// straight into script objects, `top` its top level as the server client
// scanned it (reply.fTop). Absent: an empty list; a list: the one in
// `dict`; another value: converted to a list as the server client converts
// it. A new reference, or null with an error set.
PyObject* ReplyList(PyObject* dict, CLU_Table& top, const char* key) {
  CLU_Entry* entry = top.Get(key);
  if (!entry) return PyList_New(0);
  if (entry->IsList()) {
    PyObject* list = PyDict_GetItemString(dict, key);
    if (list && PyList_Check(list)) {
      Py_INCREF(list);
      return list;
    }
    // Cannot happen: the reply read as the scan did.
    PyErr_SetString(PyExc_RuntimeError, "reply read inconsistently");
    return nullptr;
  }
  return List_FromCLU(entry->List());
}

// A query's (affected rows, column names, rows) from a reply handed over in
// its binary form, the rows made by `factory` when it is set. Read straight
// from the form unless a value the result needs is a table (or the count a
// list), which only the whole table gives: then through the value model, as
// the server client reads a query's reply.
PyObject* ResultSetFromReply(DSX_Reply* reply, PyObject* factory) {
  CLU_Table& top = reply->fTop;
  bool plain = true;
  for (const char* key : {"AFFECTED_ROWS", "COLUMNS_LIST", "RESULT_SET"}) {
    const CLU_Entry* entry = top.Get(key);
    if (entry && (entry->IsTable() || (entry->IsList() && key[0] == 'A'))) plain = false;
  }
  if (!plain) {
    CLU_Table table;
    CL_Blob payload = std::move(reply->fPayload);
    reply->fPayload = CL_Blob();
    if (!table.Unflatten(payload)) return RaiseError(CL_ERROR_INVALID_REPLY);
    payload = CL_Blob();
    const uint32_t count = uint32_t(table.GetInt32("AFFECTED_ROWS"));
    const CLU_List* columns = table.GetList("COLUMNS_LIST");
    const CLU_List* rows = table.GetList("RESULT_SET");
    return ResultSetTuple(count, columns ? *columns : CLU_List(), rows ? *rows : CLU_List(),
                          factory);
  }
  const uint32_t count = uint32_t(top.GetInt32("AFFECTED_ROWS"));
  PyRef dict(ReplyTable_ToPython(reply));
  if (!dict) return nullptr;
  PyRef columns(ReplyList(dict.Get(), top, "COLUMNS_LIST"));
  if (!columns) return nullptr;
  PyRef rows(ReplyList(dict.Get(), top, "RESULT_SET"));
  if (!rows) return nullptr;
  dict.Reset();
  if (IsSet(factory)) {
    rows.Reset(MakeRows(factory, columns.Get(), rows.Get()));
    if (!rows) return nullptr;
  }
  return TupleOf([&] { return PyLong_FromLong(int32_t(count)); }, NewRef(columns.Get()),
                 NewRef(rows.Get()));
}

PyObject* UpgradeTuple(const CLU_List& log, int32_t oldVersion, int32_t newVersion) {
  return TupleOf([&] { return List_FromCLU(&log); }, [&] { return PyLong_FromLong(oldVersion); },
                 [&] { return PyLong_FromLong(newVersion); });
}

PyObject* ServerTuple(const DSX_ServerSpec* list, uint32_t count) {
  PyRef servers(PyTuple_New(Py_ssize_t(count)));
  if (!servers) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    PyObject* server = ServerSpec_ToPy(list[i]);
    if (!server) return nullptr;
    PyTuple_SET_ITEM(servers.Get(), Py_ssize_t(i), server);
  }
  return servers.Release();
}

PyObject* AppendUserData(PyObject* result, PyObject* userData) {
  PyRef items(result);
  if (!items) return nullptr;
  PyRef extra(PyTuple_Pack(1, userData));
  return extra ? PySequence_Concat(items.Get(), extra.Get()) : nullptr;
}

}  // namespace

// ---- Conversions of the results of several values --------------------------------

PyObject* DirectResultSetResult::ToPython() { return ResultSetFromReply(&fReply, nullptr); }

PyObject* ResultToPython(DirectResultSetResult& result, PyObject* client) {
  return ResultSetFromReply(&result.fReply, RowFactoryOf(client));
}

PyObject* UpgradeResult::ToPython() {
  return UpgradeTuple(fLog, int32_t(fOldVersion), int32_t(fNewVersion));
}

PyObject* UUIDResult::ToPython() {
  const std::string text = fUUID.Get();
  return PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
}

PyObject* ServerListResult::ToPython() { return ServerTuple(fServers.data(), fCount); }

PyObject* ServerSpec_ToPy(const DSX_ServerSpec& spec) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, PyObject*> entries[] = {
      {"host", NetworkText(spec.fHost)},
      {"port", PyLong_FromLong(spec.fPort)},
      {"name", NetworkText(spec.fName)},
      {"description", NetworkText(spec.fDescription)},
      {"data_version", PyLong_FromUnsignedLong(spec.fDataVersion)},
      {"uuid", NetworkText(spec.fUUID.Get())},
      {"multitenant_enabled", PyBool_FromLong(spec.fMultiTenant)},
  };
  bool made = true;
  for (const auto& [key, value] : entries) {
    PyRef owned(value);
    // Every value is released; the first failure is the one reported.
    if (made && (!owned || PyDict_SetItemString(dict.Get(), key, owned.Get()) < 0)) {
      made = false;
    }
  }
  if (!made) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return nullptr;
  }
  return dict.Release();
}

// ---- The callbacks ----------------------------------------------------------------

namespace Bridge {

void SuccessCB(void* userData) {
  Finish(userData, true, 0, [](PyObject* user, bool, Delivery* delivery) {
    delivery->fResult = PyRef::Borrow(Py_None);
    delivery->fArguments.Reset(PyTuple_Pack(1, user));
    return bool(delivery->fArguments);
  });
}

void SuccessWithTableCB(const CLU_Table& table, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    return DeliverOne(Table_FromCLU(&table), user, delivery);
  });
}

void SuccessWithDatabaseInfoCB(const CLU_Table& table, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    if (!DeliverOne(Table_FromCLU(&table), user, delivery)) return false;
    // The UUID in the synchronous form's text.
    const std::string uuid = CLU_UUID(table.GetString("uuid")).Get();
    delivery->fResult.Reset(PyUnicode_FromStringAndSize(uuid.data(), Py_ssize_t(uuid.size())));
    return bool(delivery->fResult);
  });
}

void SuccessWithListCB(const CLU_List& list, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    return DeliverOne(List_FromCLU(&list), user, delivery);
  });
}

void* DeliveryBegin() {
  if (!Py_IsInitialized() || IsShutDown()) return nullptr;
  const PyGILState_STATE gil = EnsureInterpreter();
  return reinterpret_cast<void*>(uintptr_t(gil) + 1);
}

void DeliveryEnd(void* token) {
  if (token) PyGILState_Release(PyGILState_STATE(reinterpret_cast<uintptr_t>(token) - 1));
}

void SuccessWithReplyCB(DSX_Reply& reply, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    return DeliverOne(Reply_ToPython(&reply), user, delivery);
  });
}

void SuccessWithReplyResultSetCB(DSX_Reply& reply, void* userData) {
  DeferredObject* deferred = static_cast<DeferredObject*>(userData);
  Finish(userData, true, 0, [&](PyObject* user, bool live, Delivery* delivery) {
    // The row factory is a script callable: not called once the module shut
    // down.
    PyObject* factory = live ? deferred->fRowFactory : nullptr;
    return DeliverTuple(ResultSetFromReply(&reply, factory), user, delivery);
  });
}

void SuccessWithUpgradeResultCB(const CLU_Table& table, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    const CLU_List* log = table.GetList("log");
    return DeliverTuple(UpgradeTuple(log ? *log : CLU_List(), table.GetInt32("old_version"),
                                     table.GetInt32("new_version")),
                        user, delivery);
  });
}

void DiscoverCB(DSX_ServerSpec* list, uint32_t count, void* userData) {
  Finish(userData, true, 0, [&](PyObject* user, bool, Delivery* delivery) {
    return DeliverOne(ServerTuple(list, count), user, delivery);
  });
}

void ErrorCB(int code, const std::string& message, void* userData) {
  Finish(userData, false, code, [&](PyObject* user, bool, Delivery* delivery) {
    const std::string text = message.empty() ? std::string(GetError(code)) : message;
    PyRef decoded(NetworkText(text));
    if (!decoded) return false;
    delivery->fException.Reset(NewError(code, decoded.Get()));
    if (!delivery->fException) return false;
    delivery->fArguments.Reset(TupleOf([code] { return PyLong_FromLong(code); },
                                       NewRef(decoded.Get()), NewRef(user)));
    return bool(delivery->fArguments);
  });
}

int ProgressCB(DSX_ProgressType type, double completeness, const std::string& message,
               void* userData) {
  DeferredObject* deferred = static_cast<DeferredObject*>(userData);
  if (!Py_IsInitialized()) return -1;
  // The running call keeps the Deferred and so its callables. Without a
  // progress callable (every call reports at least its completion) the
  // answer needs no interpreter lock.
  if (!IsSet(deferred->fProgress) || deferred->fAborted || deferred->fExecuted) {
    return deferred->fAborted || IsShutDown() ? -1 : 0;
  }
  return WithInterpreter(-1, [&](bool live) {
    if (!live) return -1;
    if (deferred->fAborted || deferred->fExecuted) return deferred->fAborted ? -1 : 0;
    PyRef text(NetworkText(message));
    PyRef callable = PyRef::Borrow(deferred->fProgress);
    PyRef user = PyRef::Borrow(deferred->fUserData);
    PyRef result(text ? PyObject_CallFunction(callable.Get(), "idOO", int(type), completeness,
                                              text.Get(), user.Get())
                      : nullptr);
    // None and true values go on; a false value, or an exception (printed),
    // stops the call.
    const int goOn = !result ? -1 : result.Get() == Py_None ? 1 : PyObject_IsTrue(result.Get());
    if (goOn < 0) PrintCallbackError();
    if (goOn <= 0) deferred->fAborted = true;
    return deferred->fAborted ? -1 : 0;
  });
}

int IdleCB(void* userData) {
  DeferredObject* deferred = static_cast<DeferredObject*>(userData);
  if (!Py_IsInitialized()) return -1;
  if (!IsSet(deferred->fIdle)) return 0;
  return WithInterpreter(-1, [&](bool live) {
    if (live) CallIdle(deferred->fIdle);
    return 0;
  });
}

int SyncIdleCB(void*) {
  if (!Py_IsInitialized()) return -1;
  if (!sHasIdleCallable.load(std::memory_order_relaxed)) return 0;
  return WithInterpreter(-1, [](bool live) {
    MODULE_STATE* state = GetState();
    if (live && IsSet(state->fIdleCB)) CallIdle(state->fIdleCB);
    return 0;
  });
}

}  // namespace Bridge

PyObject* set_default_idle_callback(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"callback", nullptr};
  PyObject* callback = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_default_idle_callback",
                                   const_cast<char**>(keywords), &callback)) {
    return nullptr;
  }
  MODULE_STATE* state = RequireState();
  if (!state) return nullptr;
  Py_INCREF(callback);
  PyRef previous(std::exchange(state->fIdleCB, callback));
  sHasIdleCallable = IsSet(callback);
  Py_RETURN_NONE;
}

}  // namespace DSX
