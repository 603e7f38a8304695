/*
 * Exercises CL_Socket over loopback: how construction derives domain and state, copies sharing one
 * descriptor, connecting with blocking and zero time-outs, accepting, reading, peeking,
 * discarding, writing, waiting on socket sets with Select, and UDP datagrams. Each test gets a
 * fresh SocketTest fixture whose SetUp calls CL_Init. MakePair builds the usual trio by opening a
 * listener, connecting fClient to the listener's real address and accepting into fServer, so tests
 * call it before touching those fields. RawPort supplies a plain bound socket for the refusal and
 * full-backlog cases. Results are checked through CL_Status codes and, where the wrapper hides it,
 * by querying the descriptor with fcntl or getsockopt.
 */
#include "nupr/transport/socket.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nupr/values/blob.h"
#include "nupr/runtime/lock.h"
#include "nupr/init.h"
#include "nupr/runtime/thread.h"
#include "test_util.h"

// Every socket here lives on loopback; the one test that broadcasts runs only
// inside a private network namespace.

namespace {

// A raw TCP socket bound to 127.0.0.1 on a port of the system's choosing,
// for situations CL_Socket does not make on purpose (bound but not
// listening, a listener with a full backlog).
class RawPort {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. Without
  // listen() on it, a loopback connect to this port is refused.
  RawPort() {
    fSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
  }
  // Closing here frees the port at the end of each test that made one.
  ~RawPort() { close(fSocket); }
  // Wraps the chosen port in a loopback address so CL_Socket clients can target it.
  CL_NetAddress Address() const { return CL_NetAddress(CL_NetAddress::LOOPBACK, fPort); }

  // Public so a test can call listen() on it directly.
  int fSocket;
  // Host byte order, already converted by ntohs.
  uint16_t fPort;
};

// Fixture holding the three sockets of a connected pair. Default-constructed members are empty
// sockets with handle -1 until MakePair fills them.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }

  // A TCP listener on 127.0.0.1 with a port of the system's choosing.
  static CL_Socket Listen() {
    // Port 0: the real port is only known afterwards, through GetLocalAddress.
    CL_Socket listener(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP);
    // Accept with no peer and a zero time-out is what binds and opens the listener here. The tests
    // then read its port from GetLocalAddress.
    EXPECT_EQ(listener.Accept(nullptr, 0), CL_OK);
    // Copies share one socket, so the open descriptor survives the return.
    return listener;
  }

  // fClient connected to fServer over loopback.
  void MakePair() {
    // Replaces any earlier listener held by the fixture.
    fListener = Listen();
    // Uses the listener's local address because the port was chosen by the system.
    fClient = CL_Socket(fListener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
    // An ASSERT in a void helper returns only from MakePair. The calling test keeps running with
    // whatever had been set up.
    ASSERT_EQ(fClient.Connect(2000), CL_OK);
    // The connection waits in the listener's backlog, so accepting after connecting completes at
    // once.
    ASSERT_EQ(fListener.Accept(&fServer, 2000), CL_OK);
  }

  void Send(CL_Socket& socket, const std::string& bytes) {
    uint32_t count = 0;
    // The count out-parameter must equal the whole size, so a partial write fails the test.
    ASSERT_EQ(socket.Write(bytes.data(), uint32_t(bytes.size()), 2000, &count), CL_OK);
    ASSERT_EQ(count, bytes.size());
  }

  CL_Socket fListener;
  CL_Socket fClient;
  CL_Socket fServer;
};

}  // namespace

// ---- construction and settings ----

TEST_F(SocketTest, ConstructionDerivesDomainAndShareState) {
  // A default socket has no descriptor, shown by handle -1.
  const CL_Socket empty;
  EXPECT_FALSE(empty.IsOk());
  EXPECT_EQ(empty.GetHandle(), -1);

  // LOOPBACK6 makes the domain INET6. IsOk is true without any descriptor yet.
  CL_Socket v6(CL_NetAddress(CL_NetAddress::LOOPBACK6, 1), CL_SOCKET_TYPE_TCP);
  EXPECT_EQ(v6.GetDomain(), CL_SOCKET_DOMAIN_INET6);
  EXPECT_TRUE(v6.IsOk());

  // The port-only constructor binds to the domain's wildcard address: ANY for INET, ANY6 for
  // INET6.
  const CL_Socket server(51965, CL_SOCKET_DOMAIN_INET, CL_SOCKET_TYPE_TCP);
  EXPECT_EQ(server.GetAddress(), CL_NetAddress(CL_NetAddress::ANY, 51965));
  EXPECT_EQ(CL_Socket(7, CL_SOCKET_DOMAIN_INET6, CL_SOCKET_TYPE_UDP).GetAddress(),
            CL_NetAddress(CL_NetAddress::ANY6, 7));
  // A domain or type of NONE leaves the socket not ok.
  EXPECT_FALSE(CL_Socket(7, CL_SOCKET_DOMAIN_NONE, CL_SOCKET_TYPE_UDP).IsOk());
  EXPECT_FALSE(CL_Socket(CL_NetAddress(CL_NetAddress::LOOPBACK, 1), CL_SOCKET_TYPE_NONE).IsOk());

  // Copies are one socket: what one copy changes, the other sees.
  CL_Socket copy = v6;
  // Changing the type through one copy is visible through the other.
  copy.SetType(CL_SOCKET_TYPE_UDP);
  EXPECT_EQ(v6.GetType(), CL_SOCKET_TYPE_UDP);
  EXPECT_EQ(copy, v6);
  // Equality is identity: a separate socket with the same address and type is unequal.
  EXPECT_NE(copy, CL_Socket(v6.GetAddress(), CL_SOCKET_TYPE_UDP));
}

