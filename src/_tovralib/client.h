// The Client type's insides, shared by its files: the object, the callback
// bridge that turns the server client's results into calls of script
// callables, the pool of server clients, and the one pattern every server
// method follows (synchronous or asynchronous call, result conversion).
//
// A Client borrows one DSX_Client from the module's pool for its whole life
// and gives it back (disconnected) when it goes. Every server method parses
// its arguments with the interpreter lock held, converts them to runtime
// values, then either
// - runs the synchronous form of the operation with the lock released and
//   converts the result or raises tovralib.Error (RaiseError), or,
// - when a `success` callable other than None is given, makes a Deferred,
//   gives the running call its own reference to it, starts the asynchronous
//   form with the bridge's callbacks and returns the Deferred.
// The bridge's callbacks run on dispatcher workers; each takes the
// interpreter lock for its body only, calls no script once the module is
// shut down, and prints and clears what a script callable raises.
#pragma once

#include "module.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "client_log.h"
#include "deferred.h"
#include "dsx/client.h"
#include "functions_system.h"
#include "nupr/values/values.h"
#include "utility.h"

namespace DSX {

struct ClientObject {
  PyObject_HEAD
  DSX_Client* fClient;  // lent by the module's pool; null only while being made
  PyObject* fRowFactory;  // the row_factory attribute (owned); null for None
  PyObject* fAddress;     // "host:port" of the last connect, for the log (owned); or null
};

// The row factory of a Client (borrowed; null or None for plain lists).
inline PyObject* RowFactoryOf(PyObject* client) {
  return reinterpret_cast<ClientObject*>(client)->fRowFactory;
}

// ---- The callback bridge (client_bridge.cpp) --------------------------------
//
// The user-data pointer of every callback but SyncIdleCB is the call's
// DeferredObject. The final callbacks (the success kinds and ErrorCB) mark
// the Deferred finished, call the script's callable and drop the call's
// reference to the Deferred.
namespace Bridge {

// success(userdata)
void SuccessCB(void* userData);
// success(dict, userdata)
void SuccessWithTableCB(const CLU_Table& table, void* userData);
// success(dict, userdata) with a new database's information; the
// Deferred's result is the database's UUID text, as the synchronous form's.
void SuccessWithDatabaseInfoCB(const CLU_Table& table, void* userData);
// success(list, userdata)
void SuccessWithListCB(const CLU_List& list, void* userData);
// success(affected_rows, column_names, rows, userdata)
void SuccessWithResultSetCB(uint32_t affectedRows, const CLU_List& columnNames,
                            const CLU_List& resultSet, void* userData);
// success(log, old_version, new_version, userdata), from the table an
// asynchronous upgrade delivers ("log", "old_version", "new_version").
void SuccessWithUpgradeResultCB(const CLU_Table& table, void* userData);
// success(servers, userdata): a tuple of server dictionaries.
void DiscoverCB(DSX_ServerSpec* list, uint32_t count, void* userData);
// error(code, message, userdata); an empty message becomes the catalogue's.
void ErrorCB(int code, const std::string& message, void* userData);
// progress(type, completeness, message, userdata). Returns -1 (stop the
// call) once the Deferred is aborted or the module is shut down, else 0.
int ProgressCB(DSX_ProgressType type, double completeness, const std::string& message,
               void* userData);
// idle() of an asynchronous execute; returns 0, or -1 when the interpreter
// is gone.
int IdleCB(void* userData);
// The module's default idle callable, on the thread of a synchronous call
// (the user data is not read). Returns -1 only when the interpreter is gone.
int SyncIdleCB(void* userData);

}  // namespace Bridge

// The dictionary of one server description: "host", "port", "name",
// "description", "data_version", "uuid", "multitenant_enabled"; texts from
// the network decode with replacement characters. Null with an error set.
PyObject* ServerSpec_ToPy(const DSX_ServerSpec& spec);

// set_default_idle_callback(callback): module function (client_bridge.cpp).
PyObject* set_default_idle_callback(PyObject* module, PyObject* args, PyObject* kwargs);

// ---- Pool and shutdown (client_pool.cpp) ------------------------------------

// Lends `client` a server client: the free one released longest ago, or a
// new one. False when the module state is missing or shut down.
bool trackClient(ClientObject* client);
// Disconnects `client`'s server client and puts it back in the pool (unless
// the module is shut down).
void untrackClient(ClientObject* client);
// Disconnects every server client of the pool, lent or free (the system is
// about to sleep). Holds the interpreter lock on entry and on return.
void DisconnectAllClients(MODULE_STATE* state);
// True once _cleanup() has shut the module down: safe to read on any thread.
bool IsShutDown();
// _cleanup(): module function.
PyObject* cleanup(PyObject* module, PyObject* unused);

// ---- The pattern of every server method ---------------------------------------

// The argument parser's converter ("O&") of every server method's
// `timeout`: an integer from 0 to 0xFFFFFFFF milliseconds (0: the
// connection's default, 0xFFFFFFFF: no limit) into the uint32_t at
// `target`. A larger integer raises OverflowError; anything else (a
// negative number, a float, None, text) ValueError, so that no value wraps
// round to weeks.
int ConvertTimeOut(PyObject* object, void* target);

// The keywords every server method takes: success, error, progress,
// userdata (default None) and timeout (ms).
struct CallbackArgs {
  PyObject* fSuccess = nullptr;
  PyObject* fError = nullptr;
  PyObject* fProgress = nullptr;
  PyObject* fUserData = nullptr;
  uint32_t fTimeout = DSX_Client::COMMAND_TIMEOUT;
  // The method's name, for the Deferred's repr and the log, and the command
  // of execute (-1 for the other methods).
  const char* fName = nullptr;
  int fCommand = -1;

