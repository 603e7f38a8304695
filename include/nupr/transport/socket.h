// CL_Socket: a shared handle on one TCP or UDP socket.
//
// Copies of a CL_Socket share one socket (address, type, descriptor, state);
// the descriptor is closed when the last copy goes. There is no lock inside:
// callers serialise all use of one socket, copies included (the request
// engine keeps one mutex per connection and hands it to Select(), which
// releases it while it waits).
//
// Every operation that can fail returns its CL_Status; reads and writes pass
// the byte count out beside it, so a short count always comes with the
// reason. Time-outs are in milliseconds, CL_INFINITE (0xFFFFFFFF) waits
// without limit and 0 does not wait. A TCP socket closes itself when a read,
// write or connection check ends with a status other than 0 and
// CL_ERROR_TIMEOUT; it then reads as not connected and a new Connect()
// starts afresh. Writes to a closed peer fail with a status, never with a
// signal. Descriptors are close-on-exec.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/lock.h"
#include "nupr/transport/net_address.h"
#include "nupr/runtime/object.h"

class CL_Blob;

enum CL_SocketDomain {
  CL_SOCKET_DOMAIN_NONE = 0,
  CL_SOCKET_DOMAIN_INET = 1,
  CL_SOCKET_DOMAIN_INET6 = 2,
};

enum CL_SocketType {
  CL_SOCKET_TYPE_NONE = 0,
  CL_SOCKET_TYPE_TCP = 1,
  CL_SOCKET_TYPE_UDP = 2,
};

// Readiness bits reported by the single-socket Select().
enum CL_SocketReady : uint32_t {
  CL_SOCKET_READY_NONE = 0,
  CL_SOCKET_READY_READ = 1,
  CL_SOCKET_READY_WRITE = 2,
  CL_SOCKET_READY_EXCEPT = 4,
};

class CL_Socket;
// The sets Select() waits on. Copies in a set share their sockets.
typedef std::vector<CL_Socket> CL_SocketSet;

class CL_Socket : public CL_Object {
 public:
  static constexpr int LISTEN_BACKLOG = 100;
  static constexpr uint32_t DISCARD_PIECE = 1024;
  // Keep-alive of accepted connections: idle time, probes, probe interval.
  static constexpr int KEEPALIVE_IDLE_S = 180;
  static constexpr int KEEPALIVE_PROBES = 10;
  static constexpr int KEEPALIVE_INTERVAL_S = 1;

  // An empty socket (no address, no type): IsOk() false.
  CL_Socket();
  // Domain from the address family (IPv4 INET, IPv6 INET6, else NONE).
  CL_Socket(const CL_NetAddress& address, CL_SocketType type);
  // A socket for `port` on every address of the domain (ANY or ANY6); other
  // domains leave the address empty.
  CL_Socket(uint16_t port, CL_SocketDomain domain, CL_SocketType type);

  // Address present, domain and type not NONE.
  bool IsOk() const;
  // Closes the socket, stores the address and derives the domain from it.
  void SetAddress(const CL_NetAddress& address);
  // The peer (connected TCP), the bound address (listener), the destination
  // and then the last sender (UDP).
  CL_NetAddress GetAddress() const;
  // Closes the socket and stores the type.
  void SetType(CL_SocketType type);
  CL_SocketType GetType() const;
  CL_SocketDomain GetDomain() const;
  // The platform descriptor, -1 when not open. Owned by the socket.
  int GetHandle() const;
  // The address the descriptor is bound to (the port chosen for port 0);
  // no address when not open.
  CL_NetAddress GetLocalAddress() const;
  // Same underlying socket.
  bool operator==(const CL_Socket& other) const { return fData == other.fData; }
  bool operator!=(const CL_Socket& other) const { return fData != other.fData; }

  // Closes the descriptor (if open) and marks the socket not connected.
  // 0, or the translated error of the platform close (the descriptor is gone
  // either way).
  CL_Status Close();

  // Opens a fresh descriptor and connects it to the stored address (TCP); a
  // UDP socket is only opened (0). A time-out of 0 starts the connection and
  // returns CL_ERROR_WOULD_BLOCK (14) at once with the socket counted as
  // connected while the connection completes; wait for it with Select() on
  // read and write, then GetPendingError(). Otherwise 0 when connected, or:
  // CL_ERROR_INVALID_HOST (102) no address; CL_ERROR_CONNECTION_REFUSED
  // (103); CL_ERROR_TIMEOUT (4) no answer within the time-out;
  // CL_ERROR_NETWORK_UNREACHABLE (104); CL_ERROR_HOST_UNREACHABLE (105);
  // CL_ERROR_ADDRESS_IN_USE (106); CL_ERROR_CONNECT_FAILED (107) anything
  // else (also written to standard error); an opening failure (100, 101, 2,
  // 3, 8, 108). After a failure the socket is closed.
  CL_Status Connect(uint32_t timeout);
  // Stores `address` (SetAddress) and connects.
  CL_Status Connect(const CL_NetAddress& address, uint32_t timeout);

