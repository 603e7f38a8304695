// The named database and administration methods of DSX_Client: each passes
// its arguments, in the order of its row's request keys (requests.cpp), to
// the synchronous or the asynchronous form of the row.
#include "dsx/client.h"
#include "requests.h"

using Arg = DSX_Requests::Arg;
using Out = DSX_Requests::Outputs;

// The synchronous form returns the call's status and writes the reply's list through `drivers`.
// Run takes the row by its DSX_AsyncData type, the argument values, the output targets and the
// timeout.
DSX_Status DSX_Client::ListDrivers(bool configured, CLU_List* drivers, uint32_t timeout) {
  // Out is built with designated initializers. Members left out are value-initialized, so fList is
  // the only target here. The designators given must keep the declaration order of
  // DSX_Requests::Outputs, or the code does not compile.
  return DSX_Requests::Run(this, DSX_AsyncData::ListDrivers, {configured}, Out{.fList = drivers},
                           timeout);
}
// The asynchronous form returns nothing, so its outcome reaches the caller only through `success`
// or `error`. `userData` is there for those callbacks.
void DSX_Client::ListDrivers(bool configured, DSX_SuccessWithListCB success, DSX_ErrorCB error,
                             DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // The brace list is the same as the synchronous form's, so both forms fill the row's single key
  // with `configured`.
  DSX_Requests::Start(this, DSX_AsyncData::ListDrivers, {configured}, success, error, progress,
                      userData, timeout);
}

// The reply's table is written through `databases`.
DSX_Status DSX_Client::ListDatabases(const std::string& driver, bool quick,
                                     CLU_Table* databases, uint32_t timeout) {
  // The order is `driver`, then `quick`, which is also their order in the parameter list.
  return DSX_Requests::Run(this, DSX_AsyncData::ListDatabases, {driver, quick},
                           Out{.fTable = databases}, timeout);
}
void DSX_Client::ListDatabases(const std::string& driver, bool quick,
                               DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                               DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::ListDatabases, {driver, quick}, success, error,
                      progress, userData, timeout);
}

// The password goes as the first key. The reply's UUID comes back through Out::fUUID.
DSX_Status DSX_Client::CreateDatabase(const std::string& password, const std::string& driver,
                                      const std::string& name, const std::string& desc,
                                      CLU_UUID* uuid, uint32_t timeout) {
  return DSX_Requests::Run(this, DSX_AsyncData::CreateDatabase, {password, driver, name, desc},
                           Out{.fUUID = uuid}, timeout);
}
// `success` receives a table, not a CLU_UUID, so an asynchronous caller must pick the UUID out of
// that table itself.
void DSX_Client::CreateDatabase(const std::string& password, const std::string& driver,
                                const std::string& name, const std::string& desc,
                                DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                                DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::CreateDatabase, {password, driver, name, desc},
                      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::OpenDatabase(const std::string& driver, const std::string& name,
                                    CLU_Table* info, uint32_t timeout) {
  // The reply's table goes to `info` through Out::fTable.
  return DSX_Requests::Run(this, DSX_AsyncData::OpenDatabase, {driver, name},
                           Out{.fTable = info}, timeout);
}
void DSX_Client::OpenDatabase(const std::string& driver, const std::string& name,
                              DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                              DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::OpenDatabase, {driver, name}, success, error,
                      progress, userData, timeout);
}

// Out{} names no target, so only the status comes back; `backup` is the row's only value.
DSX_Status DSX_Client::CloseDatabase(bool backup, uint32_t timeout) {
  return DSX_Requests::Run(this, DSX_AsyncData::CloseDatabase, {backup}, Out{}, timeout);
}
// Takes a plain DSX_SuccessCB, since this row delivers no data.
void DSX_Client::CloseDatabase(bool backup, DSX_SuccessCB success, DSX_ErrorCB error,
                               DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::CloseDatabase, {backup}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::UpgradeDatabase(const std::string& password, const std::string& driver,
                                       const std::string& name, CLU_List* log,
                                       uint32_t* oldVersion, uint32_t* newVersion,
                                       uint32_t timeout) {
  // Three targets are filled from one reply: fList, fOldVersion and fNewVersion. Their order also
  // fixes the order of those members in Outputs.
  return DSX_Requests::Run(
      this, DSX_AsyncData::UpgradeDatabase, {password, driver, name},
      Out{.fList = log, .fOldVersion = oldVersion, .fNewVersion = newVersion}, timeout);
}
// `success` gets one table in place of the log and two version numbers that the synchronous form
// returns separately.
void DSX_Client::UpgradeDatabase(const std::string& password, const std::string& driver,
                                 const std::string& name, DSX_SuccessWithTableCB success,
                                 DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                                 uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::UpgradeDatabase, {password, driver, name}, success,
                      error, progress, userData, timeout);
}

