// CL_TCPClient against the project's mock server on 127.0.0.1: session
// setup under every cipher, requests, their failures, aborts and time-outs.
#include "nupr/transport/ipc_tcp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mock_server.h"
#include "nupr/values/entry.h"
#include "nupr/init.h"
#include "nupr/values/table.h"

namespace {

// Test command codes of the mock server.
enum : CL_Command {
  ECHO = 1,
  PING_ECHO = 2,
  FAIL = 3,
  BAD_CHECKSUM = 4,
  SILENT = 5,
  CLOSE_MID_REPLY = 6,
  BAD_MAGIC = 7,
  DELAY = 8,
  SIZED = 9,
  INTERLEAVE = 10,
  HUGE_ANNOUNCE = 11,
  UNKNOWN_TYPE = 12,
  GARBAGE = 13,
  STOP_MID_PACKET = 14,
  PING_SILENT = 15,
  CLOSE = 16,
  PING_BURST = 17,
};

CL_Blob Flat(const CLU_Table& table) {
  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  return blob;
}

CLU_Table Unflat(CL_Blob blob) {
  CLU_Table table;
  blob.Rewind();
  EXPECT_TRUE(table.Unflatten(blob));
  return table;
}

// A request table whose binary form is exactly `size` bytes (0: no table).
CL_Blob PayloadOfSize(uint32_t size) {
  if (size == 0) return CL_Blob();
  CL_Blob probe;
  probe.SetSize(0);
  CLU_Table table;
  table.Set("data", probe);
  const uint32_t overhead = Flat(table).GetSize();
  CL_Blob data;
  data.SetSize(size - overhead);
  uint8_t* bytes = data.GetDataForWrite();
  for (uint32_t i = 0; i < data.GetSize(); ++i) bytes[i] = uint8_t((i * 31 + 7) % 253);
  table.Set("data", data);
  CL_Blob flat = Flat(table);
  EXPECT_EQ(flat.GetSize(), size);
  return flat;
}

// What an asynchronous operation reported, collected from its callbacks.
struct Outcome {
  std::mutex fLock;
  std::condition_variable fDone;
  int fSuccesses = 0;
  int fErrors = 0;
  CL_Status fStatus = CL_OK;
  CL_Blob fOutput;
  std::vector<CL_ProgressType> fStages;
  std::vector<std::string> fMessages;
  int fCompletes = 0;
  // Decides the progress callback's result (null: 0).
  std::function<int(CL_ProgressType, double, const std::string&)> fOnProgress;

  static int Success(CL_Blob& output, void* data) {
    Outcome* self = static_cast<Outcome*>(data);
    std::lock_guard<std::mutex> lock(self->fLock);
    ++self->fSuccesses;
    self->fOutput = output;
    self->fDone.notify_all();
    return 0;
  }
  static int Error(CL_Status status, CL_Blob& result, void* data) {
    Outcome* self = static_cast<Outcome*>(data);
    std::lock_guard<std::mutex> lock(self->fLock);
    ++self->fErrors;
    self->fStatus = status;
    self->fOutput = result;
    self->fDone.notify_all();
    return status;
  }
  static int Progress(CL_ProgressType type, double completeness, const std::string& message,
                      CL_Blob* partial, void* data) {
    (void)partial;
    Outcome* self = static_cast<Outcome*>(data);
    std::function<int(CL_ProgressType, double, const std::string&)> decide;
    {
      std::lock_guard<std::mutex> lock(self->fLock);
      self->fStages.push_back(type);
      if (!message.empty()) self->fMessages.push_back(message);
      if (type == CL_PROGRESS_COMPLETE) ++self->fCompletes;
      decide = self->fOnProgress;
    }
    return decide ? decide(type, completeness, message) : 0;
  }
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> lock(fLock);
    return fDone.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return fSuccesses + fErrors > 0; });
  }
};

class TCPClientTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }

  static CLU_Table Settings(const MockServer& server, int64_t timeout = 3000) {
    CLU_Table settings;
    settings.Set("host", std::string("127.0.0.1"));
    settings.Set("port", int64_t(server.GetPort()));
    settings.Set("timeout", timeout);
    return settings;
  }

  // Starts a server with `options` and connects fClient to it.
  void StartAndConnect(const std::vector<std::string>& options = {}) {
    fServer = std::make_unique<MockServer>(options);
    ASSERT_TRUE(fServer->IsRunning()) << fServer->GetLog();
    CL_Blob info;
    ASSERT_EQ(fClient.Connect(Settings(*fServer), info, 0), CL_OK);
    ASSERT_NE(fClient.GetID(), 0u);
  }

  CL_Status Run(CL_Command command, const CLU_Table& params, CL_Blob& output,
                uint32_t timeout = 0) {
    CL_Blob input = Flat(params);
    return fClient.Execute(command, input, output, nullptr, timeout);
  }

  std::unique_ptr<MockServer> fServer;
  CL_TCPClient fClient;
};

