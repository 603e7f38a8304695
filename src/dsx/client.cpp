// DSX_Client: life, connection, the generic Execute, the connection rule and
// the transport callbacks every asynchronous call ends through. The
// database and administration commands are in commands.cpp, the server
// list in server_list.cpp.
#include "dsx/client.h"

#include <thread>

#include "nupr/runtime/condition.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/values/entry.h"
#include "nupr/values/timestamp.h"
#include "reply.h"
#include "requests.h"

// The records of one client still to end. Shared by the client and its
// records, so that a record ending after its client was detached still has
// somewhere to report that it is gone.
struct DSX_PendingCalls {
  void Add() {
    CL_AutoLocker lock(fLock);
    ++fCount;
  }
  void Remove() {
    CL_AutoLocker lock(fLock);
    if (--fCount == 0) fNone.Broadcast();
  }
  void WaitForNone() {
    CL_AutoLocker lock(fLock);
    while (fCount != 0) fNone.Wait(&fLock);
  }

  CL_Mutex fLock;
  CL_Condition fNone;
  uint32_t fCount = 0;
};

namespace {

// The transport's connection failures: they close the connection.
bool IsConnectionFailure(DSX_Status code) {
  return (code >= 100 && code <= 110) || (code >= 112 && code <= 115) || code == 117 ||
         code == 200 || code == 201;
}

// After DSX_CMD_LOGIN_SSO the user record names the session's user. The
// password it carries is not kept.
void NameSsoUser(CLU_Table* user, const CLU_Table& reply) {
  const CLU_Table* info = reply.GetTable("USERINFO");
  if (info == nullptr) return;
  CLU_Table named;
  named.Set("name", info->GetString("NickName"));
  *user = named;
}

}  // namespace

// ---------------------------------------------------------------------------
// DSX_AsyncData

DSX_AsyncData::DSX_AsyncData(DSX_Client* client, Type type, DSX_ErrorCB error,
                             DSX_ProgressCB progress, void* userData)
    : fClient(client),
      fType(type),
      fUserData(userData),
      fError(error),
      fProgress(progress),
      fGeneration(client->Generation()),
      fPending(client->fPending) {
  fPending->Add();
  CL_AutoLocker lock(client->fLock);
  client->fRequests.insert(this);
}

DSX_AsyncData::~DSX_AsyncData() {
  {
    CL_AutoLocker lock(fLock);
    if (fClient != nullptr) {
      CL_AutoLocker clientLock(fClient->fLock);
      fClient->fRequests.erase(this);
    }
  }
  fPending->Remove();
}

// ---------------------------------------------------------------------------
// Life

DSX_Client::DSX_Client(CL_Dispatcher* dispatcher) : DSX_Client(new CL_TCPClient(dispatcher)) {}

DSX_Client::DSX_Client(CL_Client* transport)
    : fClient(transport), fPending(std::make_shared<DSX_PendingCalls>()) {}

DSX_Client::~DSX_Client() {
  DetachRequests();
  // The calls still waiting on the connection end at once; those still
  // queued fail as soon as they run.
  fClient->Disconnect();
  fPending->WaitForNone();
  delete fClient;
}

void DSX_Client::DetachRequests() {
  // A record takes its own lock before this client's: holding fLock, only
  // try a record's lock, and let go of fLock while a record that holds its
  // lock finishes (it then removes itself).
  for (;;) {
    {
      CL_AutoLocker lock(fLock);
      for (auto it = fRequests.begin(); it != fRequests.end();) {
        DSX_AsyncData* record = *it;
        if (record->fLock.TryLock() != CL_OK) {
          ++it;
          continue;
        }
        record->fClient = nullptr;
        record->fLock.Unlock();
        it = fRequests.erase(it);
      }
      if (fRequests.empty()) return;
    }
    std::this_thread::yield();
  }
}

// ---------------------------------------------------------------------------
// Session

// The session tables are replaced, never changed in place: GetSession
// hands out copies that share their storage, which other threads read
// without this client's lock.
void DSX_Client::ForgetSession() {
  fConnectionInfo = CLU_Table();
  fDatabase = CLU_Table();
  fUser = CLU_Table();
  ++fGeneration;
}

void DSX_Client::StartSession(const CLU_Table& info) {
  fConnectionInfo = info;
  fDatabase = CLU_Table();
  fUser = CLU_Table();
  ++fGeneration;
}

uint64_t DSX_Client::Generation() {
  CL_AutoLocker lock(fLock);
  return fGeneration;
}

