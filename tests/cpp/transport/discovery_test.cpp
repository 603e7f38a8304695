// Discovery of servers by UDP broadcast. These tests send broadcasts, so
// they run only inside a private network namespace (scripts/in-netns.sh),
// where the only interface is loopback and the requests go to 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mock_server.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/init.h"
#include "nupr/runtime/thread.h"

namespace {

constexpr uint32_t ANSWER_SIZE = 1046;
constexpr uint32_t INFO_SIZE = 1024;
// The first discovery port of these tests; the namespace is private.
constexpr uint16_t BASE_PORT = 47000;
constexpr uint64_t HIGH_ID = 0x123456789ABCull;

bool InPrivateNetwork() {
  const char* value = std::getenv("TOVRALIB_NETNS");
  return value && std::string(value) == "1";
}

#define REQUIRE_PRIVATE_NETWORK()                                                   \
  if (!InPrivateNetwork()) {                                                        \
    GTEST_SKIP() << "discovery broadcasts: runs only in a private network namespace " \
                    "(scripts/in-netns.sh sets TOVRALIB_NETNS=1)";                  \
  }

// One answer datagram: magic, version, id, info size, checksum of the 1024
// info bytes, info.
std::vector<uint8_t> Answer(uint64_t id, const std::string& info,
                            uint32_t version = CL_PACKET_VERSION) {
  std::vector<uint8_t> answer(ANSWER_SIZE, 0);
  const uint32_t magic = CL_PACKET_MAGIC;
  const uint16_t size = uint16_t(info.size());
  std::memcpy(&answer[0], &magic, 4);
  std::memcpy(&answer[4], &version, 4);
  std::memcpy(&answer[8], &id, 8);
  std::memcpy(&answer[16], &size, 2);
  std::memcpy(&answer[22], info.data(), info.size());
  const uint32_t checksum = CL_CheckSum(&answer[22], INFO_SIZE);
  std::memcpy(&answer[18], &checksum, 4);
  return answer;
}

// Answers every discovery request on 127.0.0.1:`port` with `answers`.
class FakeResponder {
 public:
  // With `pace`, pauses briefly after every `pace` answers, so that a long
  // list is not lost to the receiver's buffer.
  FakeResponder(uint16_t port, std::vector<std::vector<uint8_t>> answers, uint32_t pace = 0)
      : fSocket(CL_NetAddress(CL_NetAddress::LOOPBACK, port), CL_SOCKET_TYPE_UDP),
        fAnswers(std::move(answers)) {
    EXPECT_EQ(fSocket.Accept(nullptr, 0), CL_OK);
    fThread = std::thread([this, pace] {
      while (!fStop) {
        if (CL_Socket::Select(&fSocket, nullptr, nullptr, 20) != CL_OK) continue;
        uint8_t request[64];
        uint32_t count = 0;
        if (fSocket.Read(request, sizeof request, 0, &count) != CL_OK ||
            count != CL_PACKET_HEADER_SIZE) {
          continue;
        }
        ++fRequests;
        for (size_t i = 0; i < fAnswers.size(); ++i) {
          fSocket.Write(fAnswers[i].data(), uint32_t(fAnswers[i].size()), 1000, nullptr);
          if (pace && (i + 1) % pace == 0) CL_Thread::Sleep(10);
        }
      }
    });
  }
  ~FakeResponder() {
    fStop = true;
    fThread.join();
  }
  int Requests() const { return fRequests; }

