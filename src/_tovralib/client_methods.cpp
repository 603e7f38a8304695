// The database and administration methods of Client: one row per method
// (its name, argument format, keywords, parameters, result kind and the
// server-client operation it calls), and one template, ServerMethod, that
// parses a row's arguments and runs the common call pattern of client.h.
//
// A row's parameters are members of a parameter kind; each kind supplies the
// parser's targets for its format unit and finishes the value after parsing
// (the truth of a flag, the form of a client identifier). The row's Call()
// passes them to the server-client method followed either by the result
// kind's outputs and the time-out (synchronous form) or by the asynchronous
// tail (success callback, error, progress, user data, time-out). A compile-time check
// makes sure that a row's format string, keywords and parameters agree.

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "client.h"
#include "docs.h"

namespace DSX {
namespace {

// ---- Parameter kinds ------------------------------------------------------------

// Text ("O&" with ConvertString); the empty text when not given.
struct Text {
  static constexpr std::string_view UNIT = "O&";
  std::string fValue;
  auto Targets() { return std::make_tuple(&ConvertString, static_cast<void*>(&fValue)); }
  bool Finish() { return true; }
  operator const std::string&() const { return fValue; }
};

// Any object, used for its truth value ("O"); DEFAULT when not given.
template <bool DEFAULT>
struct Flag {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fValue = DEFAULT;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (!fObject) return true;
    const int truth = PyObject_IsTrue(fObject);
    fValue = truth > 0;
    return truth >= 0;
  }
  operator bool() const { return fValue; }
};

// A C int ("i"); DEFAULT when not given.
template <int DEFAULT>
struct Int {
  static constexpr std::string_view UNIT = "i";
  int fValue = DEFAULT;
  auto Targets() { return std::make_tuple(&fValue); }
  bool Finish() { return true; }
  operator int() const { return fValue; }
};

// Text, or None for the empty text ("O").
struct TextOrNone {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  std::string fValue;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() { return !fObject || fObject == Py_None || ConvertString(fObject, &fValue); }
  operator const std::string&() const { return fValue; }
};

// A flag that is not sent at all when None or not given ("O").
struct FlagOrNone {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fValue = false;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (!fObject || fObject == Py_None) return true;
    const int truth = PyObject_IsTrue(fObject);
    fValue = truth > 0;
    return truth >= 0;
  }
  // The flag, or null when it is not to be sent.
  const bool* Get() const { return fObject && fObject != Py_None ? &fValue : nullptr; }
};

// A connected client's identifier ("O"): a text is a session identifier,
// anything else an integer of which the low 32 bits count.
struct ClientId {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fIsSession = false;
  std::string fSession;
  uint32_t fNumber = 0;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (PyBytes_Check(fObject) || PyUnicode_Check(fObject)) {
      fIsSession = true;
      return ConvertString(fObject, &fSession);
    }
    const unsigned long number = PyLong_AsUnsignedLongMask(fObject);
    if (number == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
    fNumber = uint32_t(number);
    return true;
  }
  // Calls `call` with the identifier in the form the server client takes.
  template <typename Call>
  auto Apply(Call call) const {
    return fIsSession ? call(fSession) : call(fNumber);
  }
};

// One backup name, or a sequence of them ("O").
struct BackupNames {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fIsList = false;
  std::string fName;
  CLU_List fNames;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (PyBytes_Check(fObject) || PyUnicode_Check(fObject)) {
      return ConvertString(fObject, &fName);
    }
    PyRef sequence(PySequence_Fast(fObject, "Expected 'str' or 'list' object"));
    if (!sequence) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.Get());
    PyObject** items = PySequence_Fast_ITEMS(sequence.Get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      std::string name;
      if (!ConvertString(items[i], &name)) return false;
      fNames.Append(name);
    }
    fIsList = true;
    return true;
  }
  template <typename Call>
  auto Apply(Call call) const {
    return fIsList ? call(fNames) : call(fName);
  }
};

// ---- Rows -------------------------------------------------------------------
//
// NAME, FORMAT (the interpreter's argument format) and DOC; KEYWORDS, the
// method's own keywords (the common ones follow); Result, the result kind;
// Params(), the parameters in keyword order; Call(), the server-client
// method with the parameters followed by the outputs or the asynchronous
// tail.