TEST_F(TCPClientTest, EverySessionCipherRoundTripsPayloadsAcrossPacketBounds) {
  struct Case {
    std::vector<std::string> options;
    uint16_t flags;
  };
  const uint16_t compress = CL_CONN_FLAG_COMPRESS;
  const Case cases[] = {
      {{}, 0},
      {{"--compress"}, compress},
      {{"--cipher", "tea"}, CL_CONN_FLAG_TEA},
      {{"--cipher", "tea", "--compress"}, CL_CONN_FLAG_TEA | compress},
      {{"--cipher", "blowfish"}, CL_CONN_FLAG_BLOWFISH},
      {{"--cipher", "blowfish", "--compress"}, CL_CONN_FLAG_BLOWFISH | compress},
      {{"--cipher", "aes"}, CL_CONN_FLAG_AES},
      {{"--cipher", "aes", "--compress"}, CL_CONN_FLAG_AES | compress},
      // Two ciphers granted: TEA comes first (the server enciphers alike).
      {{"--session-flags", "0x5"}, CL_CONN_FLAG_TEA | CL_CONN_FLAG_AES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "session flags " << c.flags);
    MockServer server(c.options);
    ASSERT_TRUE(server.IsRunning());
    CL_TCPClient client;
    CL_Blob info;
    ASSERT_EQ(client.Connect(Settings(server), info, 0), CL_OK);
    EXPECT_EQ(client.GetFlags(), c.flags);
    EXPECT_NE(client.GetServerID(), 0u);
    EXPECT_EQ(Unflat(info).GetString("host"), "127.0.0.1");
    EXPECT_EQ(Unflat(info).GetInteger("port"), server.GetPort());

    std::vector<uint32_t> sizes = {0, 8160, 8161};
    // The Python ciphers are slow: the large payload goes without one.
    if ((c.flags & ~compress) == 0) sizes.push_back(1u << 20);
    for (uint32_t size : sizes) {
      SCOPED_TRACE(size);
      CL_Blob input = PayloadOfSize(size);
      CL_Blob output;
      ASSERT_EQ(client.Execute(ECHO, input, output, nullptr, 20000), CL_OK);
      EXPECT_TRUE(output == input);
      EXPECT_EQ(output.Tell(), 0u);
    }
  }
}

// Port 0, and a port whose low 16 bits are 0, mean the default port. Only
// in a private network namespace, where that fixed port is surely free.
TEST_F(TCPClientTest, PortZeroMeansTheDefaultPort) {
  const char* netns = std::getenv("TOVRALIB_NETNS");
  if (!netns || std::string(netns) != "1") {
    GTEST_SKIP() << "needs the fixed port 51965: runs only in a private network namespace "
                    "(scripts/in-netns.sh sets TOVRALIB_NETNS=1)";
  }
  MockServer server({"--port", std::to_string(CL_TCPClient::DEFAULT_PORT)});
  ASSERT_EQ(server.GetPort(), CL_TCPClient::DEFAULT_PORT);
  for (int64_t port : {int64_t(0), int64_t(65536)}) {
    CLU_Table settings;
    settings.Set("host", std::string("127.0.0.1"));
    settings.Set("port", port);
    CL_Blob info;
    EXPECT_EQ(fClient.Connect(settings, info, 0), CL_OK) << port;
    EXPECT_EQ(fClient.GetServerID() & 0xFFFF, CL_TCPClient::DEFAULT_PORT);
  }
}

TEST_F(TCPClientTest, ConcurrentRequestsGetTheirOwnInterleavedReplies) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  Outcome outcomes[2];
  const uint32_t sizes[2] = {20000, 45000};
  for (int i = 0; i < 2; ++i) {
    CLU_Table params;
    params.Set("size", int64_t(sizes[i]));
    CL_Blob input = Flat(params);
    fClient.Execute(INTERLEAVE, input, Outcome::Success, Outcome::Error, nullptr, nullptr,
                    &outcomes[i], 10000);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(outcomes[i].Wait());
    ASSERT_EQ(outcomes[i].fSuccesses, 1);
    CLU_Table reply = Unflat(outcomes[i].fOutput);
    const CL_Blob* data = reply.GetBlob("data");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->GetSize(), sizes[i]);
    bool pattern = true;
    for (uint32_t k = 0; k < sizes[i]; ++k) pattern &= data->GetDataForRead()[k] == k % 251;
    EXPECT_TRUE(pattern);
  }
  fClient.WaitForJobs();
  EXPECT_EQ(outcomes[0].fErrors + outcomes[1].fErrors, 0);
}

// Threads that share one connection each get their own replies, whatever
// the order in which the server's packets arrive.
TEST_F(TCPClientTest, ConcurrentSynchronousRequestsShareOneConnection) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect({"--compress"}));
  constexpr int THREADS = 4;
  constexpr int REQUESTS = 15;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this, t, &good] {
      for (int i = 0; i < REQUESTS; ++i) {
        CLU_Table params;
        params.Set("thread", int64_t(t));
        params.Set("size", int64_t(1000 + 7919 * ((t * REQUESTS + i) % 5)));
        params.Set("delay_ms", int64_t(i % 3));
        const CL_Command command = i % 2 ? SIZED : DELAY;
        CL_Blob input = Flat(params);
        CL_Blob output;
        if (fClient.Execute(command, input, output, nullptr, 10000) != CL_OK) continue;
        CLU_Table reply = Unflat(output);
        const CL_Blob* data = reply.GetBlob("data");
        if (command == DELAY ? reply.GetInteger("thread", -1) == t
                             : data && data->GetSize() == uint32_t(params.GetInteger("size"))) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, THREADS * REQUESTS);
}

