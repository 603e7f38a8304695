// Private to the server client: the database and administration commands
// as one table of rows (requests.cpp) and the engine that runs a row in
// either form. Each named method of DSX_Client is one call of Run (the
// synchronous form) or Start (the asynchronous form) with its arguments in
// the order of its row's request keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "dsx/client.h"
#include "nupr/values/entry.h"

class DSX_Requests {
 public:
  // One request value as a method passes it; a default Arg is absent (an
  // optional key that is left out).
  class Arg {
   public:
    Arg() = default;
    Arg(const std::string& value) : fValue(value), fPresent(true) {}
    Arg(bool value) : fValue(value), fPresent(true) {}
    Arg(uint32_t value) : fValue(value), fPresent(true) {}
    Arg(int32_t value) : fValue(value), fPresent(true) {}
    Arg(const CLU_List& value) : fValue(value), fPresent(true) {}
    // Present only when given.
    Arg(const bool* value) : fPresent(value != nullptr) {
      if (value) fValue.Set(*value);
    }
    // A string literal would otherwise become a bool.
    Arg(const char*) = delete;

    const CLU_Entry& Value() const { return fValue; }
    bool IsPresent() const { return fPresent; }

   private:
    CLU_Entry fValue;
    bool fPresent = false;
  };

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

  // The caller's success callback, of the kind its row names.
  struct Success {
    Success(DSX_SuccessCB callback) : fSuccess(callback) {}
    Success(DSX_SuccessWithTableCB callback) : fTable(callback) {}
    Success(DSX_SuccessWithListCB callback) : fList(callback) {}
    Success(DSX_SuccessWithResultSetCB callback) : fResultSet(callback) {}
    DSX_SuccessCB fSuccess = nullptr;
    DSX_SuccessWithTableCB fTable = nullptr;
    DSX_SuccessWithListCB fList = nullptr;
    DSX_SuccessWithResultSetCB fResultSet = nullptr;
  };

  // The synchronous form of `type`'s row: builds the request, waits up to
  // `timeout` ms, copies the results out and returns the code after the
  // connection rule.
  static DSX_Status Run(DSX_Client* client, DSX_AsyncData::Type type,
                        std::initializer_list<Arg> args, const Outputs& outputs,
                        uint32_t timeout);
  // The asynchronous form: a record of `type` carries the call to its
  // final callback.
  static void Start(DSX_Client* client, DSX_AsyncData::Type type,
                    std::initializer_list<Arg> args, Success success, DSX_ErrorCB error,
                    DSX_ProgressCB progress, void* userData, uint32_t timeout);

  // True for the types that have a row.
  static bool Knows(DSX_AsyncData::Type type);
  // The success path of a record whose type has a row: changes the session
  // as the row says, then calls the record's success callback with the
  // result decoded from `reply` (which may be converted in place).
  static void Deliver(DSX_AsyncData* record, CLU_Table& reply);
};