template <typename... Names>
constexpr auto Keywords(Names... names) {
  return std::array<const char*, sizeof...(Names) + 6>{
      names..., "success", "error", "progress", "userdata", "timeout", nullptr};
}

struct GetDataDictionary {
  static constexpr const char* NAME = "get_data_dictionary";
  static constexpr const char* FORMAT = "|OOOOO&:get_data_dictionary";
  static constexpr const char* DOC = doc_Client_get_data_dictionary;
  static constexpr auto KEYWORDS = Keywords();
  using Result = TableResult;
  auto Params() { return std::tie(); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->GetDataDictionary(tail...);
  }
};

struct ListDrivers {
  static constexpr const char* NAME = "list_drivers";
  static constexpr const char* FORMAT = "|OOOOOO&:list_drivers";
  static constexpr const char* DOC = doc_Client_list_drivers;
  static constexpr auto KEYWORDS = Keywords("configured");
  using Result = ListResult;
  Flag<true> configured;
  auto Params() { return std::tie(configured); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->ListDrivers(configured, tail...);
  }
};

struct ListDatabases {
  static constexpr const char* NAME = "list_databases";
  static constexpr const char* FORMAT = "|OOOOOOO&:list_databases";
  static constexpr const char* DOC = doc_Client_list_databases;
  static constexpr auto KEYWORDS = Keywords("driver", "quick");
  using Result = TableResult;
  TextOrNone driver;
  Flag<true> quick;
  auto Params() { return std::tie(driver, quick); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->ListDatabases(driver, quick, tail...);
  }
};

struct CreateDatabase {
  static constexpr const char* NAME = "create_database";
  static constexpr const char* FORMAT = "O&O&O&|O&OOOOO&:create_database";
  static constexpr const char* DOC = doc_Client_create_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name", "desc");
  using Result = UUIDResult;
  Text password, driver, name, desc;
  auto Params() { return std::tie(password, driver, name, desc); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->CreateDatabase(password, driver, name, desc, tail...);
  }
};

struct OpenDatabase {
  static constexpr const char* NAME = "open_database";
  static constexpr const char* FORMAT = "O&O&|OOOOO&:open_database";
  static constexpr const char* DOC = doc_Client_open_database;
  static constexpr auto KEYWORDS = Keywords("driver", "name");
  using Result = TableResult;
  Text driver, name;
  auto Params() { return std::tie(driver, name); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->OpenDatabase(driver, name, tail...);
  }
};

struct CloseDatabase {
  static constexpr const char* NAME = "close_database";
  static constexpr const char* FORMAT = "|OOOOOO&:close_database";
  static constexpr const char* DOC = doc_Client_close_database;
  static constexpr auto KEYWORDS = Keywords("backup");
  using Result = NoResult;
  Flag<false> backup;
  auto Params() { return std::tie(backup); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->CloseDatabase(backup, tail...);
  }
};

struct UpgradeDatabase {
  static constexpr const char* NAME = "upgrade_database";
  static constexpr const char* FORMAT = "O&O&O&|OOOOO&:upgrade_database";
  static constexpr const char* DOC = doc_Client_upgrade_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name");
  using Result = UpgradeResult;
  Text password, driver, name;
  auto Params() { return std::tie(password, driver, name); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->UpgradeDatabase(password, driver, name, tail...);
  }
};

struct DeleteDatabase {
  static constexpr const char* NAME = "delete_database";
  static constexpr const char* FORMAT = "O&O&O&|OOOOOO&:delete_database";
  static constexpr const char* DOC = doc_Client_delete_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name", "delete_cloud_data");
  using Result = NoResult;
  Text password, driver, name;
  FlagOrNone deleteCloudData;
  auto Params() { return std::tie(password, driver, name, deleteCloudData); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->DeleteDatabase(password, driver, name, deleteCloudData.Get(), tail...);
  }
};

