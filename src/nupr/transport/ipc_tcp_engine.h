// Private to the CL_TCPClient sources: the request engine. A Connection is
// one TCP connection with every request outstanding on it; a Request is one
// request message and the wait for its reply.
//
// How a request travels:
// - Start() encodes the message, gives it a sequence number, registers the
//   request and queues the message's packets (fOutgoing); whoever holds the
//   lock writes queued bytes as far as the socket takes them without
//   waiting, so a message usually leaves at once, from the caller's thread.
//   An asynchronous request made while others are outstanding and the I/O
//   role's holder sleeps on the socket is instead left in the queue, and
//   the holder is woken once (a datagram to itself on loopback, fWaker):
//   the requests made meanwhile then go out together in one write, and the
//   server can answer them together. While the owner holds requests
//   (Hold()), an asynchronous message stays in the queue until the last
//   hold is released or the holder comes round, whichever is first.
// - One thread at a time holds the I/O role (fServicing): it waits on the
//   socket (readable, and writable while bytes are queued) with the lock
//   released, reads everything that has arrived into the connection's
//   packet reader, hands PINGs to their requests' progress state and
//   decodes reply packets (with the lock released again), and looks after
//   time-outs and aborts. Any waiter takes the role when it is free: a
//   synchronous caller for its own reply, or the pump job.
// - A synchronous request ends when its waiter sees it done. An asynchronous
//   one is moved to fCompleted, and a pump job (a dispatcher job that runs
//   while asynchronous requests are outstanding, and lingers a little after
//   the last, holding the I/O role) calls its callbacks. Callbacks run on
//   the pump's thread, one pump at a time. While they run and replies are
//   still to come, a second pump holds the I/O role, so that requests made
//   meanwhile go out together and replies are read as they arrive; it
//   delivers what completes only once the callbacks have kept the first
//   away for a while (a callback may wait for one of those requests). With
//   nothing outstanding, a watchdog job brings such a pump instead.
// - A request that runs longer than PROGRESS_INTERVAL with a progress
//   callback joins the connection's reports: one reporter job calls every
//   such callback each PROGRESS_INTERVAL ms, so that a thousand long calls
//   take one worker for their reports, not a thousand.
//
// Locking: fLock (recursive) guards everything here but the atomics. It is
// never held while a user callback runs, nor while a thread waits on the
// socket. The packet reader and the socket are touched only with fLock held;
// a request's decoder only by the I/O role's holder.
//
// Lifetime: the client, the jobs and the callbacks' records hold the
// Connection by shared pointer; nothing here refers back to the client.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc_tcp_jobs.h"
#include "nupr/runtime/clock.h"
#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"
#include "nupr/transport/ipc_tcp.h"

class CL_TCPClient::Request {
 public:
  // Set before Start() and not changed afterwards.
  uint16_t fType = CL_PACKET_TYPE_DATA;
  bool fCheckSum = false;   // Start() puts the payload's checksum into fHeader.fData
  CL_PacketHeader fHeader;  // the union and flags of the request message
  uint32_t fTimeOut = CL_INFINITE;
  bool fClearReply = false;       // the reply is not enciphered (AUTH)
  bool fAbortEndsWait = false;    // an abort ends the wait at once (session setup)
  std::shared_ptr<Progress> fProgress;  // null without a progress callback
  bool fProgressQueued = false;         // a progress job reports (or none is wanted)
  CL_IdleCB fIdle = nullptr;
  void* fIdleData = nullptr;
  // Asynchronous requests: delivered by the pump.
  bool fAsync = false;
  CL_SuccessCB fSuccess = nullptr;
  CL_ErrorCB fError = nullptr;
  void* fUserData = nullptr;

  // The engine's, under the connection's lock.
  uint32_t fSequence = 0;
  uint32_t fGeneration = 0;
  uint32_t fStart = CL_GetTime();   // when the request was made
  uint32_t fLastActivity = fStart;  // its last write or packet: the time-out runs from here
  uint32_t fLastIdle = fStart;
  bool fRegistered = false;
  bool fReplyStarted = false;  // the first packet of the reply was routed
  bool fSent = false;  // every byte of the message has gone out
  bool fAbortSent = false;
  bool fInIdle = false;
  bool fDone = false;
  CL_Status fStatus = CL_OK;
  CL_ProgressType fState = CL_PROGRESS_PROCESS;
  double fCompleteness = -1.0;
  std::string fMessage;
  // The reply: decoded by the I/O role's holder; the header of its first
  // packet, and the payload once done.
  std::unique_ptr<CL_MessageDecoder> fDecoder;
  std::shared_ptr<const CL_Cipher> fDecoderCipher;  // what fDecoder deciphers with
  CL_PacketHeader fReplyHeader;
  CL_Blob fReply;
  // A synchronous waiter sleeps here; signalled when the request is done or
  // when the I/O role is handed to it.
  CL_Condition fCond;

