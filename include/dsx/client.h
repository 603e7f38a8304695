// DSX_Client: the client of the business-management server.
//
// One DSX_Client owns one transport (a CL_TCPClient, nupr/transport/ipc_tcp.h)
// and turns every server operation into a command code (dsx/commands.h) plus
// a parameter table, sent flattened; the reply comes back as a result table
// and a result code (0 success; dsx/errors.h gives the messages). It also
// remembers what the session knows about itself: the connection information
// the server returned, the open database and the authenticated user.
//
// Every operation exists in two forms:
// - synchronous: blocks the calling thread until the reply arrives and
//   returns a DSX_Status. A reply whose "ERRNO" is non-zero makes that the
//   result; the server's "ERROR" text stays in the reply table (only the
//   generic Execute and QueryDatabase hand it out). Result arguments are
//   changed only on success, unless a method says otherwise. The database
//   and administration methods wait at most 10000 ms and use fIdle.
// - asynchronous: returns at once; exactly one of the caller's success or
//   error callbacks runs later on a dispatcher worker, possibly after
//   progress callbacks. An error callback gets the code and the server's
//   "ERROR" text; on a transport failure without that text, the catalogue
//   text (DSX::GetError); on a failing reply without it, an empty text.
//   Null callbacks are allowed: the call then reports nothing.
// Callbacks run with no lock of this client held. The tables and lists
// handed to them share storage with the reply: copy what must outlive the
// call (copies are cheap, copy-on-write).
//
// The connection rule: a result of 100..110, 112..115, 117, 200 or 201 (the
// transport's connection failures) closes the transport and forgets the
// session (connection information, database, user). Every synchronous
// operation applies it to its result; the asynchronous ones apply it on the
// transport's error path. A call applies it only to the connection it was
// made on: the client counts its connections (a disconnect, the start and
// the success of a connect each begin a new one), and a failure that
// arrives after the count moved on belongs to a closed connection and
// leaves the current session alone.
//
// Passwords: user passwords travel in the hashed form of DSX::GetPassword
// (unsalted, with a fixed key: that is what the server compares, so it is
// kept), or as typed for domain accounts ("domain\user") and access tokens.
// The client keeps no password: the user table holds the name only, and a
// clear-text password lives no longer than the call that sends it.
//
// Threads: all public functions may be called from any thread; the session
// tables and the set of calls in flight are guarded by a recursive lock.
// Destroying a client disconnects it and waits until every asynchronous call
// has made its final callback; calls that end during destruction touch no
// session state. REQUIRES: no synchronous call of this client runs on
// another thread, and the destructor does not run inside one of this
// client's own callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "dsx/commands.h"
#include "dsx/errors.h"
#include "dsx/server_spec.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/object.h"
#include "nupr/transport/client.h"
#include "nupr/values/entry.h"
#include "nupr/values/list.h"
#include "nupr/values/table.h"
#include "nupr/values/uuid.h"

class CL_Dispatcher;
class DSX_Client;
struct DSX_PendingCalls;

// The stage of a request; the same numbers as CL_ProgressType.
enum DSX_ProgressType : int32_t {
  DSX_PROGRESS_PROCESS = CL_PROGRESS_PROCESS,
  DSX_PROGRESS_SEND = CL_PROGRESS_SEND,
  DSX_PROGRESS_EXECUTE = CL_PROGRESS_EXECUTE,
  DSX_PROGRESS_RECEIVE = CL_PROGRESS_RECEIVE,
  DSX_PROGRESS_COMPLETE = CL_PROGRESS_COMPLETE,
};

// Callbacks of the asynchronous forms. `userData` is the caller's pointer,
// handed back unchanged. The arguments live as long as the call.
//
// A discovery: the servers found (an array of `count` records).
typedef void (*DSX_DiscoverCB)(DSX_ServerSpec* list, uint32_t count, void* userData);
// Success of an operation that returns nothing.
typedef void (*DSX_SuccessCB)(void* userData);
// Success with a table, a list, or a query's result set.
typedef void (*DSX_SuccessWithTableCB)(const CLU_Table& table, void* userData);
typedef void (*DSX_SuccessWithListCB)(const CLU_List& list, void* userData);
typedef void (*DSX_SuccessWithResultSetCB)(uint32_t affectedRows, const CLU_List& columnNames,
                                           const CLU_List& resultSet, void* userData);