DSX_Status DSX_Client::CheckResult(DSX_Status result) {
  if (IsConnectionFailure(result)) {
    CL_AutoLocker lock(fLock);
    fClient->Disconnect();
    ForgetSession();
  }
  return result;
}

DSX_Status DSX_Client::CheckResultOf(DSX_Status result, uint64_t generation) {
  if (IsConnectionFailure(result)) {
    CL_AutoLocker lock(fLock);
    // Once the client was disconnected or connected again, the failure
    // belongs to a connection that is closed already: closing "the"
    // connection now would close the new one.
    if (generation == fGeneration) {
      fClient->Disconnect();
      ForgetSession();
    }
  }
  return result;
}

DSX_Status DSX_Client::Disconnect() { return CheckResult(CL_ERROR_NOT_CONNECTED); }

void DSX_Client::GetSession(CLU_Table* connectionInfo, CLU_Table* database, CLU_Table* user) {
  CL_AutoLocker lock(fLock);
  if (connectionInfo) *connectionInfo = fConnectionInfo;
  if (database) *database = fDatabase;
  if (user) *user = fUser;
}

uint32_t DSX_Client::GetID() { return fClient->GetID(); }

CL_Status DSX_Client::Interrupt() { return fClient->Interrupt(); }

void DSX_Client::HoldRequests() { fClient->HoldRequests(); }

void DSX_Client::ReleaseRequests() { fClient->ReleaseRequests(); }

CLU_Table DSX_Client::ConnectionSettings(const DSX_ServerSpec* server, const CLU_Table& options,
                                         uint32_t timeout) {
  CLU_Table settings;
  if (server == nullptr) return settings;
  settings = options;
  settings.Set("host", server->fHost);
  settings.Set("port", server->fPort);
  settings.Set("timeout", timeout);
  settings.Set("conn_flags", options.Exists("flags") ? options.GetInt32("flags") : int32_t(9));
  settings.Set("parent_client_id", options.GetInt32("parent_client_id"));
  settings.Set("sid", server->fSID);
  settings.Set("remote_address", server->fRemoteAddress);
  settings.Set("timezone", CL_TimeStamp::NowUTC().GetTimeZoneMinutesFromUTC());
  return settings;
}

DSX_Status DSX_Client::Connect(DSX_ServerSpec* server, CLU_Table* info, const CLU_Table& options,
                               uint32_t timeout) {
  const CLU_Table settings = ConnectionSettings(server, options, timeout);
  {
    // The calls made so far belong to the connection this one replaces.
    CL_AutoLocker lock(fLock);
    ++fGeneration;
  }
  CL_Blob reply;
  const CL_Status status = fClient->Connect(settings, reply, timeout);
  if (status != CL_OK) {
    Disconnect();
    return status;
  }
  CLU_Table table;
  DSX::DecodeTable(reply, &table);  // the keys that decode: the session is up either way
  CL_AutoLocker lock(fLock);
  if (info) *info = table;
  StartSession(table);
  return CL_OK;
}

void DSX_Client::Connect(DSX_ServerSpec* server, const CLU_Table& options,
                         DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                         DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  {
    // As in the synchronous form; the record counts from the new number.
    CL_AutoLocker lock(fLock);
    ++fGeneration;
  }
  DSX_AsyncData* record =
      new DSX_AsyncData(this, DSX_AsyncData::Connect, error, progress, userData);
  record->fSuccessWithTable = success;
  const CLU_Table settings = ConnectionSettings(server, options, timeout);
  fClient->Connect(settings, ConnectCB, ErrorCB, ProgressCB, record, timeout);
}

// ---------------------------------------------------------------------------
// Generic command

DSX_Status DSX_Client::ExecuteUnchecked(DSX_Command command, CLU_Table* input, CLU_Table* output,
                                        DSX_IdleCB idle, uint32_t timeout,
                                        uint64_t* generation) {
  *generation = Generation();
  CL_Blob request;
  if (input) input->Flatten(request);
  request.Rewind();
  if (idle == nullptr) idle = fIdle.load();
  CL_Blob reply;
  CLU_Table local;
  CLU_Table* table = output ? output : &local;
  const DSX_Status status = fClient->Execute(command, request, reply, idle, timeout);
  const DSX_Status result = DSX::DecodeReply(reply, status, table);
  if (result == CL_OK && command == DSX_CMD_LOGIN_SSO) {
    CL_AutoLocker lock(fLock);
    NameSsoUser(&fUser, *table);
  }
  return result;
}