  bool IsAborted() const { return fProgress && fProgress->IsAborted(); }
  // Stores the stage for the progress reports; whether the caller aborted.
  bool ReportState() {
    return fProgress ? fProgress->SetState(fState, fCompleteness, fMessage) : false;
  }
  // What a finished execute request gives its caller: 0 with the reply in
  // `output` (position 0), or the failure, with the server's error details
  // for a FAILED reply and an empty blob otherwise.
  CL_Status TakeExecuteResult(CL_Blob& output) const;
  // Quits the progress reports and calls the success or error callback.
  void Deliver() const;
};

class CL_TCPClient::Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(CL_Dispatcher* dispatcher) : fDispatcher(dispatcher) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Encodes `payload` and sends the request's message (or queues it for
  // the I/O role when the socket is full). 0, or the status the request
  // already ended with (it is then done: an asynchronous one goes to its
  // callbacks).
  CL_Status Start(const std::shared_ptr<Request>& request, const CL_Blob& payload);
  // The same for an asynchronous request on the caller's thread, which must
  // not wait long: during session setup (which holds the lock throughout)
  // the request is left to a job on the dispatcher.
  void StartWithoutWaiting(const std::shared_ptr<Request>& request, const CL_Blob& payload);
  // Waits on the caller's thread until a synchronous request is done and
  // returns its status (its reply in fReply, its header in fReplyHeader).
  CL_Status Wait(const std::shared_ptr<Request>& request);
  // Writes one control message (ABORT_ALL) and waits until it is out.
  CL_Status Interrupt();
  // See CL_TCPClient::HoldRequests(). A release without a hold does
  // nothing.
  void Hold();
  void Release();
  // Ends the connection: every outstanding request fails with `status`.
  void Close(CL_Status status);
  // The pump job's body.
  void Pump();
  // The reporter job's body: reports the progress of every long request
  // each PROGRESS_INTERVAL ms while any is left.
  void ReportProgress();
  // The watchdog's body: whether the pumps are all stuck in callbacks while
  // requests are outstanding, in which case the caller becomes a pump.
  bool TakeOverFromCallbacks();
  // Queues a job (deleted after it ran) on the dispatcher; false, with the
  // job deleted, when there is none or it is shutting down.
  bool Dispatch(CL_Job* job);

  // Closes the socket and fails every outstanding request with `status`.
  // Session setup calls it first, with fLock held for its whole length.
  void CloseLocked(CL_Status status);

  CL_RecursiveMutex fLock;
  // Guarded by fLock.
  CL_Socket fSocket;
  std::shared_ptr<const CL_Cipher> fCipher;  // null before the first connect
  std::atomic<CL_Dispatcher*> fDispatcher;

  std::atomic<uint32_t> fID{0};
  // Session setup holds fLock for its whole length: a caller that must not
  // wait leaves its request to a job meanwhile.
  std::atomic<bool> fSettingUp{false};
  std::atomic<uint32_t> fMaxReplySize{DEFAULT_MAX_REPLY_SIZE};
  std::atomic<uint32_t> fNextSequence{1};
  // Holds (HoldRequests()): asynchronous messages stay queued while > 0.
  std::atomic<uint32_t> fHolds{0};

 private:
  // Bytes of one message on their way out.
  struct Outgoing {
    CL_Blob fWire;             // the packets, headers included
    uint32_t fOffset = 0;      // bytes written
    uint32_t fEnd = 0;         // bytes to write (an abort may cut it short)
    std::shared_ptr<Request> fRequest;  // null for a control message
    uint64_t fTicket = 0;
  };

  // The request's first steps, before its payload is encoded: its
  // checksum and progress state; false when it cannot start (it is done).
  // REQUIRES: fLock held.
  bool PrepareLocked(const std::shared_ptr<Request>& request, uint32_t* generation,
                     std::shared_ptr<const CL_Cipher>* cipher);

  // Everything below REQUIRES fLock held.
  CL_Status StartLocked(const std::shared_ptr<Request>& request, const CL_Blob& encoded,
                        uint32_t generation);
  // Writes queued bytes while the socket takes them without waiting;
  // small messages queued together go out in one write.
  void WriteSomeLocked();
  // Whether a new asynchronous message may wait in the queue for the I/O
  // role's holder, which is then woken (once until it looks).
  bool LeaveForTheHolderLocked();
  // Queues a header-only control message; returns its ticket.
  uint64_t QueueControlLocked(CL_PacketType type, uint32_t sequence);
  // One turn of the I/O role: waits up to `wait` ms on the socket, then
  // writes, reads, delivers and sweeps. REQUIRES: the I/O role taken.
  void ServiceLocked(uint32_t wait);
  void ReadSomeLocked(uint32_t generation);
  // Hands a packet to its request: PINGs at once, reply packets into
  // `batch` for decoding.
  struct Delivery {
    std::shared_ptr<Request> fRequest;
    CL_Packet fPacket;
  };
  void RouteLocked(CL_Packet& packet, uint32_t now, std::vector<Delivery>& batch);
  // Time-outs, aborts and late progress jobs of every outstanding request.
  void SweepLocked(uint32_t now);
  void AbortLocked(const std::shared_ptr<Request>& request);
  void TimeOutLocked(const std::shared_ptr<Request>& request);
  Outgoing* FindOutgoingLocked(const Request* request);
  // The request is done with `status`: it stops receiving, its waiter is
  // woken or its callbacks are queued for the pump.
  void CompleteLocked(const std::shared_ptr<Request>& request, CL_Status status);
  // After the I/O role was given up: wakes one waiter to take it.
  void HandOffLocked();
  // Makes sure a pump runs while asynchronous requests are outstanding: a
  // new one when there is none, a watchdog when they are all in callbacks.
  void EnsurePumpLocked();
  void ScheduleWatchdogLocked();
  // Calls the idle callbacks of asynchronous requests that are due.
  void CallIdleLocked(uint32_t now);
  // Adds a long request's progress to the reports; starts the reporter
  // job when none runs.
  void AddReportLocked(const std::shared_ptr<Progress>& progress);

  uint32_t fGeneration = 0;  // changes whenever the connection is closed
  CL_Status fCloseStatus = CL_ERROR_NOT_CONNECTED;  // why it was closed last
  uint64_t fNextTicket = 0;  // numbers the queued messages
  std::unordered_map<uint32_t, std::shared_ptr<Request>> fRequests;
  std::deque<Outgoing> fOutgoing;
  CL_PacketReader fReader;
  bool fServicing = false;  // a thread holds the I/O role
  bool fPolling = false;    // ... and sleeps on the socket
  // The holder's wake-up call: a loopback datagram socket it also waits on,
  // and the socket that sends to it; made when first needed.
  CL_Socket fWaker;
  CL_Socket fWakerSender;
  bool fWakePending = false;
  uint32_t fLastHeld = 0;  // when a hold last kept a message back
  uint32_t fLastSweep = 0;
  uint32_t fLastByte = 0;   // when the reader last got bytes
  // Asynchronous requests: outstanding ones, and those whose callbacks are
  // due, in order.
  uint32_t fAsyncWaiting = 0;
  std::deque<std::shared_ptr<Request>> fCompleted;
  // Pump jobs: queued but not started, serving, running callbacks.
  uint32_t fPumpsQueued = 0;
  uint32_t fPumpsReady = 0;
  uint32_t fPumpsInCallbacks = 0;
  uint32_t fCallbacksSince = 0;  // when the pumps in callbacks last changed
  bool fWatchdogPending = false;
  CL_Condition fPumpCond;
  // The progress that the reporter job serves, and whether one is queued
  // or runs.
  std::vector<std::shared_ptr<Progress>> fReports;
  bool fReporterRunning = false;
  CL_Condition fReportCond;
};