 private:
  CL_Socket fSocket;
  std::vector<std::vector<uint8_t>> fAnswers;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::atomic<int> fRequests{0};
};

struct Listed {
  std::string fKey;
  std::string fIP;
  uint16_t fPort;
  std::string fInfo;
};

std::vector<Listed> ReadResult(CL_Blob result) {
  EXPECT_EQ(result.Tell(), 0u);
  uint32_t count = 0;
  count << result;
  std::vector<Listed> listed;
  for (uint32_t i = 0; i < count; ++i) {
    Listed entry;
    entry.fKey << result;
    entry.fIP << result;
    entry.fPort << result;
    uint32_t length = 0;
    length << result;
    entry.fInfo.resize(length);
    EXPECT_EQ(result.Read(entry.fInfo.data(), length), length);
    listed.push_back(entry);
  }
  EXPECT_TRUE(result.EOB());
  return listed;
}

CL_Blob FirstPort(uint16_t port) {
  CL_Blob input;
  input += port;
  return input;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(DiscoveryTest, ServersOnTheDiscoveryPortsAreListedLastFoundFirst) {
  REQUIRE_PRIVATE_NETWORK();
  MockServer alpha({"--discovery-port", std::to_string(BASE_PORT), "--name", "alpha",
                    "--server-id", std::to_string(HIGH_ID << 16)},
                   true);
  MockServer beta({"--discovery-port", std::to_string(BASE_PORT + 20), "--name", "beta"}, true);
  ASSERT_TRUE(alpha.IsRunning() && alpha.GetDiscoveryPort() == BASE_PORT);
  ASSERT_TRUE(beta.IsRunning() && beta.GetDiscoveryPort() == BASE_PORT + 20);

  // On the third port: one sound answer among damaged and duplicate ones.
  const uint64_t alphaID = (HIGH_ID << 16) | alpha.GetPort();
  const uint64_t goodID = 0x0123456789AB07D0ull;  // TCP port 2000
  std::vector<uint8_t> filler = Answer(0x1111000000000801ull, "filler");
  filler[22 + 1000] ^= 1;  // after fSize, still covered by the checksum
  std::vector<uint8_t> wrongMagic = Answer(0x2222000000000801ull, "magic");
  wrongMagic[0] ^= 1;
  std::vector<uint8_t> oversize = Answer(0x3333000000000801ull, "oversize");
  const uint16_t tooLarge = INFO_SIZE + 1;
  std::memcpy(&oversize[16], &tooLarge, 2);
  std::vector<uint8_t> truncated = Answer(0x4444000000000801ull, "short");
  truncated.resize(600);
  FakeResponder fake(BASE_PORT + 40,
                     {Answer(alphaID, "impostor"), filler, wrongMagic, oversize, truncated,
                      Answer(0x5555000000000801ull, "old", CL_PACKET_VERSION_OLD_VALUES),
                      Answer(0x66660000000003FFull, "low port"), Answer(goodID, "gamma"),
                      Answer(goodID, "gamma again")});

  CL_TCPClient client;
  CL_Blob input = FirstPort(BASE_PORT);
  CL_Blob output;
  ASSERT_EQ(client.Discover(input, output, 1500), CL_OK);
  std::vector<Listed> listed = ReadResult(output);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(fake.Requests(), 1);

  EXPECT_EQ(listed[0].fKey, "7BE9EBB75113EE122D89EBA4F59F5683");
  EXPECT_EQ(listed[0].fPort, 2000);
  EXPECT_EQ(listed[0].fInfo, "gamma");
  EXPECT_EQ(listed[1].fPort, beta.GetPort());
  EXPECT_EQ(listed[1].fInfo.compare(0, 5, "beta", 5), 0);
  EXPECT_EQ(listed[2].fPort, alpha.GetPort());
  EXPECT_EQ(listed[2].fInfo.compare(0, 6, "alpha", 6), 0);
  for (const Listed& entry : listed) {
    EXPECT_EQ(entry.fIP, "127.0.0.1");
    EXPECT_EQ(entry.fKey.size(), 32u);
  }
}

// Anybody on the network may answer, and as often as they like: the list
// stops at MAX_SERVERS, with each server once.
TEST_F(DiscoveryTest, AFloodOfAnswersIsBoundedAndListsEachServerOnce) {
  REQUIRE_PRIVATE_NETWORK();
  std::vector<std::vector<uint8_t>> answers;
  for (uint64_t i = 0; i < 3 * CL_TCPClient::MAX_SERVERS; ++i) {
    const uint64_t id = ((0x7000 + i) << 16) | 2000;
    answers.push_back(Answer(id, "flood"));
    answers.push_back(Answer(id, "flood again"));
  }
  // Its own ports: tests may run side by side in the namespace.
  const uint16_t port = BASE_PORT + 1000;
  FakeResponder fake(port, answers, 16);
  CL_TCPClient client;
  CL_Blob input = FirstPort(port);
  CL_Blob output;
  ASSERT_EQ(client.Discover(input, output, 2000), CL_OK);
  const std::vector<Listed> listed = ReadResult(output);
  EXPECT_EQ(listed.size(), CL_TCPClient::MAX_SERVERS);
  std::set<std::string> keys;
  for (const Listed& entry : listed) keys.insert(entry.fKey);
  EXPECT_EQ(keys.size(), listed.size());
}

TEST_F(DiscoveryTest, NothingAnsweringListsNoneAndAbortEndsWith7) {
  REQUIRE_PRIVATE_NETWORK();
  CL_TCPClient client;
  CL_Blob input = FirstPort(0);
  CL_Blob output;
  ASSERT_EQ(client.Discover(input, output, 300), CL_OK);
  EXPECT_TRUE(ReadResult(output).empty());

  struct Seen {
    std::atomic<int> fError{0};
    std::atomic<int> fStatus{0};
    std::atomic<int> fCompletes{0};
  } seen;
  client.Discover(
      input, [](CL_Blob&, void*) { return 0; },
      [](CL_Status status, CL_Blob& result, void* data) {
        Seen* s = static_cast<Seen*>(data);
        s->fStatus = status;
        s->fError = result.GetSize() == 0 ? 1 : 2;
        return 0;
      },
      [](CL_ProgressType type, double completeness, const std::string&, CL_Blob*, void* data) {
        Seen* s = static_cast<Seen*>(data);
        if (type == CL_PROGRESS_COMPLETE) ++s->fCompletes;
        return type == CL_PROGRESS_PROCESS && completeness == -1.0 ? 1 : 0;
      },
      &seen, 5000);
  client.WaitForJobs();
  EXPECT_EQ(seen.fError, 1);
  EXPECT_EQ(seen.fStatus, CL_ERROR_CANCELLED);
  EXPECT_EQ(seen.fCompletes, 0);
}

}  // namespace
