// Shared helpers of the server-client tests: what an asynchronous call
// reported (DsxOutcome), and a transport whose answers a test scripts
// (FakeTransport), for the paths a real server cannot be made to take.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsx/client.h"
#include "nupr/values/entry.h"

inline CL_Blob FlatTable(const CLU_Table& table) {
  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  return blob;
}

// A table nested `depth` levels deep (the outermost is level 1).
inline CLU_Table Nested(int depth) {
  CLU_Table table;
  for (int level = 1; level < depth; ++level) {
    CLU_Table outer;
    outer.Set("t", table);
    table = outer;
  }
  return table;
}

// The binary form of a table nested `depth` levels deep, written by hand:
// the writer refuses such depths, a hostile peer does not.
inline CL_Blob NestedBytes(int depth) {
  CL_Blob blob;
  for (int level = 1; level < depth; ++level) {
    blob += int32_t(1);
    blob += "t";  // the key and its NUL
    blob += uint8_t(CLU_TABLE);
  }
  blob += int32_t(0);
  blob.Rewind();
  return blob;
}

// What one asynchronous call reported. Every callback counts as the final
// one; a correct client makes exactly one.
struct DsxOutcome {
  std::mutex fLock;
  std::condition_variable fDone;
  int fFinals = 0;
  bool fSucceeded = false;
  int fCode = 0;
  std::string fMessage;
  CLU_Table fTable;
  CLU_List fList;
  CLU_List fColumns;
  uint32_t fCount = 0;
  std::vector<DSX_ServerSpec> fServers;
  // Progress reports seen, and what the progress callback answers.
  std::vector<DSX_ProgressType> fStages;
  std::vector<std::string> fMessages;
  int fProgressAnswer = 0;
  int fIdleAnswer = 0;
  int fIdleCalls = 0;

  template <typename Fill>
  void Finish(bool succeeded, Fill fill) {
    std::lock_guard<std::mutex> lock(fLock);
    ++fFinals;
    fSucceeded = succeeded;
    fill();
    fDone.notify_all();
  }
  static DsxOutcome* Of(void* data) { return static_cast<DsxOutcome*>(data); }

  static void Success(void* data) { Of(data)->Finish(true, [] {}); }
  static void Table(const CLU_Table& table, void* data) {
    DsxOutcome* self = Of(data);
    self->Finish(true, [&] { self->fTable = table; });
  }
  static void List(const CLU_List& list, void* data) {
    DsxOutcome* self = Of(data);
    self->Finish(true, [&] { self->fList = list; });
  }
  static void ResultSet(uint32_t count, const CLU_List& columns, const CLU_List& rows,
                        void* data) {
    DsxOutcome* self = Of(data);
    self->Finish(true, [&] {
      self->fCount = count;
      self->fColumns = columns;
      self->fList = rows;
    });
  }
  static void Discover(DSX_ServerSpec* list, uint32_t count, void* data) {
    DsxOutcome* self = Of(data);
    self->Finish(true, [&] { self->fServers.assign(list, list + count); });
  }
  static void Error(int code, const std::string& message, void* data) {
    DsxOutcome* self = Of(data);
    self->Finish(false, [&] {
      self->fCode = code;
      self->fMessage = message;
    });
  }
  static int Progress(DSX_ProgressType type, double, const std::string& message, void* data) {
    DsxOutcome* self = Of(data);
    std::lock_guard<std::mutex> lock(self->fLock);
    self->fStages.push_back(type);
    if (!message.empty()) self->fMessages.push_back(message);
    return self->fProgressAnswer;
  }
  static int Idle(void* data) {
    DsxOutcome* self = Of(data);
    std::lock_guard<std::mutex> lock(self->fLock);
    ++self->fIdleCalls;
    return self->fIdleAnswer;
  }

  bool Wait(int ms = 20000) {
    std::unique_lock<std::mutex> lock(fLock);
    return fDone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return fFinals > 0; });
  }
  int Finals() {
    std::lock_guard<std::mutex> lock(fLock);
    return fFinals;
  }
};

// A transport that answers from a script. The script outlives the
// transport (the DSX_Client owns and deletes it), so a test reads what was
// sent after the client is gone.
class FakeTransport : public CL_Client {
 public:
  struct Answer {
    CL_Status fStatus = CL_OK;
    CL_Blob fPayload;
  };
  struct Script {
    std::mutex fLock;
    std::condition_variable fChanged;
    // The answers of the next calls (Connect, Discover, Execute alike), in
    // call order; an empty queue answers 0 with an empty payload.
    std::deque<Answer> fAnswers;
    // Asynchronous calls made while `fHold` is set wait for Disconnect()
    // (or Release()) before they answer. `fFailOnDisconnect`: a disconnect
    // ends them with 114 instead of their answer, as a closed connection
    // does. With `fUntilRelease` they wait for Release() alone, and answer
    // 114 then when a disconnect came meanwhile: the late failures of a
    // connection that was closed and replaced.
    bool fHold = false;
    bool fUntilRelease = false;
    bool fReleased = false;
    bool fFailOnDisconnect = true;
    // What the client sent.
    std::vector<CLU_Table> fSettings;
    std::vector<std::pair<CL_Command, CL_Blob>> fRequests;
    std::vector<CL_Blob> fDiscoveries;
    std::vector<bool> fIdleGiven;
    int fDisconnects = 0;