  // On first use binds the socket's port and, for TCP, listens (backlog
  // 100). The socket binds to its own address when that is a loopback
  // address and otherwise to every address of its domain (ANY/ANY6), which
  // then becomes its stored address. With `connection` null that is all (a
  // UDP receiver is ready then). Otherwise waits up to `timeout` for one TCP
  // peer and stores it, connected, in `*connection` (replacing what it held).
  // 0, or:
  //   CL_ERROR_INVALID_HOST (102): not IsOk();
  //   CL_ERROR_UNSUPPORTED_PROTOCOL (101): a domain other than INET/INET6,
  //     or a UDP socket given a `connection`;
  //   CL_ERROR_ACCESS_DENIED (3), CL_ERROR_ADDRESS_IN_USE (106),
  //   CL_ERROR_SOCKET_BIND (109), CL_ERROR_SOCKET_LISTEN (110): binding or
  //     listening failed (the socket is then closed);
  //   CL_ERROR_TIMEOUT (4): no peer in time;
  //   a translated platform error.
  CL_Status Accept(CL_Socket* connection, uint32_t timeout);

  // Prepares a UDP socket (a socket without type becomes UDP) to send
  // broadcasts to `address`: opens it in the address's family, enables
  // broadcasting, binds it to an ephemeral port on every address, and makes
  // `address` the destination of Write(). 0, or CL_ERROR_UNSUPPORTED_PROTOCOL
  // (101) for a TCP socket, an opening failure, CL_ERROR_SOCKET_CONFIG (108)
  // or CL_ERROR_SOCKET_BIND (109) (the socket is then closed).
  CL_Status SetBroadcast(const CL_NetAddress& address);

  // TCP: sends small writes at once instead of holding them back until
  // earlier data is acknowledged (for request/reply traffic whose messages
  // go out in one write each). 0, CL_ERROR_INVALID_SOCKET (117) when not
  // open, CL_ERROR_SOCKET_CONFIG (108) when the option cannot be set.
  CL_Status SetNoDelay(bool noDelay);

  // Whether a listener could be bound on this socket's port right now (binds
  // as Accept() would, listens for TCP, then lets go). False for a socket
  // that is not IsOk().
  bool CanAccept() const;

  // TCP: whether the socket was connected (Connect(), Accept()) and, checked
  // without blocking, still is: a connection the peer has ended, reset or
  // refused is closed here. A connection still being set up (Connect(0))
  // counts as connected. UDP: false, datagram sockets have no connection.
  bool IsConnected();

  // Takes the socket's pending platform error (the outcome of a background
  // connect, a reset) and translates it: 0 when there is none,
  // CL_ERROR_INVALID_SOCKET (117) when the socket is not open.
  CL_Status GetPendingError();

  // 0 when at least `size` bytes can be read now (for UDP: the next datagram
  // has at least `size` bytes); CL_ERROR_WOULD_BLOCK (14) when fewer are
  // queued; CL_ERROR_NOT_CONNECTED (114) when the socket is not open or
  // cannot be asked (a TCP socket is closed then). A UDP socket that is not
  // open is bound first (as by Accept(nullptr, ...)).
  CL_Status Pending(uint32_t size);

  // Reads up to `size` bytes into `buffer` (at least `size` bytes long),
  // waiting at most `timeout` in total. `*count` (when `count` is not null)
  // gets the number of bytes read, whatever the status. 0 only when all
  // `size` bytes came; otherwise why fewer came:
  //   CL_ERROR_TIMEOUT (4): time ran out, including a 0 time-out with too
  //     little queued (the connection stays usable);
  //   CL_ERROR_CONNECTION_LOST (115): the peer ended the stream (the socket
  //     is closed);
  //   CL_ERROR_NOT_CONNECTED (114): the socket is not open;
  //   another translated error, CL_ERROR_SOCKET_READ (112) for a null buffer
  //     or an untranslatable one.
  // A UDP read takes one datagram (its bytes past `size` are dropped),
  // stores its sender as the socket's address and gives its length with
  // status 0; a UDP socket that is not open is bound first.
  CL_Status Read(void* buffer, uint32_t size, uint32_t timeout, uint32_t* count);
  // As Read() but leaves the bytes queued: waits until `size` bytes are
  // queued or the time-out passes; `*count` gets how many (at most `size`)
  // are there. Fewer than `size` come with CL_ERROR_TIMEOUT, or with
  // CL_ERROR_CONNECTION_LOST when the peer has ended the stream after them
  // (the socket stays open so that they can still be read).
  CL_Status Peek(void* buffer, uint32_t size, uint32_t timeout, uint32_t* count);
  // The same into `blob`, straight into its buffer at its position (which
  // does not move); the blob grows to hold exactly the bytes that came past
  // its position and is left as it was when none came. A blob that cannot
  // grow so far gives CL_ERROR_NO_MEMORY with nothing read.
  CL_Status Read(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count);
  CL_Status Peek(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count);