// Replies the server spoils on purpose, each with the status it must give.
// A stream that is out of step (or gone) is closed, whoever noticed: the
// client then reads as not connected (GetID() 0, later requests 114) until
// it connects again. A bad reply in a sound stream leaves the connection
// usable.
TEST_F(TCPClientTest, DamagedRepliesEndWithTheirStatus) {
  struct Case {
    CL_Command command;
    std::vector<CL_Status> statuses;
    bool closes;
  };
  const Case cases[] = {
      {BAD_CHECKSUM, {CL_ERROR_INVALID_REPLY}, false},
      {UNKNOWN_TYPE, {CL_ERROR_INVALID_REPLY}, false},
      {HUGE_ANNOUNCE, {CL_ERROR_REPLY_TOO_LARGE}, false},
      {BAD_MAGIC, {CL_ERROR_UNSUPPORTED_PROTOCOL}, true},
      {GARBAGE, {CL_ERROR_UNSUPPORTED_PROTOCOL}, true},
      // The peer stops inside a packet: whatever came next would be read
      // out of step.
      {STOP_MID_PACKET, {CL_ERROR_TIMEOUT}, true},
      {CLOSE_MID_REPLY, {CL_ERROR_CONNECTION_LOST}, true},
      {CLOSE, {CL_ERROR_NOT_CONNECTED}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh connection for each: some leave the stream unusable.
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    CL_Blob output;
    const auto start = std::chrono::steady_clock::now();
    const CL_Status status = Run(c.command, CLU_Table(), output, 1500);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
        << "status " << status;
    EXPECT_EQ(output.GetSize(), 0u);
    // Bounded by the time-out, not by what the server announced.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    CLU_Table marker;
    marker.Set("marker", int64_t(5));
    if (c.closes) {
      EXPECT_EQ(fClient.GetID(), 0u);
      EXPECT_EQ(Run(ECHO, marker, output), CL_ERROR_NOT_CONNECTED);
      CL_Blob info;
      ASSERT_EQ(fClient.Connect(Settings(*fServer), info, 0), CL_OK);
    } else {
      EXPECT_NE(fClient.GetID(), 0u);
    }
    ASSERT_EQ(Run(ECHO, marker, output), CL_OK);
    EXPECT_EQ(Unflat(output).GetInteger("marker"), 5);
    fServer.reset();
  }
}

// A burst of PINGs before the reply (small packets, far more than the
// kernel's buffers hold at once, written at once or one by one) is read as
// it comes: the request gets its reply and the connection stays usable.
TEST_F(TCPClientTest, ABurstOfPingsBeforeTheReplyDoesNotWedgeTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  struct Case {
    CL_Command command;
    int64_t pings;
  };
  const Case cases[] = {
      {PING_BURST, 20000}, {PING_BURST, 100000}, {PING_ECHO, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.pings);
    CLU_Table params;
    params.Set("pings", c.pings);
    params.Set("interval_ms", int64_t(0));
    CL_Blob input = Flat(params);
    CL_Blob output;
    ASSERT_EQ(fClient.Execute(c.command, input, output, nullptr, 20000), CL_OK);
    EXPECT_TRUE(output == input);
    CLU_Table next;
    next.Set("marker", c.pings);
    ASSERT_EQ(Run(ECHO, next, output), CL_OK);
    EXPECT_EQ(Unflat(output).GetInteger("marker"), c.pings);
  }
}

// The largest reply a request accepts: a caller setting, checked while a
// compressed reply inflates. A refused reply leaves the connection usable.
TEST_F(TCPClientTest, ReplySizeLimitStopsAnInflatingReply) {
  EXPECT_EQ(fClient.GetMaxReplySize(), CL_TCPClient::DEFAULT_MAX_REPLY_SIZE);
  EXPECT_EQ(CL_TCPClient::DEFAULT_MAX_REPLY_SIZE, 256u << 20);
  ASSERT_NO_FATAL_FAILURE(StartAndConnect({"--compress"}));
  struct Case {
    uint32_t limit;
    int64_t size;
    CL_Status status;
  };
  const Case cases[] = {
      {1u << 20, 8 << 20, CL_ERROR_REPLY_TOO_LARGE},
      {16u << 20, 8 << 20, CL_OK},
      {1u << 20, 1 << 19, CL_OK},
      {0, 8 << 20, CL_OK},  // 0: the default again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.size);
    fClient.SetMaxReplySize(c.limit);
    CLU_Table params;
    params.Set("size", c.size);
    CL_Blob output;
    ASSERT_EQ(Run(SIZED, params, output, 20000), c.status);
    if (c.status == CL_OK) {
      EXPECT_EQ(Unflat(output).GetBlob("data")->GetSize(), uint32_t(c.size));
    }
    EXPECT_NE(fClient.GetID(), 0u);
  }
  // The settings of a connection may set it too; above the hard cap it is
  // cut to the cap.
  CLU_Table settings = Settings(*fServer);
  settings.Set("max_reply_size", int64_t(1) << 20);
  CL_Blob info;
  ASSERT_EQ(fClient.Connect(settings, info, 0), CL_OK);
  EXPECT_EQ(fClient.GetMaxReplySize(), 1u << 20);
  fClient.SetMaxReplySize(0xFFFFFFFFu);
  EXPECT_EQ(fClient.GetMaxReplySize(), CL_TCPClient::MAX_REPLY_SIZE);
}

// A peer that sets up the session and then reads nothing more, with a small
// receive buffer: a large request fills the buffers on the way and the rest
// of it cannot follow. Released, it reads what came until the client
// closes the connection.
class StalledPeer {
 public:
  StalledPeer() : fListener(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP) {
    EXPECT_EQ(fListener.Accept(nullptr, 0), CL_OK);
    const int small = 4096;
    setsockopt(fListener.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fThread = std::thread([this] { Serve(); });
  }
  ~StalledPeer() {
    fRelease = true;
    if (fThread.joinable()) fThread.join();
  }
  uint16_t GetPort() const { return fListener.GetLocalAddress().GetPort(); }
  // Lets the peer read again; waits until the client has closed the
  // connection and returns how many bytes came after the session setup.
  uint64_t ReleaseAndDrain() {
    fRelease = true;
    if (fThread.joinable()) fThread.join();
    return fDrained;
  }
  CL_Status EndStatus() const { return fEnd; }

 private:
  void Serve() {
    CL_Socket connection;
    if (fListener.Accept(&connection, 5000) != CL_OK) return;
    CL_PacketReader reader;
    for (int answered = 0; answered < 2; ++answered) {
      CL_Packet packet;
      if (reader.Read(connection, packet, 5000) != CL_OK) return;
      CL_PacketHeader reply;
      reply.fType = packet.fHeader.fType;
      reply.fSequence = packet.fHeader.fSequence;
      if (reply.fType == CL_PACKET_TYPE_SERVER_INFO) {
        reply.fServer.fID = (0xABCDull << 16) | 4000;
      } else {
        reply.fConnection.fID = 7;
      }
      CL_Blob wire;
      if (CL_EncodeMessage(reply, CL_Blob(), nullptr, wire) != CL_OK) return;
      if (connection.Write(wire.GetDataForRead(), wire.GetSize(), 5000, nullptr) != CL_OK) return;
    }
    while (!fRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
      uint32_t count = 0;
      const CL_Status status = connection.Read(buffer.data(), uint32_t(buffer.size()), 5000, &count);
      fDrained += count;
      if (status != CL_OK && (status != CL_ERROR_TIMEOUT || count == 0)) {
        fEnd = status;
        return;
      }
    }
  }

  CL_Socket fListener;
  std::thread fThread;
  std::atomic<bool> fRelease{false};
  uint64_t fDrained = 0;
  CL_Status fEnd = CL_OK;
};

// A request whose bytes stop going out part of the way fails, and the
// connection is closed: the server holds a torn message, and nothing may
// follow it on that stream.
TEST_F(TCPClientTest, ARequestCutOnTheWayClosesTheConnection) {
  StalledPeer peer;
  CLU_Table settings;
  settings.Set("host", std::string("127.0.0.1"));
  settings.Set("port", int64_t(peer.GetPort()));
  CL_Blob info;
  ASSERT_EQ(fClient.Connect(settings, info, 0), CL_OK);
  ASSERT_EQ(fClient.GetID(), 7u);

  CL_Blob input = PayloadOfSize(32u << 20);
  CL_Blob output;
  EXPECT_EQ(fClient.Execute(ECHO, input, output, nullptr, 300), CL_ERROR_TIMEOUT);
  EXPECT_EQ(fClient.GetID(), 0u);
  CL_Blob small = Flat(CLU_Table());
  EXPECT_EQ(fClient.Execute(ECHO, small, output, nullptr, 300), CL_ERROR_NOT_CONNECTED);

  // The peer got part of the request, then the end of the stream.
  const uint64_t drained = peer.ReleaseAndDrain();
  EXPECT_GT(drained, 0u);
  EXPECT_LT(drained, uint64_t(input.GetSize()));
  EXPECT_EQ(peer.EndStatus(), CL_ERROR_CONNECTION_LOST);
}

// Many asynchronous requests share the connection at once, beside
// synchronous ones from another thread: each gets exactly one callback,
// with its own reply.
TEST_F(TCPClientTest, ManyRequestsInFlightEachGetTheirOwnReplyOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect({"--compress"}));
  constexpr int ASYNC = 300;
  constexpr int SYNC = 50;
  std::atomic<int> syncGood{0};
  std::thread other([this, &syncGood] {
    for (int i = 0; i < SYNC; ++i) {
      CLU_Table params;
      params.Set("marker", int64_t(-1 - i));
      CL_Blob output;
      if (Run(i % 2 ? ECHO : SIZED, params, output, 10000) != CL_OK) continue;
      if (i % 2 == 0 || Unflat(output).GetInteger("marker") == -1 - i) ++syncGood;
    }
  });
  std::vector<std::unique_ptr<Outcome>> outcomes;
  for (int i = 0; i < ASYNC; ++i) {
    outcomes.push_back(std::make_unique<Outcome>());
    CLU_Table params;
    params.Set("marker", int64_t(i));
    params.Set("delay_ms", int64_t(i % 7));
    CL_Blob input = Flat(params);
    // Now and then a payload of several packets, and a progress callback.
    if (i % 50 == 0) {
      params.Set("bulk", PayloadOfSize(20000));
      input = Flat(params);
    }
    fClient.Execute(i % 3 ? ECHO : DELAY, input, Outcome::Success, Outcome::Error,
                    i % 5 ? nullptr : Outcome::Progress, nullptr, outcomes.back().get(), 10000);
  }
  for (int i = 0; i < ASYNC; ++i) {
    SCOPED_TRACE(i);
    Outcome& outcome = *outcomes[i];
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.fErrors, 0);
    EXPECT_EQ(Unflat(outcome.fOutput).GetInteger("marker"), i);
  }
  other.join();
  fClient.WaitForJobs();
  for (int i = 0; i < ASYNC; ++i) {
    EXPECT_EQ(outcomes[i]->fSuccesses + outcomes[i]->fErrors, 1) << i;
    if (i % 5 == 0) {
      EXPECT_EQ(outcomes[i]->fCompletes, 1) << i;
    }
  }
  EXPECT_EQ(syncGood, SYNC);
}