TEST_F(SocketTest, LastCopyClosesTheDescriptor) {
  int descriptor;
  {
    CL_Socket listener = Listen();
    descriptor = listener.GetHandle();
    ASSERT_GE(descriptor, 0);
    { CL_Socket copy = listener; }
    EXPECT_NE(fcntl(descriptor, F_GETFD), -1);  // still open: `listener` holds it
  }
  // Once the last holder is gone, fcntl on the number fails with EBADF.
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketTest, DescriptorsAreCloseOnExec) {
  MakePair();
  for (const CL_Socket* socket : {&fListener, &fClient, &fServer}) {
    // The FD_CLOEXEC bit is checked on the listener, the connecting side and the accepted side.
    EXPECT_TRUE(fcntl(socket->GetHandle(), F_GETFD) & FD_CLOEXEC);
  }
}

TEST_F(SocketTest, NoDelayIsSetOnAnOpenSocketOnly) {
  // Port 1 is never contacted. The socket has no descriptor, so the option cannot be applied.
  CL_Socket closed(CL_NetAddress(CL_NetAddress::LOOPBACK, 1), CL_SOCKET_TYPE_TCP);
  EXPECT_EQ(closed.SetNoDelay(true), CL_ERROR_INVALID_SOCKET);
  MakePair();
  // Both values are tested to show the option is cleared as well as set.
  for (bool on : {true, false}) {
    ASSERT_EQ(fClient.SetNoDelay(on), CL_OK);
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(fClient.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    // The kernel may report any nonzero value for on, so the values are compared as booleans.
    EXPECT_EQ(value != 0, on);
  }
}

// Maps errno values to statuses. EINPROGRESS shares INTERRUPTED with EINTR. Unknown codes,
// negative ones included, fall back to GENERIC.
TEST_F(SocketTest, TranslateError) {
  const struct {
    int error;
    CL_Status status;
  } cases[] = {{0, CL_OK},
               {EINTR, CL_ERROR_INTERRUPTED},
               {EINPROGRESS, CL_ERROR_INTERRUPTED},
               {EBADF, CL_ERROR_INVALID_SOCKET},
               {EAGAIN, CL_ERROR_TIMEOUT},
               {ETIMEDOUT, CL_ERROR_TIMEOUT},
               {EPIPE, CL_ERROR_NOT_CONNECTED},
               {ECONNRESET, CL_ERROR_CONNECTION_LOST},
               {ECONNREFUSED, CL_ERROR_CONNECTION_REFUSED},
               {EHOSTUNREACH, CL_ERROR_HOST_UNREACHABLE},
               {EISCONN, CL_ERROR_ALREADY_CONNECTED},
               {ENOENT, CL_ERROR_GENERIC},
               {-5, CL_ERROR_GENERIC}};
  // Streaming c.error names the failing errno in the message.
  for (const auto& c : cases) EXPECT_EQ(CL_Socket::TranslateError(c.error), c.status) << c.error;
}

// ---- connecting ----

TEST_F(SocketTest, ConnectRefusedClosesTheSocket) {
  RawPort port;  // bound, never listening
  // Both the unlimited and the bounded wait paths must close the socket on refusal.
  for (uint32_t timeout : {CL_INFINITE, 1000u}) {
    // Labels any failure with the time-out in use.
    SCOPED_TRACE(timeout);
    CL_Socket client(port.Address(), CL_SOCKET_TYPE_TCP);
    EXPECT_EQ(client.Connect(timeout), CL_ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(client.GetHandle(), -1);
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST_F(SocketTest, ConnectWithoutAddressIsInvalidHost) {
  CL_Socket client;
  // The type is set so that only the missing address can cause the error.
  client.SetType(CL_SOCKET_TYPE_TCP);
  EXPECT_EQ(client.Connect(100), CL_ERROR_INVALID_HOST);
  // The overload taking an address also rejects an empty one.
  EXPECT_EQ(CL_Socket().Connect(CL_NetAddress(), 100), CL_ERROR_INVALID_HOST);
}

TEST_F(SocketTest, ConnectTimesOutWhenTheListenerTakesNoMore) {
  // A listener with the smallest backlog that nobody accepts from: once its
  // queue is full, further handshakes go unanswered.
  RawPort port;
  // listen() is called on the raw socket, and nobody ever accepts from it.
  ASSERT_EQ(listen(port.fSocket, 0), 0);
  std::vector<CL_Socket> queued;
  CL_Status status = CL_OK;
  // At most 16 tries, each bounded by 300 ms. The loop stops at the first attempt that does not
  // succeed.
  for (int attempt = 0; attempt < 16 && status == CL_OK; ++attempt) {
    CL_Socket client(port.Address(), CL_SOCKET_TYPE_TCP);
    status = client.Connect(300);
    if (status == CL_OK) {
      // Kept alive so each queued connection keeps occupying the backlog. Letting client be
      // destroyed would close it and free the slot.
      queued.push_back(client);
    } else {
      // A timed-out connect also drops the descriptor.
      EXPECT_EQ(client.GetHandle(), -1);
      EXPECT_FALSE(client.IsConnected());
    }
  }
  // If all 16 attempts connected, status is still OK and this fails.
  EXPECT_EQ(status, CL_ERROR_TIMEOUT);
}

TEST_F(SocketTest, ConnectInBackgroundThenWait) {
  fListener = Listen();
  CL_Socket client(fListener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
  // A zero time-out starts the handshake without waiting. It may already be complete on loopback.
  const CL_Status status = client.Connect(0);
  ASSERT_TRUE(status == CL_OK || status == CL_ERROR_WOULD_BLOCK) << status;
  // A connect still in progress already counts as connected.
  EXPECT_TRUE(client.IsConnected());
  if (status == CL_ERROR_WOULD_BLOCK) {
    uint32_t ready = 0;
    // The single-socket form of Select fills ready with the waits that fired. Writability marks
    // the end of the handshake.
    ASSERT_EQ(CL_Socket::Select(&client, &client, nullptr, 2000, nullptr, &ready), CL_OK);
    EXPECT_TRUE(ready & CL_SOCKET_READY_WRITE);
    // Reads the deferred result of the background connect.
    EXPECT_EQ(client.GetPendingError(), CL_OK);
  }
  ASSERT_EQ(fListener.Accept(&fServer, 2000), CL_OK);
  Send(client, "ping");
  char buffer[4];
  // Four bytes are asked and four were sent, so the read completes with status OK.
  EXPECT_EQ(fServer.Read(buffer, 4, 2000, nullptr), CL_OK);
  EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST_F(SocketTest, ConnectInBackgroundToRefusingPort) {
  RawPort port;
  CL_Socket client(port.Address(), CL_SOCKET_TYPE_TCP);
  const CL_Status status = client.Connect(0);
  // The refusal can arrive inside Connect(0) itself on loopback, which leaves nothing to wait for.
  if (status == CL_ERROR_CONNECTION_REFUSED) return;  // the refusal came at once
  ASSERT_EQ(status, CL_ERROR_WOULD_BLOCK);
  uint32_t ready = 0;
  // A failed handshake also wakes Select. GetPendingError then reports the refusal and closes the
  // socket, as the next lines check.
  ASSERT_EQ(CL_Socket::Select(&client, &client, nullptr, 2000, nullptr, &ready), CL_OK);
  EXPECT_EQ(client.GetPendingError(), CL_ERROR_CONNECTION_REFUSED);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.GetHandle(), -1);
}

TEST_F(SocketTest, ConnectStartsFromAFreshDescriptor) {
  MakePair();
  const CL_NetAddress first = fClient.GetLocalAddress();
  // Connecting an already connected socket opens a new descriptor, which gets a new ephemeral
  // local port.
  ASSERT_EQ(fClient.Connect(2000), CL_OK);
  EXPECT_NE(fClient.GetLocalAddress(), first);
  // The old connection is gone: its peer sees the end of the stream.
  char byte;
  uint32_t count = 99;
  // count starts at 99 to show that it is reset to 0 on end of stream.
  EXPECT_EQ(fServer.Read(&byte, 1, 2000, &count), CL_ERROR_CONNECTION_LOST);
  EXPECT_EQ(count, 0u);
}

TEST_F(SocketTest, IPv6Loopback) {
  CL_Socket listener(CL_NetAddress(CL_NetAddress::LOOPBACK6, 0), CL_SOCKET_TYPE_TCP);
  // Binding ::1 fails on hosts without IPv6 loopback, so the test is skipped there.
  if (listener.Accept(nullptr, 0) != CL_OK) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(listener.GetLocalAddress().GetIP(), "::1");
  CL_Socket client(listener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
  ASSERT_EQ(client.Connect(2000), CL_OK);
  CL_Socket server;
  ASSERT_EQ(listener.Accept(&server, 2000), CL_OK);
  // An accepted socket's address is its peer's local address.
  EXPECT_EQ(server.GetAddress(), client.GetLocalAddress());
  Send(server, "v6");
  char buffer[2];
  EXPECT_EQ(client.Read(buffer, 2, 2000, nullptr), CL_OK);
}

// ---- accepting ----

TEST_F(SocketTest, AcceptBindsLoopbackAndHandsOverThePeer) {
  MakePair();
  EXPECT_EQ(fListener.GetLocalAddress().GetIP(), "127.0.0.1");
  EXPECT_EQ(fServer.GetAddress(), fClient.GetLocalAddress());
  EXPECT_EQ(fServer.GetType(), CL_SOCKET_TYPE_TCP);
  EXPECT_TRUE(fServer.IsConnected());
  EXPECT_TRUE(fClient.IsConnected());
  // A listener never counts as connected.
  EXPECT_FALSE(fListener.IsConnected());
  int keepAlive = 0;
  socklen_t length = sizeof keepAlive;
  // The return value is unchecked, but keepAlive stays 0 if the query fails, so the check below
  // still fails.
  getsockopt(fServer.GetHandle(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length);
  EXPECT_TRUE(keepAlive);
}

TEST_F(SocketTest, AcceptFailures) {
  CL_Socket listener = Listen();
  CL_Socket peer;
  // With no peer waiting, both a 50 ms and a zero wait time out.
  EXPECT_EQ(listener.Accept(&peer, 50), CL_ERROR_TIMEOUT);
  EXPECT_EQ(listener.Accept(&peer, 0), CL_ERROR_TIMEOUT);

  CL_Socket udp(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_UDP);
  // UDP cannot accept into a peer. Passing nullptr instead only binds, as the datagram tests rely
  // on.
  EXPECT_EQ(udp.Accept(&peer, 0), CL_ERROR_UNSUPPORTED_PROTOCOL);
  // A default socket has no address to bind.
  EXPECT_EQ(CL_Socket().Accept(nullptr, 0), CL_ERROR_INVALID_HOST);

  // The port is taken by `listener`.
  CL_Socket second(listener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
  // CanAccept probes whether the address can be bound. Here it cannot, because `listener` holds
  // the port.
  EXPECT_FALSE(second.CanAccept());
  EXPECT_EQ(second.Accept(nullptr, 0), CL_ERROR_ADDRESS_IN_USE);
  // The failed bind leaves no descriptor behind.
  EXPECT_EQ(second.GetHandle(), -1);
  CL_Socket free(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP);
  EXPECT_TRUE(free.CanAccept());
  EXPECT_EQ(free.GetHandle(), -1);  // the probe leaves the socket alone
}

// ---- reading ----

TEST_F(SocketTest, PeerSendsLessThanAskedAndCloses) {
  MakePair();
  Send(fServer, "0123456789");
  // The close follows the data, so the client sees ten bytes and then end of stream.
  fServer.Close();
  char buffer[32];
  uint32_t count = 0;
  // 32 bytes are asked, 10 arrive, then end of stream. The status is CONNECTION_LOST with count
  // 10, and the socket closes.
  EXPECT_EQ(fClient.Read(buffer, 32, 1000, &count), CL_ERROR_CONNECTION_LOST);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(fClient.GetHandle(), -1);
  EXPECT_FALSE(fClient.IsConnected());
  // Nothing more can come from a closed socket.
  EXPECT_EQ(fClient.Read(buffer, 32, 1000, &count), CL_ERROR_NOT_CONNECTED);
  // count is reset to 0 even though the previous call left it at 10.
  EXPECT_EQ(count, 0u);
}

TEST_F(SocketTest, ReadThatRunsOutOfTimeKeepsTheConnection) {
  MakePair();
  char buffer[32];
  uint32_t count = 99;
  // Zero time-out and nothing queued: TIMEOUT with count reset from 99 to 0.
  EXPECT_EQ(fClient.Read(buffer, 32, 0, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 0u);

  Send(fServer, "abcde");
  // 5 of 32 bytes arrive within 100 ms. The partial count comes back with TIMEOUT, and the socket
  // stays open.
  EXPECT_EQ(fClient.Read(buffer, 32, 100, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(fClient.IsConnected());

  // A short count never comes with status 0, also with a zero time-out.
  Send(fServer, "xyz");
  // Waits until all 3 bytes are queued so that the zero-time-out read must see them.
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(3) == CL_OK; }));
  EXPECT_EQ(fClient.Read(buffer, 32, 0, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 3u);

  Send(fServer, std::string(32, 'q'));
  EXPECT_EQ(fClient.Read(buffer, 32, CL_INFINITE, &count), CL_OK);
  EXPECT_EQ(count, 32u);
}

TEST_F(SocketTest, ReadGathersPiecesUntilFull) {
  MakePair();
  // Four 4-byte writes, 20 ms apart, force Read to gather across several arrivals until its 16
  // bytes are filled.
  std::thread writer([this] {
    for (int i = 0; i < 4; ++i) {
      CL_Thread::Sleep(20);
      fServer.Write("abcd", 4, 1000, nullptr);
    }
  });
  char buffer[16];
  uint32_t count = 0;
  EXPECT_EQ(fClient.Read(buffer, 16, 5000, &count), CL_OK);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(std::string(buffer, 16), "abcdabcdabcdabcd");
  // Joined after the read, so the writer finishes even if the read fails early.
  writer.join();
}

TEST_F(SocketTest, PeekLeavesBytesQueued) {
  MakePair();
  std::string sent;
  // 40 letters cycling A..Z: i = 26 gives 'A' again, and i = 39 gives 'N'.
  for (int i = 0; i < 40; ++i) sent += char('A' + i % 26);
  Send(fServer, sent);
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(40) == CL_OK; }));
  char buffer[40];
  uint32_t count = 0;
  EXPECT_EQ(fClient.Peek(buffer, 32, 1000, &count), CL_OK);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(std::string(buffer, 32), sent.substr(0, 32));
  // Pending(n) tells whether at least n bytes are queued. All 40 are still there after the peek,
  // and 41 are not.
  EXPECT_EQ(fClient.Pending(40), CL_OK);
  EXPECT_EQ(fClient.Pending(41), CL_ERROR_WOULD_BLOCK);
  // The read starts from the first byte because the peek consumed nothing.
  EXPECT_EQ(fClient.Read(buffer, 40, 1000, &count), CL_OK);
  EXPECT_EQ(std::string(buffer, 40), sent);
}

TEST_F(SocketTest, PeekForMoreThanTheStreamHolds) {
  MakePair();
  char buffer[32];
  uint32_t count = 0;
  Send(fServer, "0123");
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(4) == CL_OK; }));
  // 32 bytes are asked but only 4 are queued: TIMEOUT with count 4.
  EXPECT_EQ(fClient.Peek(buffer, 32, 50, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 4u);

  // The peer ends the stream: even an unlimited peek returns, and the bytes
  // stay readable.
  Send(fServer, "456789");
  fServer.Close();
  EXPECT_EQ(fClient.Peek(buffer, 32, CL_INFINITE, &count), CL_ERROR_CONNECTION_LOST);
  EXPECT_EQ(count, 10u);
  // Unlike Read, a peek that hits end of stream leaves the descriptor open.
  EXPECT_NE(fClient.GetHandle(), -1);
  EXPECT_EQ(fClient.Read(buffer, 32, 1000, &count), CL_ERROR_CONNECTION_LOST);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Reading to the end of stream closes it.
  EXPECT_EQ(fClient.GetHandle(), -1);
}

TEST_F(SocketTest, ReadIntoBlob) {
  MakePair();
  // Appending at the end: exactly what came is added.
  CL_Blob blob(std::string("abc"));
  // A blob built from a string starts positioned at its end, so reads append.
  ASSERT_EQ(blob.Tell(), 3u);
  Send(fServer, "hello");
  uint32_t count = 0;
  EXPECT_EQ(fClient.Read(blob, 5, 1000, &count), CL_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(blob.Raw(), "abchello");
  // Reading into a blob does not move its position. Writing from one does, as tested further down.
  EXPECT_EQ(blob.Tell(), 3u);

  // Nothing came: the blob is as it was.
  blob.Seek(0, CL_SEEK_END);
  EXPECT_EQ(fClient.Read(blob, 64, 0, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 0u);
  // Still 8 bytes: "abc" plus "hello".
  EXPECT_EQ(blob.GetSize(), 8u);

  // A short read adds only its bytes.
  Send(fServer, "!?");
  // The position is 8, at the end, so the two bytes are appended to give 10.
  EXPECT_EQ(fClient.Read(blob, 64, 100, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(blob.Raw(), "abchello!?");

  // Inside the blob the bytes overwrite from the position on and the blob
  // grows only past its end.
  blob.Seek(8, CL_SEEK_SET);
  Send(fServer, "XYZ");
  // Writing at 8 replaces "!?" and adds one byte: 8 + 3 = 11, past the old size of 10.
  EXPECT_EQ(fClient.Read(blob, 3, 1000, &count), CL_OK);
  EXPECT_EQ(blob.Raw(), "abchelloXYZ");
  blob.Seek(0, CL_SEEK_SET);
  Send(fServer, "12");
  // Peeking into position 0 overwrites "ab" and consumes nothing, so the two bytes stay queued.
  EXPECT_EQ(fClient.Peek(blob, 2, 1000, &count), CL_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(blob.Raw(), "12chelloXYZ");
  EXPECT_EQ(fClient.Pending(2), CL_OK);

  // A shared buffer is not changed behind the other holder's back.
  CL_Blob original(std::string("keep"));
  CL_Blob shared = original;
  // Positioned at 4, the end of "keep", the read appends to `shared` only.
  EXPECT_EQ(fClient.Read(shared, 2, 1000, &count), CL_OK);
  EXPECT_EQ(shared.Raw(), "keep12");
  EXPECT_EQ(original.Raw(), "keep");
}

TEST_F(SocketTest, DiscardDropsWhatIsQueuedWithoutWaiting) {
  MakePair();
  Send(fServer, std::string(3000, 'x') + "tail");
  // 3000 filler bytes plus the 4-byte tail: 3004 in all.
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(3004) == CL_OK; }));
  char buffer[4];
  // A zero-length read succeeds even with a null count.
  EXPECT_EQ(fClient.Read(buffer, 0, 0, nullptr), CL_OK);  // nothing asked, nothing wrong
  // Discard returns how many bytes it dropped from what is queued now.
  EXPECT_EQ(fClient.Discard(3000), 3000u);
  uint32_t count = 0;
  EXPECT_EQ(fClient.Read(buffer, 4, 1000, &count), CL_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "tail");

  // More asked than queued: stops when the queue is empty.
  Send(fServer, "abc");
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(3) == CL_OK; }));
  // 100 are asked and 3 are queued: only 3 are dropped, without waiting for more.
  EXPECT_EQ(fClient.Discard(100), 3u);
  Send(fServer, std::string(2500, 'y'));
  ASSERT_TRUE(Eventually([&] { return fClient.Pending(2500) == CL_OK; }));
  // With no argument, everything queued is dropped.
  EXPECT_EQ(fClient.Discard(), 2500u);
  EXPECT_EQ(fClient.Pending(1), CL_ERROR_WOULD_BLOCK);
  EXPECT_TRUE(fClient.IsConnected());
}

// ---- writing ----

TEST_F(SocketTest, WriteNeedsAnOpenSocket) {
  // Port 9 is never connected, so the socket has no descriptor.
  CL_Socket never(CL_NetAddress(CL_NetAddress::LOOPBACK, 9), CL_SOCKET_TYPE_TCP);
  uint32_t count = 99;
  EXPECT_EQ(never.Write("x", 1, 100, &count), CL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(never.GetHandle(), -1);
  // Null data is rejected with its own status.
  EXPECT_EQ(never.Write(nullptr, 1, 100, &count), CL_ERROR_SOCKET_WRITE);
  EXPECT_EQ(never.GetPendingError(), CL_ERROR_INVALID_SOCKET);
  EXPECT_EQ(never.Shutdown(), CL_ERROR_INVALID_SOCKET);
}

TEST_F(SocketTest, WriteThatRunsOutOfTimeReportsIt) {
  MakePair();
  // Small buffers on both sides and a peer that does not read.
  const int small = 4096;
  setsockopt(fClient.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fServer.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // 8 << 20 bytes is far more than two 4096-byte buffers can hold while the peer does not read.
  std::vector<uint8_t> data(8 << 20, 0x5A);
  uint32_t sent = 0;
  // Within 200 ms some, not all, of the data goes out. The partial count comes back with TIMEOUT.
  EXPECT_EQ(fClient.Write(data.data(), uint32_t(data.size()), 200, &sent), CL_ERROR_TIMEOUT);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_NE(fClient.GetHandle(), -1);
  // The buffers are still full, so a zero-time-out write sends nothing.
  EXPECT_EQ(fClient.Write(data.data(), uint32_t(data.size()), 0, &sent), CL_ERROR_TIMEOUT);
  EXPECT_EQ(sent, 0u);
}

TEST_F(SocketTest, WriteToAVanishedPeerFailsAndCloses) {
  MakePair();
  fServer.Close();
  CL_Status status = CL_OK;
  // The first writes after the peer's close can still succeed. The loop retries up to 100 times, 5
  // ms apart, until the peer's reset makes a write fail.
  for (int i = 0; i < 100 && status == CL_OK; ++i) {
    status = fClient.Write("data", 4, 1000, nullptr);
    if (status == CL_OK) CL_Thread::Sleep(5);
  }
  // Per TranslateError, EPIPE gives NOT_CONNECTED and ECONNRESET gives CONNECTION_LOST. Which
  // errno arrives depends on timing.
  EXPECT_TRUE(status == CL_ERROR_NOT_CONNECTED || status == CL_ERROR_CONNECTION_LOST) << status;
  EXPECT_EQ(fClient.GetHandle(), -1);
}

TEST_F(SocketTest, WriteFromBlobAdvancesItsPosition) {
  MakePair();
  CL_Blob blob(std::string("0123456789"));
  blob.Seek(4, CL_SEEK_SET);
  uint32_t count = 0;
  // From position 4 only 6 bytes remain, so 100 asked sends 6, and the position advances to 10.
  EXPECT_EQ(fClient.Write(blob, 100, 1000, &count), CL_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(blob.Tell(), 10u);
  EXPECT_EQ(fClient.Write(blob, 100, 1000, &count), CL_OK);
  // At the end of the blob, nothing is sent and the status is still OK.
  EXPECT_EQ(count, 0u);
  char buffer[6];
  EXPECT_EQ(fServer.Read(buffer, 6, 1000, nullptr), CL_OK);
  EXPECT_EQ(std::string(buffer, 6), "456789");
}

TEST_F(SocketTest, ConnectionCheckNoticesTheEnd) {
  MakePair();
  EXPECT_TRUE(fClient.IsConnected());
  Send(fServer, "x");
  EXPECT_TRUE(fClient.IsConnected());
  fServer.Close();
  // Queued data keeps the connection standing until it has been read.
  char byte;
  // Until the queued byte is read, the connection still counts as standing.
  ASSERT_EQ(fClient.Read(&byte, 1, 1000, nullptr), CL_OK);
  // With the queue drained, the check sees the end of stream and closes the descriptor.
  EXPECT_TRUE(Eventually([&] { return !fClient.IsConnected(); }));
  EXPECT_EQ(fClient.GetHandle(), -1);
}

// ---- waiting on several sockets ----

TEST_F(SocketTest, SelectWithoutOpenSocket) {
  // Neither socket has a descriptor: one was never connected, and one is empty.
  CL_SocketSet reads = {CL_Socket(CL_NetAddress(CL_NetAddress::LOOPBACK, 9), CL_SOCKET_TYPE_TCP),
                        CL_Socket()};
  CL_SocketSet writes = {CL_Socket()};
  uint32_t signaled = 7;
  // With nothing to wait on, Select returns GENERIC, empties both sets and resets signaled from 7
  // to 0.
  EXPECT_EQ(CL_Socket::Select(&reads, &writes, nullptr, &signaled, 10), CL_ERROR_GENERIC);
  EXPECT_TRUE(reads.empty());
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(signaled, 0u);
}

TEST_F(SocketTest, SelectKeepsOnlyReadySockets) {
  MakePair();
  CL_Socket other(fListener.GetLocalAddress(), CL_SOCKET_TYPE_TCP);
  ASSERT_EQ(other.Connect(2000), CL_OK);
  CL_Socket otherServer;
  ASSERT_EQ(fListener.Accept(&otherServer, 2000), CL_OK);

  CL_SocketSet reads = {fClient, other};
  uint32_t signaled = 0;
  // A zero time-out with nothing readable gives TIMEOUT and empties the set.
  EXPECT_EQ(CL_Socket::Select(&reads, nullptr, nullptr, &signaled, 0), CL_ERROR_TIMEOUT);
  EXPECT_TRUE(reads.empty());

  Send(otherServer, "x");
  // The sets are refilled because Select trimmed them to the ready sockets.
  reads = {fClient, other};
  CL_SocketSet writes = {fClient};
  // `other` has a byte to read and fClient is writable, so signaled counts 2.
  ASSERT_EQ(CL_Socket::Select(&reads, &writes, nullptr, &signaled, 2000), CL_OK);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0], other);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(signaled, 2u);

  uint32_t ready = 99;
  // ready is reset from 99 to 0 on time-out.
  EXPECT_EQ(CL_Socket::Select(&fClient, nullptr, nullptr, 10, nullptr, &ready), CL_ERROR_TIMEOUT);
  EXPECT_EQ(ready, 0u);
  // The "x" is still unread. Only the READ bit is set because no write socket was passed.
  EXPECT_EQ(CL_Socket::Select(&other, nullptr, nullptr, 10, nullptr, &ready), CL_OK);
  EXPECT_EQ(ready, uint32_t(CL_SOCKET_READY_READ));
}

TEST_F(SocketTest, SelectReleasesTheCallersLockWhileWaiting) {
  MakePair();
  CL_Mutex lock;
  // Held before the writer starts, so the writer blocks until Select lets go of it.
  lock.Lock();
  std::atomic<bool> sent{false};
  // The writer can only send once it holds the lock, i.e. while Select waits.
  std::thread writer([&] {
    lock.Lock();
    fServer.Write("go", 2, 1000, nullptr);
    sent = true;
    lock.Unlock();
  });
  CL_SocketSet reads = {fClient};
  // The 10 s time-out only bounds the test. The data arrives once the writer gets the lock.
  EXPECT_EQ(CL_Socket::Select(&reads, nullptr, nullptr, nullptr, 10000, &lock), CL_OK);
  // Held again on return.
  EXPECT_EQ(lock.TryLock(), CL_ERROR_WOULD_BLOCK);
  lock.Unlock();
  writer.join();
  EXPECT_TRUE(sent);
}

// ---- datagrams ----

TEST_F(SocketTest, DatagramsKeepTheirBoundaries) {
  CL_Socket receiver(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_UDP);
  // Accept with no peer binds the UDP receiver on a system-chosen port.
  ASSERT_EQ(receiver.Accept(nullptr, CL_INFINITE), CL_OK);
  // The sender is opened on its first Write.
  CL_Socket sender(receiver.GetLocalAddress(), CL_SOCKET_TYPE_UDP);
  uint32_t count = 0;
  for (const std::string& datagram : {std::string("one"), std::string("second"),
                                      std::string(100, 'z')}) {
    EXPECT_EQ(sender.Write(datagram.data(), uint32_t(datagram.size()), 1000, &count), CL_OK);
    EXPECT_EQ(count, datagram.size());
  }

  ASSERT_TRUE(Eventually([&] { return receiver.Pending(3) == CL_OK; }));
  // For UDP, Pending looks only at the next datagram, which holds 3 bytes.
  EXPECT_EQ(receiver.Pending(4), CL_ERROR_WOULD_BLOCK);  // the next datagram has 3 bytes
  char buffer[64];
  // A whole datagram shorter than asked is a complete read.
  EXPECT_EQ(receiver.Read(buffer, 64, 1000, &count), CL_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "one");
  // The socket now answers to the sender.
  EXPECT_EQ(receiver.GetAddress().GetIP(), "127.0.0.1");
  EXPECT_EQ(receiver.GetAddress().GetPort(), sender.GetLocalAddress().GetPort());
  EXPECT_EQ(receiver.Peek(buffer, 64, 1000, &count), CL_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(receiver.Read(buffer, 64, 1000, &count), CL_OK);
  EXPECT_EQ(std::string(buffer, 6), "second");
  // A datagram longer than asked: the rest is dropped, the next read waits.
  EXPECT_EQ(receiver.Read(buffer, 10, 1000, &count), CL_OK);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(receiver.Read(buffer, 64, 0, &count), CL_ERROR_TIMEOUT);
  EXPECT_EQ(count, 0u);
}

TEST_F(SocketTest, DatagramReceiversBindWhenFirstAsked) {
  // A UDP socket that was never opened is bound by Select, Pending and Read.
  CL_Socket receiver(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_UDP);
  CL_SocketSet reads = {receiver};
  // Select opens and binds the unopened receiver, then times out because nothing has been sent.
  EXPECT_EQ(CL_Socket::Select(&reads, nullptr, nullptr, nullptr, 10), CL_ERROR_TIMEOUT);
  ASSERT_NE(receiver.GetHandle(), -1);
  EXPECT_EQ(receiver.GetLocalAddress().GetIP(), "127.0.0.1");

  CL_Socket sender(receiver.GetLocalAddress(), CL_SOCKET_TYPE_UDP);
  for (int i = 0; i < 5; ++i) sender.Write("packet", 6, 1000, nullptr);
  reads = {receiver};
  ASSERT_EQ(CL_Socket::Select(&reads, nullptr, nullptr, nullptr, 2000), CL_OK);
  // Waits for the first datagram. The sleep below lets the rest arrive.
  ASSERT_TRUE(Eventually([&] { return receiver.Pending(6) == CL_OK; }));
  CL_Thread::Sleep(20);  // let all five arrive
  // Discard drops every queued datagram: 5 × 6 = 30 bytes.
  EXPECT_EQ(receiver.Discard(), 30u);
  EXPECT_EQ(receiver.Pending(1), CL_ERROR_WOULD_BLOCK);

  CL_Socket fresh(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_UDP);
  // Pending also binds an unopened UDP socket.
  EXPECT_EQ(fresh.Pending(1), CL_ERROR_WOULD_BLOCK);
  EXPECT_NE(fresh.GetHandle(), -1);
  CL_Socket tcp(CL_NetAddress(CL_NetAddress::LOOPBACK, 9), CL_SOCKET_TYPE_TCP);
  // For TCP, Pending does not connect: a socket without a connection reports NOT_CONNECTED.
  EXPECT_EQ(tcp.Pending(1), CL_ERROR_NOT_CONNECTED);
}

TEST_F(SocketTest, BroadcastInsidePrivateNamespace) {
  // Runs only when the environment variable is exactly "1".
  const char* netns = std::getenv("TOVRALIB_NETNS");
  if (!netns || std::string(netns) != "1") {
    GTEST_SKIP() << "broadcasts only inside a private network namespace (scripts/in-netns.sh)";
  }
  // The loopback broadcast address; a receiver bound to it hears broadcasts.
  const CL_NetAddress broadcast{std::string("127.255.255.255")};
  CL_Socket receiver(broadcast, CL_SOCKET_TYPE_UDP);
  // The receiver is bound to the broadcast address on a system-chosen port.
  ASSERT_EQ(receiver.Accept(nullptr, CL_INFINITE), CL_OK);
  CL_NetAddress target = broadcast;
  // The target takes the receiver's real port.
  target.SetPort(receiver.GetLocalAddress().GetPort());

  CL_Socket plain(target, CL_SOCKET_TYPE_UDP);
  uint32_t count = 99;
  // Sending to a broadcast address without enabling broadcast is refused with ACCESS_DENIED and a
  // count of 0.
  EXPECT_EQ(plain.Write("no", 2, 1000, &count), CL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);

  CL_Socket sender;
  // SetBroadcast on an empty socket makes it UDP and points it at the target, as the next checks
  // show.
  ASSERT_EQ(sender.SetBroadcast(target), CL_OK);
  EXPECT_EQ(sender.GetType(), CL_SOCKET_TYPE_UDP);
  EXPECT_EQ(sender.GetAddress(), target);
  EXPECT_EQ(sender.Write("hello", 5, 1000, &count), CL_OK);
  EXPECT_EQ(count, 5u);
  char buffer[16];
  EXPECT_EQ(receiver.Read(buffer, 16, 2000, &count), CL_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  CL_Socket tcp(target, CL_SOCKET_TYPE_TCP);
  // Broadcast is for datagrams only.
  EXPECT_EQ(tcp.SetBroadcast(target), CL_ERROR_UNSUPPORTED_PROTOCOL);
}