// Failure: the code and its message (see the header comment).
typedef void (*DSX_ErrorCB)(int code, const std::string& message, void* userData);
// About every 100 ms while a call runs, then once with DSX_PROGRESS_COMPLETE
// unless it was aborted. Completeness is a percentage, -1 when unknown. A
// non-zero result asks the server to abort the request (it then ends with
// 205; a connect or a discovery with 7).
typedef int (*DSX_ProgressCB)(DSX_ProgressType type, double completeness,
                              const std::string& message, void* userData);
// Called while a request waits for its reply; a non-zero result gives up
// the wait (the request ends with 205; nothing is sent to the server).
typedef int (*DSX_IdleCB)(void* userData);

// A successful reply handed over in its binary form, for a caller that
// makes its own objects from it (a binding reading it straight into script
// values) instead of a result table.
struct DSX_Reply {
  // The reply's form (position 0), checked to be a table's form; empty on
  // failure. The caller reads it and may then drop it.
  CL_Blob fPayload;
  // Its top level with lists and tables left empty (CLU_ScanTable): what a
  // caller decides on before it reads the rest.
  CLU_Table fTop;
  // The "CHECKSUM" entry the generic command's table adds when the server
  // sent none.
  bool fAddCheckSum = false;
  uint32_t fCheckSum = 0;
  // The server's "ERROR" text of a failure (empty when absent).
  std::string fError;
  // Handed over unread (DSX_Client::ExecuteForUnreadReply): fTop is empty
  // until DSX_Client::SettleReply, which needs the call's command and
  // connection count.
  bool fUnsettled = false;
  uint32_t fCommand = 0;
  uint64_t fGeneration = 0;
};
// Success with the reply handed over; the caller may take fPayload.
typedef void (*DSX_SuccessWithReplyCB)(DSX_Reply& reply, void* userData);

// The value of one request key of a command, as a caller passes it to the
// generic DSX_Client::Run and Start: a text, a flag, a number, a list, or
// absent (an optional key left out; a default DSX_Arg).
class DSX_Arg {
 public:
  DSX_Arg() = default;
  DSX_Arg(const std::string& value) : fValue(value), fPresent(true) {}
  DSX_Arg(bool value) : fValue(value), fPresent(true) {}
  DSX_Arg(uint32_t value) : fValue(value), fPresent(true) {}
  DSX_Arg(int32_t value) : fValue(value), fPresent(true) {}
  DSX_Arg(const CLU_List& value) : fValue(value), fPresent(true) {}
  // Present only when given.
  DSX_Arg(const bool* value) : fPresent(value != nullptr) {
    if (value) fValue.Set(*value);
  }
  // A string literal would otherwise become a bool.
  DSX_Arg(const char*) = delete;

  const CLU_Entry& Value() const { return fValue; }
  bool IsPresent() const { return fPresent; }

 private:
  CLU_Entry fValue;
  bool fPresent = false;
};

// What the synchronous form of a command hands out; which fields it fills
// depends on the shape of its reply (dsx/operations.h): the result table or
// list, a query's columns, rows and affected rows, an upgrade's log (in
// fList) and versions, a new database's UUID, the server's "ERROR" text.
// Tables and lists share storage with the reply.
struct DSX_Result {
  CLU_Table fTable;
  CLU_List fList;
  CLU_List fColumns;
  uint32_t fCount = 0;
  uint32_t fOldVersion = 0;
  uint32_t fNewVersion = 0;
  CLU_UUID fUUID;
  std::string fError;
};

// The success callback of an asynchronous command, of the kind its reply
// shape calls for (only that one is used).
struct DSX_Success {
  DSX_Success(DSX_SuccessCB callback) : fSuccess(callback) {}
  DSX_Success(DSX_SuccessWithTableCB callback) : fTable(callback) {}
  DSX_Success(DSX_SuccessWithListCB callback) : fList(callback) {}
  DSX_Success(DSX_SuccessWithResultSetCB callback) : fResultSet(callback) {}
  DSX_SuccessCB fSuccess = nullptr;
  DSX_SuccessWithTableCB fTable = nullptr;
  DSX_SuccessWithListCB fList = nullptr;
  DSX_SuccessWithResultSetCB fResultSet = nullptr;
};