struct Nested {
  CL_TCPClient* fClient;
  Outcome fSlow;
  std::atomic<CL_Status> fSyncStatus{CL_ERROR_GENERIC};
  std::atomic<bool> fSawSlow{false};
  std::atomic<int> fCalls{0};
};

// A callback may make a synchronous request on its own client, and may
// wait for another outstanding request: the connection is served meanwhile.
TEST_F(TCPClientTest, CallbacksMayWaitForOtherRequestsAndMakeSynchronousOnes) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  Nested nested;
  nested.fClient = &fClient;
  CLU_Table params;
  params.Set("delay_ms", int64_t(200));
  CL_Blob input = Flat(params);
  fClient.Execute(
      ECHO, input,
      [](CL_Blob&, void* data) -> int {
        Nested* n = static_cast<Nested*>(data);
        ++n->fCalls;
        CL_Blob request = Flat(CLU_Table());
        CL_Blob reply;
        n->fSyncStatus = n->fClient->Execute(ECHO, request, reply, nullptr, 5000);
        n->fSawSlow = n->fSlow.Wait(10000);
        return 0;
      },
      [](CL_Status, CL_Blob&, void* data) -> int {
        ++static_cast<Nested*>(data)->fCalls;
        return 0;
      },
      nullptr, nullptr, &nested, 10000);
  fClient.Execute(DELAY, input, Outcome::Success, Outcome::Error, nullptr, nullptr,
                  &nested.fSlow, 10000);
  fClient.WaitForJobs();
  EXPECT_EQ(nested.fCalls, 1);
  EXPECT_EQ(nested.fSyncStatus, CL_OK);
  EXPECT_TRUE(nested.fSawSlow);
  EXPECT_EQ(nested.fSlow.fSuccesses, 1);
}