struct QueryDatabase {
  static constexpr const char* NAME = "query_database";
  static constexpr const char* FORMAT = "O&|OOOOOOOO&:query_database";
  static constexpr const char* DOC = doc_Client_query_database;
  static constexpr auto KEYWORDS =
      Keywords("query", "native", "full_column_names", "collapse_blobs");
  using Result = ResultSetResult;
  Text query;
  Flag<false> native, fullColumnNames, collapseBlobs;
  auto Params() { return std::tie(query, native, fullColumnNames, collapseBlobs); }
  // The flags come after the outputs, and after the callbacks.
  DSX_Status Call(DSX_Client* client, uint32_t* affectedRows, CLU_List* columnNames,
                  CLU_List* rows, std::string* error, uint32_t timeout) {
    return client->QueryDatabase(query, affectedRows, columnNames, rows, native,
                                 fullColumnNames, collapseBlobs, error, timeout);
  }
  void Call(DSX_Client* client, DSX_SuccessWithResultSetCB success, DSX_ErrorCB error,
            DSX_ProgressCB progress, void* userData, uint32_t timeout) {
    client->QueryDatabase(query, success, error, progress, native, fullColumnNames,
                          collapseBlobs, userData, timeout);
  }
};

struct BackupDatabase {
  static constexpr const char* NAME = "backup_database";
  static constexpr const char* FORMAT = "O&O&|O&O&OOiOOOOOO&:backup_database";
  static constexpr const char* DOC = doc_Client_backup_database;
  static constexpr auto KEYWORDS = Keywords("password", "backupName", "driver", "name", "auto",
                                            "overwrite", "position", "storeindex");
  using Result = NoResult;
  Text password, backupName, driver, name;
  Flag<true> automatic;
  Flag<false> overwrite;
  Int<0> position;
  Flag<false> storeIndex;
  auto Params() {
    return std::tie(password, backupName, driver, name, automatic, overwrite, position,
                    storeIndex);
  }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->BackupDatabase(password, driver, name, backupName, automatic, overwrite,
                                  uint32_t(position), storeIndex, tail...);
  }
};

struct RestoreDatabase {
  static constexpr const char* NAME = "restore_database";
  static constexpr const char* FORMAT = "O&O&|O&O&iiiiOOOOO&:restore_database";
  static constexpr const char* DOC = doc_Client_restore_database;
  static constexpr auto KEYWORDS = Keywords("password", "backupName", "driver", "name",
                                            "changeUUID", "overWrite", "position", "restoreindex");
  using Result = NoResult;
  Text password, backupName, driver, name;
  Int<1> changeUUID;
  Int<0> overWrite;
  Int<0> position;
  Int<1> restoreIndex;
  auto Params() {
    return std::tie(password, backupName, driver, name, changeUUID, overWrite, position,
                    restoreIndex);
  }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->RestoreDatabase(password, driver, name, backupName, changeUUID != 0,
                                   overWrite != 0, uint32_t(position), restoreIndex != 0,
                                   tail...);
  }
};

struct ListBackups {
  static constexpr const char* NAME = "list_backups";
  static constexpr const char* FORMAT = "|iOOOOO&:list_backups";
  static constexpr const char* DOC = doc_Client_list_backups;
  static constexpr auto KEYWORDS = Keywords("position");
  using Result = ListResult;
  Int<0> position;
  auto Params() { return std::tie(position); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->ListBackups(uint32_t(position), tail...);
  }
};

struct DeleteBackup {
  static constexpr const char* NAME = "delete_backup";
  static constexpr const char* FORMAT = "O&Oi|OOOOO&:delete_backup";
  static constexpr const char* DOC = doc_Client_delete_backup;
  static constexpr auto KEYWORDS = Keywords("password", "backupName", "position");
  using Result = NoResult;
  Text password;
  BackupNames backupName;
  Int<0> position;
  auto Params() { return std::tie(password, backupName, position); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return backupName.Apply([&](const auto& names) {
      return client->DeleteBackup(uint32_t(position), password, names, tail...);
    });
  }
};

struct OptimizeDatabase {
  static constexpr const char* NAME = "optimize_database";
  static constexpr const char* FORMAT = "O&|O&O&OOOOO&:optimize_database";
  static constexpr const char* DOC = doc_Client_optimize_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name");
  using Result = NoResult;
  Text password, driver, name;
  auto Params() { return std::tie(password, driver, name); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->OptimizeDatabase(password, driver, name, tail...);
  }
};

