// CL_TCPClient: construction, the synchronous and asynchronous entry points,
// the progress reports and the session-setup and discovery jobs' common
// part. The request engine is in ipc_tcp_engine.cpp, session setup in
// ipc_tcp_connect.cpp, discovery in ipc_tcp_discover.cpp.
#include "nupr/transport/ipc_tcp.h"

#include <algorithm>
#include <utility>

#include "ipc_tcp_engine.h"
#include "ipc_tcp_jobs.h"

namespace {

// An asynchronous request whose payload fits in one packet is encoded and
// sent on the caller's thread, which then never waits for the network (the
// socket takes what it can, the rest goes out later); a larger one is left
// to a worker.
constexpr uint32_t SEND_FROM_CALLER_LIMIT = CL_PACKET_CHUNK_SIZE;

}  // namespace

// ---------------------------------------------------------------------------
// Progress

bool CL_TCPClient::Progress::SetState(CL_ProgressType type, double completeness,
                                      const std::string& message) {
  CL_AutoLocker lock(fLock);
  fState = type;
  fCompleteness = completeness;
  if (fMessage != message) fMessage = message;
  return fAborted.load();
}

void CL_TCPClient::Progress::Run(uint32_t firstWait) {
  fLock.Lock();
  if (fStarted) {
    // Quit() came first and made the final call itself.
    fLock.Unlock();
    return;
  }
  fStarted = true;
  uint32_t wait = firstWait;
  while (!fQuit) {
    if (wait > 0) fCond.Wait(&fLock, wait);
    wait = PROGRESS_INTERVAL;
    if (fQuit) break;
    if (fAborted.load()) continue;
    const CL_ProgressType type = fState;
    const double completeness = fCompleteness;
    const std::string message = fMessage;
    fLock.Unlock();
    CL_Blob partial;
    const int result = fCallback(type, completeness, message, &partial, fUserData);
    fLock.Lock();
    if (result != 0) fAborted.store(true);
  }
  fLock.Unlock();
  Finish();
}

bool CL_TCPClient::Progress::Report() {
  CL_AutoLocker lock(fLock);
  if (fQuit || fStarted) return false;
  if (fAborted.load()) return true;
  const CL_ProgressType type = fState;
  const double completeness = fCompleteness;
  const std::string message = fMessage;
  fReporting = true;
  int result;
  {
    fLock.Unlock();
    CL_Blob partial;
    result = fCallback(type, completeness, message, &partial, fUserData);
    fLock.Lock();
  }
  fReporting = false;
  if (result != 0) fAborted.store(true);
  fQuitCond.Broadcast();
  return !fQuit;
}

void CL_TCPClient::Progress::Finish() {
  if (!fAborted.load()) {
    CL_Blob partial;
    fCallback(CL_PROGRESS_COMPLETE, 100.0, std::string(), &partial, fUserData);
  }
  CL_AutoLocker lock(fLock);
  fState = CL_PROGRESS_COMPLETE;
  fFinished = true;
  fQuitCond.Broadcast();
}

void CL_TCPClient::Progress::Stop() {
  CL_AutoLocker lock(fLock);
  if (!fQuit) {
    fQuit = true;
    fCond.Signal();
  }
  if (!fStarted) {
    // No job of its own has run the reports (yet, or at all): they end
    // here, once the shared reporter is out of the callback.
    fStarted = true;
    fFinishDue = true;
    while (fReporting) fQuitCond.Wait(&fLock);
    return;
  }
  while (!fFinished && !fFinishDue) fQuitCond.Wait(&fLock);
}

void CL_TCPClient::Progress::Quit() {
  Stop();
  {
    CL_AutoLocker lock(fLock);
    // Another thread may be making the final call: it is over on return.
    if (!fFinishDue) {
      while (!fFinished) fQuitCond.Wait(&fLock);
      return;
    }
    fFinishDue = false;
  }
  Finish();
}

// ---------------------------------------------------------------------------
// ActionJob

CL_TCPClient::ActionJob::ActionJob(CL_TCPClient* client, const CL_Blob& input,
                                   CL_SuccessCB success, CL_ErrorCB error, CL_ProgressCB progress,
                                   void* userData, uint32_t timeout)
    : fClient(client),
      fInput(input),
      fUserData(userData),
      fTimeOut(timeout),
      fSuccess(success),
      fError(error) {
  if (progress) fProgress = std::make_shared<Progress>(progress, userData);
}

CL_Status CL_TCPClient::ActionJob::QueryServer(uint16_t type, uint16_t flags,
                                               CL_PacketHeader& header, CL_Blob& data,
                                               bool clearReply) {
  const auto request = std::make_shared<Request>();
  request->fType = type;
  request->fHeader = header;
  request->fHeader.fFlags = flags;
  request->fTimeOut = fTimeOut;
  request->fClearReply = clearReply;
  request->fAbortEndsWait = true;
  request->fProgress = fProgress;
  request->fProgressQueued = true;  // the job's own reports run already
  Connection& connection = *fClient->fConnection;
  CL_Status status = connection.Start(request, data);
  if (status == CL_OK) status = connection.Wait(request);
  data.Clear();
  if (status == CL_OK) {
    header = request->fReplyHeader;
    data = request->fReply;
    data.Rewind();
  }
  return status;
}