  // Drops up to `size` bytes that are queued now (0: everything queued; for
  // UDP at most 1024 datagrams per call) and returns how many went; never
  // waits (a TCP stream found ended is closed as Read() would).
  uint32_t Discard(uint32_t size = 0);

  // Writes `size` bytes of `buffer`, waiting at most `timeout` in total;
  // `*count` (when not null) gets the number the socket took, whatever the
  // status. 0 only when all went; CL_ERROR_TIMEOUT when time ran out first
  // (the connection stays usable); CL_ERROR_NOT_CONNECTED (114) a TCP socket
  // that is not open; CL_ERROR_NOT_CONNECTED or CL_ERROR_CONNECTION_LOST
  // (115) a peer that is gone (the socket is then closed);
  // CL_ERROR_ACCESS_DENIED (3) a broadcast without SetBroadcast();
  // CL_ERROR_SOCKET_WRITE (113) a null buffer or an untranslatable error. A
  // UDP socket sends one datagram to its stored address and is opened first
  // when needed.
  CL_Status Write(const void* buffer, uint32_t size, uint32_t timeout, uint32_t* count);
  // Writes min(size, bytes from the blob's position to its end) and moves
  // the blob's position past the bytes taken; 0 when all of those went.
  CL_Status Write(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count);

  // Ends the connection in both directions without giving up the
  // descriptor: a thread blocked on it wakes, reads see the end of the
  // stream and writes fail; the descriptor goes with Close() or the last
  // copy. 0, or CL_ERROR_INVALID_SOCKET when not open.
  CL_Status Shutdown();

  // Waits until a socket of `readSet` is readable, one of `writeSet`
  // writable or one of `exceptSet` has an exceptional condition (any set may
  // be null), for at most `timeout`. `lock`, when given, is released for the
  // wait and taken again before the return; REQUIRES: the caller holds it
  // (once: a recursive lock held twice stays held).
  // UDP sockets that are not open are bound first; other sockets that are
  // not open are left out. Each set is rewritten to hold only its ready
  // sockets and `*signaled` (if given) gets their number. 0 when some are
  // ready; CL_ERROR_TIMEOUT (4) none in time; -1 when no socket is open
  // (every set emptied); a translated platform error. Sets end empty and
  // `*signaled` 0 whenever the status is not 0.
  static CL_Status Select(CL_SocketSet* readSet, CL_SocketSet* writeSet,
                          CL_SocketSet* exceptSet, uint32_t* signaled, uint32_t timeout,
                          CL_Lockable* lock = nullptr);
  // The same with single sockets (null for none). `*ready` (if given) gets
  // the CL_SocketReady bits of what is ready (0 unless the status is 0).
  static CL_Status Select(CL_Socket* readSocket, CL_Socket* writeSocket,
                          CL_Socket* exceptSocket, uint32_t timeout,
                          CL_Lockable* lock = nullptr, uint32_t* ready = nullptr);

  // The status for a platform error number (errno); -1 for one without its
  // own status.
  static CL_Status TranslateError(int error);

 private:
  struct SocketData;

  // Receive loop behind Read and Peek.
  CL_Status Receive(void* buffer, uint32_t size, uint32_t timeout, bool peek, uint32_t* count);
  CL_Status ReceiveInto(CL_Blob& blob, uint32_t size, uint32_t timeout, bool peek,
                        uint32_t* count);
  // Opens a descriptor in the address's family when there is none.
  CL_Status Open();
  // Binds (and listens) as Accept() does on first use.
  CL_Status Bind();
  // Opens and binds a UDP socket that is not open; false when it cannot.
  bool EnsureReceiver();
  CL_Status SetBlocking(bool blocking);

  std::shared_ptr<SocketData> fData;
};