struct RepairDatabase {
  static constexpr const char* NAME = "repair_database";
  static constexpr const char* FORMAT = "O&|O&O&O&OOOOO&:repair_database";
  static constexpr const char* DOC = doc_Client_repair_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name", "output");
  using Result = NoResult;
  Text password, driver, name, output;
  auto Params() { return std::tie(password, driver, name, output); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->RepairDatabase(password, driver, name, output, tail...);
  }
};

struct IndexDatabase {
  static constexpr const char* NAME = "index_database";
  static constexpr const char* FORMAT = "O&|O&O&OOOOOOO&:index_database";
  static constexpr const char* DOC = doc_Client_index_database;
  static constexpr auto KEYWORDS = Keywords("password", "driver", "name", "reset", "run");
  using Result = NoResult;
  Text password, driver, name;
  Flag<false> reset;
  Flag<true> run;
  auto Params() { return std::tie(password, driver, name, reset, run); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->IndexDatabase(password, driver, name, reset, run, tail...);
  }
};

struct ListClients {
  static constexpr const char* NAME = "list_clients";
  static constexpr const char* FORMAT = "|OOOOOOO&:list_clients";
  static constexpr const char* DOC = doc_Client_list_clients;
  static constexpr auto KEYWORDS = Keywords("full", "any");
  using Result = ListResult;
  Flag<false> full, any;
  auto Params() { return std::tie(full, any); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return client->GetClientList(full, any, tail...);
  }
};

struct GetClientInfo {
  static constexpr const char* NAME = "get_client_info";
  static constexpr const char* FORMAT = "O|OOOOO&:get_client_info";
  static constexpr const char* DOC = doc_Client_get_client_info;
  static constexpr auto KEYWORDS = Keywords("id");
  using Result = TableResult;
  ClientId id;
  auto Params() { return std::tie(id); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return id.Apply([&](const auto& which) { return client->GetClientInfo(which, tail...); });
  }
};

struct KillClient {
  static constexpr const char* NAME = "kill_client";
  static constexpr const char* FORMAT = "OO&|OOOOO&:kill_client";
  static constexpr const char* DOC = doc_Client_kill_client;
  static constexpr auto KEYWORDS = Keywords("id", "password");
  using Result = NoResult;
  ClientId id;
  Text password;
  auto Params() { return std::tie(id, password); }
  template <typename... Tail>
  auto Call(DSX_Client* client, Tail... tail) {
    return id.Apply(
        [&](const auto& which) { return client->KillClient(which, password, tail...); });
  }
};

struct FullTextSearch {
  static constexpr const char* NAME = "full_text_search";
  static constexpr const char* FORMAT = "O&|iOOOOO&:full_text_search";
  static constexpr const char* DOC = doc_Client_full_text_search;
  static constexpr auto KEYWORDS = Keywords("text", "limit");
  using Result = ListResult;
  Text text;
  Int<0> limit;
  auto Params() { return std::tie(text, limit); }
  // The limit follows the output, and precedes the callbacks.
  DSX_Status Call(DSX_Client* client, CLU_List* hits, uint32_t timeout) {
    return client->FullTextSearch(text, hits, limit, timeout);
  }
  void Call(DSX_Client* client, DSX_SuccessWithListCB success, DSX_ErrorCB error,
            DSX_ProgressCB progress, void* userData, uint32_t timeout) {
    client->FullTextSearch(text, limit, success, error, progress, userData, timeout);
  }
};

// ---- The template over a row --------------------------------------------------

// The format units of a row's parameters, then those of the common keywords.
template <typename Params, size_t... I>
constexpr auto UnitsOf(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I) + 5>{
      std::remove_reference_t<std::tuple_element_t<I, Params>>::UNIT..., "O", "O", "O", "O",
      "O&"};
}

// True when `format` (up to its ':') is `units` in order, with one '|'
// somewhere, and there is one keyword per unit.
template <size_t N>
constexpr bool FormatMatches(std::string_view format, const std::array<std::string_view, N>& units,
                             size_t keywords) {
  size_t unit = 0;
  int bars = 0;
  for (size_t i = 0; i < format.size() && format[i] != ':';) {
    if (format[i] == '|') {
      ++bars;
      ++i;
      continue;
    }
    const size_t length = i + 1 < format.size() && format[i + 1] == '&' ? 2 : 1;
    if (unit == N || units[unit] != format.substr(i, length)) return false;
    ++unit;
    i += length;
  }
  return unit == N && bars == 1 && keywords == N;
}