int CL_TCPClient::ActionJob::Succeed(CL_Blob& output) {
  QuitProgress();
  return fSuccess ? fSuccess(output, fUserData) : 0;
}

int CL_TCPClient::ActionJob::Fail(CL_Status status, CL_Blob& result) {
  QuitProgress();
  return fError ? fError(status, result, fUserData) : 0;
}

// ---------------------------------------------------------------------------
// CL_TCPClient: life and entry points

CL_TCPClient::CL_TCPClient(CL_Dispatcher* dispatcher)
    : fConnection(std::make_shared<Connection>(nullptr)) {
  SetDispatcher(dispatcher);
}

CL_TCPClient::~CL_TCPClient() {
  // Outstanding requests end now (114); their callbacks still come, from
  // jobs that hold the connection, not the client.
  Disconnect();
  if (fOwnDispatcher) {
    // The jobs still queued run (and fail at once, disconnected) so that
    // each ends with its callback and is freed.
    fDispatcher->WaitForJobs(CL_INFINITE);
    fConnection->fDispatcher.store(nullptr);
    delete fDispatcher;
    fDispatcher = nullptr;
  }
  CL_AutoLocker lock(fConnection->fLock);
  fConnection->fCipher.reset();
}

void CL_TCPClient::SetDispatcher(CL_Dispatcher* dispatcher) {
  if (dispatcher == nullptr && fOwnDispatcher) return;  // keeps the one it made
  if (fOwnDispatcher) {
    fConnection->fDispatcher.store(nullptr);
    delete fDispatcher;
    fOwnDispatcher = false;
  }
  if (dispatcher) {
    fDispatcher = dispatcher;
  } else {
    fDispatcher = new CL_Dispatcher(OWN_BASE_THREADS, OWN_MAX_THREADS);
    fOwnDispatcher = true;
  }
  fConnection->fDispatcher.store(fDispatcher);
}

void CL_TCPClient::WaitForJobs() { fDispatcher->WaitForJobs(CL_INFINITE); }

void CL_TCPClient::Queue(ActionJob* job) {
  // The action job may run and be gone before the progress job is queued:
  // the progress state is shared, not owned by either.
  const std::shared_ptr<Progress> progress = job->fProgress;
  fDispatcher->AddJob(job, true);
  if (progress) fDispatcher->AddJob(new ProgressJob(progress, PROGRESS_INTERVAL), true);
}

uint32_t CL_TCPClient::GetID() { return fConnection->fID.load(); }

void CL_TCPClient::SetMaxReplySize(uint32_t bytes) {
  fConnection->fMaxReplySize.store(bytes == 0 ? DEFAULT_MAX_REPLY_SIZE
                                              : std::min(bytes, MAX_REPLY_SIZE));
}

uint32_t CL_TCPClient::GetMaxReplySize() const { return fConnection->fMaxReplySize.load(); }

std::shared_ptr<CL_TCPClient::Request> CL_TCPClient::NewRequest(CL_Command command,
                                                                CL_IdleCB idle,
                                                                uint32_t timeout) {
  const auto request = std::make_shared<Request>();
  request->fHeader.fFlags = GetFlags();
  request->fHeader.fData.fCommand = command;
  request->fCheckSum = true;
  request->fTimeOut = timeout ? timeout : GetTimeOut();
  request->fIdle = idle;
  return request;
}

CL_Status CL_TCPClient::Execute(CL_Command command, CL_Blob& input, CL_Blob& output,
                                CL_IdleCB idle, uint32_t timeout) {
  const auto request = NewRequest(command, idle, timeout);
  Connection& connection = *fConnection;
  if (connection.Start(request, input) == CL_OK) connection.Wait(request);
  return request->TakeExecuteResult(output);
}

void CL_TCPClient::Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success,
                           CL_ErrorCB error, CL_ProgressCB progress, CL_IdleCB idle,
                           void* userData, uint32_t timeout) {
  const auto request = NewRequest(command, idle, timeout);
  request->fIdleData = userData;
  request->fAsync = true;
  request->fSuccess = success;
  request->fError = error;
  request->fUserData = userData;
  if (progress) request->fProgress = std::make_shared<Progress>(progress, userData);
  if (input.GetSize() <= SEND_FROM_CALLER_LIMIT) {
    fConnection->StartWithoutWaiting(request, input);
  } else {
    fConnection->Dispatch(new StartJob(fConnection, request, input));
  }
}

CL_Status CL_TCPClient::Discover(CL_Blob& input, CL_Blob& output, uint32_t timeout) {
  CL_TCPClientSyncResult result{&output};
  DiscoverJob job(this, input, CL_TCPClientSyncResult::Success, CL_TCPClientSyncResult::Error,
                  nullptr, &result, timeout ? timeout : GetTimeOut());
  return job.Run();
}

void CL_TCPClient::Discover(CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
                            CL_ProgressCB progress, void* userData, uint32_t timeout) {
  Queue(new DiscoverJob(this, input, success, error, progress, userData,
                        timeout ? timeout : GetTimeOut()));
}

void CL_TCPClient::Disconnect() { fConnection->Close(CL_ERROR_NOT_CONNECTED); }

CL_Status CL_TCPClient::Interrupt() { return fConnection->Interrupt(); }

void CL_TCPClient::HoldRequests() { fConnection->Hold(); }

void CL_TCPClient::ReleaseRequests() { fConnection->Release(); }