DSX_Status DSX_Client::Execute(DSX_Command command, CLU_Table* input, CLU_Table* output,
                               DSX_IdleCB idle, uint32_t timeout) {
  uint64_t generation = 0;
  const DSX_Status result = ExecuteUnchecked(command, input, output, idle, timeout, &generation);
  return CheckResultOf(result, generation);
}

DSX_Status DSX_Client::ExecuteForReplyUnchecked(DSX_Command command, const CLU_Table* input,
                                                DSX_Reply* reply, DSX_IdleCB idle,
                                                uint32_t timeout, bool checkSum,
                                                uint64_t* generation) {
  CL_Blob payload;
  const DSX_Status transport =
      TransportForReply(command, input, &payload, idle, timeout, generation);
  return ReadReplyOf(command, payload, transport, checkSum, reply);
}

DSX_Status DSX_Client::ReadReplyOf(uint32_t command, const CL_Blob& payload, DSX_Status transport,
                                   bool checkSum, DSX_Reply* reply) {
  const DSX_Status result = DSX::ReadReply(payload, transport, checkSum, reply);
  if (result == CL_OK) ReplySettled(command, payload);
  return result;
}

DSX_Status DSX_Client::TransportForReply(DSX_Command command, const CLU_Table* input,
                                         CL_Blob* payload, DSX_IdleCB idle, uint32_t timeout,
                                         uint64_t* generation) {
  *generation = Generation();
  CL_Blob request;
  if (input) input->Flatten(request);
  request.Rewind();
  if (idle == nullptr) idle = fIdle.load();
  // The request's bytes go when this returns, before the reply is read.
  return fClient->Execute(command, request, *payload, idle, timeout);
}

void DSX_Client::ReplySettled(uint32_t command, const CL_Blob& payload) {
  if (command != DSX_CMD_LOGIN_SSO) return;
  CLU_Table table;
  DSX::DecodeTable(payload, &table);
  CL_AutoLocker lock(fLock);
  NameSsoUser(&fUser, table);
}

DSX_Status DSX_Client::ExecuteForUnreadReply(DSX_Command command, CLU_Table* input,
                                             DSX_Reply* reply, DSX_IdleCB idle,
                                             uint32_t timeout) {
  uint64_t generation = 0;
  CL_Blob payload;
  const DSX_Status transport =
      TransportForReply(command, input, &payload, idle, timeout, &generation);
  if (transport != CL_OK) {
    // Failures keep the one reading of ExecuteForReply.
    return CheckResultOf(ReadReplyOf(command, payload, transport, true, reply), generation);
  }
  reply->fPayload = payload;
  reply->fPayload.Rewind();
  reply->fTop.Clear();
  reply->fUnsettled = true;
  reply->fCommand = command;
  reply->fGeneration = generation;
  return CL_OK;
}

DSX_Status DSX_Client::SettleReply(DSX_Reply* reply, bool read) {
  if (!reply->fUnsettled) return CL_OK;
  reply->fUnsettled = false;
  // Kept for the session effects: a failure drops the reply's payload.
  const CL_Blob payload = reply->fPayload;
  const DSX_Status result = DSX::SettleReply(CL_OK, read, true, reply);
  if (result == CL_OK) ReplySettled(reply->fCommand, payload);
  return CheckResultOf(result, reply->fGeneration);
}

DSX_Status DSX_Client::ExecuteForReply(DSX_Command command, CLU_Table* input, DSX_Reply* reply,
                                       DSX_IdleCB idle, uint32_t timeout) {
  uint64_t generation = 0;
  const DSX_Status result =
      ExecuteForReplyUnchecked(command, input, reply, idle, timeout, true, &generation);
  return CheckResultOf(result, generation);
}

void DSX_Client::ExecuteForReply(DSX_Command command, CLU_Table* input,
                                 DSX_SuccessWithReplyCB success, DSX_ErrorCB error,
                                 DSX_ProgressCB progress, DSX_IdleCB idle, void* userData,
                                 uint32_t timeout) {
  DSX_AsyncData* record =
      new DSX_AsyncData(this, DSX_AsyncData::Execute, error, progress, userData);
  record->fSuccessWithReply = success;
  ExecuteAsync(record, command, input, idle, timeout);
}

void DSX_Client::Execute(DSX_Command command, CLU_Table* input, DSX_SuccessWithTableCB success,
                         DSX_ErrorCB error, DSX_ProgressCB progress, DSX_IdleCB idle,
                         void* userData, uint32_t timeout) {
  DSX_AsyncData* record =
      new DSX_AsyncData(this, DSX_AsyncData::Execute, error, progress, userData);
  record->fSuccessWithTable = success;
  ExecuteAsync(record, command, input, idle, timeout);
}

