// Private to the CL_TCPClient sources: the jobs a client runs and the
// progress state an action job shares with its progress job.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/runtime/lock.h"

// What the caller sees of a running request: its stage, completeness and
// message, reported by the progress job every PROGRESS_INTERVAL ms, and
// whether the caller asked to abort. Shared between the action job and its
// progress job, so that neither has to outlive the other.
class CL_TCPClient::Progress {
 public:
  Progress(CL_ProgressCB callback, void* userData) : fCallback(callback), fUserData(userData) {}

  // Stores the stage for the next report; returns whether the caller aborted.
  bool SetState(CL_ProgressType type, double completeness, const std::string& message);
  bool IsAborted() const { return fAborted.load(); }
  // The progress job's body: reports until Quit().
  void Run();
  // Stops the reports. When the progress job is running, waits until it has
  // made its final call; when it has not started yet, makes the final call
  // here (the job then returns at once). Later calls do nothing.
  void Quit();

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
  bool fQuit = false;
  bool fFinished = false;
  std::atomic<bool> fAborted{false};
};

// The dispatcher's handle on a Progress; deleted by the dispatcher.
class CL_TCPClient::ProgressJob : public CL_Job {
 public:
  explicit ProgressJob(std::shared_ptr<Progress> progress) : fProgress(std::move(progress)) {}
  int Run() override {
    fProgress->Run();
    return 0;
  }

 private:
  std::shared_ptr<Progress> fProgress;
};

// One operation of the client: its input, callbacks, time-out and progress.
class CL_TCPClient::ActionJob : public CL_Job {
 public:
  // `idleData` is what the idle callback receives. A null `progress` makes
  // no progress job.
  ActionJob(CL_TCPClient* client, const CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
            CL_ProgressCB progress, CL_IdleCB idle, void* userData, void* idleData,
            uint32_t timeout);
  ~ActionJob() override { QuitProgress(); }

  // Writes one request of `type` with `data` as payload and reads its reply
  // into `data` and `header`. `clearReply`: the reply is not enciphered.
  CL_Status QueryServer(uint16_t type, uint16_t flags, CL_PacketHeader& header, CL_Blob& data,
                        bool clearReply = false);

  bool SetState(CL_ProgressType type, double completeness, const std::string& message) {
    return fProgress ? fProgress->SetState(type, completeness, message) : false;
  }
  bool IsAborted() const { return fProgress && fProgress->IsAborted(); }
  void QuitProgress() {
    if (fProgress) fProgress->Quit();
  }
  // The end of the operation: quits the progress job, then calls the
  // success or error callback; returns its result (0 without one).
  int Succeed(CL_Blob& output);
  int Fail(CL_Status status, CL_Blob& result);

  CL_TCPClient* fClient;
  CL_Blob fInput;
  void* fUserData;
  void* fIdleData;
  uint32_t fTimeOut;
  std::shared_ptr<Progress> fProgress;
  CL_SuccessCB fSuccess;
  CL_ErrorCB fError;
  CL_IdleCB fIdle;
  // The connection the last request of this job went out on.
  uint32_t fGeneration = 0;
  // An abort ends the wait for a reply at once instead of waiting for the
  // server's answer to the ABORT (session setup, which closes the
  // connection anyway).
  bool fAbortEndsWait = false;
};

class CL_TCPClient::ExecuteJob : public ActionJob {
 public:
  ExecuteJob(CL_TCPClient* client, CL_Command command, const CL_Blob& input, CL_SuccessCB success,
             CL_ErrorCB error, CL_ProgressCB progress, CL_IdleCB idle, void* userData,
             void* idleData, uint32_t timeout)
      : ActionJob(client, input, success, error, progress, idle, userData, idleData, timeout),
        fCommand(command) {}
  int Run() override;

  CL_Command fCommand;
};

class CL_TCPClient::ConnectJob : public ActionJob {
 public:
  template <typename... Args>
  explicit ConnectJob(Args&&... args) : ActionJob(std::forward<Args>(args)...) {
    fAbortEndsWait = true;
  }
  int Run() override;

 private:
  // The TCP connection to the address of the settings. REQUIRES: fLock.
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
