// The engine that runs a row of the command table (dsx/operations.h):
// builds its request, decodes its reply and hands the results out,
// synchronously or through an asynchronous record.
#include "requests.h"

#include <cassert>

#include "credentials.h"
#include "dsx/operations.h"
#include "dsx/support.h"
#include "nupr/runtime/lock.h"
#include "reply.h"

namespace {

using Type = DSX_AsyncData::Type;
using Row = DSX_Operation;

// The caller's success callback.
enum class Callback : uint8_t { Plain, Table, List, ResultSet };

constexpr Callback CallbackOf(DSX_ReplyShape reply) {
  switch (reply) {
    case DSX_ReplyShape::Table:
    case DSX_ReplyShape::UpgradeLog:
    case DSX_ReplyShape::NewUUID:
      return Callback::Table;
    case DSX_ReplyShape::List:
      return Callback::List;
    case DSX_ReplyShape::ResultSet:
      return Callback::ResultSet;
    case DSX_ReplyShape::None:
    case DSX_ReplyShape::Servers:
      break;
  }
  return Callback::Plain;
}

// Whether a caller passed a value of the key's kind (a fault of the
// caller, never of the peer).
[[maybe_unused]] bool Fits(DSX_Wire wire, const CLU_Entry& value) {
  switch (wire) {
    case DSX_Wire::Bool:
      return value.IsBool();
    case DSX_Wire::UInt32:
    case DSX_Wire::Int32:
      return value.IsInteger();
    case DSX_Wire::TextOrList:
      return value.IsString() || value.IsList();
    case DSX_Wire::IdOrText:
      return value.IsString() || value.IsInteger();
    case DSX_Wire::Text:
    case DSX_Wire::UserName:
    case DSX_Wire::Password:
    case DSX_Wire::NewPassword:
      break;
  }
  return value.IsString();
}

CLU_Table BuildRequest(const Row& row, std::span<const DSX_Arg> args, bool async) {
  assert(int(args.size()) == row.fKeyCount);
  bool leaveOutScoped = false;
  if (async && (row.fOptions & DSX_OPTION_ASYNC_DRIVER_OPTIONAL)) {
    for (int k = 0; k < row.fKeyCount; ++k) {
      if (row.fKeys[k].fFlags & DSX_KEY_DRIVER_SCOPED) {
        leaveOutScoped = args[k].Value().String().empty();
        break;
      }
    }
  }
  CLU_Table request;
  std::string userName;
  for (int k = 0; k < row.fKeyCount; ++k) {
    const DSX_Key& key = row.fKeys[k];
    const DSX_Arg& arg = args[k];
    assert(arg.IsPresent() || (key.fFlags & DSX_KEY_OPTIONAL));
    if (!arg.IsPresent() || (leaveOutScoped && (key.fFlags & DSX_KEY_DRIVER_SCOPED))) continue;
    assert(Fits(key.fWire, arg.Value()));
    switch (key.fWire) {
      case DSX_Wire::UserName:
        userName = arg.Value().String();
        request.Set(key.fName, userName);
        break;
      case DSX_Wire::Password:
        request.Set(key.fName, DSX::CredentialPassword(userName, arg.Value().String()));
        break;
      case DSX_Wire::NewPassword:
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
  switch (row.fReply) {
    case DSX_ReplyShape::None:
    case DSX_ReplyShape::Servers:
      break;
    case DSX_ReplyShape::Table:
    case DSX_ReplyShape::NewUUID:
      decoded.fTable = TableOf(reply, row.fResult);
      break;
    case DSX_ReplyShape::List:
      decoded.fList = ListOf(reply, row.fResult);
      break;
    case DSX_ReplyShape::ResultSet:
      decoded.fCount = uint32_t(reply.GetInt32("AFFECTED_ROWS"));
      decoded.fColumns = ListOf(reply, "COLUMNS_LIST");
      decoded.fList = ListOf(reply, "RESULT_SET");
      break;
    case DSX_ReplyShape::UpgradeLog: {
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
  if (row.fSession == DSX_SessionEffect::Open) {
    facts.fDriver = request.GetString("DRIVER");
    facts.fName = request.GetString("NAME");
  } else if (row.fSession == DSX_SessionEffect::SignIn) {
    facts.fUserName = request.GetString("USERNAME");
  }
  return facts;
}

// Changes the session tables of a client as `session` says, replacing them
// rather than changing them in place (copies handed out share storage).
// REQUIRES: the client's fLock held.
void ChangeSession(CLU_Table& database, CLU_Table& user, DSX_SessionEffect session,
                   const SessionFacts& facts, const Decoded& decoded) {
  switch (session) {
    case DSX_SessionEffect::Keep:
      break;
    case DSX_SessionEffect::Open: {
      CLU_Table open;
      open.Set("driver", facts.fDriver);
      open.Set("name", facts.fName);
      open.Set("uuid", decoded.fTable.GetString("uuid"));
      database = open;
      break;
    }
    case DSX_SessionEffect::Close:
      database = CLU_Table();
      user = CLU_Table();
      break;
    case DSX_SessionEffect::SignIn: {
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
                             std::span<const DSX_Arg> args, const Outputs& outputs,
                             uint32_t timeout) {
  const Row row = DSX::GetOperation(type);
  assert(row.fHasRow);
  CLU_Table request = BuildRequest(row, args, false);
  CLU_Table reply;
  uint64_t generation = 0;
  const DSX_Status code =
      client->ExecuteUnchecked(row.fCommand, row.fKeyCount ? &request : nullptr, &reply, nullptr,
                               timeout, &generation);
  const bool changesSession =
      row.fSession != DSX_SessionEffect::Keep &&
      (code == CL_OK || (row.fOptions & DSX_OPTION_SESSION_ALWAYS));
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
    if ((row.fOptions & DSX_OPTION_ERROR_TEXT) && outputs.fError) {
      *outputs.fError = DSX::ReplyError(reply);
    }
    if (changesSession) {
      CL_AutoLocker lock(client->fLock);
      ChangeSession(client->fDatabase, client->fUser, row.fSession, FactsOf(row, request),
                    Decoded());
    }
  }
  if ((row.fOptions & DSX_OPTION_UUID_ALWAYS) && outputs.fUUID) {
    *outputs.fUUID = CLU_UUID(reply.GetString("uuid"));
  }
  return client->CheckResultOf(code, generation);
}

void DSX_Requests::Start(DSX_Client* client, DSX_AsyncData::Type type,
                         std::span<const DSX_Arg> args, DSX_Success success, DSX_ErrorCB error,
                         DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  const Row row = DSX::GetOperation(type);
  assert(row.fHasRow);
  DSX_AsyncData* record = new DSX_AsyncData(client, type, error, progress, userData);
  switch (CallbackOf(row.fReply)) {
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
  client->ExecuteAsync(record, row.fCommand, row.fKeyCount ? &request : nullptr, nullptr,
                       timeout);
}

DSX_Status DSX_Requests::RunForReply(DSX_Client* client, DSX_AsyncData::Type type,
                                     std::span<const DSX_Arg> args, DSX_Reply* reply,
                                     uint32_t timeout) {
  const Row row = DSX::GetOperation(type);
  assert(row.fHasRow && row.fSession == DSX_SessionEffect::Keep);
  const CLU_Table request = BuildRequest(row, args, false);
  uint64_t generation = 0;
  const DSX_Status code = client->ExecuteForReplyUnchecked(
      row.fCommand, row.fKeyCount ? &request : nullptr, reply, nullptr, timeout, false,
      &generation);
  if (!(row.fOptions & DSX_OPTION_ERROR_TEXT)) reply->fError.clear();
  return client->CheckResultOf(code, generation);
}

void DSX_Requests::StartForReply(DSX_Client* client, DSX_AsyncData::Type type,
                                 std::span<const DSX_Arg> args, DSX_SuccessWithReplyCB success,
                                 DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                                 uint32_t timeout) {
  const Row row = DSX::GetOperation(type);
  assert(row.fHasRow && row.fSession == DSX_SessionEffect::Keep);
  DSX_AsyncData* record = new DSX_AsyncData(client, type, error, progress, userData);
  record->fSuccessWithReply = success;
  const CLU_Table request = BuildRequest(row, args, true);
  client->ExecuteAsync(record, row.fCommand, row.fKeyCount ? &request : nullptr, nullptr,
                       timeout);
}

bool DSX_Requests::Knows(DSX_AsyncData::Type type) { return DSX::GetOperation(type).fHasRow; }

void DSX_Requests::Deliver(DSX_AsyncData* record, CLU_Table& reply) {
  const Row row = DSX::GetOperation(record->fType);
  const Decoded decoded = Decode(row, reply);
  if (row.fSession != DSX_SessionEffect::Keep) {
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
  switch (CallbackOf(row.fReply)) {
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

// ---------------------------------------------------------------------------
// The generic entry points of DSX_Client

DSX_Status DSX_Client::Run(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                           DSX_Result* result, uint32_t timeout) {
  DSX_Requests::Outputs outputs;
  if (result) {
    outputs = {&result->fTable,      &result->fList,       &result->fColumns,
               &result->fCount,      &result->fOldVersion, &result->fNewVersion,
               &result->fUUID,       &result->fError};
  }
  return DSX_Requests::Run(this, type, args, outputs, timeout);
}

void DSX_Client::Start(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                       DSX_Success success, DSX_ErrorCB error, DSX_ProgressCB progress,
                       void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, type, args, success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::RunForReply(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                                   DSX_Reply* reply, uint32_t timeout) {
  return DSX_Requests::RunForReply(this, type, args, reply, timeout);
}

void DSX_Client::StartForReply(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                               DSX_SuccessWithReplyCB success, DSX_ErrorCB error,
                               DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::StartForReply(this, type, args, success, error, progress, userData, timeout);
}