struct Blocking {
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fStarted = false;
  bool fReleased = false;
};

// Requests made while a callback holds its worker go out and come back
// meanwhile, whether one or many: none waits in the queue for that callback.
TEST_F(TCPClientTest, RequestsMadeWhileACallbackBlocksCompleteMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  for (int burst : {1, 40}) {
    SCOPED_TRACE(burst);
    Blocking blocking;
    CL_Blob input = Flat(CLU_Table());
    fClient.Execute(
        ECHO, input,
        [](CL_Blob&, void* data) -> int {
          Blocking* b = static_cast<Blocking*>(data);
          std::unique_lock<std::mutex> lock(b->fLock);
          b->fStarted = true;
          b->fChanged.notify_all();
          b->fChanged.wait_for(lock, std::chrono::seconds(20), [b] { return b->fReleased; });
          return 0;
        },
        nullptr, nullptr, nullptr, &blocking, 10000);
    {
      std::unique_lock<std::mutex> lock(blocking.fLock);
      ASSERT_TRUE(blocking.fChanged.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return blocking.fStarted; }));
    }
    std::vector<Outcome> outcomes(burst);
    for (Outcome& outcome : outcomes) {
      fClient.Execute(ECHO, input, Outcome::Success, Outcome::Error, nullptr, nullptr, &outcome,
                      10000);
    }
    for (Outcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.Wait(5000));
      EXPECT_EQ(outcome.fSuccesses, 1);
    }
    {
      std::lock_guard<std::mutex> lock(blocking.fLock);
      blocking.fReleased = true;
      blocking.fChanged.notify_all();
    }
    fClient.WaitForJobs();
  }
}

// Held requests: a burst made under a hold (nested, released in turn)
// comes back whole, each reply once, and a synchronous request made
// meanwhile is not held. A hold that is never released keeps nothing back
// for good: its requests, and those made after, complete all the same.
TEST_F(TCPClientTest, HeldRequestsGoOutOnReleaseAndNeverWaitForGood) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  auto burst = [this](int count, std::vector<std::unique_ptr<Outcome>>& outcomes) {
    for (int i = 0; i < count; ++i) {
      outcomes.push_back(std::make_unique<Outcome>());
      CLU_Table params;
      params.Set("marker", int64_t(outcomes.size()));
      CL_Blob input = Flat(params);
      fClient.Execute(ECHO, input, Outcome::Success, Outcome::Error, nullptr, nullptr,
                      outcomes.back().get(), 10000);
    }
  };
  std::vector<std::unique_ptr<Outcome>> outcomes;
  fClient.HoldRequests();
  fClient.HoldRequests();
  burst(40, outcomes);
  CLU_Table params;
  params.Set("marker", int64_t(-1));
  CL_Blob output;
  ASSERT_EQ(Run(ECHO, params, output, 10000), CL_OK);
  EXPECT_EQ(Unflat(output).GetInteger("marker"), -1);
  fClient.ReleaseRequests();
  burst(40, outcomes);
  fClient.ReleaseRequests();
  fClient.ReleaseRequests();  // one too many: nothing happens

  // Forgotten: never released.
  fClient.HoldRequests();
  burst(40, outcomes);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outcomes[i]->Wait());
    EXPECT_EQ(Unflat(outcomes[i]->fOutput).GetInteger("marker"), int64_t(i + 1));
  }
  burst(40, outcomes);
  for (size_t i = 0; i < outcomes.size(); ++i) ASSERT_TRUE(outcomes[i]->Wait()) << i;
  fClient.WaitForJobs();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i]->fSuccesses, 1) << i;
    EXPECT_EQ(outcomes[i]->fErrors, 0) << i;
  }
}

