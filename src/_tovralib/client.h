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

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client_log.h"
#include "deferred.h"
#include "flat_objects.h"
#include "dsx/client.h"
#include "dsx/operations.h"
#include "system_services.h"
#include "nupr/values/values.h"
#include "convert.h"

namespace DSX {

// Text from the network (a server's error message, a progress report, a
// server's description): UTF-8, with replacement characters where it is
// not. A new reference, or null with the interpreter's error set (only when
// memory runs out). Every error and progress path decodes with it.
// The value model's texts decode the same way (TextFromCLU).
inline PyObject* NetworkText(std::string_view text) { return TextFromCLU(text); }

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
// success(dict, userdata) and success(affected_rows, column_names, rows,
// userdata) from a reply handed over in its binary form, read straight into
// script objects.
void SuccessWithReplyCB(DSX_Reply& reply, void* userData);
void SuccessWithReplyResultSetCB(DSX_Reply& reply, void* userData);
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
// The bracket of the transport (CL_TCPClient::SetDeliveryHooks) around a
// batch of calls that end together: the interpreter lock is taken once for
// all their callbacks, which then take it again at no cost. No bracket once
// the module is shut down or the interpreter is gone.
void* DeliveryBegin();
void DeliveryEnd(void* token);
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
// Adds the module functions of the client's area (_cleanup,
// set_default_idle_callback) to `module`; < 0 with an exception set.
int AddClientFunctions(PyObject* module);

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

// The quick reading of a call's arguments, for the methods a script calls
// most: `slots` (borrowed references, null where nothing was given) gets the
// positional arguments in order, then each keyword at its name's place in
// `names` (interned texts, in the keyword order of the method). A call that
// is anything but plain (more positional arguments than names, a keyword
// that is not one of the names as the interpreter interned it, a name given
// twice) gives false, without an error: the method then lets the
// interpreter's parser read the call, and word what is wrong with it.
template <size_t N>
bool PlainArguments(PyObject* args, PyObject* kwargs, PyObject* const (&names)[N],
                    PyObject* (&slots)[N]) {
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  if (given > Py_ssize_t(N)) return false;
  for (Py_ssize_t i = 0; i < given; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  if (!kwargs) return true;
  Py_ssize_t at = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &at, &key, &value)) {
    size_t i = 0;
    while (i < N && names[i] != key) ++i;
    if (i == N || slots[i]) return false;
    slots[i] = value;
  }
  return true;
}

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

// Result kinds. Each holds what the synchronous form fills, converts it for
// the script (ToPython(), a new reference or null with an error set), names
// the bridge callback of the asynchronous form, and gives the server's text
// for a failure when the operation hands one out (ErrorText()).

struct NoResult {
  using Callback = DSX_SuccessCB;
  static constexpr Callback CALLBACK = Bridge::SuccessCB;
  PyObject* ToPython() { Py_RETURN_NONE; }
  std::string ErrorText() const { return {}; }
};

struct TableResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithTableCB;
  CLU_Table fTable;
  PyObject* ToPython() { return Table_FromCLU(&fTable); }
  std::string ErrorText() const { return {}; }
};

// The whole reply of a generic command's asynchronous form, read straight
// from its binary form (flat_objects.h). The synchronous form reads its
// reply itself (Client_execute, UnreadReply_ToPython).
struct DirectReplyResult {
  using Callback = DSX_SuccessWithReplyCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithReplyCB;
};

struct ListResult {
  using Callback = DSX_SuccessWithListCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithListCB;
  CLU_List fList;
  PyObject* ToPython() { return List_FromCLU(&fList); }
  std::string ErrorText() const { return {}; }
};

// A query's result read straight from the reply's binary form; a failure's
// text is the server's.
struct DirectResultSetResult {
  using Callback = DSX_SuccessWithReplyCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithReplyResultSetCB;
  DSX_Reply fReply;
  PyObject* ToPython();
  std::string ErrorText() const { return fReply.fError; }
};

// A result for the script of `client`: ToPython(), and for a result set the
// rows made by the client's row factory (client_bridge.cpp).
template <typename Result>
PyObject* ResultToPython(Result& result, PyObject*) {
  return result.ToPython();
}
PyObject* ResultToPython(DirectResultSetResult& result, PyObject* client);

// (log lines, old version, new version).
struct UpgradeResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithUpgradeResultCB;
  CLU_List fLog;
  uint32_t fOldVersion = 0;
  uint32_t fNewVersion = 0;
  PyObject* ToPython();
  std::string ErrorText() const { return {}; }
};