    void Add(CL_Status status, const CL_Blob& payload = CL_Blob()) {
      std::lock_guard<std::mutex> lock(fLock);
      fAnswers.push_back({status, payload});
    }
    void Add(CL_Status status, const CLU_Table& table) { Add(status, FlatTable(table)); }
    void Release() {
      std::lock_guard<std::mutex> lock(fLock);
      fReleased = true;
      fChanged.notify_all();
    }
    int Disconnects() {
      std::lock_guard<std::mutex> lock(fLock);
      return fDisconnects;
    }
  };

  explicit FakeTransport(std::shared_ptr<Script> script) : fScript(std::move(script)) {}
  ~FakeTransport() override {
    for (std::thread& thread : fThreads) thread.join();
  }

  CL_Status Discover(CL_Blob& input, CL_Blob& output, uint32_t) override {
    Record([&] { fScript->fDiscoveries.push_back(input); });
    return Sync(output);
  }
  void Discover(CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error, CL_ProgressCB,
                void* userData, uint32_t) override {
    Record([&] { fScript->fDiscoveries.push_back(input); });
    Async(success, error, userData);
  }
  CL_Status Connect(const CLU_Table& settings, CL_Blob& output, uint32_t) override {
    Record([&] { fScript->fSettings.push_back(settings); });
    return Sync(output);
  }
  void Connect(const CLU_Table& settings, CL_SuccessCB success, CL_ErrorCB error, CL_ProgressCB,
               void* userData, uint32_t) override {
    Record([&] { fScript->fSettings.push_back(settings); });
    Async(success, error, userData);
  }
  void Disconnect() override {
    std::lock_guard<std::mutex> lock(fScript->fLock);
    ++fScript->fDisconnects;
    fScript->fChanged.notify_all();
  }
  CL_Status Execute(CL_Command command, CL_Blob& input, CL_Blob& output, CL_IdleCB idle,
                    uint32_t) override {
    Record([&] {
      fScript->fRequests.emplace_back(command, input);
      fScript->fIdleGiven.push_back(idle != nullptr);
    });
    return Sync(output);
  }
  void Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
               CL_ProgressCB, CL_IdleCB idle, void* userData, uint32_t) override {
    Record([&] {
      fScript->fRequests.emplace_back(command, input);
      fScript->fIdleGiven.push_back(idle != nullptr);
    });
    Async(success, error, userData);
  }

 private:
  template <typename F>
  void Record(F record) {
    std::lock_guard<std::mutex> lock(fScript->fLock);
    record();
  }
  Answer Next() {
    std::lock_guard<std::mutex> lock(fScript->fLock);
    if (fScript->fAnswers.empty()) return Answer();
    Answer answer = fScript->fAnswers.front();
    fScript->fAnswers.pop_front();
    return answer;
  }
  CL_Status Sync(CL_Blob& output) {
    Answer answer = Next();
    output = answer.fPayload;
    output.Rewind();
    return answer.fStatus;
  }
  void Async(CL_SuccessCB success, CL_ErrorCB error, void* userData) {
    Answer answer = Next();
    bool hold, untilRelease;
    int disconnectsBefore;
    {
      std::lock_guard<std::mutex> lock(fScript->fLock);
      hold = fScript->fHold;
      untilRelease = fScript->fUntilRelease;
      disconnectsBefore = fScript->fDisconnects;
    }
    fThreads.emplace_back([this, answer, success, error, userData, hold, untilRelease,
                           disconnectsBefore]() mutable {
      {
        std::unique_lock<std::mutex> lock(fScript->fLock);
        const auto disconnected = [&] { return fScript->fDisconnects > disconnectsBefore; };
        fScript->fChanged.wait(lock, [&] {
          return !hold || fScript->fReleased || (!untilRelease && disconnected());
        });
        const bool cutOff = untilRelease ? disconnected() : !fScript->fReleased;
        if (hold && cutOff && fScript->fFailOnDisconnect) {
          answer = {CL_ERROR_NOT_CONNECTED, CL_Blob()};
        }
      }
      CL_Blob payload = answer.fPayload;
      payload.Rewind();
      if (answer.fStatus == CL_OK) {
        if (success) success(payload, userData);
      } else if (error) {
        error(answer.fStatus, payload, userData);
      }
    });
  }

  std::shared_ptr<Script> fScript;
  std::vector<std::thread> fThreads;
};
