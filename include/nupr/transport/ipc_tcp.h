// CL_TCPClient: the transport client over one TCP connection to a server.
//
// It carries requests in the packet format of nupr/transport/packet.h:
// session setup (Connect), requests (Execute), control messages (Interrupt)
// and the UDP discovery of servers (Discover). Synchronous forms run on the
// caller's thread; asynchronous forms end with exactly one call of their
// success or error callback, on a worker of the client's dispatcher. With a
// progress callback the caller hears about a request's stage every 100 ms
// while it runs, and once more with CL_PROGRESS_COMPLETE unless it aborted.
//
// Requests pipeline: any number may be outstanding on one connection, each
// under its own sequence number. A request goes out as soon as it is made
// (an asynchronous one usually from the caller's thread, without a hand-off);
// one thread at a time waits on the socket for everybody, reads whatever
// has arrived into the connection's buffer and hands each reply to its
// request. Asynchronous replies are delivered by a worker job that runs
// only while asynchronous requests are outstanding. A stream found out of
// step (a packet without the magic, a peer that stops inside a packet, a
// message torn by a failed write) closes the connection: every outstanding
// request then fails, GetID() reads 0, and a new Connect() starts afresh.
//
// Ownership: the client owns its connection, its session cipher and, when
// it was given none, its dispatcher. Connect and Discover jobs refer to the
// client by plain pointer: the owner destroys a client only after those have
// finished (a client with its own dispatcher waits for them itself).
// Requests keep the connection alive by themselves. All public functions may
// be called from any thread, and from the client's own callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
  // The most servers one discovery lists; later answers are not looked at.
  static constexpr uint32_t MAX_SERVERS = 100;
  // How often the progress callback is called, and the longest single wait
  // of a request between two looks at its queue, abort flag and idle
  // callback.
  static constexpr uint32_t PROGRESS_INTERVAL = 100;
  static constexpr uint32_t POLL_INTERVAL = 10;
  static constexpr uint32_t CONNECT_SLICE = 100;
  // The largest decoded reply any setting allows (the hard cap), and the
  // limit a client starts with (see SetMaxReplySize()).
  static constexpr uint32_t MAX_REPLY_SIZE = CL_Blob::MAX_SIZE;
  static constexpr uint32_t DEFAULT_MAX_REPLY_SIZE = 256u << 20;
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

  // Brackets each batch of asynchronous requests that one thread ends
  // together (their final progress calls, then their success or error
  // callbacks): `begin` runs before the first, `end` with what `begin`
  // returned after the last. For an owner whose callbacks all need
  // something costly to take (an interpreter lock), to take it once per
  // batch. Either may be null (the default: no bracket). Process-wide; the
  // bracket never encloses a wait for a progress report in progress.
  typedef void* (*DeliveryBeginCB)();
  typedef void (*DeliveryEndCB)(void* token);
  static void SetDeliveryHooks(DeliveryBeginCB begin, DeliveryEndCB end);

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
  // "conn_flags", "max_reply_size"; the whole table goes to the server). `output` (position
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
  // The client identifier of the session; 0 once the connection is closed,
  // whoever closed it.
  uint32_t GetID() override;
  uint64_t GetServerID() const { return fServerID.load(); }
  uint32_t GetConnFlags() const { return fConnFlags.load(); }

  // The largest decoded reply a request accepts (bytes; at most
  // MAX_REPLY_SIZE, larger values are cut to it; 0 means the default,
  // DEFAULT_MAX_REPLY_SIZE). Checked while a compressed reply inflates, so
  // a small reply cannot make a huge one: a request whose reply would pass
  // it ends with CL_ERROR_REPLY_TOO_LARGE (210). The settings of Connect()
  // may set it ("max_reply_size"). Applies to requests made afterwards.
  void SetMaxReplySize(uint32_t bytes);
  uint32_t GetMaxReplySize() const;

  // A request. A time-out of 0 means the client's; the time-out runs from
  // the last sign of life of the request (a write of its bytes, a packet of
  // its reply), so a server that sends PINGs keeps it alive. A request
  // that times out is aborted on the server as well (an ABORT for it goes
  // out), or the connection is closed when the stream is out of step (its
  // message only partly sent, a packet half read). 0 with the reply in
  // `output` (position 0), or: 114 not connected, 115 connection lost, 4
  // no progress in time, 101 not this protocol, 201 invalid or
  // damaged reply, 210 reply larger than GetMaxReplySize(), 204 the server
  // failed the request (`output` holds its error details), 205 aborted or
  // cancelled, or another socket status. The idle callback runs on the
  // caller's thread (synchronous form, with a null user-data pointer) or on
  // a worker of the dispatcher (asynchronous form), about every 10 ms while
  // the request waits, never twice at once.
  CL_Status Execute(CL_Command command, CL_Blob& input, CL_Blob& output, CL_IdleCB idle,
                    uint32_t timeout) override;
  void Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
               CL_ProgressCB progress, CL_IdleCB idle, void* userData,
               uint32_t timeout) override;
  // Sends ABORT_ALL: the server stops every request of this connection.
  // The socket's status (114 when not connected).
  CL_Status Interrupt() override;
  // While a hold lasts, an asynchronous request's message waits in the
  // queue instead of going out from the caller's thread; releasing the
  // last hold writes the queue at once. The I/O role's holder writes the
  // queue whenever it comes round (within POLL_INTERVAL), so a hold never
  // keeps a message back for longer than that, and it drops holds that
  // have kept nothing new back for a whole POLL_INTERVAL (their owner
  // forgot them). Synchronous requests are never held, and write what
  // waits before them.
  void HoldRequests() override;
  void ReleaseRequests() override;

 private:
  class Progress;
  class ProgressJob;
  class ActionJob;
  class ConnectJob;
  class DiscoverJob;
  class Request;
  class Connection;
  class PumpJob;
  class ReporterJob;
  class StartJob;
  class WatchdogJob;

  // Runs an asynchronous Connect or Discover job with its progress job.
  void Queue(ActionJob* job);

  // A request for command, checksummed, with this client's flags and the
  // timeout (0: the client's own).
  std::shared_ptr<Request> NewRequest(CL_Command command, CL_IdleCB idle, uint32_t timeout);

  // The connection and every request on it; shared with the jobs that
  // deliver replies, so that they never depend on the client's lifetime.
  std::shared_ptr<Connection> fConnection;
  std::atomic<uint64_t> fServerID{0};
  CL_Dispatcher* fDispatcher = nullptr;
  bool fOwnDispatcher = false;
  std::atomic<uint32_t> fConnFlags{0};
};