// The record of one asynchronous call: the caller's callbacks and what the
// reply needs. Made on the heap by the call, registered in its client's set
// of calls in flight, and destroyed (unregistering itself) when its final
// callback has returned. Its lock guards fClient, which the client's
// destructor sets to null: from then on the record calls the caller's
// callbacks but touches no client state. Lock order: a record's lock before
// its client's lock. Only DSX_Client makes records.
class DSX_AsyncData : public CL_Object {
 public:
  // The kind of call; selects how its reply is decoded. One per row of the
  // command table (dsx/commands.def), numbered from 0 in its order.
  enum Type : int32_t {
#define DSX_CALL(type, ...) type,
#define DSX_OPERATION(type, ...) type,
#define DSX_VARIANT(type, ...) type,
#include "dsx/commands.def"
  };

  // Registers the record in `client`'s set of calls in flight.
  DSX_AsyncData(DSX_Client* client, Type type, DSX_ErrorCB error, DSX_ProgressCB progress,
                void* userData);
  // Unregisters it (while its client is still there).
  ~DSX_AsyncData();
  DSX_AsyncData(const DSX_AsyncData&) = delete;
  DSX_AsyncData& operator=(const DSX_AsyncData&) = delete;

  CL_Mutex fLock;
  DSX_Client* fClient;
  const Type fType;
  void* const fUserData;
  // Only the success callback of the record's type is set.
  DSX_DiscoverCB fDiscover = nullptr;
  DSX_SuccessCB fSuccess = nullptr;
  DSX_SuccessWithTableCB fSuccessWithTable = nullptr;
  DSX_SuccessWithListCB fSuccessWithList = nullptr;
  DSX_SuccessWithResultSetCB fSuccessWithResultSet = nullptr;
  // In place of the success callback of the type, for the forms that hand
  // the reply over (the generic command and queries).
  DSX_SuccessWithReplyCB fSuccessWithReply = nullptr;
  const DSX_ErrorCB fError;
  const DSX_ProgressCB fProgress;
  // Set by the generic Execute only.
  DSX_IdleCB fIdle = nullptr;
  // What the reply of OpenDatabase and Authenticate records in the session.
  std::string fDatabaseDriver;
  std::string fDatabaseName;
  std::string fUserName;
  // The command of a generic Execute; all bits set for every other kind.
  DSX_Command fCommand = ~DSX_Command(0);
  // The client's connection count when the call was made: a failure
  // applies the connection rule only while the count is still this one.
  const uint64_t fGeneration;

 private:
  friend class DSX_Client;
  // Counts the records of one client until the last has ended; outlives
  // the client when it must.
  std::shared_ptr<DSX_PendingCalls> fPending;
};

// The numbers of the kinds are fixed: callers may keep them.
static_assert(DSX_AsyncData::Execute == 2 && DSX_AsyncData::QueryDatabaseNatively == 11 &&
                  DSX_AsyncData::FullTextSearch == 24,
              "the command table's rows moved");

class DSX_Client : public CL_Object {
 public:
  // The time-out of the synchronous database and administration methods
  // when the caller gives none.
  static constexpr uint32_t COMMAND_TIMEOUT = 10000;

  // A client over a new CL_TCPClient whose jobs run on `dispatcher` (null:
  // the transport makes its own).
  explicit DSX_Client(CL_Dispatcher* dispatcher);
  // A client over `transport`, which it owns from now on (tests give a
  // transport of their own). REQUIRES: transport is not null.
  explicit DSX_Client(CL_Client* transport);
  // See the header comment: disconnects, waits for the calls in flight,
  // deletes the transport.
  ~DSX_Client();
  DSX_Client(const DSX_Client&) = delete;
  DSX_Client& operator=(const DSX_Client&) = delete;

  // ---- Connection -------------------------------------------------------

