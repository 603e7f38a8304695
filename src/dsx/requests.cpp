// The database and administration commands as one table of rows, and the
// engine that builds a row's request, decodes its reply and hands the
// results out, synchronously or through an asynchronous record.
#include "requests.h"

#include <cassert>

#include "credentials.h"
#include "dsx/support.h"
#include "nupr/runtime/lock.h"
#include "reply.h"

namespace {

using Type = DSX_AsyncData::Type;

// The kind of a request value.
enum class Kind : uint8_t {
  Text,
  Bool,
  UInt32,
  Int32,
  TextOrList,  // one text, or a list of texts
  IdOrText,    // a client identifier (uint32) or a session identifier (text)
  UserName,    // text; decides how the password after it travels
  Password,    // as typed for a domain account or an access token, else hashed
  NewPassword, // always hashed
};

// What the reply holds for the caller.
enum class Shape : uint8_t {
  None,
  Table,       // the result key as a table
  List,        // the result key as a list
  ResultSet,   // "AFFECTED_ROWS", "COLUMNS_LIST", "RESULT_SET"
  UpgradeLog,  // the text at index 3 of each entry of the result key, and the versions
};

// The caller's success callback.
enum class Callback : uint8_t { Plain, Table, List, ResultSet };

// What a success changes in the client's session.
enum class Session : uint8_t {
  Keep,
  Open,    // the open database: the request's driver and name, the result's "uuid"
  Close,   // no database, no user
  SignIn,  // the user: the request's user name
};

// Per-key flags.
constexpr uint8_t OPTIONAL = 1;  // left out when the method passes no value
// Left out, with the other keys so marked, by the asynchronous form when
// the first of them (the driver) is empty text (ASYNC_DRIVER_OPTIONAL).
constexpr uint8_t DRIVER_SCOPED = 2;

// Per-row options.
constexpr uint8_t UUID_ALWAYS = 1;     // synchronous: "uuid" is read whatever the code
constexpr uint8_t ERROR_TEXT = 2;      // synchronous: "ERROR" is handed out on failure
constexpr uint8_t SESSION_ALWAYS = 4;  // synchronous: the session changes whatever the code
constexpr uint8_t ASYNC_DRIVER_OPTIONAL = 8;

constexpr int MAX_KEYS = 8;

struct Key {
  const char* fName;
  Kind fKind;
  uint8_t fFlags;
};

struct Row {
  Type fType;
  DSX_Command fCommand;
  Key fKeys[MAX_KEYS];  // in the order they are sent; ends at the first null name
  const char* fResult;  // the result key (null: none, or the keys of a result set)
  Shape fShape;
  Callback fCallback;
  Session fSession;
  uint8_t fOptions;
};

constexpr Kind TEXT = Kind::Text;
constexpr Kind BOOL = Kind::Bool;
constexpr Kind UINT32 = Kind::UInt32;

// One row per asynchronous type, from ListDrivers on, in type order.
constexpr Row ROWS[] = {
    {DSX_AsyncData::ListDrivers, DSX_CMD_LIST_DRIVERS,
     {{"CONFIGURED", BOOL, 0}},
     "DRIVERS", Shape::List, Callback::List, Session::Keep, 0},
    {DSX_AsyncData::ListDatabases, DSX_CMD_LIST_DATABASES,
     {{"DRIVER", TEXT, 0}, {"QUICK", BOOL, 0}},
     "DATABASES", Shape::Table, Callback::Table, Session::Keep, 0},
    {DSX_AsyncData::CreateDatabase, DSX_CMD_CREATE_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}, {"DESC", TEXT, 0}},
     "INFO", Shape::Table, Callback::Table, Session::Keep, UUID_ALWAYS},
    {DSX_AsyncData::OpenDatabase, DSX_CMD_OPEN_DATABASE,
     {{"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}},
     "INFO", Shape::Table, Callback::Table, Session::Open, 0},
    {DSX_AsyncData::CloseDatabase, DSX_CMD_CLOSE_DATABASE,
     {{"BACKUP", BOOL, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Close, SESSION_ALWAYS},
    {DSX_AsyncData::UpgradeDatabase, DSX_CMD_UPGRADE_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}},
     "LOG", Shape::UpgradeLog, Callback::Table, Session::Keep, 0},
    {DSX_AsyncData::DeleteDatabase, DSX_CMD_DELETE_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0},
      {"DELETE_CLOUD_DATA", BOOL, OPTIONAL}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::QueryDatabase, DSX_CMD_QUERY_DATABASE,
     {{"QUERY", TEXT, 0}, {"FULL_COLUMNS_LIST", BOOL, 0}, {"COLLAPSE_BLOBS", BOOL, 0}},
     nullptr, Shape::ResultSet, Callback::ResultSet, Session::Keep, ERROR_TEXT},
    {DSX_AsyncData::QueryDatabaseNatively, DSX_CMD_QUERY_DATABASE_NATIVELY,
     {{"QUERY", TEXT, 0}, {"FULL_COLUMNS_LIST", BOOL, 0}, {"COLLAPSE_BLOBS", BOOL, 0}},
     nullptr, Shape::ResultSet, Callback::ResultSet, Session::Keep, ERROR_TEXT},
    {DSX_AsyncData::BackupDatabase, DSX_CMD_BACKUP_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, DRIVER_SCOPED}, {"NAME", TEXT, DRIVER_SCOPED},
      {"BACKUP_NAME", TEXT, 0}, {"AUTO_BACKUP", BOOL, 0}, {"OVERWRITE", BOOL, 0},
      {"POSITION", UINT32, 0}, {"STORE_INDEX", BOOL, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, ASYNC_DRIVER_OPTIONAL},
    {DSX_AsyncData::RestoreDatabase, DSX_CMD_RESTORE_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}, {"BACKUP_NAME", TEXT, 0},
      {"CHANGE_UUID", BOOL, 0}, {"OVERWRITE", BOOL, 0}, {"POSITION", UINT32, 0},
      {"RESTORE_INDEX", BOOL, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::ListBackups, DSX_CMD_LIST_BACKUPS,
     {{"POSITION", UINT32, 0}},
     "BACKUPS", Shape::List, Callback::List, Session::Keep, 0},
    {DSX_AsyncData::DeleteBackup, DSX_CMD_DELETE_BACKUP,
     {{"PASSWORD", TEXT, 0}, {"BACKUP_NAME", Kind::TextOrList, 0}, {"POSITION", UINT32, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::OptimizeDatabase, DSX_CMD_OPTIMIZE_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::RepairDatabase, DSX_CMD_REPAIR_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}, {"OUTPUT", TEXT, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::IndexDatabase, DSX_CMD_INDEX_DATABASE,
     {{"PASSWORD", TEXT, 0}, {"DRIVER", TEXT, 0}, {"NAME", TEXT, 0}, {"RESET", BOOL, 0},
      {"RUN", BOOL, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::GetClientList, DSX_CMD_GET_CLIENT_LIST,
     {{"FULL", BOOL, 0}, {"ANY", BOOL, 0}},
     "CLIENT_LIST", Shape::List, Callback::List, Session::Keep, 0},
    {DSX_AsyncData::GetClientInfo, DSX_CMD_GET_CLIENT_INFO,
     {{"CLIENT_ID", Kind::IdOrText, 0}},
     "CLIENT_INFO", Shape::Table, Callback::Table, Session::Keep, 0},
    {DSX_AsyncData::KillClient, DSX_CMD_KILL_CLIENT,
     {{"CLIENT_ID", Kind::IdOrText, 0}, {"PASSWORD", TEXT, 0}},
     nullptr, Shape::None, Callback::Plain, Session::Keep, 0},
    {DSX_AsyncData::GetDataDictionary, DSX_CMD_GET_DATA_DICTIONARY,
     {},
     "DICTIONARY", Shape::Table, Callback::Table, Session::Keep, 0},
    {DSX_AsyncData::Authenticate, DSX_CMD_AUTHENTICATE,
     {{"USERNAME", Kind::UserName, 0}, {"PASSWORD", Kind::Password, 0},
      {"NEW_PASSWORD", Kind::NewPassword, OPTIONAL}},
     "USERINFO", Shape::Table, Callback::Table, Session::SignIn, 0},
    {DSX_AsyncData::FullTextSearch, DSX_CMD_SEARCH,
     {{"QUERY", TEXT, 0}, {"LIMIT", Kind::Int32, 0}},
     "HITS", Shape::List, Callback::List, Session::Keep, 0},
};

constexpr int FIRST_TYPE = DSX_AsyncData::ListDrivers;
constexpr int ROW_COUNT = int(sizeof ROWS / sizeof ROWS[0]);

constexpr int KeyCount(const Row& row) {
  int count = 0;
  while (count < MAX_KEYS && row.fKeys[count].fName != nullptr) ++count;
  return count;
}

constexpr Callback CallbackOf(Shape shape) {
  switch (shape) {
    case Shape::None:
      return Callback::Plain;
    case Shape::Table:
    case Shape::UpgradeLog:
      return Callback::Table;
    case Shape::List:
      return Callback::List;
    case Shape::ResultSet:
      return Callback::ResultSet;
  }
  return Callback::Plain;
}

// The table's own consistency: one row per type in order, the callback
// that the result shape calls for, a result key wherever one is read,
// optional keys only at the end, scoped keys only where the row says so.
constexpr bool RowsAreConsistent() {
  for (int i = 0; i < ROW_COUNT; ++i) {
    const Row& row = ROWS[i];
    if (int(row.fType) != FIRST_TYPE + i) return false;
    if (row.fCallback != CallbackOf(row.fShape)) return false;
    const bool needsKey = row.fShape != Shape::None && row.fShape != Shape::ResultSet;
    if (needsKey != (row.fResult != nullptr)) return false;
    bool optional = false;
    for (int k = 0; k < KeyCount(row); ++k) {
      const uint8_t flags = row.fKeys[k].fFlags;
      if (optional && !(flags & OPTIONAL)) return false;
      optional = flags & OPTIONAL;
      if ((flags & DRIVER_SCOPED) && !(row.fOptions & ASYNC_DRIVER_OPTIONAL)) return false;
    }
  }
  return int(ROWS[ROW_COUNT - 1].fType) == DSX_AsyncData::FullTextSearch;
}
static_assert(RowsAreConsistent(), "the command rows disagree with their types or shapes");

const Row* RowOf(Type type) {
  const int index = int(type) - FIRST_TYPE;
  return index >= 0 && index < ROW_COUNT ? &ROWS[index] : nullptr;
}

// Whether a method passed a value of the row's kind (a fault of the
// method, never of the peer).
[[maybe_unused]] bool Fits(Kind kind, const CLU_Entry& value) {
  switch (kind) {
    case Kind::Bool:
      return value.IsBool();
    case Kind::UInt32:
    case Kind::Int32:
      return value.IsInteger();
    case Kind::TextOrList:
      return value.IsString() || value.IsList();
    case Kind::IdOrText:
      return value.IsString() || value.IsInteger();
    default:
      return value.IsString();
  }
}

CLU_Table BuildRequest(const Row& row, std::initializer_list<DSX_Requests::Arg> args, bool async) {
  assert(int(args.size()) == KeyCount(row));
  const DSX_Requests::Arg* values = args.begin();
  bool leaveOutScoped = false;
  if (async && (row.fOptions & ASYNC_DRIVER_OPTIONAL)) {
    for (int k = 0; k < KeyCount(row); ++k) {
      if (row.fKeys[k].fFlags & DRIVER_SCOPED) {
        leaveOutScoped = values[k].Value().String().empty();
        break;
      }
    }
  }
  CLU_Table request;
  std::string userName;
  for (int k = 0; k < KeyCount(row); ++k) {
    const Key& key = row.fKeys[k];
    const DSX_Requests::Arg& arg = values[k];
    assert(arg.IsPresent() || (key.fFlags & OPTIONAL));
    if (!arg.IsPresent() || (leaveOutScoped && (key.fFlags & DRIVER_SCOPED))) continue;
    assert(Fits(key.fKind, arg.Value()));
    switch (key.fKind) {
      case Kind::UserName:
        userName = arg.Value().String();
        request.Set(key.fName, userName);
        break;
      case Kind::Password:
        request.Set(key.fName, DSX::CredentialPassword(userName, arg.Value().String()));
        break;
      case Kind::NewPassword:
        request.Set(key.fName, DSX::GetPassword(arg.Value().String()));
        break;
      default:
        request.Set(key.fName, arg.Value());
        break;
    }
  }
  return request;
}

// A row's results, decoded once for either form. Tables and lists share
// storage with the reply.
struct Decoded {
  CLU_Table fTable;
  CLU_List fList;
  CLU_List fColumns;
  uint32_t fCount = 0;
};

// The value of `key` as a table or a list (converted in place when it has
// another kind); empty when absent.
CLU_Table TableOf(CLU_Table& reply, const char* key) {
  const CLU_Table* table = reply.GetTable(key);
  return table ? *table : CLU_Table();
}
CLU_List ListOf(CLU_Table& reply, const char* key) {
  const CLU_List* list = reply.GetList(key);
  return list ? *list : CLU_List();
}

Decoded Decode(const Row& row, CLU_Table& reply) {
  Decoded decoded;
  switch (row.fShape) {
    case Shape::None:
      break;
    case Shape::Table:
      decoded.fTable = TableOf(reply, row.fResult);
      break;
    case Shape::List:
      decoded.fList = ListOf(reply, row.fResult);
      break;
    case Shape::ResultSet:
      decoded.fCount = uint32_t(reply.GetInt32("AFFECTED_ROWS"));
      decoded.fColumns = ListOf(reply, "COLUMNS_LIST");
      decoded.fList = ListOf(reply, "RESULT_SET");
      break;
    case Shape::UpgradeLog: {
      CLU_List log;
      for (CLU_Entry& entry : ListOf(reply, row.fResult)) {
        log.Append(entry.IsList() ? entry.List()->GetString(3) : std::string());
      }
      decoded.fList = log;
      decoded.fTable.Set("log", log);
      decoded.fTable.Set("old_version", int64_t(reply.GetInt32("OLD_VERSION")));
      decoded.fTable.Set("new_version", int64_t(reply.GetInt32("NEW_VERSION")));
      break;
    }
  }
  return decoded;
}

// What the session learns from a call: the request's driver, name and user
// name (copied into the record of an asynchronous call, so that nothing
// else of the request outlives the call).
struct SessionFacts {
  std::string fDriver;
  std::string fName;
  std::string fUserName;
};

SessionFacts FactsOf(const Row& row, const CLU_Table& request) {
  SessionFacts facts;
  if (row.fSession == Session::Open) {
    facts.fDriver = request.GetString("DRIVER");
    facts.fName = request.GetString("NAME");
  } else if (row.fSession == Session::SignIn) {
    facts.fUserName = request.GetString("USERNAME");
  }
  return facts;
}

// Changes the session tables of a client as `session` says, replacing them
// rather than changing them in place (copies handed out share storage).
// REQUIRES: the client's fLock held.
void ChangeSession(CLU_Table& database, CLU_Table& user, Session session,
                   const SessionFacts& facts, const Decoded& decoded) {
  switch (session) {
    case Session::Keep:
      break;
    case Session::Open: {
      CLU_Table open;
      open.Set("driver", facts.fDriver);
      open.Set("name", facts.fName);
      open.Set("uuid", decoded.fTable.GetString("uuid"));
      database = open;
      break;
    }
    case Session::Close:
      database = CLU_Table();
      user = CLU_Table();
      break;
    case Session::SignIn: {
      // The name only: the client keeps no password.
      CLU_Table named;
      named.Set("name", facts.fUserName);
      user = named;
      break;
    }
  }
}

}  // namespace

DSX_Status DSX_Requests::Run(DSX_Client* client, DSX_AsyncData::Type type,
                             std::initializer_list<Arg> args, const Outputs& outputs,
                             uint32_t timeout) {
  const Row& row = *RowOf(type);
  CLU_Table request = BuildRequest(row, args, false);
  CLU_Table reply;
  uint64_t generation = 0;
  const DSX_Status code =
      client->ExecuteUnchecked(row.fCommand, KeyCount(row) ? &request : nullptr, &reply, nullptr,
                               timeout, &generation);
  const bool changesSession =
      row.fSession != Session::Keep && (code == CL_OK || (row.fOptions & SESSION_ALWAYS));
  if (code == CL_OK) {
    const Decoded decoded = Decode(row, reply);
    if (outputs.fTable) *outputs.fTable = decoded.fTable;
    if (outputs.fColumns) *outputs.fColumns = decoded.fColumns;
    if (outputs.fCount) *outputs.fCount = decoded.fCount;
    if (outputs.fList) *outputs.fList = decoded.fList;
    if (outputs.fOldVersion) *outputs.fOldVersion = uint32_t(reply.GetInt32("OLD_VERSION"));
    if (outputs.fNewVersion) *outputs.fNewVersion = uint32_t(reply.GetInt32("NEW_VERSION"));
    if (changesSession) {
      CL_AutoLocker lock(client->fLock);
      ChangeSession(client->fDatabase, client->fUser, row.fSession, FactsOf(row, request),
                    decoded);
    }
  } else {
    if ((row.fOptions & ERROR_TEXT) && outputs.fError) *outputs.fError = DSX::ReplyError(reply);
    if (changesSession) {
      CL_AutoLocker lock(client->fLock);
      ChangeSession(client->fDatabase, client->fUser, row.fSession, FactsOf(row, request),
                    Decoded());
    }
  }
  if ((row.fOptions & UUID_ALWAYS) && outputs.fUUID) {
    *outputs.fUUID = CLU_UUID(reply.GetString("uuid"));
  }
  return client->CheckResultOf(code, generation);
}

void DSX_Requests::Start(DSX_Client* client, DSX_AsyncData::Type type,
                         std::initializer_list<Arg> args, Success success, DSX_ErrorCB error,
                         DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  const Row& row = *RowOf(type);
  DSX_AsyncData* record = new DSX_AsyncData(client, type, error, progress, userData);
  switch (row.fCallback) {
    case Callback::Plain:
      record->fSuccess = success.fSuccess;
      break;
    case Callback::Table:
      record->fSuccessWithTable = success.fTable;
      break;
    case Callback::List:
      record->fSuccessWithList = success.fList;
      break;
    case Callback::ResultSet:
      record->fSuccessWithResultSet = success.fResultSet;
      break;
  }
  const CLU_Table request = BuildRequest(row, args, true);
  const SessionFacts facts = FactsOf(row, request);
  record->fDatabaseDriver = facts.fDriver;
  record->fDatabaseName = facts.fName;
  record->fUserName = facts.fUserName;
  client->ExecuteAsync(record, row.fCommand, KeyCount(row) ? &request : nullptr, nullptr,
                       timeout);
}

bool DSX_Requests::Knows(DSX_AsyncData::Type type) { return RowOf(type) != nullptr; }

void DSX_Requests::Deliver(DSX_AsyncData* record, CLU_Table& reply) {
  const Row& row = *RowOf(record->fType);
  const Decoded decoded = Decode(row, reply);
  if (row.fSession != Session::Keep) {
    CL_AutoLocker lock(record->fLock);
    if (record->fClient) {
      CL_AutoLocker clientLock(record->fClient->fLock);
      const SessionFacts facts{record->fDatabaseDriver, record->fDatabaseName,
                               record->fUserName};
      ChangeSession(record->fClient->fDatabase, record->fClient->fUser, row.fSession, facts,
                    decoded);
    }
  }
  void* userData = record->fUserData;
  switch (row.fCallback) {
    case Callback::Plain:
      if (record->fSuccess) record->fSuccess(userData);
      break;
    case Callback::Table:
      if (record->fSuccessWithTable) record->fSuccessWithTable(decoded.fTable, userData);
      break;
    case Callback::List:
      if (record->fSuccessWithList) record->fSuccessWithList(decoded.fList, userData);
      break;
    case Callback::ResultSet:
      if (record->fSuccessWithResultSet) {
        record->fSuccessWithResultSet(decoded.fCount, decoded.fColumns, decoded.fList, userData);
      }
      break;
  }
}