  // A success callable other than None selects the asynchronous form.
  bool IsAsync() const { return IsSet(fSuccess); }
  uint32_t TimeOut() const { return fTimeout; }
  // The parser's targets in keyword order ("OOOOO&").
  auto Targets() {
    return std::make_tuple(&fSuccess, &fError, &fProgress, &fUserData, &ConvertTimeOut,
                           static_cast<void*>(&fTimeout));
  }
};

// The tail of an asynchronous server-client call: the success callback of
// the result's kind, then error, progress, user data and time-out.
template <typename Callback>
struct AsyncTail {
  Callback fSuccess;
  DSX_ErrorCB fError;
  DSX_ProgressCB fProgress;
  void* fUserData;
  uint32_t fTimeOut;

  template <typename Call>
  auto Apply(Call call) const {
    return call(fSuccess, fError, fProgress, fUserData, fTimeOut);
  }
};

// Result kinds. Each holds what the synchronous form fills (Outputs(), the
// trailing pointer arguments of the server-client method), converts it for
// the script (ToPython(), a new reference or null with an error set), names
// the bridge callback of the asynchronous form, and gives the server's text
// for a failure when the operation hands one out (ErrorText()).

struct NoResult {
  using Callback = DSX_SuccessCB;
  static constexpr Callback CALLBACK = Bridge::SuccessCB;
  auto Outputs() { return std::tuple<>(); }
  PyObject* ToPython() { Py_RETURN_NONE; }
  std::string ErrorText() const { return {}; }
};

struct TableResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithTableCB;
  CLU_Table fTable;
  auto Outputs() { return std::make_tuple(&fTable); }
  PyObject* ToPython() { return Table_FromCLU(&fTable); }
  std::string ErrorText() const { return {}; }
};

// The whole reply of a generic command: a failure's text is its "ERROR".
struct ReplyResult : TableResult {
  std::string ErrorText() const { return fTable.GetString("ERROR"); }
};

