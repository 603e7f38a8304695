// CL_TCPClient: construction, the synchronous and asynchronous entry points,
// the progress job, and the request engine (writing requests, reading and
// sharing out reply packets). Session setup is in ipc_tcp_connect.cpp,
// discovery in ipc_tcp_discover.cpp.
#include "nupr/transport/ipc_tcp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ipc_tcp_jobs.h"
#include "nupr/runtime/clock.h"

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

void CL_TCPClient::Progress::Run() {
  fLock.Lock();
  if (fStarted) {
    // Quit() came first and made the final call itself.
    fLock.Unlock();
    return;
  }
  fStarted = true;
  while (!fQuit) {
    fCond.Wait(&fLock, PROGRESS_INTERVAL);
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

void CL_TCPClient::Progress::Quit() {
  fLock.Lock();
  if (!fQuit) {
    fQuit = true;
    fCond.Signal();
  }
  if (!fStarted) {
    // The progress job has not had a worker yet: end the reports here
    // rather than wait for one (a busy dispatcher may have none to spare).
    fStarted = true;
    fLock.Unlock();
    Finish();
    return;
  }
  while (!fFinished) fQuitCond.Wait(&fLock);
  fLock.Unlock();
}

// ---------------------------------------------------------------------------
// ActionJob

CL_TCPClient::ActionJob::ActionJob(CL_TCPClient* client, const CL_Blob& input,
                                   CL_SuccessCB success, CL_ErrorCB error, CL_ProgressCB progress,
                                   CL_IdleCB idle, void* userData, void* idleData,
                                   uint32_t timeout)
    : fClient(client),
      fInput(input),
      fUserData(userData),
      fIdleData(idleData),
      fTimeOut(timeout),
      fSuccess(success),
      fError(error),
      fIdle(idle) {
  if (progress) fProgress = std::make_shared<Progress>(progress, userData);
}

CL_Status CL_TCPClient::ActionJob::QueryServer(uint16_t type, uint16_t flags,
                                               CL_PacketHeader& header, CL_Blob& data,
                                               bool clearReply) {
  uint32_t sequence = 0;
  CL_Status status = fClient->WriteRequest(this, &sequence, type, flags, &header, &data);
  if (status == CL_OK) status = fClient->ReadReply(this, sequence, &header, data, clearReply);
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

int CL_TCPClient::ExecuteJob::Run() {
  CL_PacketHeader header;
  header.fData.fCommand = fCommand;
  header.fData.fCheckSum = fInput.CheckSum();
  CL_Blob reply = fInput;
  CL_Status status = QueryServer(CL_PACKET_TYPE_DATA, fClient->GetFlags(), header, reply);
  if (status == CL_ERROR_CANCELLED || IsAborted()) {
    status = CL_ERROR_REQUEST_ABORTED;
  } else if (status == CL_OK) {
    if (header.fData.fCheckSum != reply.CheckSum()) {
      status = CL_ERROR_INVALID_REPLY;
    } else if (header.fType == CL_PACKET_TYPE_DATA) {
      return Succeed(reply);
    } else if (header.fType == CL_PACKET_TYPE_FAILED) {
      status = CL_ERROR_REQUEST_FAILED;
    } else if (header.fType == CL_PACKET_TYPE_ABORT) {
      status = CL_ERROR_REQUEST_ABORTED;
    } else {
      status = CL_ERROR_INVALID_REPLY;
    }
  }
  // Only a FAILED reply carries something for the caller (the server's
  // error details); anything else would be the request or a reply that
  // cannot be trusted.
  if (status != CL_ERROR_REQUEST_FAILED) reply = CL_Blob();
  return Fail(status, reply);
}

// ---------------------------------------------------------------------------
// CL_TCPClient: life and entry points

CL_TCPClient::CL_TCPClient(CL_Dispatcher* dispatcher) { SetDispatcher(dispatcher); }

CL_TCPClient::~CL_TCPClient() {
  Disconnect();
  if (fOwnDispatcher) {
    // The jobs still queued run (and fail at once, disconnected) so that
    // each ends with its callback and is freed.
    fDispatcher->WaitForJobs(CL_INFINITE);
    delete fDispatcher;
    fDispatcher = nullptr;
  }
  CL_AutoLocker lock(fLock);
  fCipher.reset();
  fQueuedPackets.clear();
}

void CL_TCPClient::SetDispatcher(CL_Dispatcher* dispatcher) {
  if (dispatcher == nullptr && fOwnDispatcher) return;  // keeps the one it made
  if (fOwnDispatcher) {
    delete fDispatcher;
    fOwnDispatcher = false;
  }
  if (dispatcher) {
    fDispatcher = dispatcher;
  } else {
    fDispatcher = new CL_Dispatcher(OWN_BASE_THREADS, OWN_MAX_THREADS);
    fOwnDispatcher = true;
  }
}

void CL_TCPClient::WaitForJobs() { fDispatcher->WaitForJobs(CL_INFINITE); }

void CL_TCPClient::Queue(ActionJob* job) {
  // The action job may run and be gone before the progress job is queued:
  // the progress state is shared, not owned by either.
  const std::shared_ptr<Progress> progress = job->fProgress;
  fDispatcher->AddJob(job, true);
  if (progress) fDispatcher->AddJob(new ProgressJob(progress), true);
}

CL_Status CL_TCPClient::Execute(CL_Command command, CL_Blob& input, CL_Blob& output,
                                CL_IdleCB idle, uint32_t timeout) {
  CL_TCPClientSyncResult result{&output};
  ExecuteJob job(this, command, input, CL_TCPClientSyncResult::Success,
                 CL_TCPClientSyncResult::Error, nullptr, idle, &result, nullptr,
                 timeout ? timeout : GetTimeOut());
  return job.Run();
}

void CL_TCPClient::Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success,
                           CL_ErrorCB error, CL_ProgressCB progress, CL_IdleCB idle,
                           void* userData, uint32_t timeout) {
  Queue(new ExecuteJob(this, command, input, success, error, progress, idle, userData, userData,
                       timeout ? timeout : GetTimeOut()));
}

CL_Status CL_TCPClient::Discover(CL_Blob& input, CL_Blob& output, uint32_t timeout) {
  CL_TCPClientSyncResult result{&output};
  DiscoverJob job(this, input, CL_TCPClientSyncResult::Success, CL_TCPClientSyncResult::Error,
                  nullptr, nullptr, &result, nullptr, timeout ? timeout : GetTimeOut());
  return job.Run();
}

void CL_TCPClient::Discover(CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
                            CL_ProgressCB progress, void* userData, uint32_t timeout) {
  Queue(new DiscoverJob(this, input, success, error, progress, nullptr, userData, userData,
                        timeout ? timeout : GetTimeOut()));
}

void CL_TCPClient::Disconnect() {
  CL_AutoLocker lock(fLock);
  DisconnectLocked();
}

void CL_TCPClient::DisconnectLocked() {
  fSocket.Close();
  fID.store(0);
  ++fGeneration;
  fQueuedPackets.clear();
  fActiveSequences.clear();
  fReading = false;
  fQueueCond.Broadcast();
}

CL_Status CL_TCPClient::Interrupt() {
  CL_AutoLocker lock(fLock);
  return WriteControl(CL_PACKET_TYPE_ABORT_ALL, 0, CL_INFINITE);
}

// ---------------------------------------------------------------------------
// The request engine

CL_Status CL_TCPClient::WriteControl(CL_PacketType type, uint32_t sequence, uint32_t timeout) {
  CL_PacketHeader header;
  header.fType = type;
  header.fFlags = CL_PACKET_FLAG_FIRST;
  header.fSequence = sequence;
  const uint32_t written = fSocket.Write(&header, CL_PACKET_HEADER_SIZE, timeout);
  CL_Status status = fSocket.GetIOError();
  if (written != CL_PACKET_HEADER_SIZE) {
    // A torn header would put the stream out of step for good.
    if (written > 0) fSocket.Close();
    if (status == CL_OK) status = CL_ERROR_SOCKET_WRITE;
  }
  return status;
}

CL_Status CL_TCPClient::SendAbort(ActionJob* job, uint32_t sequence) {
  CL_AutoLocker lock(fLock);
  return WriteControl(CL_PACKET_TYPE_ABORT, sequence, job->fTimeOut);
}

CL_Status CL_TCPClient::WriteRequest(ActionJob* job, uint32_t* sequence, uint16_t type,
                                     uint16_t flags, CL_PacketHeader* header,
                                     const CL_Blob* data) {
  job->SetState(CL_PROGRESS_PROCESS, -1.0, std::string());
  uint32_t generation;
  std::shared_ptr<const CL_Cipher> cipher;
  {
    CL_AutoLocker lock(fLock);
    generation = fGeneration;
    cipher = fCipher;
  }
  // Encoding works on a copy and needs no lock: the session cipher does not
  // change once keyed, and a new session is caught by the generation below.
  CL_Blob encoded;
  if (data && data->GetSize() > 0) {
    const CL_Status status =
        CL_EncodePayload(*data, (flags & CL_CONN_FLAG_COMPRESS) != 0, cipher.get(), encoded);
    if (status != CL_OK) return status;
  }
  job->SetState(CL_PROGRESS_SEND, -1.0, std::string());

  *sequence = fNextSequence.fetch_add(1);
  CL_PacketHeader local;
  CL_PacketHeader& head = header ? *header : local;
  head.fMagic = CL_PACKET_MAGIC;
  head.fVersion = CL_PACKET_VERSION;
  head.fType = type;
  head.fFlags = uint16_t(flags | CL_PACKET_FLAG_FIRST);
  head.fSequence = *sequence;

  bool aborted = false;
  {
    CL_AutoLocker lock(fLock);
    if (fGeneration != generation || fSocket.GetHandle() < 0) return CL_ERROR_NOT_CONNECTED;
    job->fGeneration = generation;
    fActiveSequences.insert(*sequence);
    CL_PacketCutter cutter(head, encoded);
    uint8_t buffer[CL_PACKET_MAX_SIZE];
    while (!cutter.IsDone()) {
      const uint32_t length = cutter.Next(buffer);
      const uint32_t written = fSocket.Write(buffer, length, job->fTimeOut);
      CL_Status status = fSocket.GetIOError();
      if (written != length) {
        // A torn packet would put the stream out of step for good.
        if (written > 0) fSocket.Close();
        if (status == CL_OK) status = CL_ERROR_SOCKET_WRITE;
      }
      if (job->IsAborted()) {
        aborted = true;
        break;
      }
      if (status != CL_OK) {
        fActiveSequences.erase(*sequence);
        return status;
      }
    }
  }
  if (!aborted) return CL_OK;
  // The caller aborted while the request went out: tell the server (the
  // reply reader sends the ABORT) and wait for its answer.
  CL_PacketHeader scratchHeader;
  CL_Blob scratch;
  const CL_Status status = ReadReply(job, *sequence, &scratchHeader, scratch, false);
  return status == CL_OK ? CL_ERROR_CANCELLED : status;
}

bool CL_TCPClient::TakeQueued(uint32_t sequence, CL_Packet& packet) {
  for (auto it = fQueuedPackets.begin(); it != fQueuedPackets.end(); ++it) {
    if (it->fHeader.fSequence == sequence) {
      packet = std::move(*it);
      fQueuedPackets.erase(it);
      return true;
    }
  }
  return false;
}

CL_Status CL_TCPClient::ReadOnce(ActionJob* job, uint32_t sequence, uint32_t generation,
                                 uint32_t wait, bool& partialHeader, CL_Packet& packet) {
  if (!partialHeader) {
    uint32_t ready = 0;
    const CL_Status status = CL_Socket::Select(&fSocket, nullptr, nullptr, wait, &fLock, &ready);
    // While the lock was released the connection may have been replaced.
    if (fGeneration != generation) return CL_ERROR_NOT_CONNECTED;
    if (status == CL_ERROR_TIMEOUT) return CL_ERROR_WOULD_BLOCK;
    if (status == CL_ERROR_GENERIC) return CL_ERROR_NOT_CONNECTED;  // no socket open
    if (status != CL_OK) return status;
    if (!fSocket.IsConnected()) return CL_ERROR_NOT_CONNECTED;
  }
  // A header that is only partly there is waited for a little, holding the
  // lock: readiness alone cannot say when the rest arrives.
  CL_Packet received;
  const CL_Status status =
      CL_ReadPacket(fSocket, received, partialHeader ? std::max<uint32_t>(wait, 1) : 0,
                    job->fTimeOut);
  partialHeader = status == CL_ERROR_WOULD_BLOCK;
  if (status != CL_OK) return status;
  if (received.fHeader.fSequence == sequence) {
    packet = std::move(received);
    return CL_OK;
  }
  // Packets of requests nobody waits for any more (cancelled, timed out)
  // are dropped, so the queue cannot grow without bound.
  if (fActiveSequences.count(received.fHeader.fSequence)) {
    fQueuedPackets.push_back(std::move(received));
  }
  return CL_ERROR_WOULD_BLOCK;
}

CL_Status CL_TCPClient::NextPacket(ActionJob* job, uint32_t sequence, uint32_t generation,
                                   bool watchAbort, CL_Packet& packet) {
  const uint32_t timeout = job->fTimeOut;
  const uint32_t start = CL_GetTime();
  bool firstPoll = true;
  bool partialHeader = false;
  for (;;) {
    if (fGeneration != generation) return CL_ERROR_NOT_CONNECTED;
    if (TakeQueued(sequence, packet)) return CL_OK;
    if (watchAbort && job->IsAborted()) return CL_ERROR_INTERRUPTED;
    const uint32_t elapsed = CL_GetTime() - start;
    if (timeout != CL_INFINITE && elapsed >= timeout) return CL_ERROR_TIMEOUT;
    uint32_t wait = firstPoll ? 0 : POLL_INTERVAL;
    if (timeout != CL_INFINITE) wait = std::min(wait, timeout - elapsed);

    if (!fReading) {
      if (fSocket.GetHandle() < 0) return CL_ERROR_NOT_CONNECTED;
      fReading = true;
      const CL_Status status = ReadOnce(job, sequence, generation, wait, partialHeader, packet);
      // A new connection has its own reader state: leave it alone.
      if (fGeneration != generation) return CL_ERROR_NOT_CONNECTED;
      fReading = false;
      fQueueCond.Broadcast();
      if (status == CL_OK) return CL_OK;
      if (status != CL_ERROR_WOULD_BLOCK) return status;
    } else {
      // Another request reads; it wakes us whenever it has queued a packet.
      fQueueCond.Wait(&fLock, std::max<uint32_t>(wait, 1));
    }

    if (job->fIdle) {
      fLock.Unlock();
      const int cancel = job->fIdle(job->fIdleData);
      fLock.Lock();
      if (cancel != 0) return CL_ERROR_CANCELLED;
    }
    firstPoll = false;
  }
}

CL_Status CL_TCPClient::ReadReply(ActionJob* job, uint32_t sequence, CL_PacketHeader* header,
                                  CL_Blob& data, bool clear) {
  CL_AutoLocker lock(fLock);
  // However the wait ends, the request stops receiving: its packets still
  // queued, and any that come later, are dropped.
  struct Leave {
    CL_TCPClient* fClient;
    uint32_t fSequence;
    ~Leave() {
      fClient->fActiveSequences.erase(fSequence);
      auto& queue = fClient->fQueuedPackets;
      queue.erase(std::remove_if(queue.begin(), queue.end(),
                                 [this](const CL_Packet& p) {
                                   return p.fHeader.fSequence == fSequence;
                                 }),
                  queue.end());
    }
  } leave{this, sequence};

  bool abortSent = false;
  if (job->IsAborted() && job->fAbortEndsWait) return CL_ERROR_CANCELLED;
  if (job->IsAborted()) {
    const CL_Status status = SendAbort(job, sequence);
    if (status != CL_OK) return status;
    abortSent = true;
  }
  data.Clear();
  CL_ProgressType state = CL_PROGRESS_EXECUTE;
  double completeness = 0.0;
  std::string message;
  const std::shared_ptr<const CL_Cipher> cipher = clear ? nullptr : fCipher;
  CL_MessageDecoder decoder(cipher.get(), MAX_REPLY_SIZE);

  for (;;) {
    // The caller's abort goes out as soon as it is seen, whether or not the
    // server is sending PINGs.
    if (job->SetState(state, completeness, message) && !abortSent) {
      if (job->fAbortEndsWait) return CL_ERROR_CANCELLED;
      abortSent = true;
      const CL_Status status = SendAbort(job, sequence);
      if (status != CL_OK) return status;
    }
    CL_Packet packet;
    CL_Status status = NextPacket(job, sequence, job->fGeneration, !abortSent, packet);
    if (status == CL_ERROR_INTERRUPTED) continue;  // the caller aborted: handled above
    if (status != CL_OK) return status;

    const CL_PacketHeader& head = packet.fHeader;
    if (head.fType == CL_PACKET_TYPE_PING) {
      if (state == CL_PROGRESS_EXECUTE) {
        completeness = CL_PercentFromCompleteness(head.fPing.fCompleteness);
        const uint32_t size = packet.fData.GetSize();
        if (size > 0) {
          const char* text = reinterpret_cast<const char*>(packet.fData.GetDataForRead());
          message.assign(text, strnlen(text, size));
        }
      } else {
        state = CL_PROGRESS_RECEIVE;
      }
      continue;
    }
    if (!decoder.IsStarted() && head.IsFirst()) {
      message.clear();
      state = CL_PROGRESS_RECEIVE;
      if (header) *header = head;
    }
    // Deciphering and decompressing need no lock: other requests may read
    // meanwhile. (A connect job holds the lock twice and keeps it.)
    fLock.Unlock();
    status = decoder.Add(head, packet.fData);
    fLock.Lock();
    if (status != CL_OK) return status;
    const uint32_t total = decoder.GetTotal();
    completeness = total ? double(total - decoder.GetRemaining()) * 100.0 / total : 100.0;
    if (decoder.IsComplete()) {
      data = decoder.GetPayload();
      data.Rewind();
      return CL_OK;
    }
  }
}