DSX_Status DSX_Client::DeleteDatabase(const std::string& password, const std::string& driver,
                                      const std::string& name, const bool* deleteCloudData,
                                      uint32_t timeout) {
  // `deleteCloudData` is put into the list as the pointer it is, not as the bool it points to.
  return DSX_Requests::Run(this, DSX_AsyncData::DeleteDatabase,
                           {password, driver, name, deleteCloudData}, Out{}, timeout);
}
void DSX_Client::DeleteDatabase(const std::string& password, const std::string& driver,
                                const std::string& name, const bool* deleteCloudData,
                                DSX_SuccessCB success, DSX_ErrorCB error,
                                DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // The same four-value list as the synchronous form, pointer included.
  DSX_Requests::Start(this, DSX_AsyncData::DeleteDatabase,
                      {password, driver, name, deleteCloudData}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::QueryDatabase(const std::string& query, uint32_t* affectedRows,
                                     CLU_List* columnNames, CLU_List* resultSet, bool native,
                                     bool fullColumnNames, bool collapseBlobs,
                                     std::string* error, uint32_t timeout) {
  // `native` is never sent as a key. It only picks the row, QueryDatabaseNatively or
  // QueryDatabase. Both rows take the same three values.
  return DSX_Requests::Run(
      this, native ? DSX_AsyncData::QueryDatabaseNatively : DSX_AsyncData::QueryDatabase,
      {query, fullColumnNames, collapseBlobs},
      Out{.fList = resultSet, .fColumns = columnNames, .fCount = affectedRows, .fError = error},
      timeout);
}
// The asynchronous form puts the callbacks before `native` and the flags, but it builds the same
// row choice and list as the synchronous form.
void DSX_Client::QueryDatabase(const std::string& query, DSX_SuccessWithResultSetCB success,
                               DSX_ErrorCB error, DSX_ProgressCB progress, bool native,
                               bool fullColumnNames, bool collapseBlobs, void* userData,
                               uint32_t timeout) {
  DSX_Requests::Start(
      this, native ? DSX_AsyncData::QueryDatabaseNatively : DSX_AsyncData::QueryDatabase,
      {query, fullColumnNames, collapseBlobs}, success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::BackupDatabase(const std::string& password, const std::string& driver,
                                      const std::string& name, const std::string& backupName,
                                      bool automatic, bool overWrite, uint32_t position,
                                      bool storeIndex, uint32_t timeout) {
  // Eight values in a fixed order. Swapping two bools of the same type still compiles but sends
  // each one under the other's key.
  return DSX_Requests::Run(
      this, DSX_AsyncData::BackupDatabase,
      {password, driver, name, backupName, automatic, overWrite, position, storeIndex}, Out{},
      timeout);
}
void DSX_Client::BackupDatabase(const std::string& password, const std::string& driver,
                                const std::string& name, const std::string& backupName,
                                bool automatic, bool overWrite, uint32_t position,
                                bool storeIndex, DSX_SuccessCB success, DSX_ErrorCB error,
                                DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // Has to match the synchronous list value for value, since both forms fill the same keys.
  DSX_Requests::Start(
      this, DSX_AsyncData::BackupDatabase,
      {password, driver, name, backupName, automatic, overWrite, position, storeIndex}, success,
      error, progress, userData, timeout);
}

DSX_Status DSX_Client::RestoreDatabase(const std::string& password, const std::string& driver,
                                       const std::string& name, const std::string& backupName,
                                       bool changeUUID, bool overWrite, uint32_t position,
                                       bool restoreIndex, uint32_t timeout) {
  // Has the same eight-slot shape as BackupDatabase, with `changeUUID` and `restoreIndex` in the
  // slots where that row takes `automatic` and `storeIndex`.
  return DSX_Requests::Run(
      this, DSX_AsyncData::RestoreDatabase,
      {password, driver, name, backupName, changeUUID, overWrite, position, restoreIndex}, Out{},
      timeout);
}
void DSX_Client::RestoreDatabase(const std::string& password, const std::string& driver,
                                 const std::string& name, const std::string& backupName,
                                 bool changeUUID, bool overWrite, uint32_t position,
                                 bool restoreIndex, DSX_SuccessCB success, DSX_ErrorCB error,
                                 DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // The same list as the synchronous form, so the two forms cannot fill the keys differently.
  DSX_Requests::Start(
      this, DSX_AsyncData::RestoreDatabase,
      {password, driver, name, backupName, changeUUID, overWrite, position, restoreIndex},
      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::ListBackups(uint32_t position, CLU_List* backups, uint32_t timeout) {
  // `position` is the only key, and the list of backups is written through `backups`.
  return DSX_Requests::Run(this, DSX_AsyncData::ListBackups, {position},
                           Out{.fList = backups}, timeout);
}
void DSX_Client::ListBackups(uint32_t position, DSX_SuccessWithListCB success, DSX_ErrorCB error,
                             DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::ListBackups, {position}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::DeleteBackup(uint32_t position, const std::string& password,
                                    const std::string& backupName, uint32_t timeout) {
  // `position` comes first in the signature but last in the list. The list follows the row's keys,
  // so moving it to match the signature would send every value under the wrong key.
  return DSX_Requests::Run(this, DSX_AsyncData::DeleteBackup, {password, backupName, position},
                           Out{}, timeout);
}
// The same row as the single-name form, with a CLU_List in the second slot in place of one name.
DSX_Status DSX_Client::DeleteBackup(uint32_t position, const std::string& password,
                                    const CLU_List& backupNames, uint32_t timeout) {
  // `position` stays last here too, as in the other overloads.
  return DSX_Requests::Run(this, DSX_AsyncData::DeleteBackup, {password, backupNames, position},
                           Out{}, timeout);
}
void DSX_Client::DeleteBackup(uint32_t position, const std::string& password,
                              const std::string& backupName, DSX_SuccessCB success,
                              DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                              uint32_t timeout) {
  // The keys are in the same order as the synchronous single-name form.
  DSX_Requests::Start(this, DSX_AsyncData::DeleteBackup, {password, backupName, position},
                      success, error, progress, userData, timeout);
}
void DSX_Client::DeleteBackup(uint32_t position, const std::string& password,
                              const CLU_List& backupNames, DSX_SuccessCB success,
                              DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                              uint32_t timeout) {
  // Takes a list of names and keeps the same three-slot order.
  DSX_Requests::Start(this, DSX_AsyncData::DeleteBackup, {password, backupNames, position},
                      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::OptimizeDatabase(const std::string& password, const std::string& driver,
                                        const std::string& name, uint32_t timeout) {
  // Three values and no targets, so the status is the only result.
  return DSX_Requests::Run(this, DSX_AsyncData::OptimizeDatabase, {password, driver, name},
                           Out{}, timeout);
}
void DSX_Client::OptimizeDatabase(const std::string& password, const std::string& driver,
                                  const std::string& name, DSX_SuccessCB success,
                                  DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                                  uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::OptimizeDatabase, {password, driver, name}, success,
                      error, progress, userData, timeout);
}

DSX_Status DSX_Client::RepairDatabase(const std::string& password, const std::string& driver,
                                      const std::string& name, const std::string& output,
                                      uint32_t timeout) {
  // `output` is a string sent as a key, not an out-parameter; Out{} stays empty.
  return DSX_Requests::Run(this, DSX_AsyncData::RepairDatabase, {password, driver, name, output},
                           Out{}, timeout);
}
void DSX_Client::RepairDatabase(const std::string& password, const std::string& driver,
                                const std::string& name, const std::string& output,
                                DSX_SuccessCB success, DSX_ErrorCB error,
                                DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::RepairDatabase, {password, driver, name, output},
                      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::IndexDatabase(const std::string& password, const std::string& driver,
                                     const std::string& name, bool reset, bool run,
                                     uint32_t timeout) {
  // `reset` and `run` follow the three database values in the list.
  return DSX_Requests::Run(this, DSX_AsyncData::IndexDatabase,
                           {password, driver, name, reset, run}, Out{}, timeout);
}
void DSX_Client::IndexDatabase(const std::string& password, const std::string& driver,
                               const std::string& name, bool reset, bool run,
                               DSX_SuccessCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                               void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::IndexDatabase, {password, driver, name, reset, run},
                      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::GetClientList(bool full, bool any, CLU_List* list, uint32_t timeout) {
  // `full` and `any` are two bools in that order. Swapping them would compile and change the
  // request.
  return DSX_Requests::Run(this, DSX_AsyncData::GetClientList, {full, any}, Out{.fList = list},
                           timeout);
}
void DSX_Client::GetClientList(bool full, bool any, DSX_SuccessWithListCB success,
                               DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                               uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::GetClientList, {full, any}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::GetClientInfo(uint32_t clientId, CLU_Table* info, uint32_t timeout) {
  // By number: the row's one value is `clientId`.
  return DSX_Requests::Run(this, DSX_AsyncData::GetClientInfo, {clientId}, Out{.fTable = info},
                           timeout);
}
DSX_Status DSX_Client::GetClientInfo(const std::string& sid, CLU_Table* info, uint32_t timeout) {
  // By `sid`: the same row as the numeric overload, with a string in the one slot.
  return DSX_Requests::Run(this, DSX_AsyncData::GetClientInfo, {sid}, Out{.fTable = info}, timeout);
}
void DSX_Client::GetClientInfo(uint32_t clientId, DSX_SuccessWithTableCB success,
                               DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                               uint32_t timeout) {
  // Asynchronous form of the numeric lookup, with the same one-value list.
  DSX_Requests::Start(this, DSX_AsyncData::GetClientInfo, {clientId}, success, error, progress,
                      userData, timeout);
}
void DSX_Client::GetClientInfo(const std::string& sid, DSX_SuccessWithTableCB success,
                               DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                               uint32_t timeout) {
  // Asynchronous form of the `sid` lookup.
  DSX_Requests::Start(this, DSX_AsyncData::GetClientInfo, {sid}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::KillClient(uint32_t clientId, const std::string& password,
                                  uint32_t timeout) {
  // The client goes first and the password second, in both the numeric and the `sid` overloads.
  return DSX_Requests::Run(this, DSX_AsyncData::KillClient, {clientId, password}, Out{}, timeout);
}
DSX_Status DSX_Client::KillClient(const std::string& sid, const std::string& password,
                                  uint32_t timeout) {
  // The same row and slot order as the numeric overload, with the client named by string.
  return DSX_Requests::Run(this, DSX_AsyncData::KillClient, {sid, password}, Out{}, timeout);
}
void DSX_Client::KillClient(uint32_t clientId, const std::string& password,
                            DSX_SuccessCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                            void* userData, uint32_t timeout) {
  // The same two-value list, reported through the callbacks.
  DSX_Requests::Start(this, DSX_AsyncData::KillClient, {clientId, password}, success, error,
                      progress, userData, timeout);
}
void DSX_Client::KillClient(const std::string& sid, const std::string& password,
                            DSX_SuccessCB success, DSX_ErrorCB error, DSX_ProgressCB progress,
                            void* userData, uint32_t timeout) {
  DSX_Requests::Start(this, DSX_AsyncData::KillClient, {sid, password}, success, error,
                      progress, userData, timeout);
}

DSX_Status DSX_Client::GetDataDictionary(CLU_Table* dict, uint32_t timeout) {
  // The empty list sends the row with no argument values; the dictionary comes back through
  // fTable.
  return DSX_Requests::Run(this, DSX_AsyncData::GetDataDictionary, {}, Out{.fTable = dict},
                           timeout);
}
void DSX_Client::GetDataDictionary(DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                                   DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // Also sends no values; `success` gets the dictionary table.
  DSX_Requests::Start(this, DSX_AsyncData::GetDataDictionary, {}, success, error, progress,
                      userData, timeout);
}

DSX_Status DSX_Client::Authenticate(const std::string& userName, const std::string& password,
                                    CLU_Table* userInfo, uint32_t timeout) {
  // A default-constructed Arg fills the third slot. Both overloads then use the same three-slot
  // row, and only the form at 804 sets a new password.
  return DSX_Requests::Run(this, DSX_AsyncData::Authenticate, {userName, password, Arg()},
                           Out{.fTable = userInfo}, timeout);
}
DSX_Status DSX_Client::Authenticate(const std::string& userName, const std::string& password,
                                    const std::string& newPassword, CLU_Table* userInfo,
                                    uint32_t timeout) {
  // `newPassword` takes the slot that Arg() leaves empty in the two-password overload.
  return DSX_Requests::Run(this, DSX_AsyncData::Authenticate, {userName, password, newPassword},
                           Out{.fTable = userInfo}, timeout);
}
void DSX_Client::Authenticate(const std::string& userName, const std::string& password,
                              DSX_SuccessWithTableCB success, DSX_ErrorCB error,
                              DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // Arg() keeps the same three slots as the synchronous form.
  DSX_Requests::Start(this, DSX_AsyncData::Authenticate, {userName, password, Arg()}, success,
                      error, progress, userData, timeout);
}
void DSX_Client::Authenticate(const std::string& userName, const std::string& password,
                              const std::string& newPassword, DSX_SuccessWithTableCB success,
                              DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                              uint32_t timeout) {
  // The same list as the synchronous form that takes a new password.
  DSX_Requests::Start(this, DSX_AsyncData::Authenticate, {userName, password, newPassword},
                      success, error, progress, userData, timeout);
}

DSX_Status DSX_Client::FullTextSearch(const std::string& text, CLU_List* results,
                                      int32_t limit, uint32_t timeout) {
  // The synchronous signature puts `results` before `limit`, and the asynchronous one puts `limit`
  // right after `text`. Both send {text, limit}.
  return DSX_Requests::Run(this, DSX_AsyncData::FullTextSearch, {text, limit},
                           Out{.fList = results}, timeout);
}
void DSX_Client::FullTextSearch(const std::string& text, int32_t limit,
                                DSX_SuccessWithListCB success, DSX_ErrorCB error,
                                DSX_ProgressCB progress, void* userData, uint32_t timeout) {
  // `limit` is an int32_t and goes to the row unchanged.
  DSX_Requests::Start(this, DSX_AsyncData::FullTextSearch, {text, limit}, success, error,
                      progress, userData, timeout);
}
