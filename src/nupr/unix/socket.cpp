// CL_Socket over POSIX sockets: opening, connecting, accepting, the read and
// write loops, waiting on several sockets, and error translation. Waits use
// poll(), which has no limit on descriptor numbers.
#include "nupr/transport/socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "../transport/socket_data.h"
#include "nupr/runtime/clock.h"

namespace {

// A partial Peek looks again for more bytes this often: a stream offers no
// readiness signal for "more than is queued now".
constexpr uint32_t PEEK_RETRY_MS = 10;

// The time left of a time-out started at construction; CL_INFINITE stays
// CL_INFINITE.
class Deadline {
 public:
  // No time-out and no wait need no clock.
  explicit Deadline(uint32_t timeout)
      : fTimeout(timeout), fStart(timeout == 0 || timeout == CL_INFINITE ? 0 : CL_GetTime()) {}

  // For example, a timeout of 500 started at 1000 leaves 200 at 1300 and 0 from 1500 on. Timeouts
  // of 0 and CL_INFINITE are returned unchanged, so a time-out of 0 always has 0 left.
  uint32_t Left() const {
    if (fTimeout == CL_INFINITE || fTimeout == 0) return fTimeout;
    const uint32_t elapsed = CL_GetTime() - fStart;
    return elapsed >= fTimeout ? 0 : fTimeout - elapsed;
  }

