// Private to the CL_TCPClient sources: the progress reports of an operation
// and the jobs that run session setup and discovery.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/runtime/lock.h"
#include "nupr/transport/ipc_tcp.h"

// What the caller sees of a running operation: its stage, completeness and
// message, reported to the progress callback every PROGRESS_INTERVAL ms, and
// whether the callback asked to abort. The reports come from a progress job
// of its own (session setup, discovery) or from the one reporter of the
// connection, which serves every request that runs long (Report()). Shared
// between the operation and whoever reports, so that neither has to outlive
// the other.
class CL_TCPClient::Progress {
 public:
  Progress(CL_ProgressCB callback, void* userData) : fCallback(callback), fUserData(userData) {}

  // Stores the stage for the next report; returns whether the caller aborted.
  bool SetState(CL_ProgressType type, double completeness, const std::string& message);
  bool IsAborted() const { return fAborted.load(); }
  // The progress job's body: reports until Quit(), the first time after
  // `firstWait` ms, then every PROGRESS_INTERVAL ms.
  void Run(uint32_t firstWait);
  // One report for a shared reporter: calls the callback with the current
  // stage unless the caller aborted. False once the reports have ended (or
  // a progress job of its own makes them): the reporter then drops it.
  bool Report();
  // Stops the reports. When the progress job is running, waits until it has
  // made its final call; otherwise waits for a report in progress to end,
  // then makes the final call here (a job that starts later returns at
  // once). Later calls do nothing.
  void Quit();
  // The first half of Quit(): the reports stop and no report is in
  // progress on return; the final call is left to Quit().
  void Stop();

 private:
  // The final COMPLETE call (unless aborted) and the end of the reports.
  void Finish();

  CL_ProgressCB fCallback;
  void* fUserData;
  CL_Mutex fLock;
  CL_Condition fCond;
  CL_Condition fQuitCond;
  CL_ProgressType fState = CL_PROGRESS_PROCESS;
  double fCompleteness = -1.0;
  std::string fMessage;
  bool fStarted = false;
  bool fReporting = false;  // a shared reporter is in the callback
  bool fFinishDue = false;  // Stop() ended the reports; Quit() makes the final call
  bool fQuit = false;
  bool fFinished = false;
  std::atomic<bool> fAborted{false};
};

// The dispatcher's handle on a Progress; deleted by the dispatcher.
class CL_TCPClient::ProgressJob : public CL_Job {
 public:
  ProgressJob(std::shared_ptr<Progress> progress, uint32_t firstWait)
      : fProgress(std::move(progress)), fFirstWait(firstWait) {}
  int Run() override {
    fProgress->Run(fFirstWait);
    return 0;
  }

 private:
  std::shared_ptr<Progress> fProgress;
  uint32_t fFirstWait;
};

// A session setup or a discovery: its input, callbacks, time-out and
// progress. It runs whole on one thread (a worker, or the caller's for the
// synchronous forms), with its progress job beside it.
class CL_TCPClient::ActionJob : public CL_Job {
 public:
  // A null `progress` makes no progress job.
  ActionJob(CL_TCPClient* client, const CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
            CL_ProgressCB progress, void* userData, uint32_t timeout);
  ~ActionJob() override { QuitProgress(); }

  // Sends one request of `type` with `data` as payload and waits for its
  // reply, which replaces `data` (position 0) and `header`. `clearReply`:
  // the reply is not enciphered. An abort by the progress callback ends the
  // wait at once with CL_ERROR_CANCELLED.
  CL_Status QueryServer(uint16_t type, uint16_t flags, CL_PacketHeader& header, CL_Blob& data,
                        bool clearReply = false);

  bool IsAborted() const { return fProgress && fProgress->IsAborted(); }
  void QuitProgress() {
    if (fProgress) fProgress->Quit();
  }
  // The end of the operation: quits the progress reports, then calls the
  // success or error callback; returns its result (0 without one).
  int Succeed(CL_Blob& output);
  int Fail(CL_Status status, CL_Blob& result);

  CL_TCPClient* fClient;
  CL_Blob fInput;
  void* fUserData;
  uint32_t fTimeOut;
  std::shared_ptr<Progress> fProgress;
  CL_SuccessCB fSuccess;
  CL_ErrorCB fError;
};

class CL_TCPClient::ConnectJob : public ActionJob {
 public:
  using ActionJob::ActionJob;
  int Run() override;

 private:
  // The TCP connection to the address of the settings. REQUIRES: the
  // connection's lock held.
  CL_Status OpenConnection(const std::string& host, int64_t port);
};

class CL_TCPClient::DiscoverJob : public ActionJob {
 public:
  using ActionJob::ActionJob;
  int Run() override;
};

// The synchronous forms run a job on the caller's thread with these
// callbacks: the output goes to the caller's blob, the status is returned.
struct CL_TCPClientSyncResult {
  CL_Blob* fOutput;
  static int Success(CL_Blob& output, void* userData) {
    *static_cast<CL_TCPClientSyncResult*>(userData)->fOutput = output;
    return CL_OK;
  }
  static int Error(CL_Status error, CL_Blob& result, void* userData) {
    *static_cast<CL_TCPClientSyncResult*>(userData)->fOutput = result;
    return error;
  }
};
