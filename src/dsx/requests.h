// Private to the server client: the engine that runs a row of the command
// table (dsx/operations.h) in either form. Each named method of DSX_Client,
// and the generic Run and Start, is one call of Run (the synchronous form)
// or Start (the asynchronous form) with its arguments in the order of its
// row's request keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "dsx/client.h"

class DSX_Requests {
 public:
  using Arg = DSX_Arg;

  // Where a synchronous method wants its results (null: not wanted).
  struct Outputs {
    CLU_Table* fTable = nullptr;       // a table result
    CLU_List* fList = nullptr;         // a list result, the rows of a query, the upgrade log
    CLU_List* fColumns = nullptr;      // the column names of a query
    uint32_t* fCount = nullptr;        // the affected rows of a query
    uint32_t* fOldVersion = nullptr;   // the versions of an upgrade
    uint32_t* fNewVersion = nullptr;
    CLU_UUID* fUUID = nullptr;         // the reply's "uuid", whatever the result
    std::string* fError = nullptr;     // the reply's "ERROR" on failure
  };

  // The synchronous form of `type`'s row: builds the request, waits up to
  // `timeout` ms, copies the results out and returns the code after the
  // connection rule.
  static DSX_Status Run(DSX_Client* client, DSX_AsyncData::Type type,
                        std::span<const DSX_Arg> args, const Outputs& outputs, uint32_t timeout);
  static DSX_Status Run(DSX_Client* client, DSX_AsyncData::Type type,
                        std::initializer_list<DSX_Arg> args, const Outputs& outputs,
                        uint32_t timeout) {
    return Run(client, type, std::span<const DSX_Arg>(args.begin(), args.size()), outputs,
               timeout);
  }
  // The asynchronous form: a record of `type` carries the call to its
  // final callback.
  static void Start(DSX_Client* client, DSX_AsyncData::Type type, std::span<const DSX_Arg> args,
                    DSX_Success success, DSX_ErrorCB error, DSX_ProgressCB progress,
                    void* userData, uint32_t timeout);
  static void Start(DSX_Client* client, DSX_AsyncData::Type type,
                    std::initializer_list<DSX_Arg> args, DSX_Success success, DSX_ErrorCB error,
                    DSX_ProgressCB progress, void* userData, uint32_t timeout) {
    Start(client, type, std::span<const DSX_Arg>(args.begin(), args.size()), success, error,
          progress, userData, timeout);
  }

  // The same two forms for a row that keeps the session, with the reply
  // handed over (DSX_Reply) instead of decoded; a failure's text only for
  // the rows that hand one out.
  static DSX_Status RunForReply(DSX_Client* client, DSX_AsyncData::Type type,
                                std::span<const DSX_Arg> args, DSX_Reply* reply,
                                uint32_t timeout);
  static void StartForReply(DSX_Client* client, DSX_AsyncData::Type type,
                            std::span<const DSX_Arg> args, DSX_SuccessWithReplyCB success,
                            DSX_ErrorCB error, DSX_ProgressCB progress, void* userData,
                            uint32_t timeout);

  // True for the types that have a request row.
  static bool Knows(DSX_AsyncData::Type type);
  // The success path of a record whose type has a row: changes the session
  // as the row says, then calls the record's success callback with the
  // result decoded from `reply` (which may be converted in place).
  static void Deliver(DSX_AsyncData* record, CLU_Table& reply);
};
