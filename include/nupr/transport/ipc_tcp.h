// CL_TCPClient: the transport client over one TCP connection to a server.
//
// It carries requests in the packet format of nupr/packet.h: session setup
// (Connect), requests (Execute), control messages (Interrupt) and the UDP
// discovery of servers (Discover). Synchronous forms run on the caller's
// thread; asynchronous forms run as jobs on the client's dispatcher and end
// with exactly one call of their success or error callback. With a progress
// callback a companion job reports the request's stage every 100 ms and one
// final CL_PROGRESS_COMPLETE unless the caller aborted.
//
// Several requests may be outstanding on one connection: each has its own
// sequence number, and a packet read by one waiting request for another is
// queued for its owner. A recursive lock (fLock) guards the socket, the
// session cipher and the queue; it is held while a message is written or a
// packet read and released while waiting, so concurrent requests progress.
// Callbacks run with no lock of the client held.
//
// Ownership: the client owns its socket, its session cipher and, when it was
// given none, its dispatcher. Jobs refer to the client by plain pointer: the
// owner destroys a client only after its jobs have finished (a client with
// its own dispatcher waits for them itself). All public functions may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "nupr/values/blob.h"
#include "nupr/codec/cipher.h"
#include "nupr/transport/client.h"
#include "nupr/runtime/condition.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/runtime/lock.h"
#include "nupr/transport/net_address.h"
#include "nupr/transport/packet.h"
#include "nupr/transport/socket.h"

class CL_TCPClient : public CL_Client {
 public:
  static constexpr uint16_t DEFAULT_PORT = 51965;
  static constexpr uint16_t DEFAULT_DISCOVERY_PORT = 51967;
  // Discovery asks on DISCOVERY_PORTS ports, DISCOVERY_PORT_STEP apart.
  static constexpr uint32_t DISCOVERY_PORTS = 10;
  static constexpr uint32_t DISCOVERY_PORT_STEP = 20;
  static constexpr uint32_t DISCOVERY_PASS_MS = 6000;
  static constexpr uint32_t MAX_INTERFACES = 32;
  // How often the progress callback is called, and the longest single wait
  // of a request between two looks at its queue, abort flag and idle
  // callback.
  static constexpr uint32_t PROGRESS_INTERVAL = 100;
  static constexpr uint32_t POLL_INTERVAL = 10;
  static constexpr uint32_t CONNECT_SLICE = 100;
  // The largest decoded reply accepted.
  static constexpr uint32_t MAX_REPLY_SIZE = CL_Blob::MAX_SIZE;
  // Workers of a dispatcher the client makes for itself.
  static constexpr uint32_t OWN_BASE_THREADS = 1;
  static constexpr uint32_t OWN_MAX_THREADS = 32;

  // One server found by Discover().
  struct ServerInfo {
    uint64_t fID = 0;
    uint32_t fProtocolVersion = 0;
    CL_NetAddress fAddress;
    CL_Blob fInfo;
  };

  // A null dispatcher makes the client create and own one (1 to 32 workers).
  explicit CL_TCPClient(CL_Dispatcher* dispatcher = nullptr);
  // Disconnects, waits for the jobs of an owned dispatcher and frees
  // everything. REQUIRES: no job of this client runs on a dispatcher the
  // client does not own.
  ~CL_TCPClient() override;

  // A non-null dispatcher is used and not owned (an owned one in place is
  // deleted first); null makes the client create and own one.
  void SetDispatcher(CL_Dispatcher* dispatcher) override;
  void WaitForJobs() override;

  // Discovery: `input` holds the first port P (uint16; 0 means 51967);
  // requests go to P, P+20, ..., P+180 for the time-out (0: the client's).
  // The result blob (position 0) lists every server found, the last found
  // first. The synchronous form returns 0 (7 only after an abort).
  CL_Status Discover(CL_Blob& input, CL_Blob& output, uint32_t timeout) override;
  void Discover(CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error, CL_ProgressCB progress,
                void* userData, uint32_t timeout) override;

  // Session setup from the settings table ("host", "port", "timeout",
  // "conn_flags"; the whole table goes to the server). `output` (position
  // 0) gets the connection information: the server's table plus "host".
  // 0, or a socket status, 107 no connection in time, 4 no reply in time,
  // the server's refusal status, 7 aborted or refused by an ABORT, 201
  // unexpected reply. After a failure the client is not connected.
  CL_Status Connect(const CLU_Table& settings, CL_Blob& output, uint32_t timeout) override;
  void Connect(const CLU_Table& settings, CL_SuccessCB success, CL_ErrorCB error,
               CL_ProgressCB progress, void* userData, uint32_t timeout) override;
  // Closes the connection (nothing is sent); requests waiting on it end
  // with 114. Cipher and flags stay until the next Connect.
  void Disconnect() override;
  uint32_t GetID() override { return fID.load(); }
  uint64_t GetServerID() const { return fServerID.load(); }
  uint32_t GetConnFlags() const { return fConnFlags.load(); }