// A client destroyed with requests outstanding ends each of them with one
// error callback, whether it made its dispatcher or was given one.
TEST_F(TCPClientTest, DestroyingTheClientEndsEveryOutstandingRequestOnce) {
  MockServer server;
  ASSERT_TRUE(server.IsRunning());
  for (bool ownDispatcher : {true, false}) {
    SCOPED_TRACE(ownDispatcher);
    CL_Dispatcher shared(2, 8);
    Outcome outcomes[6];
    {
      CL_TCPClient client(ownDispatcher ? nullptr : &shared);
      CL_Blob info;
      ASSERT_EQ(client.Connect(Settings(server), info, 0), CL_OK);
      CLU_Table params;
      params.Set("delay_ms", int64_t(3000));
      CL_Blob input = Flat(params);
      for (Outcome& outcome : outcomes) {
        client.Execute(SILENT, input, Outcome::Success, Outcome::Error, Outcome::Progress,
                       nullptr, &outcome, 20000);
      }
    }
    shared.WaitForJobs();
    for (Outcome& outcome : outcomes) {
      ASSERT_TRUE(outcome.Wait());
      EXPECT_EQ(outcome.fErrors, 1);
      EXPECT_EQ(outcome.fSuccesses, 0);
      EXPECT_EQ(outcome.fStatus, CL_ERROR_NOT_CONNECTED);
      EXPECT_EQ(outcome.fCompletes, 1);
    }
  }
}

TEST_F(TCPClientTest, FailedReplyGivesTheServersPayload) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CLU_Table params;
  params.Set("errno", int64_t(4321));
  params.Set("error", std::string("Non va"));
  CL_Blob output;
  ASSERT_EQ(Run(FAIL, params, output), CL_ERROR_REQUEST_FAILED);
  CLU_Table details = Unflat(output);
  EXPECT_EQ(details.GetInteger("ERRNO"), 4321);
  EXPECT_EQ(details.GetString("ERROR"), "Non va");

  Outcome outcome;
  CL_Blob input = Flat(CLU_Table());
  fClient.Execute(FAIL, input, Outcome::Success, Outcome::Error, nullptr, nullptr, &outcome, 0);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.fStatus, CL_ERROR_REQUEST_FAILED);
  EXPECT_EQ(Unflat(outcome.fOutput).GetString("ERROR"), "Comando sconosciuto");
  fClient.WaitForJobs();
  EXPECT_EQ(outcome.fSuccesses + outcome.fErrors, 1);
}

TEST_F(TCPClientTest, ProgressReportsPingsThenOneComplete) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CLU_Table params;
  params.Set("pings", int64_t(4));
  params.Set("interval_ms", int64_t(150));
  params.Set("message", std::string("lavoro"));
  Outcome outcome;
  CL_Blob input = Flat(params);
  fClient.Execute(PING_ECHO, input, Outcome::Success, Outcome::Error, Outcome::Progress, nullptr,
                  &outcome, 5000);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.fSuccesses, 1);
  EXPECT_TRUE(outcome.fOutput == input);
  // The final report came before the success callback.
  ASSERT_FALSE(outcome.fStages.empty());
  EXPECT_EQ(outcome.fStages.back(), CL_PROGRESS_COMPLETE);
  EXPECT_EQ(outcome.fCompletes, 1);
  EXPECT_NE(std::find(outcome.fStages.begin(), outcome.fStages.end(), CL_PROGRESS_EXECUTE),
            outcome.fStages.end());
  EXPECT_NE(std::find(outcome.fMessages.begin(), outcome.fMessages.end(), "lavoro"),
            outcome.fMessages.end());
}

// The abort goes out as soon as the progress callback asks for it, with or
// without PINGs, and the request ends with 205 without a COMPLETE report.
TEST_F(TCPClientTest, ProgressCallbackAbortSendsAbortAndEndsWith205) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  struct Case {
    CL_Command command;
    bool pings;
  };
  for (const Case& c : {Case{PING_ECHO, true}, Case{PING_SILENT, true}, Case{DELAY, false}}) {
    SCOPED_TRACE(c.command);
    CLU_Table params;
    params.Set("pings", int64_t(-1));
    params.Set("interval_ms", int64_t(20));
    params.Set("delay_ms", int64_t(4000));
    Outcome outcome;
    if (c.pings) {
      outcome.fOnProgress = [](CL_ProgressType type, double, const std::string& message) {
        return type == CL_PROGRESS_EXECUTE && message == "working" ? 1 : 0;
      };
    } else {
      outcome.fOnProgress = [](CL_ProgressType type, double, const std::string&) {
        return type == CL_PROGRESS_EXECUTE ? 1 : 0;
      };
    }
    CL_Blob input = Flat(params);
    const int aborts = fServer->CountInLog("ABORT for sequence");
    const auto start = std::chrono::steady_clock::now();
    fClient.Execute(c.command, input, Outcome::Success, Outcome::Error, Outcome::Progress,
                    nullptr, &outcome, 5000);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(outcome.fErrors, 1);
    EXPECT_EQ(outcome.fStatus, CL_ERROR_REQUEST_ABORTED);
    EXPECT_EQ(outcome.fOutput.GetSize(), 0u);
    EXPECT_EQ(outcome.fCompletes, 0);
    EXPECT_EQ(fServer->WaitForCount("ABORT for sequence", aborts + 1), aborts + 1);
    fClient.WaitForJobs();
  }
  // The connection is still good.
  CL_Blob output;
  EXPECT_EQ(Run(ECHO, CLU_Table(), output), CL_OK);
}

