// The request engine of CL_TCPClient: sending requests, the I/O role that
// reads and hands out reply packets, time-outs and aborts, and the pump that
// delivers asynchronous replies. See ipc_tcp_engine.h for how they meet.
#include "ipc_tcp_engine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nupr/runtime/clock.h"

namespace {

// Rounds of reading one turn of the I/O role makes at most before it looks
// at writes and time-outs again: a flood of packets cannot keep it reading
// for ever.
constexpr uint32_t MAX_READ_ROUNDS = 16;
// How long a pump goes on serving the socket after the last asynchronous
// request, so that the next one finds it there instead of a new job.
constexpr uint32_t PUMP_LINGER_MS = 20;
// How long the pumps may all be in callbacks, while requests are
// outstanding, before a second pump serves them (the dispatcher's cycle
// comes on top).
constexpr uint32_t CALLBACK_GRACE_MS = 50;
// Queued messages written together, up to this many bytes per write.
constexpr uint32_t GATHER_SIZE = 16 * 1024;

// Releases a lock for a scope and takes it again. A recursive lock held more
// than once stays held (session setup keeps the connection to itself).
class Unlocked {
 public:
  explicit Unlocked(CL_Lockable& lock) : fLock(lock) { fLock.Unlock(); }
  ~Unlocked() { fLock.Lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  CL_Lockable& fLock;
};

std::atomic<CL_TCPClient::DeliveryBeginCB> sDeliveryBegin{nullptr};
std::atomic<CL_TCPClient::DeliveryEndCB> sDeliveryEnd{nullptr};

// The owner's bracket around the callbacks of one batch of requests.
class DeliveryBracket {
 public:
  DeliveryBracket() : fEnd(sDeliveryEnd.load()) {
    const CL_TCPClient::DeliveryBeginCB begin = sDeliveryBegin.load();
    if (begin) fToken = begin();
  }
  DeliveryBracket(const DeliveryBracket&) = delete;
  DeliveryBracket& operator=(const DeliveryBracket&) = delete;
  ~DeliveryBracket() {
    if (fEnd) fEnd(fToken);
  }