void DSX_Client::ExecuteAsync(DSX_AsyncData* record, DSX_Command command,
                              const CLU_Table* request, DSX_IdleCB idle, uint32_t timeout) {
  // The record keeps what it was sent with: its idle callback, and the
  // command that the reply is read for.
  record->fIdle = idle;
  record->fCommand = command;
  CL_Blob blob;
  if (request) request->Flatten(blob);
  blob.Rewind();
  fClient->Execute(command, blob, ExecuteCB, ErrorCB, ProgressCB, idle ? IdleCB : nullptr, record,
                   timeout);
}

// ---------------------------------------------------------------------------
// Transport callbacks

int DSX_Client::ExecuteCB(CL_Blob& payload, void* userData) {
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  // Both forms read the reply by one rule; the direct one hands the bytes
  // over instead of a table.
  const bool direct = record->fSuccessWithReply != nullptr;
  CLU_Table table;
  DSX_Reply reply;
  bool damaged = false;
  const DSX_Status code =
      direct ? DSX::ReadReply(payload, CL_OK, record->fType == DSX_AsyncData::Execute, &reply,
                              &damaged)
             : DSX::DecodeReply(payload, CL_OK, &table, &damaged);
  if (damaged) {
    // Ends as a transport failure would: the connection rule, the
    // catalogue's text.
    CL_Blob none;
    return ErrorCB(CL_ERROR_INVALID_REPLY, none, record);
  }
  const bool signsIn = record->fType == DSX_AsyncData::Execute &&
                       record->fCommand == DSX_CMD_LOGIN_SSO && code == CL_OK;
  if (code != CL_OK) {
    if (record->fError) {
      record->fError(code, direct ? reply.fError : DSX::ReplyError(table), record->fUserData);
    }
  } else if (direct) {
    if (signsIn) DSX::DecodeTable(payload, &table);
    // The transport's blob is the caller's to drop with the reply's.
    payload = CL_Blob();
    record->fSuccessWithReply(reply, record->fUserData);
  } else if (record->fType == DSX_AsyncData::Execute) {
    if (record->fSuccessWithTable) record->fSuccessWithTable(table, record->fUserData);
  } else if (DSX_Requests::Knows(record->fType)) {
    DSX_Requests::Deliver(record, table);
  } else if (record->fError) {
    // A reply to a call that expects none (discovery, connect).
    record->fError(DSX_ERROR_NOT_IMPLEMENTED, std::string(), record->fUserData);
  }
  if (signsIn) {
    CL_AutoLocker lock(record->fLock);
    if (record->fClient) {
      CL_AutoLocker clientLock(record->fClient->fLock);
      NameSsoUser(&record->fClient->fUser, table);
    }
  }
  delete record;
  return 0;
}

int DSX_Client::ConnectCB(CL_Blob& reply, void* userData) {
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  CLU_Table table;
  DSX::DecodeTable(reply, &table);
  {
    CL_AutoLocker lock(record->fLock);
    if (record->fClient) {
      DSX_Client* client = record->fClient;
      CL_AutoLocker clientLock(client->fLock);
      client->StartSession(table);
    }
  }
  if (record->fSuccessWithTable) record->fSuccessWithTable(table, record->fUserData);
  delete record;
  return 0;
}

int DSX_Client::ErrorCB(CL_Status code, CL_Blob& result, void* userData) {
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  CLU_Table table;
  code = DSX::DecodeReply(result, code, &table);
  {
    // Applied with or without an error callback: a lost connection must
    // not leave a session behind, but only the connection of this call.
    CL_AutoLocker lock(record->fLock);
    if (record->fClient) {
      record->fClient->CheckResultOf(record->fType == DSX_AsyncData::Connect
                                         ? DSX_Status(CL_ERROR_NOT_CONNECTED)
                                         : code,
                                     record->fGeneration);
    }
  }
  if (record->fError) {
    const std::string message =
        table.Exists("ERROR") ? DSX::ReplyError(table) : std::string(DSX::GetError(code));
    record->fError(code, message, record->fUserData);
  }
  delete record;
  return 0;
}

int DSX_Client::ProgressCB(CL_ProgressType type, double completeness, const std::string& message,
                           CL_Blob* partialResult, void* userData) {
  (void)partialResult;
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  if (record->fProgress == nullptr) return 0;
  return record->fProgress(DSX_ProgressType(type), completeness, message, record->fUserData);
}

int DSX_Client::IdleCB(void* userData) {
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  return record->fIdle ? record->fIdle(record->fUserData) : 0;
}