int syncIdleCalls = 0;

TEST_F(TCPClientTest, IdleCancelEndsWith205AndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CLU_Table params;
  params.Set("delay_ms", int64_t(300));
  CL_Blob input = Flat(params);

  Outcome outcome;
  fClient.Execute(DELAY, input, Outcome::Success, Outcome::Error, nullptr,
                  [](void*) -> int { return 1; }, &outcome, 5000);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.fStatus, CL_ERROR_REQUEST_ABORTED);
  fClient.WaitForJobs();

  CL_Blob output;
  syncIdleCalls = 0;
  EXPECT_EQ(fClient.Execute(DELAY, input, output,
                            [](void*) -> int { return ++syncIdleCalls >= 3 ? 1 : 0; }, 5000),
            CL_ERROR_REQUEST_ABORTED);
  EXPECT_EQ(syncIdleCalls, 3);

  // The late replies of the cancelled requests are dropped; the next
  // requests get their own. Nothing was sent to stop the cancelled ones.
  CLU_Table other;
  other.Set("marker", int64_t(7));
  ASSERT_EQ(Run(ECHO, other, output), CL_OK);
  EXPECT_EQ(Unflat(output).GetInteger("marker"), 7);
  ASSERT_EQ(Run(DELAY, other, output), CL_OK);
  EXPECT_EQ(Unflat(output).GetInteger("marker"), 7);
  // The server logs in arrival order: once the last request shows, anything
  // sent before it would show too.
  EXPECT_EQ(fServer->WaitForCount("command 8", 3), 3);
  EXPECT_EQ(fServer->CountInLog("ABORT"), 0);
}

TEST_F(TCPClientTest, TimeOutRunsFromTheLastPacket) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CL_Blob output;
  EXPECT_EQ(Run(SILENT, CLU_Table(), output, 200), CL_ERROR_TIMEOUT);
  // Four PINGs 150 ms apart outlast a 400 ms time-out without passing it.
  CLU_Table params;
  params.Set("pings", int64_t(6));
  params.Set("interval_ms", int64_t(150));
  EXPECT_EQ(Run(PING_ECHO, params, output, 400), CL_OK);
  // A time-out of 0 is the client's, set from the settings.
  CLU_Table settings = Settings(*fServer, 250);
  CL_Blob info;
  ASSERT_EQ(fClient.Connect(settings, info, 0), CL_OK);
  EXPECT_EQ(fClient.GetTimeOut(), 250u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(SILENT, CLU_Table(), output, 0), CL_ERROR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The sequence number of the last request for `command` in the server's log
// ("request N, command C"); 0 when there is none.
uint32_t LastSequenceOf(const std::string& log, CL_Command command) {
  const std::string tail = ", command " + std::to_string(command) + "\n";
  const size_t end = log.rfind(tail);
  if (end == std::string::npos) return 0;
  const size_t start = log.rfind("request ", end);
  if (start == std::string::npos) return 0;
  return uint32_t(std::stoul(log.substr(start + 8, end - start - 8)));
}

// A request that times out while the server works on it is stopped there
// too: an ABORT for its sequence goes out, in both forms. The connection
// stays usable, and the late answer to the request is dropped.
TEST_F(TCPClientTest, ATimedOutRequestIsAbortedOnTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CLU_Table params;
  params.Set("delay_ms", int64_t(3000));
  CL_Blob input = Flat(params);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    const int aborts = fServer->CountInLog("ABORT for sequence");
    const auto start = std::chrono::steady_clock::now();
    CL_Status status;
    if (async) {
      Outcome outcome;
      fClient.Execute(DELAY, input, Outcome::Success, Outcome::Error, nullptr, nullptr, &outcome,
                      200);
      ASSERT_TRUE(outcome.Wait());
      EXPECT_EQ(outcome.fErrors, 1);
      status = outcome.fStatus;
      fClient.WaitForJobs();
    } else {
      CL_Blob output;
      status = fClient.Execute(DELAY, input, output, nullptr, 200);
    }
    EXPECT_EQ(status, CL_ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_EQ(fServer->WaitForCount("ABORT for sequence", aborts + 1), aborts + 1);
    const uint32_t sequence = LastSequenceOf(fServer->GetLog(), DELAY);
    ASSERT_NE(sequence, 0u);
    // The log arrives in pieces: the rest of the line may still be on its way.
    EXPECT_TRUE(fServer->WaitForLog("ABORT for sequence " + std::to_string(sequence) + "\n"));
    CLU_Table marker;
    marker.Set("marker", int64_t(async ? 2 : 1));
    CL_Blob output;
    ASSERT_EQ(Run(ECHO, marker, output), CL_OK);
    EXPECT_EQ(Unflat(output).GetInteger("marker"), async ? 2 : 1);
  }
  EXPECT_NE(fClient.GetID(), 0u);
}

TEST_F(TCPClientTest, InterruptAndDisconnectEndWaitingRequests) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CLU_Table params;
  params.Set("pings", int64_t(-1));
  CL_Blob input = Flat(params);
  Outcome interrupted;
  fClient.Execute(PING_ECHO, input, Outcome::Success, Outcome::Error, nullptr, nullptr,
                  &interrupted, 5000);
  ASSERT_TRUE(fServer->WaitForLog("command 2"));
  EXPECT_EQ(fClient.Interrupt(), CL_OK);
  ASSERT_TRUE(interrupted.Wait());
  EXPECT_EQ(interrupted.fStatus, CL_ERROR_REQUEST_ABORTED);
  EXPECT_TRUE(fServer->WaitForLog("ABORT_ALL"));

  Outcome dropped;
  fClient.Execute(SILENT, input, Outcome::Success, Outcome::Error, nullptr, nullptr, &dropped,
                  CL_INFINITE);
  ASSERT_TRUE(fServer->WaitForLog("command 5"));
  fClient.Disconnect();
  ASSERT_TRUE(dropped.Wait());
  EXPECT_EQ(dropped.fStatus, CL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(fClient.GetID(), 0u);

  CL_Blob output;
  EXPECT_EQ(Run(ECHO, CLU_Table(), output), CL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(fClient.Interrupt(), CL_ERROR_NOT_CONNECTED);
}

TEST_F(TCPClientTest, ClientStaysUsableAfterANewConnect) {
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());
  CL_Blob output;
  EXPECT_EQ(Run(GARBAGE, CLU_Table(), output, 500), CL_ERROR_UNSUPPORTED_PROTOCOL);
  // A port written in the host text gives way to "port".
  CLU_Table settings = Settings(*fServer);
  settings.Set("host", std::string("127.0.0.1:1"));
  CL_Blob info;
  ASSERT_EQ(fClient.Connect(settings, info, 0), CL_OK);
  EXPECT_EQ(Unflat(info).GetString("host"), "127.0.0.1:1");
  CLU_Table params;
  params.Set("size", int64_t(30000));
  ASSERT_EQ(Run(SIZED, params, output), CL_OK);
  EXPECT_EQ(Unflat(output).GetBlob("data")->GetSize(), 30000u);
}

TEST_F(TCPClientTest, RefusedAndAbortedAuthorisation) {
  {
    MockServer server({"--refuse", "3"});
    ASSERT_TRUE(server.IsRunning());
    CL_TCPClient client;
    Outcome outcome;
    client.Connect(Settings(server), Outcome::Success, Outcome::Error, nullptr, &outcome, 0);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.fStatus, CL_ERROR_ACCESS_DENIED);
    EXPECT_EQ(outcome.fOutput.GetSize(), 0u);
    EXPECT_EQ(client.GetID(), 0u);
    client.WaitForJobs();
    EXPECT_EQ(outcome.fSuccesses + outcome.fErrors, 1);
  }
  {
    MockServer server({"--abort-auth"});
    CL_TCPClient client;
    CL_Blob info;
    EXPECT_EQ(client.Connect(Settings(server), info, 0), CL_ERROR_CANCELLED);
    EXPECT_EQ(client.GetID(), 0u);
  }
}