  // Opens a session with `server` (host, port, sid, remote address). The
  // settings sent are a copy of `options` plus "host", "port", "timeout",
  // "conn_flags" (options' "flags", else 9), "parent_client_id" (options'
  // entry, else 0), "sid", "remote_address" and "timezone" (minutes east of
  // UTC). A null `server` sends an empty table. On success `*info` (when
  // given) receives the server's connection information, which the client
  // keeps; the database and user are forgotten. On failure the client is
  // disconnected. The transport's code: 0, a socket status, 107, 4, the
  // server's refusal, 7 or 201 (nupr/transport/ipc_tcp.h).
  DSX_Status Connect(DSX_ServerSpec* server, CLU_Table* info, const CLU_Table& options,
                     uint32_t timeout);
  // Asynchronous form: `success` receives the connection information. A
  // failure always forgets the session; the error callback gets the
  // transport's code.
  void Connect(DSX_ServerSpec* server, const CLU_Table& options, DSX_SuccessWithTableCB success,
               DSX_ErrorCB error, DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // Closes the transport and forgets the session; returns 114.
  DSX_Status Disconnect();
  // Fills host, port, name, description, data version, UUID and the
  // multi-tenant flag from the connection information (empty texts, zeros,
  // the null UUID and false when not connected); other fields stay.
  void GetCurrentServerSpec(DSX_ServerSpec* spec);
  // A snapshot of the session, taken under one lock: connection
  // information, open database ("driver", "name", "uuid") and user
  // ("name"). Null arguments are skipped.
  void GetSession(CLU_Table* connectionInfo, CLU_Table* database, CLU_Table* user);
  // The transport's client identifier (0 when not connected).
  uint32_t GetID();
  // Asks the server to stop every request of this connection; the
  // transport's status (114 when not connected).
  CL_Status Interrupt();
  // Holds back the requests of asynchronous calls made from now on until
  // the last hold is released, so that a burst goes out in few writes
  // (CL_TCPClient::HoldRequests()).
  void HoldRequests();
  void ReleaseRequests();

  // ---- Generic command --------------------------------------------------

  // Sends `command` with `input` (null: an empty payload) and decodes the
  // reply into `*output` (when given; it is replaced). The reply table gets
  // "CHECKSUM" (uint32, the checksum of the reply bytes) when the server did
  // not send it. The result is the reply's "ERRNO" when present, whatever
  // the transport said, else the transport's code; a failing server's table
  // ("ERRNO", "ERROR") is in `*output` too. A null `idle` means fIdle; a
  // `timeout` of 0 the transport's default. After a DSX_CMD_LOGIN_SSO that
  // succeeds, the reply's "USERINFO" names the session's user.
  DSX_Status Execute(DSX_Command command, CLU_Table* input, CLU_Table* output, DSX_IdleCB idle,
                     uint32_t timeout);
  // Asynchronous form: `success` receives the whole reply table; `idle`
  // runs on the worker while the request waits.
  void Execute(DSX_Command command, CLU_Table* input, DSX_SuccessWithTableCB success,
               DSX_ErrorCB error, DSX_ProgressCB progress, DSX_IdleCB idle, void* userData,
               uint32_t timeout);
  // Applies the connection rule (header comment) to the current
  // connection, whichever call `result` came from, and returns `result`.
  DSX_Status CheckResult(DSX_Status result);

  // ---- Server list ------------------------------------------------------

  // Discovers the servers of the local network (UDP broadcast from
  // `discoverPort`; 0: the default) for `timeout` ms and fills up to
  // `listSize` records of `list` in the order found; returns the number
  // filled. A failed discovery returns 0. A damaged result stops the reading
  // at the last whole record.
  uint32_t GetServerList(DSX_ServerSpec* list, uint32_t listSize, uint32_t timeout,
                         uint16_t discoverPort);
  // Asynchronous form: `success` receives every server found (possibly
  // none) in a temporary array.
  void GetServerList(DSX_DiscoverCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                     void* userData, uint32_t timeout, uint16_t discoverPort);

  // ---- Any database and administration command -------------------------

  // The command of kind `type`, a row of the command table
  // (dsx/operations.h), with `args` the values of its request keys in the
  // row's order. The synchronous form fills `*result` as the named method
  // below would hand its results out and returns the code; the
  // asynchronous form reports through the callbacks (`success` of the kind
  // the row's reply shape calls for). REQUIRES: `type` has a request row,
  // and `args` hold one value per key, of the key's kind, absent only for
  // an optional key.
  DSX_Status Run(DSX_AsyncData::Type type, std::span<const DSX_Arg> args, DSX_Result* result,
                 uint32_t timeout = COMMAND_TIMEOUT);
  void Start(DSX_AsyncData::Type type, std::span<const DSX_Arg> args, DSX_Success success,
             DSX_ErrorCB error, DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // The same command with the reply handed over as a DSX_Reply (see there)
  // instead of being decoded: the same request, result code, connection
  // rule and failure text (the synchronous form's fError only where the
  // named method hands the server's text out). For a query the caller reads
  // "AFFECTED_ROWS", "COLUMNS_LIST" and "RESULT_SET" from it as
  // QueryDatabase would. REQUIRES: as Run, and a row whose success leaves
  // the session as it is.
  DSX_Status RunForReply(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                         DSX_Reply* reply, uint32_t timeout = COMMAND_TIMEOUT);
  void StartForReply(DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                     DSX_SuccessWithReplyCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                     void* userData, uint32_t timeout);

  // ---- Database and administration commands -------------------------------
  // Each synchronous method sends its request (entries in the order shown),
  // waits up to `timeout` ms (COMMAND_TIMEOUT unless the caller gives
  // another; 0: the transport's default) and copies its results out on
  // success. Each
  // asynchronous method takes its own parameters, then `success`, `error`,
  // `progress`, `userData` and `timeout`. A successful reply that lacks its
  // result gives an empty table or list; a result of another kind is
  // converted to the one expected. `password` is the server's or the
  // database's administration password, sent as given.

  // "CONFIGURED" -> "DRIVERS" (one table per driver).
  DSX_Status ListDrivers(bool configured, CLU_List* drivers, uint32_t timeout = COMMAND_TIMEOUT);
  void ListDrivers(bool configured, DSX_SuccessWithListCB success, DSX_ErrorCB error,
                   DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "DRIVER", "QUICK" -> "DATABASES" (per driver, its databases).
  DSX_Status ListDatabases(const std::string& driver, bool quick, CLU_Table* databases,
                           uint32_t timeout = COMMAND_TIMEOUT);
  void ListDatabases(const std::string& driver, bool quick, DSX_SuccessWithTableCB success,
                     DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                     uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME", "DESC". `*uuid` (when given) is set from
  // the reply's "uuid" whatever the result (the null UUID when absent).
  // Asynchronous: `success` receives the reply's "INFO".
  DSX_Status CreateDatabase(const std::string& password, const std::string& driver,
                            const std::string& name, const std::string& desc, CLU_UUID* uuid,
                            uint32_t timeout = COMMAND_TIMEOUT);
  void CreateDatabase(const std::string& password, const std::string& driver,
                      const std::string& name, const std::string& desc,
                      DSX_SuccessWithTableCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                      void* userData, uint32_t timeout);
  // "DRIVER", "NAME" -> "INFO"; the session's database becomes driver, name
  // and INFO's "uuid".
  DSX_Status OpenDatabase(const std::string& driver, const std::string& name, CLU_Table* info,
                          uint32_t timeout = COMMAND_TIMEOUT);
  void OpenDatabase(const std::string& driver, const std::string& name,
                    DSX_SuccessWithTableCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                    void* userData, uint32_t timeout);
  // "BACKUP". The session forgets database and user: the synchronous form
  // whatever the result, the asynchronous one on success.
  DSX_Status CloseDatabase(bool backup, uint32_t timeout = COMMAND_TIMEOUT);
  void CloseDatabase(bool backup, DSX_SuccessCB success, DSX_ErrorCB error,
                     DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME". `*log` is cleared, then gets the text at
  // index 3 of each entry of the reply's "LOG" (an empty text for an entry
  // that is not a list); the versions are "OLD_VERSION" and "NEW_VERSION".
  // Asynchronous: a table of "log" (list of texts), "old_version" and
  // "new_version" (integers).
  DSX_Status UpgradeDatabase(const std::string& password, const std::string& driver,
                             const std::string& name, CLU_List* log, uint32_t* oldVersion,
                             uint32_t* newVersion, uint32_t timeout = COMMAND_TIMEOUT);
  void UpgradeDatabase(const std::string& password, const std::string& driver,
                       const std::string& name, DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                       DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME", and "DELETE_CLOUD_DATA" only when
  // `deleteCloudData` is given.
  DSX_Status DeleteDatabase(const std::string& password, const std::string& driver,
                            const std::string& name, const bool* deleteCloudData,
                            uint32_t timeout = COMMAND_TIMEOUT);
  void DeleteDatabase(const std::string& password, const std::string& driver,
                      const std::string& name, const bool* deleteCloudData,
                      DSX_SuccessCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                      void* userData, uint32_t timeout);
  // "QUERY", "FULL_COLUMNS_LIST", "COLLAPSE_BLOBS" as DSX_CMD_QUERY_DATABASE,
  // or DSX_CMD_QUERY_DATABASE_NATIVELY when `native` -> "AFFECTED_ROWS",
  // "COLUMNS_LIST", "RESULT_SET". On failure `*error` (when given) gets the
  // server's "ERROR" text (empty when absent).
  DSX_Status QueryDatabase(const std::string& query, uint32_t* affectedRows,
                           CLU_List* columnNames, CLU_List* resultSet, bool native,
                           bool fullColumnNames, bool collapseBlobs, std::string* error,
                           uint32_t timeout = COMMAND_TIMEOUT);
  void QueryDatabase(const std::string& query, DSX_SuccessWithResultSetCB success,
                     DSX_ErrorCB error, DSX_ProgressCB progress, bool native,
                     bool fullColumnNames, bool collapseBlobs, void* userData,
                     uint32_t timeout);
  // The generic command with the reply handed over as a DSX_Reply (see
  // there) instead of being decoded: the same request, result code, session
  // effects, connection rule and failure text as Execute.
  DSX_Status ExecuteForReply(DSX_Command command, CLU_Table* input, DSX_Reply* reply,
                             DSX_IdleCB idle, uint32_t timeout);
  void ExecuteForReply(DSX_Command command, CLU_Table* input, DSX_SuccessWithReplyCB success,
                       DSX_ErrorCB error, DSX_ProgressCB progress, DSX_IdleCB idle,
                       void* userData, uint32_t timeout);
  // The synchronous ExecuteForReply in two steps, for a caller that reads
  // the reply's form itself and finds its top level on the way, so that the
  // form is walked once. The first step settles a transport failure as
  // ExecuteForReply does; after a transport success it hands the payload
  // over unread (fUnsettled, fTop empty) and returns 0. SettleReply then
  // takes the top level the caller put in reply->fTop (as CLU_ScanTable
  // reads it; `read`: whether the bytes are a table's form) and returns
  // what ExecuteForReply would have, with the same session effects and
  // connection rule. It returns 0 for a reply that is not unsettled.
  DSX_Status ExecuteForUnreadReply(DSX_Command command, CLU_Table* input, DSX_Reply* reply,
                                   DSX_IdleCB idle, uint32_t timeout);
  DSX_Status SettleReply(DSX_Reply* reply, bool read);
  // "PASSWORD", "DRIVER", "NAME", "BACKUP_NAME", "AUTO_BACKUP", "OVERWRITE",
  // "POSITION", "STORE_INDEX". The asynchronous form leaves out "DRIVER"
  // and "NAME" when `driver` is empty (the server then backs up the open
  // database).
  DSX_Status BackupDatabase(const std::string& password, const std::string& driver,
                            const std::string& name, const std::string& backupName,
                            bool automatic, bool overWrite, uint32_t position, bool storeIndex,
                            uint32_t timeout = COMMAND_TIMEOUT);
  void BackupDatabase(const std::string& password, const std::string& driver,
                      const std::string& name, const std::string& backupName, bool automatic,
                      bool overWrite, uint32_t position, bool storeIndex, DSX_SuccessCB success,
                      DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                      uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME", "BACKUP_NAME", "CHANGE_UUID", "OVERWRITE",
  // "POSITION", "RESTORE_INDEX".
  DSX_Status RestoreDatabase(const std::string& password, const std::string& driver,
                             const std::string& name, const std::string& backupName,
                             bool changeUUID, bool overWrite, uint32_t position,
                             bool restoreIndex, uint32_t timeout = COMMAND_TIMEOUT);
  void RestoreDatabase(const std::string& password, const std::string& driver,
                       const std::string& name, const std::string& backupName, bool changeUUID,
                       bool overWrite, uint32_t position, bool restoreIndex,
                       DSX_SuccessCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                       void* userData, uint32_t timeout);
  // "POSITION" -> "BACKUPS".
  DSX_Status ListBackups(uint32_t position, CLU_List* backups, uint32_t timeout = COMMAND_TIMEOUT);
  void ListBackups(uint32_t position, DSX_SuccessWithListCB success, DSX_ErrorCB error,
                   DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "PASSWORD", "BACKUP_NAME" (one text, or a list of texts), "POSITION".
  DSX_Status DeleteBackup(uint32_t position, const std::string& password,
                          const std::string& backupName, uint32_t timeout = COMMAND_TIMEOUT);
  DSX_Status DeleteBackup(uint32_t position, const std::string& password,
                          const CLU_List& backupNames, uint32_t timeout = COMMAND_TIMEOUT);
  void DeleteBackup(uint32_t position, const std::string& password,
                    const std::string& backupName, DSX_SuccessCB success, DSX_ErrorCB error,
                    DSX_ProgressCB progress, void* userData, uint32_t timeout);
  void DeleteBackup(uint32_t position, const std::string& password,
                    const CLU_List& backupNames, DSX_SuccessCB success, DSX_ErrorCB error,
                    DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME".
  DSX_Status OptimizeDatabase(const std::string& password, const std::string& driver,
                              const std::string& name, uint32_t timeout = COMMAND_TIMEOUT);
  void OptimizeDatabase(const std::string& password, const std::string& driver,
                        const std::string& name, DSX_SuccessCB success, DSX_ErrorCB error,
                        DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME", "OUTPUT".
  DSX_Status RepairDatabase(const std::string& password, const std::string& driver,
                            const std::string& name, const std::string& output,
                            uint32_t timeout = COMMAND_TIMEOUT);
  void RepairDatabase(const std::string& password, const std::string& driver,
                      const std::string& name, const std::string& output, DSX_SuccessCB success,
                      DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                      uint32_t timeout);
  // "PASSWORD", "DRIVER", "NAME", "RESET", "RUN".
  DSX_Status IndexDatabase(const std::string& password, const std::string& driver,
                           const std::string& name, bool reset, bool run,
                           uint32_t timeout = COMMAND_TIMEOUT);
  void IndexDatabase(const std::string& password, const std::string& driver,
                     const std::string& name, bool reset, bool run, DSX_SuccessCB success,
                     DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                     uint32_t timeout);
  // "FULL", "ANY" -> "CLIENT_LIST".
  DSX_Status GetClientList(bool full, bool any, CLU_List* list, uint32_t timeout = COMMAND_TIMEOUT);
  void GetClientList(bool full, bool any, DSX_SuccessWithListCB success, DSX_ErrorCB error,
                     DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "CLIENT_ID" (a number, or a session identifier as text) -> "CLIENT_INFO".
  DSX_Status GetClientInfo(uint32_t clientId, CLU_Table* info, uint32_t timeout = COMMAND_TIMEOUT);
  DSX_Status GetClientInfo(const std::string& sid, CLU_Table* info,
                           uint32_t timeout = COMMAND_TIMEOUT);
  void GetClientInfo(uint32_t clientId, DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                     DSX_ProgressCB progress, void* userData, uint32_t timeout);
  void GetClientInfo(const std::string& sid, DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                     DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "CLIENT_ID" (number or text), "PASSWORD".
  DSX_Status KillClient(uint32_t clientId, const std::string& password,
                        uint32_t timeout = COMMAND_TIMEOUT);
  DSX_Status KillClient(const std::string& sid, const std::string& password,
                        uint32_t timeout = COMMAND_TIMEOUT);
  void KillClient(uint32_t clientId, const std::string& password, DSX_SuccessCB success,
                  DSX_ErrorCB error, DSX_ProgressCB progress, void* userData, uint32_t timeout);
  void KillClient(const std::string& sid, const std::string& password, DSX_SuccessCB success,
                  DSX_ErrorCB error, DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // An empty payload -> "DICTIONARY".
  DSX_Status GetDataDictionary(CLU_Table* dict, uint32_t timeout = COMMAND_TIMEOUT);
  void GetDataDictionary(DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                         DSX_ProgressCB progress, void* userData, uint32_t timeout);
  // "USERNAME", "PASSWORD" (as typed for "domain\user" names and access
  // tokens, else hashed), and "NEW_PASSWORD" (always hashed) in the second
  // form -> "USERINFO"; the session's user becomes `userName`.
  DSX_Status Authenticate(const std::string& userName, const std::string& password,
                          CLU_Table* userInfo, uint32_t timeout = COMMAND_TIMEOUT);
  DSX_Status Authenticate(const std::string& userName, const std::string& password,
                          const std::string& newPassword, CLU_Table* userInfo,
                          uint32_t timeout = COMMAND_TIMEOUT);
  void Authenticate(const std::string& userName, const std::string& password,
                    DSX_SuccessWithTableCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                    void* userData, uint32_t timeout);
  void Authenticate(const std::string& userName, const std::string& password,
                    const std::string& newPassword, DSX_SuccessWithTableCB success,
                    DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                    uint32_t timeout);
  // "QUERY", "LIMIT" -> "HITS" (each a score, a table id and a row id).
  DSX_Status FullTextSearch(const std::string& text, CLU_List* results, int32_t limit,
                            uint32_t timeout = COMMAND_TIMEOUT);
  void FullTextSearch(const std::string& text, int32_t limit, DSX_SuccessWithListCB success,
                      DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                      uint32_t timeout);

  // The default idle callback of synchronous calls (null at first). The
  // owner may assign it at any time.
  std::atomic<DSX_IdleCB> fIdle{nullptr};

 private:
  friend class DSX_AsyncData;
  friend class DSX_Requests;

  // The transport's synchronous call and the reply decoding, without the
  // connection rule; `*generation` gets the connection count the call was
  // made on, for CheckResultOf.
  DSX_Status ExecuteUnchecked(DSX_Command command, CLU_Table* input, CLU_Table* output,
                              DSX_IdleCB idle, uint32_t timeout, uint64_t* generation);
  // The same, handing the reply over (`checkSum`: as the generic command,
  // which adds "CHECKSUM").
  DSX_Status ExecuteForReplyUnchecked(DSX_Command command, const CLU_Table* input,
                                      DSX_Reply* reply, DSX_IdleCB idle, uint32_t timeout,
                                      bool checkSum, uint64_t* generation);
  // Their transport step: the request sent and the reply's payload taken,
  // undecoded; returns the transport's status.
  DSX_Status TransportForReply(DSX_Command command, const CLU_Table* input, CL_Blob* payload,
                               DSX_IdleCB idle, uint32_t timeout, uint64_t* generation);
  // What a successful reply does to the session (signing in by SSO).
  void ReplySettled(uint32_t command, const CL_Blob& payload);
  // DSX::ReadReply of a reply to `command`, then its session effects.
  DSX_Status ReadReplyOf(uint32_t command, const CL_Blob& payload, DSX_Status transport,
                         bool checkSum, DSX_Reply* reply);
  // The connection rule for a call made on connection `generation`: applied
  // only while that connection is the current one. Returns `result`.
  DSX_Status CheckResultOf(DSX_Status result, uint64_t generation);
  // The current connection count.
  uint64_t Generation();
  // Hands `record`'s request to the transport; its callbacks end the record.
  void ExecuteAsync(DSX_AsyncData* record, DSX_Command command, const CLU_Table* request,
                    DSX_IdleCB idle, uint32_t timeout);
  // The settings table of a session with `server`.
  static CLU_Table ConnectionSettings(const DSX_ServerSpec* server, const CLU_Table& options,
                                      uint32_t timeout);
  // Forgets the session and begins a new connection count. REQUIRES:
  // fLock held.
  void ForgetSession();
  // Starts a session with `info` as its connection information (no
  // database, no user) and begins a new connection count. REQUIRES: fLock
  // held.
  void StartSession(const CLU_Table& info);
  // Sets every record's client to null and empties fRequests, without ever
  // waiting for a record's lock while holding fLock.
  void DetachRequests();

  // The transport's callbacks; `userData` is the DSX_AsyncData.
  static int ExecuteCB(CL_Blob& reply, void* userData);
  static int ConnectCB(CL_Blob& reply, void* userData);
  static int DiscoverCB(CL_Blob& result, void* userData);
  static int ErrorCB(CL_Status code, CL_Blob& result, void* userData);
  static int ProgressCB(CL_ProgressType type, double completeness, const std::string& message,
                        CL_Blob* partialResult, void* userData);
  static int IdleCB(void* userData);

  std::set<DSX_AsyncData*> fRequests;
  CL_Client* fClient;
  CLU_Table fDatabase;
  CLU_Table fUser;
  CLU_Table fConnectionInfo;
  // Counts the connections: moves on whenever the session is forgotten and
  // when a connect starts or succeeds. Guarded by fLock.
  uint64_t fGeneration = 0;
  CL_RecursiveMutex fLock;
  std::shared_ptr<DSX_PendingCalls> fPending;
};