struct ListResult {
  using Callback = DSX_SuccessWithListCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithListCB;
  CLU_List fList;
  auto Outputs() { return std::make_tuple(&fList); }
  PyObject* ToPython() { return List_FromCLU(&fList); }
  std::string ErrorText() const { return {}; }
};

// (affected rows, column names, rows); a failure's text is the server's.
struct ResultSetResult {
  using Callback = DSX_SuccessWithResultSetCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithResultSetCB;
  uint32_t fAffectedRows = 0;
  CLU_List fColumnNames;
  CLU_List fRows;
  std::string fError;
  auto Outputs() { return std::make_tuple(&fAffectedRows, &fColumnNames, &fRows, &fError); }
  PyObject* ToPython();
  std::string ErrorText() const { return fError; }
};

// A result for the script of `client`: ToPython(), and for a result set the
// rows made by the client's row factory (client_bridge.cpp).
template <typename Result>
PyObject* ResultToPython(Result& result, PyObject*) {
  return result.ToPython();
}
PyObject* ResultToPython(ResultSetResult& result, PyObject* client);

// (log lines, old version, new version).
struct UpgradeResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithUpgradeResultCB;
  CLU_List fLog;
  uint32_t fOldVersion = 0;
  uint32_t fNewVersion = 0;
  auto Outputs() { return std::make_tuple(&fLog, &fOldVersion, &fNewVersion); }
  PyObject* ToPython();
  std::string ErrorText() const { return {}; }
};

// The new database's UUID as text; asynchronously the reply's "INFO".
struct UUIDResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithDatabaseInfoCB;
  CLU_UUID fUUID;
  auto Outputs() { return std::make_tuple(&fUUID); }
  PyObject* ToPython();
  std::string ErrorText() const { return {}; }
};

// The servers a discovery found (at most MAX of them when synchronous).
struct ServerListResult {
  static constexpr uint32_t MAX = 100;
  using Callback = DSX_DiscoverCB;
  static constexpr Callback CALLBACK = Bridge::DiscoverCB;
  std::vector<DSX_ServerSpec> fServers;
  uint32_t fCount = 0;
  PyObject* ToPython();
  std::string ErrorText() const { return {}; }
};

// The pattern itself. `sync(result)` runs the synchronous form into
// `result` and returns its status; `async(tail)` starts the asynchronous
// form with an AsyncTail<Result::Callback>. Both run with the interpreter
// lock released and must not touch Python objects. `idle` is the idle
// callable the Deferred keeps (execute only). Returns the Deferred, the
// converted result, or null with the exception set.
template <typename Result, typename Sync, typename Async>
PyObject* RunServerCall(PyObject* self, const CallbackArgs& args, PyObject* idle, Sync sync,
                        Async async) {
  if (args.IsAsync()) {
    DeferredObject* deferred = NewDeferred(self, args.fUserData, args.fSuccess, args.fError,
                                           args.fProgress, idle, args.fName);
    if (!deferred) return nullptr;
    deferred->fCommand = args.fCommand;
    // The running call's own reference: its final callback drops it.
    Py_INCREF(deferred);
    const AsyncTail<typename Result::Callback> tail{Result::CALLBACK, Bridge::ErrorCB,
                                                    Bridge::ProgressCB, deferred, args.TimeOut()};
    WithoutGIL([&] { async(tail); });
    return reinterpret_cast<PyObject*>(deferred);
  }
  Result result;
  const DSX_Status status = WithoutGIL([&] { return sync(result); });
  LogCallEnded(self, args.fName, args.fCommand, status);
  if (status != 0) return RaiseError(status, result.ErrorText());
  return ResultToPython(result, self);
}

// The server client of a Client method's `self`.
inline DSX_Client* ServerClient(PyObject* self) {
  return reinterpret_cast<ClientObject*>(self)->fClient;
}

// ---- Method tables --------------------------------------------------------------

// The database and administration methods, one row each
// (client_methods.cpp), ending with a null entry.
extern PyMethodDef gDatabaseMethods[];

}  // namespace DSX