  // A request. A time-out of 0 means the client's; the time-out runs from
  // the last packet of the request, so a server that sends PINGs keeps it
  // alive. 0 with the reply in `output` (position 0), or: 114 not
  // connected, 115 connection lost, 4 no packet in time, 101 not this
  // protocol, 201 invalid or damaged reply, 204 the server failed the
  // request (`output` holds its error details), 205 aborted or cancelled,
  // or another socket status. The idle callback runs on the caller's
  // thread (synchronous form, with a null user-data pointer) or on the
  // job's worker.
  CL_Status Execute(CL_Command command, CL_Blob& input, CL_Blob& output, CL_IdleCB idle,
                    uint32_t timeout) override;
  void Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
               CL_ProgressCB progress, CL_IdleCB idle, void* userData,
               uint32_t timeout) override;
  // Sends ABORT_ALL: the server stops every request of this connection.
  // The socket's status (114 when not connected).
  CL_Status Interrupt() override;

 private:
  class Progress;
  class ProgressJob;
  class ActionJob;
  class ExecuteJob;
  class ConnectJob;
  class DiscoverJob;

  // Runs an asynchronous job on the dispatcher with its progress job.
  void Queue(ActionJob* job);
  // REQUIRES: fLock held.
  void DisconnectLocked();

  // Encodes and writes one request message; `*sequence` gets its number.
  CL_Status WriteRequest(ActionJob* job, uint32_t* sequence, uint16_t type, uint16_t flags,
                         CL_PacketHeader* header, const CL_Blob* data);
  // Waits for the reply of `sequence` and decodes it into `data` (position
  // 0), with its first header in `*header`. `clear`: the reply is not
  // enciphered (the reply to AUTH).
  CL_Status ReadReply(ActionJob* job, uint32_t sequence, CL_PacketHeader* header, CL_Blob& data,
                      bool clear);
  // The next packet of `sequence`: from the queue, or read from the socket
  // by this request or by another one. With `watchAbort`, returns
  // CL_ERROR_INTERRUPTED as soon as the caller aborts. REQUIRES: fLock held.
  CL_Status NextPacket(ActionJob* job, uint32_t sequence, uint32_t generation, bool watchAbort,
                       CL_Packet& packet);
  // One turn as the connection's reader. CL_OK with a packet of
  // `sequence`; CL_ERROR_WOULD_BLOCK when none came (another request's
  // packet may have been queued). REQUIRES: fLock held.
  CL_Status ReadOnce(ActionJob* job, uint32_t sequence, uint32_t generation, uint32_t wait,
                     bool& partialHeader, CL_Packet& packet);
  bool TakeQueued(uint32_t sequence, CL_Packet& packet);
  CL_Status SendAbort(ActionJob* job, uint32_t sequence);
  // Writes one header-only control message. REQUIRES: fLock held.
  CL_Status WriteControl(CL_PacketType type, uint32_t sequence, uint32_t timeout);

  CL_Socket fSocket;
  std::atomic<uint32_t> fID{0};
  // The session cipher; null before the first connect. Shared, so that a
  // message can be enciphered or deciphered without holding fLock: a keyed
  // cipher never changes, a new session installs a new one.
  std::shared_ptr<const CL_Cipher> fCipher;
  std::atomic<uint64_t> fServerID{0};
  CL_Dispatcher* fDispatcher = nullptr;
  bool fOwnDispatcher = false;
  CL_RecursiveMutex fLock;
  std::atomic<uint32_t> fNextSequence{1};
  std::atomic<uint32_t> fConnFlags{0};
  // Packets read for requests other than the reader's, in arrival order.
  std::deque<CL_Packet> fQueuedPackets;
  // Requests that may still receive packets; packets of any other
  // sequence are dropped instead of queued.
  std::set<uint32_t> fActiveSequences;
  // Changes whenever the connection is closed or replaced: requests sent on
  // an older connection stop waiting.
  uint32_t fGeneration = 0;
  // One waiting request at a time reads from the socket; the others wait on
  // fQueueCond for the packets it queues.
  bool fReading = false;
  CL_Condition fQueueCond;
};
