// The request engine over loopback against a minimal C++ peer (echo_peer):
// synchronous small requests, asynchronous requests in flight, a 10 MB
// reply, and the raw TCP ping-pong of the same machine as the floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "echo_peer.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/values/entry.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/init.h"
#include "nupr/values/table.h"

namespace {

// A small request is 64 bytes; a large reply is 10 << 20, or 10,485,760 bytes.
constexpr uint32_t SMALL_REQUEST = 64;
constexpr uint32_t LARGE_REPLY = 10u << 20;

// Byte i is i % 251, so the pattern repeats every 251 bytes and does not line up with power-of-two
// boundaries; the blob is rewound so reads start at 0.
CL_Blob Bytes(uint32_t size) {
  CL_Blob blob;
  blob.SetSize(size);
  uint8_t* data = blob.GetDataForWrite();
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i % 251);
  blob.Rewind();
  return blob;
}

// The info blob filled by Connect is not used.
bool ConnectTo(CL_TCPClient& client, const EchoPeer& peer) {
  CLU_Table settings;
  settings.Set("host", std::string("127.0.0.1"));
  settings.Set("port", int64_t(peer.GetPort()));
  CL_Blob info;
  return client.Connect(settings, info, 0) == CL_OK;
}

void BM_SyncSmallRequest(benchmark::State& state) {
  // Each benchmark initializes the runtime and builds its own peer, which is torn down when the
  // function returns.
  CL_Init();
  EchoPeer peer;
  CL_TCPClient client;
  if (!ConnectTo(client, peer)) {
    state.SkipWithError("cannot connect");
    return;
  }
  CL_Blob input = Bytes(SMALL_REQUEST);
  CL_Blob output;
  for (auto _ : state) {
    if (client.Execute(EchoPeer::ECHO, input, output, nullptr, 5000) != CL_OK) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time is used because the work runs on the peer's and the transport's threads, so the
// calling thread's CPU time would understate it.
BENCHMARK(BM_SyncSmallRequest)->UseRealTime();

// A batch of `range(0)` asynchronous requests on one connection, all in
// flight at once; the time is until the last callback.
struct Batch {
  // Callbacks count fLeft down under this lock; the waiting benchmark thread wakes when it reaches
  // zero.
  std::mutex fLock;
  std::condition_variable fDone;
  int fLeft = 0;
  int fFailed = 0;
  // Static trampolines that recover the Batch from the user-data pointer; both return 0.
  static int Success(CL_Blob&, void* data) { return static_cast<Batch*>(data)->End(false); }
  static int Error(CL_Status, CL_Blob&, void* data) { return static_cast<Batch*>(data)->End(true); }
  int End(bool failed) {
    std::lock_guard<std::mutex> lock(fLock);
    // The bool adds 0 or 1, so fFailed counts failed requests across all iterations.
    fFailed += failed;
    if (--fLeft == 0) fDone.notify_all();
    return 0;
  }
};

void BM_AsyncRequestsInFlight(benchmark::State& state) {
  CL_Init();
  EchoPeer peer;
  // Workers as the module makes them: 8 ready, up to 128.
  CL_Dispatcher dispatcher(8, 128);
  CL_TCPClient client(&dispatcher);
  if (!ConnectTo(client, peer)) {
    state.SkipWithError("cannot connect");
    return;
  }
  const int inFlight = int(state.range(0));
  CL_Blob input = Bytes(SMALL_REQUEST);
  Batch batch;
  for (auto _ : state) {
    // Set without the lock: the previous batch has fully finished, so no callback can be running
    // at this point.
    batch.fLeft = inFlight;
    for (int i = 0; i < inFlight; ++i) {
      client.Execute(EchoPeer::ECHO, input, Batch::Success, Batch::Error, nullptr, nullptr,
                     &batch, 5000);
    }
    std::unique_lock<std::mutex> lock(batch.fLock);
    // The predicate covers spurious wakeups and also the case where every callback finished before
    // the wait began.
    batch.fDone.wait(lock, [&] { return batch.fLeft == 0; });
  }
  // Called after timing and before batch and the client leave scope.
  client.WaitForJobs();
  // Reported once, after the loop: a failure in any iteration marks the whole run as failed.
  if (batch.fFailed) state.SkipWithError("requests failed");
  // Items are iterations times requests per batch: 100 iterations at 32 in flight count 3,200.
  state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_AsyncRequestsInFlight)->Arg(8)->Arg(32)->UseRealTime();

void BM_LargeReply(benchmark::State& state) {
  CL_Init();
  // The peer is given the 10 MiB payload, so every BLOB request, even with empty input, returns
  // the full payload.
  EchoPeer peer(Bytes(LARGE_REPLY));
  CL_TCPClient client;
  if (!ConnectTo(client, peer)) {
    state.SkipWithError("cannot connect");
    return;
  }
  CL_Blob input;
  CL_Blob output;
  for (auto _ : state) {
    // The size check confirms the whole reply arrived, not just a success status.
    if (client.Execute(EchoPeer::BLOB, input, output, nullptr, 10000) != CL_OK ||
        output.GetSize() != LARGE_REPLY) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * LARGE_REPLY);
}
BENCHMARK(BM_LargeReply)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: one request-sized message and back over a plain TCP connection
// on loopback, blocking calls, no protocol.
void BM_RawTCPPingPong(benchmark::State& state) {
  // The zeroed address leaves the port at 0, so the system chooses one; getsockname writes it back
  // into address, which connect then uses.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("cannot listen");
    close(listener);
    return;
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Connect comes before accept on the same thread; a listen backlog of 1 lets the connection
  // complete first.
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int server = accept(listener, nullptr, nullptr);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The message is a packet header plus a small request, the same byte count a protocol request
  // puts on the wire.
  constexpr size_t MESSAGE = CL_PACKET_HEADER_SIZE + SMALL_REQUEST;
  // The sender writes and then reads the full message back, while the echo side reads and then
  // writes; readAll loops because a read can return fewer bytes.
  auto exchange = [](int fd, char* buffer, bool sendFirst) {
    auto readAll = [&] {
      size_t got = 0;
      while (got < MESSAGE) {
        const ssize_t n = read(fd, buffer + got, MESSAGE - got);
        if (n <= 0) return false;
        got += size_t(n);
      }
      return true;
    };
    if (!sendFirst && !readAll()) return false;
    if (write(fd, buffer, MESSAGE) != ssize_t(MESSAGE)) return false;
    return sendFirst ? readAll() : true;
  };
  std::thread echo([&] {
    char buffer[MESSAGE];
    while (exchange(server, buffer, false)) {
    }
  });
  char buffer[MESSAGE] = {};
  for (auto _ : state) {
    if (!exchange(client, buffer, true)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // Shutting down the client makes the echo thread's read return 0, which ends its loop so the
  // join can finish.
  shutdown(client, SHUT_RDWR);
  echo.join();
  close(client);
  close(server);
  close(listener);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTCPPingPong)->UseRealTime();

}  // namespace