 private:
  CL_TCPClient::DeliveryEndCB fEnd;
  void* fToken = nullptr;
};

bool TimedOut(uint32_t since, uint32_t timeout, uint32_t now) {
  return timeout != CL_INFINITE && now - since >= timeout;
}

// The end of the packet of `wire` (a message cut into packets) that holds
// byte `offset`: where sending can stop without tearing a packet.
uint32_t PacketEndAfter(const CL_Blob& wire, uint32_t offset) {
  const uint8_t* bytes = wire.GetDataForRead();
  uint32_t at = 0;
  while (at < offset && at + CL_PACKET_HEADER_SIZE <= wire.GetSize()) {
    CL_PacketHeader header;
    std::memcpy(&header, bytes + at, CL_PACKET_HEADER_SIZE);
    at += CL_PACKET_HEADER_SIZE + header.GetChunk();
  }
  return std::min(at, wire.GetSize());
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

CL_Status CL_TCPClient::Request::TakeExecuteResult(CL_Blob& output) const {
  output = CL_Blob();
  if (fStatus == CL_ERROR_CANCELLED || IsAborted()) return CL_ERROR_REQUEST_ABORTED;
  if (fStatus != CL_OK) return fStatus;
  if (fReplyHeader.fData.fCheckSum != fReply.CheckSum()) return CL_ERROR_INVALID_REPLY;
  switch (fReplyHeader.fType) {
    case CL_PACKET_TYPE_DATA:
      output = fReply;
      output.Rewind();
      return CL_OK;
    case CL_PACKET_TYPE_FAILED:
      // The only failure that carries something for the caller: the
      // server's error details.
      output = fReply;
      output.Rewind();
      return CL_ERROR_REQUEST_FAILED;
    case CL_PACKET_TYPE_ABORT:
      return CL_ERROR_REQUEST_ABORTED;
    default:
      return CL_ERROR_INVALID_REPLY;
  }
}

void CL_TCPClient::Request::Deliver() const {
  CL_Blob output;
  const CL_Status status = TakeExecuteResult(output);
  if (fProgress) fProgress->Quit();
  if (status == CL_OK) {
    if (fSuccess) fSuccess(output, fUserData);
  } else if (fError) {
    fError(status, output, fUserData);
  }
}

// ---------------------------------------------------------------------------
// Sending

bool CL_TCPClient::Connection::Dispatch(CL_Job* job) {
  CL_Dispatcher* dispatcher = fDispatcher.load();
  if (dispatcher && dispatcher->AddJob(job, true)) return true;
  delete job;
  return false;
}

bool CL_TCPClient::Connection::PrepareLocked(const std::shared_ptr<Request>& request,
                                             uint32_t* generation,
                                             std::shared_ptr<const CL_Cipher>* cipher) {
  if (fSocket.GetHandle() < 0) {
    CompleteLocked(request, CL_ERROR_NOT_CONNECTED);
    return false;
  }
  *generation = fGeneration;
  *cipher = fCipher;
  return true;
}

CL_Status CL_TCPClient::Connection::Start(const std::shared_ptr<Request>& request,
                                          const CL_Blob& payload) {
  Request& r = *request;
  if (r.fCheckSum) r.fHeader.fData.fCheckSum = payload.CheckSum();
  r.ReportState();
  uint32_t generation = 0;
  std::shared_ptr<const CL_Cipher> cipher;
  {
    CL_AutoLocker lock(fLock);
    if (!PrepareLocked(request, &generation, &cipher)) return r.fStatus;
  }
  // Encoding works on a copy and needs no lock: a keyed cipher never
  // changes, and a new connection is caught by the generation.
  CL_Blob encoded;
  const CL_Status status = CL_EncodePayload(
      payload, (r.fHeader.fFlags & CL_CONN_FLAG_COMPRESS) != 0, cipher.get(), encoded);
  CL_AutoLocker lock(fLock);
  if (status != CL_OK) {
    CompleteLocked(request, status);
    return status;
  }
  return StartLocked(request, encoded, generation);
}

void CL_TCPClient::Connection::StartWithoutWaiting(const std::shared_ptr<Request>& request,
                                                   const CL_Blob& payload) {
  // The lock is held only briefly, except during session setup.
  if (fSettingUp.load()) {
    Dispatch(new StartJob(shared_from_this(), request, payload));
    return;
  }
  Request& r = *request;
  uint32_t generation = 0;
  std::shared_ptr<const CL_Cipher> cipher;
  bool ready;
  {
    CL_AutoLocker lock(fLock);
    ready = PrepareLocked(request, &generation, &cipher);
  }
  if (!ready) return;
  if (r.fCheckSum) r.fHeader.fData.fCheckSum = payload.CheckSum();
  r.ReportState();
  CL_Blob encoded;
  const CL_Status status = CL_EncodePayload(
      payload, (r.fHeader.fFlags & CL_CONN_FLAG_COMPRESS) != 0, cipher.get(), encoded);
  if (fSettingUp.load()) {
    // A new session began meanwhile: the payload is encoded for the old one.
    Dispatch(new StartJob(shared_from_this(), request, payload));
    return;
  }
  CL_AutoLocker lock(fLock);
  if (status == CL_OK) {
    StartLocked(request, encoded, generation);
  } else {
    CompleteLocked(request, status);
  }
}

CL_Status CL_TCPClient::Connection::StartLocked(const std::shared_ptr<Request>& request,
                                                const CL_Blob& encoded, uint32_t generation) {
  Request& r = *request;
  if (generation != fGeneration || fSocket.GetHandle() < 0) {
    CompleteLocked(request, CL_ERROR_NOT_CONNECTED);
    return r.fStatus;
  }
  // The packets of the message, headers included, in one buffer.
  const uint32_t size = encoded.GetSize();
  const uint64_t packets = size == 0 ? 1 : (uint64_t(size) + CL_PACKET_CHUNK_SIZE - 1) /
                                               CL_PACKET_CHUNK_SIZE;
  const uint64_t total = size + packets * CL_PACKET_HEADER_SIZE;
  Outgoing out;
  uint8_t* space = total <= CL_Blob::MAX_SIZE ? out.fWire.Reserve(uint32_t(total)) : nullptr;
  if (!space) {
    CompleteLocked(request, CL_ERROR_NO_MEMORY);
    return r.fStatus;
  }
  r.fState = CL_PROGRESS_SEND;
  r.fCompleteness = -1.0;
  r.ReportState();

  r.fSequence = fNextSequence.fetch_add(1);
  r.fGeneration = fGeneration;
  CL_PacketHeader header = r.fHeader;
  header.fMagic = CL_PACKET_MAGIC;
  header.fVersion = CL_PACKET_VERSION;
  header.fType = r.fType;
  header.fFlags = uint16_t(header.fFlags | CL_PACKET_FLAG_FIRST);
  header.fSequence = r.fSequence;
  CL_PacketCutter cutter(header, encoded);
  uint32_t written = 0;
  while (!cutter.IsDone()) written += cutter.Next(space + written);
  out.fWire.Commit(written);
  out.fEnd = written;
  out.fRequest = request;
  out.fTicket = ++fNextTicket;

  r.fDecoderCipher = r.fClearReply ? nullptr : fCipher;
  r.fDecoder = std::make_unique<CL_MessageDecoder>(r.fDecoderCipher.get(), fMaxReplySize.load());
  r.fRegistered = true;
  fRequests[r.fSequence] = request;
  if (r.fAsync) ++fAsyncWaiting;
  r.fLastActivity = CL_GetTime();
  fOutgoing.push_back(std::move(out));
  if (r.fAsync) EnsurePumpLocked();
  if (r.fAsync && fHolds.load() > 0) {
    fLastHeld = r.fLastActivity;
  } else if (!r.fAsync || !LeaveForTheHolderLocked()) {
    WriteSomeLocked();
  }
  return r.fDone ? r.fStatus : CL_OK;
}

void CL_TCPClient::Connection::Hold() { ++fHolds; }

void CL_TCPClient::Connection::Release() {
  uint32_t holds = fHolds.load();
  do {
    if (holds == 0) return;
  } while (!fHolds.compare_exchange_weak(holds, holds - 1));
  // Session setup holds the lock throughout, and ends what the old
  // connection had queued: nothing to write then.
  if (holds > 1 || fSettingUp.load()) return;
  CL_AutoLocker lock(fLock);
  if (!fOutgoing.empty() && fSocket.GetHandle() >= 0) WriteSomeLocked();
}

bool CL_TCPClient::Connection::LeaveForTheHolderLocked() {
  // Only behind other outstanding requests: the first of a burst goes at
  // once, whatever else happens.
  if (fRequests.size() < 2) return false;
  if (!fServicing) {
    // Nobody holds the role: a pump on its way takes it and writes the
    // queue first; one that waits for the role is told it is free.
    if (fPumpsQueued > 0) return true;
    if (fPumpsReady == 0) return false;
    fPumpCond.Signal();
    return true;
  }
  // A holder that is not asleep on the socket writes the queue when it
  // comes back to it, which it does before it sleeps again.
  if (!fPolling || fWakePending) return true;
  if (fWaker.GetHandle() < 0) {
    // Made now, used from the next wait on: the holder sleeping now does
    // not listen to it yet.
    fWaker = CL_Socket(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_UDP);
    if (fWaker.Accept(nullptr, 0) == CL_OK) {
      fWakerSender = CL_Socket(fWaker.GetLocalAddress(), CL_SOCKET_TYPE_UDP);
    } else {
      fWaker = CL_Socket();
    }
    return false;
  }
  const uint8_t ring = 1;
  if (fWakerSender.Write(&ring, 1, 0, nullptr) != CL_OK) return false;
  fWakePending = true;
  return true;
}

void CL_TCPClient::Connection::WriteSomeLocked() {
  uint8_t gather[GATHER_SIZE];
  while (!fOutgoing.empty()) {
    Outgoing& out = fOutgoing.front();
    // Several small messages waiting: one write for all that fit together.
    const uint8_t* bytes = out.fWire.GetDataForRead() + out.fOffset;
    uint32_t size = out.fEnd - out.fOffset;
    size_t messages = 1;
    if (fOutgoing.size() > 1 && size < GATHER_SIZE) {
      std::memcpy(gather, bytes, size);
      while (messages < fOutgoing.size()) {
        const Outgoing& next = fOutgoing[messages];
        const uint32_t length = next.fEnd - next.fOffset;
        if (size + length > GATHER_SIZE) break;
        std::memcpy(gather + size, next.fWire.GetDataForRead() + next.fOffset, length);
        size += length;
        ++messages;
      }
      bytes = gather;
    }
    uint32_t count = 0;
    const CL_Status status = size > 0 ? fSocket.Write(bytes, size, 0, &count) : CL_OK;
    const uint32_t now = count > 0 ? CL_GetTime() : 0;
    // Account the bytes written to the messages they belong to.
    for (size_t i = 0; i < messages && !fOutgoing.empty(); ++i) {
      Outgoing& front = fOutgoing.front();
      const uint32_t taken = std::min(count, front.fEnd - front.fOffset);
      front.fOffset += taken;
      count -= taken;
      if (taken > 0 && front.fRequest) front.fRequest->fLastActivity = now;
      if (front.fOffset < front.fEnd) break;
      const std::shared_ptr<Request> request = std::move(front.fRequest);
      fOutgoing.pop_front();
      if (request && !request->fDone) {
        request->fSent = true;
        request->fState = CL_PROGRESS_EXECUTE;
        request->fCompleteness = 0.0;
        request->fMessage.clear();
        request->ReportState();
      }
    }
    if (status != CL_OK) {
      // The socket is full: the I/O role waits for room. Any other failure
      // leaves a message torn, and the stream with it.
      if (status != CL_ERROR_TIMEOUT) CloseLocked(status);
      return;
    }
  }
}

uint64_t CL_TCPClient::Connection::QueueControlLocked(CL_PacketType type, uint32_t sequence) {
  CL_PacketHeader header;
  header.fType = type;
  header.fFlags = CL_PACKET_FLAG_FIRST;
  header.fSequence = sequence;
  Outgoing out;
  out.fWire = CL_Blob(&header, CL_PACKET_HEADER_SIZE);
  out.fEnd = CL_PACKET_HEADER_SIZE;
  out.fTicket = ++fNextTicket;
  fOutgoing.push_back(std::move(out));
  return fNextTicket;
}

CL_Status CL_TCPClient::Connection::Interrupt() {
  CL_AutoLocker lock(fLock);
  if (fSocket.GetHandle() < 0) return CL_ERROR_NOT_CONNECTED;
  const uint32_t generation = fGeneration;
  const uint64_t ticket = QueueControlLocked(CL_PACKET_TYPE_ABORT_ALL, 0);
  for (;;) {
    WriteSomeLocked();
    if (generation != fGeneration) return fCloseStatus;
    const bool queued = std::any_of(fOutgoing.begin(), fOutgoing.end(),
                                    [ticket](const Outgoing& out) { return out.fTicket == ticket; });
    if (!queued) return CL_OK;
    // No time limit: wait for room, in slices so that a closed connection
    // is noticed.
    CL_Socket socket = fSocket;
    CL_Socket::Select(nullptr, &socket, nullptr, POLL_INTERVAL, &fLock);
  }
}

// ---------------------------------------------------------------------------
// The I/O role

void CL_TCPClient::Connection::ServiceLocked(uint32_t wait) {
  const uint32_t generation = fGeneration;
  if (fSocket.GetHandle() < 0) {
    CloseLocked(CL_ERROR_NOT_CONNECTED);
    return;
  }
  if (!fOutgoing.empty()) {
    WriteSomeLocked();
    if (generation != fGeneration) return;
  }
  CL_Socket socket = fSocket;
  bool readable = false;
  bool writable = false;
  bool rung = false;
  CL_Status status;
  fPolling = true;
  if (fWaker.GetHandle() < 0) {
    uint32_t ready = 0;
    status = CL_Socket::Select(&socket, fOutgoing.empty() ? nullptr : &socket, nullptr, wait,
                               &fLock, &ready);
    readable = (ready & CL_SOCKET_READY_READ) != 0;
    writable = (ready & CL_SOCKET_READY_WRITE) != 0;
  } else {
    // The waker too: requests left in the queue for this thread ring it.
    CL_SocketSet reads = {socket, fWaker};
    CL_SocketSet writes;
    if (!fOutgoing.empty()) writes.push_back(socket);
    status = CL_Socket::Select(&reads, &writes, nullptr, nullptr, wait, &fLock);
    for (const CL_Socket& one : reads) (one == fWaker ? rung : readable) = true;
    writable = !writes.empty();
  }
  if (rung) {
    // Whatever was left in the queue goes out below (or with the next
    // holder, should the connection have changed meanwhile).
    fWaker.Discard();
    fWakePending = false;
  }
  if (generation != fGeneration) return;
  fPolling = false;
  if (status == CL_OK) {
    if (writable || rung) {
      WriteSomeLocked();
      if (generation != fGeneration) return;
    }
    if (readable) {
      ReadSomeLocked(generation);
      if (generation != fGeneration) return;
    }
  } else if (status != CL_ERROR_TIMEOUT) {
    // CL_ERROR_GENERIC: no descriptor any more.
    CloseLocked(status == CL_ERROR_GENERIC ? CL_ERROR_NOT_CONNECTED : status);
    return;
  }
  const uint32_t now = CL_GetTime();
  // A hold whose owner went away without releasing it must not leave every
  // later message to this thread: once a whole wait went by with held
  // messages queued and no new one, the holds are dropped (the messages go
  // out with the next turn).
  if (status == CL_ERROR_TIMEOUT && fHolds.load() > 0 && !fOutgoing.empty() &&
      now - fLastHeld >= POLL_INTERVAL) {
    fHolds = 0;
  }
  if (now != fLastSweep) {
    fLastSweep = now;
    SweepLocked(now);
  }
}

void CL_TCPClient::Connection::ReadSomeLocked(uint32_t generation) {
  std::vector<Delivery> batch;
  CL_Status end = CL_OK;
  const uint32_t now = CL_GetTime();
  for (uint32_t round = 0; round < MAX_READ_ROUNDS; ++round) {
    uint32_t room = 0;
    uint8_t* space = fReader.GetSpace(&room);
    if (room == 0) break;
    uint32_t count = 0;
    const CL_Status status = fSocket.Read(space, room, 0, &count);
    fReader.Commit(count);
    if (count > 0) fLastByte = now;
    CL_Packet packet;
    while (fReader.Next(packet) == CL_OK) {
      RouteLocked(packet, now, batch);
      if (generation != fGeneration) return;
    }
    if (fReader.GetStatus() != CL_OK) {
      // Not this protocol, or out of step: nothing after it can be trusted.
      end = fReader.GetStatus();
      break;
    }
    if (status == CL_ERROR_TIMEOUT) break;  // took everything there was
    if (status != CL_OK) {
      // The peer closed between packets (nothing lost: "not connected") or
      // inside one (the connection was lost), or the socket failed.
      end = status == CL_ERROR_CONNECTION_LOST && !fReader.HasPartial() ? CL_ERROR_NOT_CONNECTED
                                                                         : status;
      break;
    }
  }

  if (!batch.empty()) {
    // Deciphering and inflating need no lock: other threads send meanwhile.
    // Only this thread (the I/O role) touches the decoders.
    std::vector<CL_Status> results(batch.size());
    {
      Unlocked unlocked(fLock);
      for (size_t i = 0; i < batch.size(); ++i) {
        Request& r = *batch[i].fRequest;
        results[i] = r.fDecoder->Add(batch[i].fPacket.fHeader, batch[i].fPacket.fData);
      }
    }
    if (generation != fGeneration) return;  // its requests have failed already
    for (size_t i = 0; i < batch.size(); ++i) {
      const std::shared_ptr<Request>& request = batch[i].fRequest;
      Request& r = *request;
      if (r.fDone) continue;
      if (results[i] != CL_OK) {
        CompleteLocked(request, results[i]);
        continue;
      }
      const CL_MessageDecoder& decoder = *r.fDecoder;
      const uint32_t total = decoder.GetTotal();
      r.fCompleteness =
          total ? double(total - decoder.GetRemaining()) * 100.0 / total : 100.0;
      if (decoder.IsComplete()) {
        CompleteLocked(request, CL_OK);
      } else if (r.ReportState() && !r.fAbortSent) {
        AbortLocked(request);
        if (generation != fGeneration) return;
      }
    }
  }
  if (end != CL_OK) CloseLocked(end);
}

void CL_TCPClient::Connection::RouteLocked(CL_Packet& packet, uint32_t now,
                                           std::vector<Delivery>& batch) {
  const auto found = fRequests.find(packet.fHeader.fSequence);
  // Packets of requests nobody waits for (any more) are dropped.
  if (found == fRequests.end()) return;
  const std::shared_ptr<Request> request = found->second;
  Request& r = *request;
  r.fLastActivity = now;
  const CL_PacketHeader& header = packet.fHeader;
  if (header.fType == CL_PACKET_TYPE_PING) {
    if (r.fState == CL_PROGRESS_EXECUTE) {
      r.fCompleteness = CL_PercentFromCompleteness(header.fPing.fCompleteness);
      const uint32_t size = packet.fData.GetSize();
      if (size > 0) {
        const char* text = reinterpret_cast<const char*>(packet.fData.GetDataForRead());
        r.fMessage.assign(text, strnlen(text, size));
      }
    } else {
      r.fState = CL_PROGRESS_RECEIVE;
    }
    // The caller's abort goes out with the next PING at the latest.
    if (r.ReportState() && !r.fAbortSent) AbortLocked(request);
    return;
  }
  if (header.IsFirst() && !r.fReplyStarted) {
    r.fReplyStarted = true;
    r.fState = CL_PROGRESS_RECEIVE;
    r.fMessage.clear();
  }
  batch.push_back({request, std::move(packet)});
}

void CL_TCPClient::Connection::SweepLocked(uint32_t now) {
  if (fRequests.empty()) return;
  std::vector<std::shared_ptr<Request>> requests;
  requests.reserve(fRequests.size());
  for (const auto& entry : fRequests) requests.push_back(entry.second);
  const uint32_t generation = fGeneration;
  for (const std::shared_ptr<Request>& request : requests) {
    if (generation != fGeneration) return;
    Request& r = *request;
    if (r.fDone) continue;
    // The caller's abort goes out as soon as it is seen, whether or not the
    // server is sending PINGs.
    if (!r.fAbortSent && r.IsAborted()) {
      AbortLocked(request);
      continue;
    }
    if (TimedOut(r.fLastActivity, r.fTimeOut, now)) {
      TimeOutLocked(request);
      continue;
    }
    // A request that runs long enough gets its progress reports (one that
    // ends sooner gets only the final one).
    if (r.fProgress && !r.fProgressQueued && now - r.fStart >= PROGRESS_INTERVAL) {
      r.fProgressQueued = true;
      AddReportLocked(r.fProgress);
    }
  }
}

void CL_TCPClient::SetDeliveryHooks(DeliveryBeginCB begin, DeliveryEndCB end) {
  sDeliveryBegin.store(begin);
  sDeliveryEnd.store(end);
}

void CL_TCPClient::Connection::AddReportLocked(const std::shared_ptr<Progress>& progress) {
  fReports.push_back(progress);
  if (fReporterRunning) return;
  fReporterRunning = true;
  if (!Dispatch(new ReporterJob(shared_from_this()))) fReporterRunning = false;
}

void CL_TCPClient::Connection::ReportProgress() {
  CL_AutoLocker lock(fLock);
  std::vector<std::shared_ptr<Progress>> round;
  for (;;) {
    if (fReports.empty()) break;
    const uint32_t start = CL_GetTime();
    round = fReports;
    std::vector<const Progress*> ended;
    {
      // Callbacks run without the lock.
      Unlocked unlocked(fLock);
      for (const std::shared_ptr<Progress>& progress : round) {
        if (!progress->Report()) ended.push_back(progress.get());
      }
    }
    round.clear();
    if (!ended.empty()) {
      std::sort(ended.begin(), ended.end());
      std::erase_if(fReports, [&](const std::shared_ptr<Progress>& progress) {
        return std::binary_search(ended.begin(), ended.end(), progress.get());
      });
    }
    const uint32_t spent = CL_GetTime() - start;
    if (spent < PROGRESS_INTERVAL) fReportCond.Wait(&fLock, PROGRESS_INTERVAL - spent);
  }
  fReporterRunning = false;
}

CL_TCPClient::Connection::Outgoing* CL_TCPClient::Connection::FindOutgoingLocked(
    const Request* request) {
  for (Outgoing& out : fOutgoing) {
    if (out.fRequest.get() == request) return &out;
  }
  return nullptr;
}

void CL_TCPClient::Connection::AbortLocked(const std::shared_ptr<Request>& request) {
  Request& r = *request;
  r.fAbortSent = true;
  if (r.fAbortEndsWait) {
    CompleteLocked(request, CL_ERROR_CANCELLED);
    return;
  }
  Outgoing* out = FindOutgoingLocked(&r);
  if (out && out->fOffset == 0) {
    // Nothing of it went out: the server never hears of it.
    CompleteLocked(request, CL_ERROR_CANCELLED);
    return;
  }
  // No further packets of the request go out (the one under way is
  // finished, so that the stream stays in step); then the ABORT.
  if (out) out->fEnd = PacketEndAfter(out->fWire, out->fOffset);
  QueueControlLocked(CL_PACKET_TYPE_ABORT, r.fSequence);
  WriteSomeLocked();
}

void CL_TCPClient::Connection::TimeOutLocked(const std::shared_ptr<Request>& request) {
  Request& r = *request;
  const Outgoing* out = FindOutgoingLocked(&r);
  // Part of its message went out and the rest could not follow in time:
  // the server holds a torn message. Or a packet sits half read when the
  // time runs out (the peer stopped or trickles inside it): the stream can
  // no longer be trusted to stay in step.
  const bool torn = out && out->fOffset > 0;
  const bool stalled = fReader.HasPartial();
  // The whole message reached the server, which may still be working on
  // it: it is told to stop, as for the caller's abort, so that a request
  // nobody waits for any more does not go on using the server. (Session
  // setup closes the connection when a step fails: nothing to tell.)
  const bool tell = r.fSent && !r.fAbortSent && !r.fAbortEndsWait;
  CompleteLocked(request, CL_ERROR_TIMEOUT);
  if (torn || stalled) {
    CloseLocked(CL_ERROR_CONNECTION_LOST);
    return;
  }
  if (tell) {
    // Its late answer finds no request and is dropped.
    r.fAbortSent = true;
    QueueControlLocked(CL_PACKET_TYPE_ABORT, r.fSequence);
    WriteSomeLocked();
  }
}

void CL_TCPClient::Connection::CompleteLocked(const std::shared_ptr<Request>& request,
                                              CL_Status status) {
  Request& r = *request;
  if (r.fDone) return;
  r.fDone = true;
  r.fStatus = status;
  if (status == CL_OK) {
    r.fReplyHeader = r.fDecoder->GetHeader();
    r.fReply = r.fDecoder->GetPayload();
    r.fReply.Rewind();
  }
  if (r.fRegistered) {
    r.fRegistered = false;
    if (r.fGeneration == fGeneration) fRequests.erase(r.fSequence);
    // A message that has not begun to go out is not sent at all; one under
    // way is finished, so that the stream stays in step.
    for (auto it = fOutgoing.begin(); it != fOutgoing.end(); ++it) {
      if (it->fRequest.get() == &r) {
        if (it->fOffset == 0) {
          fOutgoing.erase(it);
        } else {
          it->fRequest.reset();
        }
        break;
      }
    }
    if (r.fAsync) --fAsyncWaiting;
  }
  if (r.fAsync) {
    fCompleted.push_back(request);
    fPumpCond.Signal();
    EnsurePumpLocked();
  } else {
    r.fCond.Signal();
  }
}

void CL_TCPClient::Connection::Close(CL_Status status) {
  CL_AutoLocker lock(fLock);
  CloseLocked(status);
}

void CL_TCPClient::Connection::CloseLocked(CL_Status status) {
  // Every path that ends the connection comes here: the socket, the
  // session's id and every request go together.
  fSocket.Close();
  fID.store(0);
  ++fGeneration;
  fCloseStatus = status;
  fReader.Reset();
  fServicing = false;
  fPolling = false;
  fOutgoing.clear();
  std::unordered_map<uint32_t, std::shared_ptr<Request>> requests;
  requests.swap(fRequests);
  for (auto& entry : requests) CompleteLocked(entry.second, status);
  fPumpCond.Broadcast();
}

void CL_TCPClient::Connection::HandOffLocked() {
  if (fServicing) return;
  // A synchronous waiter first: it waits for its own reply.
  for (const auto& entry : fRequests) {
    const Request& r = *entry.second;
    if (!r.fAsync && !r.fDone) {
      entry.second->fCond.Signal();
      return;
    }
  }
  if (fPumpsReady > 0) fPumpCond.Signal();
}

// ---------------------------------------------------------------------------
// Waiting

CL_Status CL_TCPClient::Connection::Wait(const std::shared_ptr<Request>& request) {
  Request& r = *request;
  CL_AutoLocker lock(fLock);
  bool holding = false;
  uint32_t holdingGeneration = 0;
  bool first = true;
  while (!r.fDone) {
    if (!holding && !fServicing) {
      holding = fServicing = true;
      holdingGeneration = fGeneration;
    }
    // A closed connection took the role with it.
    if (holding && holdingGeneration != fGeneration) holding = false;
    if (holding) {
      // The first look does not wait, so that an idle callback runs early.
      ServiceLocked(first && r.fIdle ? 0 : POLL_INTERVAL);
    } else {
      r.fCond.Wait(&fLock, POLL_INTERVAL);
    }
    first = false;
    if (r.fDone) break;
    // Its own abort and time-out, should the role's holder be elsewhere.
    if (!r.fAbortSent && r.IsAborted()) {
      AbortLocked(request);
    } else if (TimedOut(r.fLastActivity, r.fTimeOut, CL_GetTime())) {
      TimeOutLocked(request);
    }
    if (r.fDone || !r.fIdle) continue;
    // The role is not kept through the callback: the others go on meanwhile.
    if (holding) {
      holding = false;
      if (holdingGeneration == fGeneration) fServicing = false;
    }
    int cancel;
    {
      Unlocked unlocked(fLock);
      cancel = r.fIdle(r.fIdleData);
    }
    if (cancel != 0) CompleteLocked(request, CL_ERROR_CANCELLED);
  }
  if (holding && holdingGeneration == fGeneration) {
    fServicing = false;
    HandOffLocked();
  }
  return r.fStatus;
}

// ---------------------------------------------------------------------------
// The pump

void CL_TCPClient::Connection::EnsurePumpLocked() {
  if (fAsyncWaiting == 0 && fCompleted.empty()) return;
  if (fPumpsReady > 0 || fPumpsQueued > 0) return;
  if (fPumpsInCallbacks > 1 || (fPumpsInCallbacks == 1 && fAsyncWaiting == 0)) {
    // They come back when their callbacks return; should those wait for
    // one of the outstanding requests, the watchdog brings another pump.
    ScheduleWatchdogLocked();
    return;
  }
  // With one pump in callbacks and replies still to come, another serves
  // the socket meanwhile: requests made during the callbacks are left to it
  // and go out together, and their replies are read as they come.
  ++fPumpsQueued;
  if (!Dispatch(new PumpJob(shared_from_this()))) --fPumpsQueued;
}

void CL_TCPClient::Connection::ScheduleWatchdogLocked() {
  if (fWatchdogPending) return;
  CL_Dispatcher* dispatcher = fDispatcher.load();
  auto* job = new WatchdogJob(shared_from_this());
  if (dispatcher && dispatcher->AddJobAfter(job, CALLBACK_GRACE_MS, true)) {
    fWatchdogPending = true;
  } else {
    delete job;
  }
}

bool CL_TCPClient::Connection::TakeOverFromCallbacks() {
  CL_AutoLocker lock(fLock);
  fWatchdogPending = false;
  if (fAsyncWaiting == 0 && fCompleted.empty()) return false;
  if (fPumpsReady > 0 || fPumpsQueued > 0) return false;
  ++fPumpsQueued;
  return true;
}

void CL_TCPClient::Connection::CallIdleLocked(uint32_t now) {
  std::vector<std::shared_ptr<Request>> due;
  for (const auto& entry : fRequests) {
    const Request& r = *entry.second;
    if (r.fAsync && r.fIdle && !r.fDone && !r.fInIdle && now - r.fLastIdle >= POLL_INTERVAL) {
      due.push_back(entry.second);
    }
  }
  for (const std::shared_ptr<Request>& request : due) {
    Request& r = *request;
    if (r.fDone) continue;
    r.fInIdle = true;
    int cancel;
    {
      Unlocked unlocked(fLock);
      cancel = r.fIdle(r.fIdleData);
    }
    r.fInIdle = false;
    r.fLastIdle = CL_GetTime();
    if (cancel != 0) CompleteLocked(request, CL_ERROR_CANCELLED);
  }
}

void CL_TCPClient::Connection::Pump() {
  CL_AutoLocker lock(fLock);
  --fPumpsQueued;
  ++fPumpsReady;
  bool holding = false;
  uint32_t holdingGeneration = 0;
  uint32_t lastWork = CL_GetTime();
  auto release = [&] {
    if (!holding) return;
    holding = false;
    if (holdingGeneration == fGeneration) {
      fServicing = false;
      HandOffLocked();
    }
  };
  for (;;) {
    // One pump at a time runs callbacks, so that batches are delivered in
    // the order they completed; another takes over the completed ones only
    // when the callbacks have kept that one away for a while (a callback may
    // wait for a request that completed after it).
    if (!fCompleted.empty() &&
        (fPumpsInCallbacks == 0 || CL_GetTime() - fCallbacksSince >= CALLBACK_GRACE_MS)) {
      // Callbacks run without the role and without the lock.
      release();
      std::deque<std::shared_ptr<Request>> batch;
      batch.swap(fCompleted);
      --fPumpsReady;
      ++fPumpsInCallbacks;
      fCallbacksSince = CL_GetTime();
      EnsurePumpLocked();
      {
        Unlocked unlocked(fLock);
        // The progress reports end before the bracket opens: a report in
        // progress may be waiting for what the bracket takes.
        for (const std::shared_ptr<Request>& request : batch) {
          if (request->fProgress) request->fProgress->Stop();
        }
        const DeliveryBracket bracket;
        for (const std::shared_ptr<Request>& request : batch) request->Deliver();
        batch.clear();
      }
      // Those still in callbacks count their time from now.
      if (--fPumpsInCallbacks > 0) fCallbacksSince = CL_GetTime();
      ++fPumpsReady;
      lastWork = CL_GetTime();
      continue;
    }
    // Another pump serves, or nothing is outstanding for a while: this one
    // is not needed.
    if (fPumpsReady > 1) break;
    const uint32_t now = CL_GetTime();
    if (fAsyncWaiting > 0 || !fCompleted.empty()) {
      lastWork = now;
    } else if (now - lastWork >= PUMP_LINGER_MS) {
      break;
    }
    if (!holding && !fServicing) {
      holding = fServicing = true;
      holdingGeneration = fGeneration;
    }
    if (holding && holdingGeneration != fGeneration) holding = false;
    if (holding) {
      ServiceLocked(POLL_INTERVAL);
    } else {
      fPumpCond.Wait(&fLock, POLL_INTERVAL);
    }
    bool idleDue = false;
    for (const auto& entry : fRequests) {
      const Request& r = *entry.second;
      if (r.fAsync && r.fIdle && !r.fInIdle && now - r.fLastIdle >= POLL_INTERVAL) {
        idleDue = true;
        break;
      }
    }
    if (idleDue) {
      release();
      CallIdleLocked(CL_GetTime());
    }
  }
  release();
  --fPumpsReady;
}