 private:
  // fStart stays 0 for a timeout of 0 or CL_INFINITE, because Left never reads it for those.
  uint32_t fTimeout;
  uint32_t fStart;
};

// poll(), resumed after an interruption with the time that is left. Returns
// the number of ready entries, 0 when the time ran out (all revents 0), or
// -1 with errno set.
int SafePoll(pollfd* fds, nfds_t count, uint32_t timeout) {
  const Deadline deadline(timeout);
  uint32_t left = timeout;
  for (;;) {
    // The first poll gets the whole time-out; after an interruption it gets only what Deadline
    // says is left, capped to fit poll's int.
    const int ms = left == CL_INFINITE ? -1 : int(std::min<uint32_t>(left, INT_MAX));
    const int result = poll(fds, count, ms);
    if (result >= 0 || errno != EINTR) return result;
    left = deadline.Left();
    if (left == 0) {
      // A wait that ran out while interrupted looks like an ordinary timeout to the caller.
      for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
      return 0;
    }
  }
}

// Waits for `events` on one descriptor: its revents, 0 when the time ran
// out, -1 with errno set on failure.
int WaitFor(int descriptor, short events, uint32_t timeout) {
  pollfd entry = {descriptor, events, 0};
  const int result = SafePoll(&entry, 1, timeout);
  if (result <= 0) return result;
  // A descriptor that is not open turns into an EBADF error. The returned mask may also hold
  // POLLERR or POLLHUP, which poll reports without being asked.
  if (entry.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return entry.revents;
}

// The outcome of a connection attempt that is in progress.
CL_Status AwaitConnection(int descriptor, uint32_t timeout) {
  const int events = WaitFor(descriptor, POLLIN | POLLOUT | POLLPRI, timeout);
  if (events < 0) return CL_Socket::TranslateError(errno);
  if (events == 0) return CL_ERROR_TIMEOUT;
  // Readable but neither writable nor failed means that the attempt has not finished, so it counts
  // as a timeout.
  if (!(events & (POLLOUT | POLLERR | POLLHUP))) return CL_ERROR_TIMEOUT;
  // Writable also when the attempt failed: the pending error tells which.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return CL_ERROR_TIMEOUT;
  }
  // A pending error of 0 maps to CL_OK through TranslateError, so a finished connection succeeds
  // here.
  return CL_Socket::TranslateError(error);
}

// Where a socket listens: its own address when that is a loopback address,
// otherwise every address of its domain, with its port.
CL_NetAddress ListenAddress(const CL_NetAddress& address, CL_SocketDomain domain) {
  // For example, a non-loopback address with port 8080 becomes the wildcard address of the
  // socket's domain with port 8080.
  if (address.IsLoopback()) return address;
  return CL_NetAddress(domain == CL_SOCKET_DOMAIN_INET6 ? CL_NetAddress::ANY6 : CL_NetAddress::ANY,
                       address.GetPort());
}

// Applied to each connection that Accept returns, with the idle time, probe count and interval
// taken from CL_Socket's constants.
void SetKeepAlive(int descriptor) {
  const int on = 1;
  const int idle = CL_Socket::KEEPALIVE_IDLE_S;
  const int probes = CL_Socket::KEEPALIVE_PROBES;
  const int interval = CL_Socket::KEEPALIVE_INTERVAL_S;
  // Best effort: a connection without keep-alive still works.
  setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

// The descriptor is closed when the shared data object is destroyed, so no explicit Close is
// needed.
CL_Socket::SocketData::~SocketData() {
  if (fSocket >= 0) close(fSocket);
}

CL_NetAddress CL_Socket::GetLocalAddress() const {
  // A socket that is not open, or a failed getsockname, gives an empty address.
  if (fData->fSocket < 0) return CL_NetAddress();
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (getsockname(fData->fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return CL_NetAddress();
  }
  return CL_NetAddress(reinterpret_cast<const sockaddr*>(&address));
}

CL_Status CL_Socket::Close() {
  SocketData* data = fData.get();
  // fConnected is cleared even when no descriptor is open. fBlocking goes back to true to match a
  // descriptor that Open creates next.
  data->fConnected = false;
  if (data->fSocket < 0) return CL_OK;
  const int descriptor = data->fSocket;
  data->fSocket = -1;
  data->fBlocking = true;
  // Closed once even when interrupted: the descriptor is released either
  // way, and a second close() could hit one another thread was just given.
  if (close(descriptor) != 0 && errno != EINTR) return TranslateError(errno);
  return CL_OK;
}

CL_Status CL_Socket::Open() {
  SocketData* data = fData.get();
  // Opening an open socket does nothing. Only TCP and UDP are made, in the domain of fAddress, and
  // close-on-exec keeps spawned children from inheriting the socket.
  if (data->fSocket >= 0) return CL_OK;
  int kind;
  int protocol;
  if (data->fType == CL_SOCKET_TYPE_TCP) {
    kind = SOCK_STREAM;
    protocol = IPPROTO_TCP;
  } else if (data->fType == CL_SOCKET_TYPE_UDP) {
    kind = SOCK_DGRAM;
    protocol = IPPROTO_UDP;
  } else {
    return CL_ERROR_UNSUPPORTED_PROTOCOL;
  }
  const int descriptor = socket(data->fAddress.GetDomain(), kind | SOCK_CLOEXEC, protocol);
  if (descriptor < 0) {
    switch (errno) {
      case EPROTONOSUPPORT:
        return CL_ERROR_UNSUPPORTED_PROTOCOL;
      case EMFILE:
      case ENFILE:
        return CL_ERROR_TOO_MANY_FILES;
      case ENOMEM:
      case ENOBUFS:
        return CL_ERROR_NO_MEMORY;
      case EACCES:
      case EPERM:
        return CL_ERROR_ACCESS_DENIED;
      default:
        return CL_ERROR_SOCKET_CREATE;
    }
  }
  const int on = 1;
  // When the option cannot be set, the new descriptor is closed, so the socket stays unopened.
  if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    close(descriptor);
    return CL_ERROR_SOCKET_CONFIG;
  }
  data->fSocket = descriptor;
  data->fBlocking = true;  // a new descriptor blocks
  data->fConnected = false;
  return CL_OK;
}

CL_Status CL_Socket::SetBlocking(bool blocking) {
  SocketData* data = fData.get();
  // The cached flag spares fcntl calls, so the mode is known only when it is changed through this
  // method; a closed socket returns CL_OK with no change.
  if (data->fSocket < 0 || data->fBlocking == blocking) return CL_OK;
  int flags = fcntl(data->fSocket, F_GETFL);
  if (flags < 0) return TranslateError(errno);
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(data->fSocket, F_SETFL, flags) != 0) return TranslateError(errno);
  data->fBlocking = blocking;
  return CL_OK;
}

CL_Status CL_Socket::Connect(uint32_t timeout) {
  SocketData* data = fData.get();
  // UDP is exempt from the IsOk check; for TCP a bad address fails before anything is closed.
  if (!IsOk() && data->fType != CL_SOCKET_TYPE_UDP) return CL_ERROR_INVALID_HOST;
  // Each call starts from a fresh descriptor. For UDP nothing is connected: Write sends each
  // datagram to fAddress.
  Close();
  CL_Status status = Open();
  if (status != CL_OK) return status;
  if (data->fType == CL_SOCKET_TYPE_UDP) return CL_OK;
  // A finite timeout makes connect return EINPROGRESS, and AwaitConnection then waits for the
  // result.
  if (timeout != CL_INFINITE) SetBlocking(false);

  const CL_NetAddress& address = data->fAddress;
  // EISCONN counts as success, so a socket that is already connected goes on to the blocking mode
  // below.
  if (connect(data->fSocket, address.GetSockAddr(), address.GetSockAddrLength()) != 0 &&
      errno != EISCONN) {
    const int error = errno;
    switch (error) {
      case EADDRINUSE:
        status = CL_ERROR_ADDRESS_IN_USE;
        break;
      case ENETDOWN:
      case ENETUNREACH:
        status = CL_ERROR_NETWORK_UNREACHABLE;
        break;
      case ECONNREFUSED:
        status = CL_ERROR_CONNECTION_REFUSED;
        break;
      case EHOSTDOWN:
      case EHOSTUNREACH:
        status = CL_ERROR_HOST_UNREACHABLE;
        break;
      case EINPROGRESS:
        // A timeout of 0 leaves the socket non-blocking and marked connected. The failing case
        // CL_INFINITE falls through to the generic failure.
        if (timeout == 0) {
          // Completes in the background; the caller waits with Select().
          data->fConnected = true;
          return CL_ERROR_WOULD_BLOCK;
        }
        if (timeout != CL_INFINITE) {
          status = AwaitConnection(data->fSocket, timeout);
          break;
        }
        [[fallthrough]];
      default:
        std::fprintf(stderr, "CL_Socket::Connect(%d): error %d\n", int(timeout), error);
        status = CL_ERROR_CONNECT_FAILED;
        break;
    }
    if (status != CL_OK) {
      Close();
      return status;
    }
  }
  // Sockets block after connecting; Receive and Write get their time-outs from MSG_DONTWAIT and
  // poll.
  SetBlocking(true);
  data->fConnected = true;
  return CL_OK;
}

CL_Status CL_Socket::Bind() {
  SocketData* data = fData.get();
  CL_Status status = Open();
  if (status != CL_OK) return status;
  const CL_NetAddress& address = data->fAddress;
  // On each failure the socket is closed, so the next call opens a new descriptor.
  if (bind(data->fSocket, address.GetSockAddr(), address.GetSockAddrLength()) != 0) {
    const int error = errno;
    Close();
    if (error == EACCES) return CL_ERROR_ACCESS_DENIED;
    if (error == EADDRINUSE) return CL_ERROR_ADDRESS_IN_USE;
    return CL_ERROR_SOCKET_BIND;
  }
  // Only TCP listens; a bound UDP socket can receive at once.
  if (data->fType == CL_SOCKET_TYPE_TCP && listen(data->fSocket, LISTEN_BACKLOG) != 0) {
    Close();
    return CL_ERROR_SOCKET_LISTEN;
  }
  return CL_OK;
}

// A UDP socket with no descriptor is bound to its listen address, so that it can receive; a TCP
// socket always gives false.
bool CL_Socket::EnsureReceiver() {
  return fData->fType == CL_SOCKET_TYPE_UDP && Accept(nullptr, CL_INFINITE) == CL_OK;
}

CL_Status CL_Socket::Accept(CL_Socket* connection, uint32_t timeout) {
  SocketData* data = fData.get();
  if (!IsOk()) return CL_ERROR_INVALID_HOST;
  if (data->fDomain != CL_SOCKET_DOMAIN_INET && data->fDomain != CL_SOCKET_DOMAIN_INET6) {
    return CL_ERROR_UNSUPPORTED_PROTOCOL;
  }
  // fAddress is replaced for good by the listen address, so a later Connect would use the
  // wildcard.
  data->fAddress = ListenAddress(data->fAddress, data->fDomain);
  if (data->fSocket < 0) {
    const CL_Status status = Bind();
    if (status != CL_OK) return status;
  }
  // Without a connection object the call only makes sure the socket is bound and, for TCP,
  // listening.
  if (!connection) return CL_OK;
  if (data->fType == CL_SOCKET_TYPE_UDP) return CL_ERROR_UNSUPPORTED_PROTOCOL;

  // With a time-out the listener does not block: a peer that gives up
  // between the wait and the accept must not hold the caller.
  SetBlocking(timeout == CL_INFINITE);
  if (timeout != CL_INFINITE) {
    const int events = WaitFor(data->fSocket, POLLIN, timeout);
    if (events < 0) return TranslateError(errno);
    if (events == 0) return CL_ERROR_TIMEOUT;
  }
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  const int descriptor =
      accept4(data->fSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // For example, a peer that left between the wait and accept4 gives EAGAIN, which is reported as
  // CL_ERROR_TIMEOUT.
  if (descriptor < 0) return TranslateError(errno);
  SetKeepAlive(descriptor);

  // The peer's address names the new socket, and its fields are set directly because the
  // descriptor is already connected.
  CL_Socket accepted(CL_NetAddress(reinterpret_cast<const sockaddr*>(&peer)), data->fType);
  accepted.fData->fSocket = descriptor;
  accepted.fData->fBlocking = true;  // accepted descriptors start blocking
  accepted.fData->fConnected = true;
  *connection = accepted;
  return CL_OK;
}

CL_Status CL_Socket::SetBroadcast(const CL_NetAddress& address) {
  SocketData* data = fData.get();
  // A TCP socket is refused, and any other type becomes UDP. Address and domain change only while
  // no descriptor exists, so an open descriptor keeps the domain it was made with.
  if (data->fType == CL_SOCKET_TYPE_TCP) return CL_ERROR_UNSUPPORTED_PROTOCOL;
  data->fType = CL_SOCKET_TYPE_UDP;
  if (data->fSocket < 0) {
    data->fAddress = address;
    data->fDomain = CL_DomainOfFamily(address.GetDomain());
  }
  const CL_Status status = Open();
  if (status != CL_OK) return status;
  const int on = 1;
  if (setsockopt(data->fSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    Close();
    return CL_ERROR_SOCKET_CONFIG;
  }
  // Binding to port 0 of the wildcard lets the system pick the local port; fAddress then becomes
  // the target that Write sends to.
  const CL_NetAddress any(
      data->fDomain == CL_SOCKET_DOMAIN_INET6 ? CL_NetAddress::ANY6 : CL_NetAddress::ANY, 0);
  if (bind(data->fSocket, any.GetSockAddr(), any.GetSockAddrLength()) != 0) {
    Close();
    return CL_ERROR_SOCKET_BIND;
  }
  data->fAddress = address;
  return CL_OK;
}

CL_Status CL_Socket::SetNoDelay(bool noDelay) {
  if (fData->fSocket < 0) return CL_ERROR_INVALID_SOCKET;
  // 1 turns Nagle's delay of small segments off and 0 turns it back on.
  const int on = noDelay ? 1 : 0;
  if (setsockopt(fData->fSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return CL_ERROR_SOCKET_CONFIG;
  }
  return CL_OK;
}

bool CL_Socket::CanAccept() const {
  const SocketData* data = fData.get();
  if (!IsOk()) return false;
  // A temporary socket is bound to the same listen address with a zero timeout: success means that
  // the address and port are free now. The probe's descriptor is closed when it goes out of scope,
  // which releases the port again.
  CL_Socket probe(ListenAddress(data->fAddress, data->fDomain), data->fType);
  return probe.Accept(nullptr, 0) == CL_OK;  // closed when `probe` goes
}

bool CL_Socket::IsConnected() {
  SocketData* data = fData.get();
  if (!data->fConnected) return false;
  // Only TCP is probed; any other type reports the flag as it stands.
  if (data->fType != CL_SOCKET_TYPE_TCP) return true;
  char byte;
  ssize_t count;
  do {
    count = recv(data->fSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  CL_Status status = CL_OK;
  // A peek of 0 bytes means that the peer closed in order, which is treated as a reset and closes
  // the socket. EAGAIN maps to a timeout and keeps it open; a byte waiting gives count 1 and
  // status CL_OK.
  if (count == 0) status = TranslateError(ECONNRESET);
  else if (count < 0) status = TranslateError(errno);
  if (status != CL_OK && status != CL_ERROR_TIMEOUT) Close();
  // The flag is read after the possible Close, so a socket closed here reports false.
  return data->fConnected;
}

// Reading SO_ERROR also clears it, so a second call reports CL_OK.
CL_Status CL_Socket::GetPendingError() {
  const int descriptor = fData->fSocket;
  if (descriptor < 0) return CL_ERROR_INVALID_SOCKET;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return TranslateError(error);
}

// The descriptor stays open; only further traffic is refused and the socket no longer counts as
// connected.
CL_Status CL_Socket::Shutdown() {
  if (fData->fSocket < 0) return CL_ERROR_INVALID_SOCKET;
  fData->fConnected = false;
  // A socket that was never connected has nothing to end: that is no error.
  if (shutdown(fData->fSocket, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return TranslateError(errno);
  }
  return CL_OK;
}

CL_Status CL_Socket::Pending(uint32_t size) {
  SocketData* data = fData.get();
  if (data->fSocket < 0 && !EnsureReceiver()) return CL_ERROR_NOT_CONNECTED;
  int queued = 0;
  if (ioctl(data->fSocket, FIONREAD, &queued) != 0) {
    if (data->fType == CL_SOCKET_TYPE_TCP) Close();
    return CL_ERROR_NOT_CONNECTED;
  }
  // queued is the count that FIONREAD gives; a size of 0 succeeds whenever the ioctl works.
  return queued >= 0 && uint32_t(queued) >= size ? CL_OK : CL_ERROR_WOULD_BLOCK;
}

CL_Status CL_Socket::Receive(void* buffer, uint32_t size, uint32_t timeout, bool peek,
                             uint32_t* count) {
  // For UDP without a descriptor the socket is bound first; a size of 0 returns before the buffer
  // is checked.
  if (count) *count = 0;
  SocketData* data = fData.get();
  if (data->fSocket < 0 && !EnsureReceiver()) return CL_ERROR_NOT_CONNECTED;
  if (size == 0) return CL_OK;
  if (!buffer) return CL_ERROR_SOCKET_READ;
  const bool stream = data->fType == CL_SOCKET_TYPE_TCP;
  // Waiting with a time-out is done with poll(), so each receive only
  // blocks without one; the flag spares switching the descriptor's mode.
  const int flags = (peek ? MSG_PEEK : 0) | (timeout == CL_INFINITE ? 0 : MSG_DONTWAIT);
  const Deadline deadline(timeout);
  uint8_t* target = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  CL_Status status = CL_OK;
  bool keepOpen = false;  // a Peek that saw the stream end leaves its bytes readable

  for (;;) {
    ssize_t got;
    if (stream) {
      // A peek always looks at the stream from its start.
      const uint32_t offset = peek ? 0 : total;
      got = recv(data->fSocket, target + offset, size - offset, flags);
    } else {
      sockaddr_storage sender = {};
      socklen_t length = sizeof sender;
      got = recvfrom(data->fSocket, target, size, flags, reinterpret_cast<sockaddr*>(&sender),
                     &length);
      if (got > 0) {
        // One datagram per read; its bytes past `size` are gone.
        data->fAddress = CL_NetAddress(reinterpret_cast<const sockaddr*>(&sender));
        total = uint32_t(got);
        break;
      }
    }

    if (got > 0) {
      // A peek looks at the queue from its start each time, so total is what is queued now: peeks
      // of 40 and then 70 give 70, not 110.
      total = peek ? uint32_t(got) : total + uint32_t(got);
      if (total == size) break;
      // With a timeout of 0 a partial read ends here at once as CL_ERROR_TIMEOUT, and count holds
      // the partial length.
      const uint32_t left = deadline.Left();
      if (left == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      if (peek) {
        // A partial peek waits at most 10 ms for the peer to hang up; without a hang-up the loop
        // peeks again, until the deadline passes.
        const int events = WaitFor(data->fSocket, POLLRDHUP, std::min(left, PEEK_RETRY_MS));
        if (events > 0) {
          // The peer has finished: what is queued now is all there will be.
          got = recv(data->fSocket, target, size, MSG_PEEK | MSG_DONTWAIT);
          if (got > 0) total = uint32_t(got);
          if (total == size) break;
          status = CL_ERROR_CONNECTION_LOST;
          keepOpen = true;
          break;
        }
      }
      continue;
    }

    if (got == 0) {
      // An orderly end of a stream, or an empty datagram.
      status = stream ? CL_ERROR_CONNECTION_LOST : CL_ERROR_TIMEOUT;
      break;
    }

    const int error = errno;
    if (error == EINTR) {
      if (deadline.Left() == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      continue;
    }
    // EAGAIN can also arrive with CL_INFINITE when Select or Connect left the descriptor
    // non-blocking; Left then stays CL_INFINITE and the wait has no limit.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS) {
      const uint32_t left = deadline.Left();
      if (left == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      const int events = WaitFor(data->fSocket, POLLIN | POLLPRI, left);
      if (events < 0) {
        status = TranslateError(errno);
        break;
      }
      if (events == 0 || events == POLLPRI) {
        // Nothing in time, or only out-of-band data, which is not read here.
        status = CL_ERROR_TIMEOUT;
        break;
      }
      continue;  // readable, or an error the next receive reports
    }
    if (error == EMSGSIZE && peek) {
      total = 1;
      break;
    }
    status = TranslateError(error);
    if (status == CL_ERROR_GENERIC) status = CL_ERROR_SOCKET_READ;
    break;
  }

  // Hard stream errors close the socket, so later calls report that it is not connected. A timeout
  // keeps it open, and so does a peek that saw the peer finish.
  if (stream && !keepOpen && status != CL_OK && status != CL_ERROR_TIMEOUT) Close();
  // count is set even on failure, so a caller learns how many bytes arrived before the error.
  if (count) *count = total;
  return status;
}

CL_Status CL_Socket::Write(const void* buffer, uint32_t size, uint32_t timeout,
                           uint32_t* count) {
  if (count) *count = 0;
  SocketData* data = fData.get();
  if (!buffer) return CL_ERROR_SOCKET_WRITE;
  // UDP opens a descriptor without binding it; TCP must already be connected.
  if (data->fSocket < 0) {
    if (data->fType != CL_SOCKET_TYPE_UDP) return CL_ERROR_NOT_CONNECTED;
    const CL_Status status = Open();
    if (status != CL_OK) return status;
  }
  if (size == 0) return CL_OK;
  const bool stream = data->fType == CL_SOCKET_TYPE_TCP;
  const int flags = MSG_NOSIGNAL | (timeout == CL_INFINITE ? 0 : MSG_DONTWAIT);
  const Deadline deadline(timeout);
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  uint32_t sent = 0;
  CL_Status status = CL_OK;

  while (sent < size) {
    // MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE, even in a
    // process that did not run CL_Init().
    const ssize_t put =
        stream ? send(data->fSocket, source + sent, size - sent, flags)
               : sendto(data->fSocket, source + sent, size - sent, flags,
                        data->fAddress.GetSockAddr(), data->fAddress.GetSockAddrLength());
    if (put >= 0) {
      sent += uint32_t(put);
      // A partial send goes on for the rest. With a timeout of 0 it stops as CL_ERROR_TIMEOUT, and
      // count holds the bytes sent.
      if (sent == size) break;
      if (deadline.Left() == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      continue;
    }
    const int error = errno;
    if (error == EINTR) {
      if (deadline.Left() == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      continue;
    }
    // A full send buffer waits for writability within the time that is left.
    if (error == EAGAIN || error == EWOULDBLOCK) {
      const uint32_t left = deadline.Left();
      if (left == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      const int events = WaitFor(data->fSocket, POLLOUT, left);
      if (events < 0) {
        status = TranslateError(errno);
        break;
      }
      if (events == 0) {
        status = CL_ERROR_TIMEOUT;
        break;
      }
      continue;  // writable, or an error the next send reports
    }
    status = TranslateError(error);
    if (status == CL_ERROR_GENERIC) status = CL_ERROR_SOCKET_WRITE;
    break;
  }

  // Only a hard error on a stream closes it; UDP sockets stay open.
  if (stream && status != CL_OK && status != CL_ERROR_TIMEOUT) Close();
  if (count) *count = sent;
  return status;
}

CL_Status CL_Socket::Select(CL_SocketSet* readSet, CL_SocketSet* writeSet,
                            CL_SocketSet* exceptSet, uint32_t* signaled, uint32_t timeout,
                            CL_Lockable* lock) {
  CL_SocketSet* const sets[3] = {readSet, writeSet, exceptSet};
  const short events[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> entries;
  // Each poll entry remembers which set and which position it came from, so that ready entries can
  // be mapped back to their sockets.
  std::vector<std::pair<int, size_t>> owners;  // (set, index in the set) of each entry
  for (int kind = 0; kind < 3; ++kind) {
    if (!sets[kind]) continue;
    CL_SocketSet& set = *sets[kind];
    for (size_t i = 0; i < set.size(); ++i) {
      CL_Socket& socket = set[i];
      // UDP sockets without a descriptor are bound here and made non-blocking. A socket that still
      // has none is skipped, and so it drops out of the result sets.
      if (socket.fData->fSocket < 0 && socket.EnsureReceiver()) socket.SetBlocking(false);
      if (socket.fData->fSocket < 0) continue;
      entries.push_back({socket.fData->fSocket, events[kind], 0});
      owners.emplace_back(kind, i);
    }
  }
  if (signaled) *signaled = 0;
  auto emptySets = [&sets] {
    for (CL_SocketSet* set : sets) {
      if (set) set->clear();
    }
  };
  // With nothing to wait on, every set is emptied and the call fails.
  if (entries.empty()) {
    emptySets();
    return CL_ERROR_GENERIC;
  }

  // The caller's lock is released during the wait so other threads can go on. errno is saved
  // before Lock, which could change it.
  if (lock) lock->Unlock();
  int result = SafePoll(entries.data(), entries.size(), timeout);
  const int error = errno;
  if (lock) lock->Lock();

  // A single entry whose descriptor was closed during the wait fails the whole call with an
  // invalid-socket error and empties the sets.
  for (const pollfd& entry : entries) {
    if (result > 0 && (entry.revents & POLLNVAL)) result = -2;  // closed under the wait
  }
  if (result <= 0) {
    emptySets();
    if (result == 0) return CL_ERROR_TIMEOUT;
    return TranslateError(result == -2 ? EBADF : error);
  }

  // Each set is replaced by its ready members in their original order. count counts entries, so a
  // socket that is ready in both the read set and the write set adds 2.
  CL_SocketSet ready[3];
  uint32_t count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].revents == 0) continue;
    const int kind = owners[i].first;
    ready[kind].push_back((*sets[kind])[owners[i].second]);
    ++count;
  }
  for (int kind = 0; kind < 3; ++kind) {
    if (sets[kind]) sets[kind]->swap(ready[kind]);
  }
  if (signaled) *signaled = count;
  return CL_OK;
}

CL_Status CL_Socket::Select(CL_Socket* readSocket, CL_Socket* writeSocket,
                            CL_Socket* exceptSocket, uint32_t timeout, CL_Lockable* lock,
                            uint32_t* ready) {
  // The sets of the general form, without building them: the request
  // engine waits like this on every turn.
  CL_Socket* const sockets[3] = {readSocket, writeSocket, exceptSocket};
  const short events[3] = {POLLIN, POLLOUT, POLLPRI};
  // Each ready kind sets its bit in *ready; for example, a socket that is both readable and
  // writable gives the read bit and the write bit together.
  const uint32_t bits[3] = {CL_SOCKET_READY_READ, CL_SOCKET_READY_WRITE, CL_SOCKET_READY_EXCEPT};
  pollfd entries[3];
  uint32_t entryBits[3];
  nfds_t count = 0;
  if (ready) *ready = CL_SOCKET_READY_NONE;
  for (int kind = 0; kind < 3; ++kind) {
    if (!sockets[kind]) continue;
    CL_Socket& socket = *sockets[kind];
    if (socket.fData->fSocket < 0 && socket.EnsureReceiver()) socket.SetBlocking(false);
    if (socket.fData->fSocket < 0) continue;
    entries[count] = {socket.fData->fSocket, events[kind], 0};
    entryBits[count++] = bits[kind];
  }
  if (count == 0) return CL_ERROR_GENERIC;

  if (lock) lock->Unlock();
  int result = SafePoll(entries, count, timeout);
  const int error = errno;
  if (lock) lock->Lock();

  for (nfds_t i = 0; i < count; ++i) {
    if (result > 0 && (entries[i].revents & POLLNVAL)) result = -2;  // closed under the wait
  }
  // On a timeout or an error *ready stays CL_SOCKET_READY_NONE.
  if (result == 0) return CL_ERROR_TIMEOUT;
  if (result < 0) return TranslateError(result == -2 ? EBADF : error);
  if (ready) {
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents != 0) *ready |= entryBits[i];
    }
  }
  return CL_OK;
}

// 0 maps to CL_OK, so SO_ERROR values can be passed in directly. Any errno not listed gives
// CL_ERROR_GENERIC, which Receive and Write replace with their own read or write error.
CL_Status CL_Socket::TranslateError(int error) {
  switch (error) {
    case 0:
      return CL_OK;
    case EINTR:
    case EINPROGRESS:
      return CL_ERROR_INTERRUPTED;
    case EBADF:
    case EINVAL:
      return CL_ERROR_INVALID_SOCKET;
    case EAGAIN:
    case ETIMEDOUT:
      return CL_ERROR_TIMEOUT;
    case EACCES:
      return CL_ERROR_ACCESS_DENIED;
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
      return CL_ERROR_NOT_CONNECTED;
    case EPROTONOSUPPORT:
      return CL_ERROR_UNSUPPORTED_PROTOCOL;
    case EADDRINUSE:
      return CL_ERROR_ADDRESS_IN_USE;
    case ENETDOWN:
    case ENETUNREACH:
      return CL_ERROR_NETWORK_UNREACHABLE;
    case ECONNRESET:
      return CL_ERROR_CONNECTION_LOST;
    case EISCONN:
      return CL_ERROR_ALREADY_CONNECTED;
    case ECONNREFUSED:
      return CL_ERROR_CONNECTION_REFUSED;
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return CL_ERROR_HOST_UNREACHABLE;
    default:
      return CL_ERROR_GENERIC;
  }
}