template <typename Row>
constexpr bool RowIsConsistent() {
  using Params = decltype(std::declval<Row&>().Params());
  constexpr auto units = UnitsOf<Params>(std::make_index_sequence<std::tuple_size_v<Params>>());
  constexpr std::string_view format = Row::FORMAT;
  return FormatMatches(format, units, Row::KEYWORDS.size() - 1) &&
         format.substr(format.find(':') + 1) == Row::NAME;
}

// Parses `args` and `kwargs` into the row's parameters and the common
// keywords, then finishes the parameters. False with an exception set.
template <typename Row>
bool ParseRow(Row& row, CallbackArgs& common, PyObject* args, PyObject* kwargs) {
  auto params = row.Params();
  auto targets = std::apply(
      [&](auto&... param) { return std::tuple_cat(param.Targets()..., common.Targets()); },
      params);
  const bool parsed = std::apply(
      [&](auto... target) {
        return PyArg_ParseTupleAndKeywords(args, kwargs, Row::FORMAT,
                                           const_cast<char**>(Row::KEYWORDS.data()),
                                           target...) != 0;
      },
      targets);
  return parsed && std::apply([](auto&... param) { return (param.Finish() && ...); }, params);
}

template <typename Row>
PyObject* ServerMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
  static_assert(RowIsConsistent<Row>(), "format, keywords and parameters of a row disagree");
  using Result = typename Row::Result;
  Row row;
  CallbackArgs common;
  common.fName = Row::NAME;
  if (!ParseRow(row, common, args, kwargs)) return nullptr;
  DSX_Client* client = ServerClient(self);
  return RunServerCall<Result>(
      self, common, nullptr,
      [&](Result& result) {
        return std::apply([&](auto... outputs) { return row.Call(client, outputs...); },
                          std::tuple_cat(result.Outputs(), std::make_tuple(common.TimeOut())));
      },
      [&](const auto& tail) {
        tail.Apply([&](auto... rest) { row.Call(client, rest...); });
      });
}

template <typename Row>
PyMethodDef RowMethod() {
  return {Row::NAME, Method<ServerMethod<Row>>(), KEYWORDS, Row::DOC};
}

}  // namespace

int ConvertTimeOut(PyObject* object, void* target) {
  constexpr unsigned long long MAX = 0xFFFFFFFF;
  constexpr const char* TIMEOUT_MESSAGE =
      "timeout must be an integer from 0 to 4294967295 (milliseconds), not %R";
  // Integers and what stands for one (__index__), as the "i" unit takes.
  if (PyIndex_Check(object)) {
    PyRef number(PyNumber_Index(object));
    if (!number) return 0;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.Get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return 0;
    if (overflow == 0 && value >= 0 && static_cast<unsigned long long>(value) <= MAX) {
      *static_cast<uint32_t*>(target) = uint32_t(value);
      return 1;
    }
    // Too large stays an OverflowError, as the integer unit made it.
    const bool tooLarge = overflow > 0 || value > 0;
    PyErr_Format(tooLarge ? PyExc_OverflowError : PyExc_ValueError, TIMEOUT_MESSAGE, object);
    return 0;
  }
  PyErr_Format(PyExc_ValueError, TIMEOUT_MESSAGE, object);
  return 0;
}

PyMethodDef gDatabaseMethods[] = {
    RowMethod<GetDataDictionary>(),
    RowMethod<ListDrivers>(),
    RowMethod<ListDatabases>(),
    RowMethod<CreateDatabase>(),
    RowMethod<OpenDatabase>(),
    RowMethod<CloseDatabase>(),
    RowMethod<UpgradeDatabase>(),
    RowMethod<DeleteDatabase>(),
    RowMethod<QueryDatabase>(),
    RowMethod<BackupDatabase>(),
    RowMethod<RestoreDatabase>(),
    RowMethod<ListBackups>(),
    RowMethod<DeleteBackup>(),
    RowMethod<OptimizeDatabase>(),
    RowMethod<RepairDatabase>(),
    RowMethod<IndexDatabase>(),
    RowMethod<ListClients>(),
    RowMethod<GetClientInfo>(),
    RowMethod<KillClient>(),
    RowMethod<FullTextSearch>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace DSX