// The new database's UUID as text; asynchronously the reply's "INFO".
struct UUIDResult {
  using Callback = DSX_SuccessWithTableCB;
  static constexpr Callback CALLBACK = Bridge::SuccessWithDatabaseInfoCB;
  CLU_UUID fUUID;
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

// How the asynchronous form starts. A request to the server only queues
// and writes what the socket takes at once, without waiting on anything a
// thread that wants the interpreter lock may hold: it starts with the lock
// held, since letting go of it for so short a time hands it to the threads
// delivering replies and the caller then waits to take it back, once per
// call. Connecting and discovering may wait: they start without it.
enum class AsyncStart { HoldingGIL, WithoutGIL };

// The asynchronous half of the pattern below: the Deferred of a call
// started by `async(tail)`, or null with the exception set.
template <typename Result, AsyncStart START = AsyncStart::WithoutGIL, typename Async>
PyObject* StartServerCall(PyObject* self, const CallbackArgs& args, PyObject* idle, Async async) {
  DeferredObject* deferred = NewDeferred(self, args.fUserData, args.fSuccess, args.fError,
                                         args.fProgress, idle, args.fName);
  if (!deferred) return nullptr;
  deferred->fCommand = args.fCommand;
  // The running call's own reference: its final callback drops it.
  Py_INCREF(deferred);
  const AsyncTail<typename Result::Callback> tail{Result::CALLBACK, Bridge::ErrorCB,
                                                  Bridge::ProgressCB, deferred, args.TimeOut()};
  if constexpr (START == AsyncStart::HoldingGIL) {
    async(tail);
  } else {
    WithoutGIL([&] { async(tail); });
  }
  return reinterpret_cast<PyObject*>(deferred);
}

// The pattern itself. `sync(result)` runs the synchronous form into
// `result` and returns its status; `async(tail)` starts the asynchronous
// form with an AsyncTail<Result::Callback>. Neither touches Python objects;
// `sync` runs with the interpreter lock released, `async` as START says.
// `idle` is the idle callable the Deferred keeps (execute only). Returns the
// Deferred, the converted result, or null with the exception set.
template <typename Result, AsyncStart START = AsyncStart::WithoutGIL, typename Sync,
          typename Async>
PyObject* RunServerCall(PyObject* self, const CallbackArgs& args, PyObject* idle, Sync sync,
                        Async async) {
  if (args.IsAsync()) return StartServerCall<Result, START>(self, args, idle, async);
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

// ---- The Client methods of the command table ----------------------------------
//
// Every server operation of dsx/commands.def is a Client method; its
// parameters, in keyword order, are rows of this table. The database and
// administration methods are made from it (client_methods.cpp); the calls of
// the session itself (list_servers, connect, execute) and authenticate are
// written by hand in client.cpp, and take their documentation from it.
namespace Methods {

// How a parameter is parsed (the Kind column of the command table).
enum class Kind : uint8_t {
  Text,          // text ("O&" with ConvertString)
  TextOrNone,    // text, or None for the empty text
  TextOrAbsent,  // text, or None to leave its request key out
  Flag,          // any object, for its truth value
  FlagOrNone,    // a truth value, or None to leave its request key out
  Int,           // a C int ("i")
  ClientId,      // a session identifier (text) or a client's number
  BackupNames,   // one name, or a sequence of names
  Native,        // a truth value that sends the operation's variant command
  Params,        // query parameters, rendered into a text key (keyword-only)
  Timeout,       // milliseconds (ConvertTimeOut)
  Success,       // the callables and the user data of the asynchronous form
  Error,
  Progress,
  UserData,
  Idle,
  Object,        // parsed by a method written by hand
};

struct Param {
  const char* fName;     // the keyword
  const char* fAlias;    // its snake_case alias; empty: none
  Kind fKind;
  const char* fDefault;  // as Python writes it; empty: required; "...": no value of its own
  const char* fKey;      // the request key it fills; empty: none
  const char* fDoc;      // what it means; empty: the common text of its kind
};

// The parameters of each operation, each list ending with a null name.
#define DSX_CALL(type, ...) inline constexpr Param PARAMS_##type[] = {
#define DSX_OPERATION(type, ...) inline constexpr Param PARAMS_##type[] = {
#define DSX_PARAM(name, alias, kind, value, key, doc) \
  {#name, #alias, Kind::kind, #value, #key, doc},
#define DSX_COMMON(timeout)                          \
  {"success", "", Kind::Success, "None", "", ""},    \
  {"error", "", Kind::Error, "None", "", ""},        \
  {"progress", "", Kind::Progress, "None", "", ""},  \
  {"userdata", "", Kind::UserData, "None", "", ""},  \
  {"timeout", "", Kind::Timeout, #timeout, "", ""},
#define DSX_END() {nullptr, nullptr, Kind::Object, nullptr, nullptr, nullptr}};
#include "dsx/commands.def"

// A variant's parameters: none (it has no method of its own).
inline constexpr Param NO_PARAMS[] = {{nullptr, nullptr, Kind::Object, nullptr, nullptr, nullptr}};

// The parameters of `type`. (Never null: the addresses of these lists are
// not compared in constant expressions, which sanitizer builds refuse.)
constexpr const Param* ParamsOf(DSX_AsyncData::Type type) {
  switch (type) {
#define DSX_CALL(type, ...) \
  case DSX_AsyncData::type: \
    return PARAMS_##type;
#define DSX_OPERATION(type, ...) \
  case DSX_AsyncData::type:      \
    return PARAMS_##type;
#include "dsx/commands.def"
    default:
      return NO_PARAMS;
  }
}

constexpr int ParamCount(DSX_AsyncData::Type type) {
  const Param* params = ParamsOf(type);
  int count = 0;
  while (params[count].fName) ++count;
  return count;
}

// The method's name and the summary of its docstring (empty for a variant).
constexpr const char* NameOf(DSX_AsyncData::Type type) {
  switch (type) {
#define DSX_CALL(type, python, reply, doc) \
  case DSX_AsyncData::type:                \
    return #python;
#define DSX_OPERATION(type, python, code, reply, result, session, options, doc) \
  case DSX_AsyncData::type:                                                     \
    return #python;
#include "dsx/commands.def"
    default:
      return "";
  }
}

constexpr const char* SummaryOf(DSX_AsyncData::Type type) {
  switch (type) {
#define DSX_CALL(type, python, reply, doc) \
  case DSX_AsyncData::type:                \
    return doc;
#define DSX_OPERATION(type, python, code, reply, result, session, options, doc) \
  case DSX_AsyncData::type:                                                     \
    return doc;
#include "dsx/commands.def"
    default:
      return "";
  }
}

// ---- Docstrings, from the table --------------------------------------------------
//
// Each method's docstring is written at compile time from its rows: the
// signature the interpreter reads (so that inspect.signature and help()
// show the parameters), the operation's summary, then one line per
// parameter with what it means.

// What the success callable of an operation receives.
constexpr const char* SuccessArguments(DSX_AsyncData::Type type) {
  switch (GetOperation(type).fReply) {
    case DSX_ReplyShape::None:
      return "success(userdata)";
    case DSX_ReplyShape::Table:
      return "success(dict, userdata)";
    case DSX_ReplyShape::NewUUID:
      return "success(info, userdata), info the new database's information (a dict)";
    case DSX_ReplyShape::List:
      return "success(list, userdata)";
    case DSX_ReplyShape::ResultSet:
      return "success(affected_rows, column_names, rows, userdata)";
    case DSX_ReplyShape::UpgradeLog:
      return "success(log, old_version, new_version, userdata)";
    case DSX_ReplyShape::Servers:
      return "success(servers, userdata), servers a tuple of dicts";
  }
  return "";  // can't happen: every shape is listed
}

// The common description of a parameter whose row gives none.
constexpr const char* CommonDoc(Kind kind) {
  switch (kind) {
    case Kind::Success:
      return "a callable that selects the asynchronous form: the method returns a Deferred "
             "at once, and calls it on a worker thread when the call succeeds, as";
    case Kind::Error:
      return "error(code, message, userdata), called instead of success when the "
             "asynchronous form fails (None: not told)";
    case Kind::Progress:
      return "progress(stage, completeness, message, userdata), called about every 100 ms "
             "while the asynchronous form runs; a false value other than None stops the call";
    case Kind::UserData:
      return "the last argument of success, error and progress";
    case Kind::Idle:
      return "idle(), called on a worker thread while the asynchronous form waits for the "
             "reply";
    case Kind::Timeout:
      // What timeout bounds in a call that waits for a server's reply.
      return "milliseconds to wait for a sign of life from the server: its reply, or a PING "
             "while it works (0: the connection's default). Each PING starts the wait afresh, "
             "so a server that keeps sending PINGs holds the call whatever the timeout; stop "
             "it with Deferred.cancel(), a progress callable that returns False, or "
             "interrupt(). A call that waits longer ends with error 4.";
    default:
      return "";
  }
}

// Writes a docstring, or only counts its characters when `out` is null.
class DocWriter {
 public:
  static constexpr size_t WIDTH = 78;
  constexpr explicit DocWriter(char* out) : fOut(out) {}

  constexpr void Put(char c) {
    if (fOut) fOut[fLength] = c;
    ++fLength;
    fColumn = c == '\n' ? 0 : fColumn + 1;
  }
  constexpr void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  // The words of `text`, a space apart, on lines of at most WIDTH
  // characters; a wrapped line starts with `indent` spaces. (Plain loops:
  // the library's searches compare the text's address with null, which a
  // sanitizer build does not take as a constant.)
  constexpr void Wrap(std::string_view text, size_t indent) {
    bool first = true;
    for (size_t at = 0; at < text.size();) {
      size_t end = at;
      while (end < text.size() && text[end] != ' ') ++end;
      const std::string_view word = text.substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      if (!first && fColumn + 1 + word.size() > WIDTH) {
        Put('\n');
        for (size_t i = 0; i < indent; ++i) Put(' ');
      } else if (!first) {
        Put(' ');
      }
      Put(word);
      first = false;
    }
  }
  constexpr size_t Length() const { return fLength; }

 private:
  char* fOut;
  size_t fLength = 0;
  size_t fColumn = 0;
};

// A default as a signature writes it: Python's '' for the empty text.
constexpr std::string_view DefaultText(const char* value) {
  const std::string_view text = value;
  return text == "\"\"" ? std::string_view("''") : text;
}

// The docstring of `type`'s method, or its length when `out` is null.
constexpr size_t WriteDoc(DSX_AsyncData::Type type, char* out) {
  DocWriter doc(out);
  const Param* params = ParamsOf(type);
  const int count = ParamCount(type);
  doc.Put(NameOf(type));
  doc.Put("($self");
  bool star = false;
  for (int i = 0; i < count; ++i) {
    doc.Put(", ");
    if (!star && params[i].fKind == Kind::Params) {
      doc.Put("*, ");
      star = true;
    }
    doc.Put(params[i].fName);
    if (params[i].fDefault[0] != 0) {
      doc.Put("=");
      doc.Put(DefaultText(params[i].fDefault));
    }
  }
  doc.Put(")\n--\n\n");
  doc.Wrap(SummaryOf(type), 0);
  doc.Put("\n");
  for (int i = 0; i < count; ++i) {
    const Param& param = params[i];
    doc.Put("\n");
    doc.Put(param.fName);
    if (param.fAlias[0] != 0) {
      doc.Put(" (or ");
      doc.Put(param.fAlias);
      doc.Put(")");
    }
    doc.Put(":");
    doc.Put(" ");
    doc.Wrap(param.fDoc[0] != 0 ? param.fDoc : CommonDoc(param.fKind), 4);
    if (param.fKind == Kind::Success) {
      doc.Put(" ");
      doc.Wrap(SuccessArguments(type), 4);
    }
  }
  return doc.Length();
}

template <DSX_AsyncData::Type T>
inline constexpr auto DOC = [] {
  std::array<char, WriteDoc(T, nullptr) + 1> doc{};
  WriteDoc(T, doc.data());
  return doc;
}();

// The docstring of `type`'s method (null for a variant).
constexpr const char* DocOf(DSX_AsyncData::Type type) {
  switch (type) {
#define DSX_CALL(type, ...) \
  case DSX_AsyncData::type: \
    return DOC<DSX_AsyncData::type>.data();
#define DSX_OPERATION(type, ...) \
  case DSX_AsyncData::type:      \
    return DOC<DSX_AsyncData::type>.data();
#include "dsx/commands.def"
    default:
      return nullptr;
  }
}

}  // namespace Methods

// The docstrings of the server methods written by hand (client.cpp).
inline constexpr const char* doc_Client_list_servers = Methods::DocOf(DSX_AsyncData::Discover);
inline constexpr const char* doc_Client_connect = Methods::DocOf(DSX_AsyncData::Connect);
inline constexpr const char* doc_Client_execute = Methods::DocOf(DSX_AsyncData::Execute);
inline constexpr const char* doc_Client_authenticate =
    Methods::DocOf(DSX_AsyncData::Authenticate);

// The database and administration methods, one per operation of the command
// table that has no method written by hand (client_methods.cpp), ending with
// a null entry.
extern PyMethodDef* const gDatabaseMethods;

}  // namespace DSX