TEST_F(TCPClientTest, ConnectFailuresAndRequestsWithoutAConnection) {
  CL_Blob output;
  CL_Blob input;
  EXPECT_EQ(fClient.Execute(ECHO, input, output, nullptr, 0), CL_ERROR_NOT_CONNECTED);
  // Asynchronous: one error callback, and the progress callback's one
  // final report, even though the request ended before any report.
  Outcome outcome;
  fClient.Execute(ECHO, input, Outcome::Success, Outcome::Error, Outcome::Progress, nullptr,
                  &outcome, 0);
  ASSERT_TRUE(outcome.Wait());
  fClient.WaitForJobs();
  EXPECT_EQ(outcome.fStatus, CL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(outcome.fSuccesses + outcome.fErrors, 1);
  EXPECT_EQ(outcome.fCompletes, 1);

  // A port nobody listens on: take one from a server that is gone.
  uint16_t port;
  {
    MockServer server;
    port = server.GetPort();
  }
  CLU_Table settings;
  settings.Set("host", std::string("127.0.0.1"));
  settings.Set("port", int64_t(port));
  EXPECT_EQ(fClient.Connect(settings, output, 0), CL_ERROR_CONNECTION_REFUSED);
  settings.Set("host", std::string());
  EXPECT_EQ(fClient.Connect(settings, output, 0), CL_ERROR_INVALID_HOST);
  EXPECT_EQ(fClient.GetID(), 0u);
  EXPECT_EQ(fClient.GetTimeOut(), CL_Client::DEFAULT_TIMEOUT);
}

TEST_F(TCPClientTest, AbortDuringConnectEndsWith7) {
  // The server's address is fine but it never answers SERVER_INFO within
  // the abort: a silent listener.
  CL_Socket listener(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP);
  ASSERT_EQ(listener.Accept(nullptr, 0), CL_OK);
  CLU_Table settings;
  settings.Set("host", std::string("127.0.0.1"));
  settings.Set("port", int64_t(listener.GetLocalAddress().GetPort()));
  Outcome outcome;
  outcome.fOnProgress = [](CL_ProgressType, double, const std::string&) { return 1; };
  fClient.Connect(settings, Outcome::Success, Outcome::Error, Outcome::Progress, &outcome, 1000);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(outcome.fStatus, CL_ERROR_CANCELLED);
  EXPECT_EQ(outcome.fCompletes, 0);
  EXPECT_EQ(fClient.GetID(), 0u);
}

}  // namespace