// Reports the progress of a connection's long requests; see Connection.
class CL_TCPClient::ReporterJob : public CL_Job {
 public:
  explicit ReporterJob(std::shared_ptr<Connection> connection)
      : fConnection(std::move(connection)) {}
  int Run() override {
    fConnection->ReportProgress();
    return 0;
  }

 private:
  std::shared_ptr<Connection> fConnection;
};

// Delivers the replies of asynchronous requests; see Connection.
class CL_TCPClient::PumpJob : public CL_Job {
 public:
  explicit PumpJob(std::shared_ptr<Connection> connection)
      : fConnection(std::move(connection)) {}
  int Run() override {
    fConnection->Pump();
    return 0;
  }

 private:
  std::shared_ptr<Connection> fConnection;
};

// Starts a second pump when the pumps have been in callbacks too long.
class CL_TCPClient::WatchdogJob : public CL_Job {
 public:
  explicit WatchdogJob(std::shared_ptr<Connection> connection)
      : fConnection(std::move(connection)) {}
  int Run() override {
    if (fConnection->TakeOverFromCallbacks()) fConnection->Pump();
    return 0;
  }

 private:
  std::shared_ptr<Connection> fConnection;
};

// Sends an asynchronous request from a worker when the caller's thread
// should not (a large payload, or a session being set up).
class CL_TCPClient::StartJob : public CL_Job {
 public:
  StartJob(std::shared_ptr<Connection> connection, std::shared_ptr<Request> request,
           const CL_Blob& payload)
      : fConnection(std::move(connection)), fRequest(std::move(request)), fPayload(payload) {}
  int Run() override {
    fConnection->Start(fRequest, fPayload);
    return 0;
  }

 private:
  std::shared_ptr<Connection> fConnection;
  std::shared_ptr<Request> fRequest;
  CL_Blob fPayload;
};
