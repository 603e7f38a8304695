// Discovery of servers: the answer datagram and the result blob read and
// written byte by byte, then discovery by UDP broadcast. The broadcasting
// tests run only inside a private network namespace (scripts/in-netns.sh),
// where the only interface is loopback and the requests go to 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mock_server.h"
#include "nupr/transport/discovery.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/init.h"
#include "nupr/runtime/thread.h"

namespace {

// Sizes of the answer datagram and of its info field; the static_assert ties them to the library's
// constants, so a change there stops the build.
constexpr uint32_t ANSWER_SIZE = 1046;
constexpr uint32_t INFO_SIZE = 1024;
static_assert(ANSWER_SIZE == CL_DISCOVERY_ANSWER_SIZE && INFO_SIZE == CL_DISCOVERY_INFO_SIZE);
// The first discovery port of these tests; the namespace is private.
constexpr uint16_t BASE_PORT = 47000;
// High part of a server id; ids put the TCP port in the low 16 bits, as alphaID below shows.
constexpr uint64_t HIGH_ID = 0x123456789ABCull;

// True only when TOVRALIB_NETNS is exactly "1"; unset or any other value means the broadcasting
// tests are skipped.
bool InPrivateNetwork() {
  const char* value = std::getenv("TOVRALIB_NETNS");
  return value && std::string(value) == "1";
}

// GTEST_SKIP returns from the test body, so code after the macro runs only inside the private
// namespace.
#define REQUIRE_PRIVATE_NETWORK()                                                   \
  if (!InPrivateNetwork()) {                                                        \
    GTEST_SKIP() << "discovery broadcasts: runs only in a private network namespace " \
                    "(scripts/in-netns.sh sets TOVRALIB_NETNS=1)";                  \
  }

// One answer datagram: magic, version, id, info size, checksum of the 1024
// info bytes, info.
std::vector<uint8_t> Answer(uint64_t id, const std::string& info,
                            uint32_t version = CL_PACKET_VERSION) {
  // Zero-filled, so the unused part of the info field is zero before the checksum is taken; `info`
  // must fit in INFO_SIZE bytes.
  std::vector<uint8_t> answer(ANSWER_SIZE, 0);
  const uint32_t magic = CL_PACKET_MAGIC;
  // The field counts how many of the 1024 info bytes are in use.
  const uint16_t size = uint16_t(info.size());
  // Offsets: magic 0, version 4, id 8, size 16, checksum 18, info 22 to 1045, since 22 + 1024 =
  // 1046 = ANSWER_SIZE. Fields are copied in host byte order.
  std::memcpy(&answer[0], &magic, 4);
  std::memcpy(&answer[4], &version, 4);
  std::memcpy(&answer[8], &id, 8);
  std::memcpy(&answer[16], &size, 2);
  std::memcpy(&answer[22], info.data(), info.size());
  // The checksum covers all 1024 info bytes, filler included, and is taken only after the info is
  // in place.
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
    // The socket must be ready before the thread starts reading; a failure here is only recorded.
    EXPECT_EQ(fSocket.Accept(nullptr, 0), CL_OK);
    // The 20 ms Select timeout means fStop is checked at least that often, so the destructor's
    // join does not wait long.
    fThread = std::thread([this, pace] {
      while (!fStop) {
        if (CL_Socket::Select(&fSocket, nullptr, nullptr, 20) != CL_OK) continue;
        uint8_t request[64];
        uint32_t count = 0;
        // Only datagrams exactly one packet header long count as requests; anything else is
        // ignored.
        if (fSocket.Read(request, sizeof request, 0, &count) != CL_OK ||
            count != CL_PACKET_HEADER_SIZE) {
          continue;
        }
        ++fRequests;
        // Every request gets all the answers in order, damaged ones included, so each test decides
        // what reaches the client.
        for (size_t i = 0; i < fAnswers.size(); ++i) {
          fSocket.Write(fAnswers[i].data(), uint32_t(fAnswers[i].size()), 1000, nullptr);
          // With pace 16, the thread sleeps 10 ms after answers 16, 32, 48 and so on.
          if (pace && (i + 1) % pace == 0) CL_Thread::Sleep(10);
        }
      }
    });
  }
  // The thread uses `this`, so it is stopped and joined in the destructor body, before any member
  // is destroyed.
  ~FakeResponder() {
    fStop = true;
    fThread.join();
  }
  // fRequests is atomic because the thread writes it while the test reads it.
  int Requests() const { return fRequests; }

 private:
  CL_Socket fSocket;
  std::vector<std::vector<uint8_t>> fAnswers;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::atomic<int> fRequests{0};
};

// One server as laid out in the result blob that Discover writes.
struct Listed {
  std::string fKey;
  std::string fIP;
  uint16_t fPort;
  std::string fInfo;
};

// The blob holds a uint32 count, then for each server the key, IP, port and an info length
// followed by that many bytes; `x << blob` reads x from the blob's cursor.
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
  // Nothing may follow the last server.
  EXPECT_TRUE(result.EOB());
  return listed;
}

// Discovery input: a blob holding only the first discovery port.
CL_Blob FirstPort(uint16_t port) {
  CL_Blob input;
  input += port;
  return input;
}

// ---- The bytes

std::string Text(const CL_Blob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.GetDataForRead()), blob.GetSize());
}

// Parses `bytes` from a buffer of exactly their size, so that a read past
// them is reported.
CL_Status Parse(const std::vector<uint8_t>& bytes, CL_DiscoveryAnswer* answer) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  // Skipped for empty input, since data() of an empty vector may be null and memcpy must not be
  // given null.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return CL_ParseDiscoveryAnswer(copy.get(), bytes.size(), answer);
}

TEST(DiscoveryBytesTest, AnswersAreReadOnlyWhenSound) {
  const uint64_t id = 0x0123456789AB07D0ull;  // TCP port 2000
  // Seventeen info bytes with embedded NULs, so the info length is never taken from a terminator.
  const std::string info("Sede\0Server\0\x05\0\0\0\xFB", 17);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    CL_Status status;
  };
  std::vector<Case> cases = {
      {"sound", Answer(id, info), CL_OK},
      {"trailing bytes are not read", Answer(id, info), CL_OK},
      {"no description", Answer(id, ""), CL_OK},
      {"the whole info field in use", Answer(id, std::string(INFO_SIZE, 'x')), CL_OK},
      {"the lowest port", Answer((id & ~0xFFFFull) | 1024, info), CL_OK},
      {"a newer version", Answer(id, info, CL_PACKET_VERSION + 1), CL_OK},
      {"one byte short", Answer(id, info), CL_ERROR_INVALID_REPLY},
      {"wrong magic", Answer(id, info), CL_ERROR_UNSUPPORTED_PROTOCOL},
      {"older version", Answer(id, info, CL_PACKET_VERSION_OLD_VALUES),
       CL_ERROR_UNSUPPORTED_PROTOCOL},
      {"filler outside the size changed", Answer(id, info), CL_ERROR_INVALID_REPLY},
      {"checksum changed", Answer(id, info), CL_ERROR_INVALID_REPLY},
      {"a size beyond the info field", Answer(id, info), CL_ERROR_INVALID_REPLY},
      {"a port below 1024", Answer((id & ~0xFFFFull) | 1023, info), CL_ERROR_INVALID_REPLY},
  };
  // The bytes of some cases are changed here, by index: 1 gains 100 extra bytes, 6 loses its last
  // byte, 7 has its magic changed, 9 has filler byte 1000 of the info changed, 10 has its checksum
  // changed and 11 gets a size of 1025.
  cases[1].bytes.resize(ANSWER_SIZE + 100, 0xEE);
  cases[6].bytes.pop_back();
  cases[7].bytes[3] ^= 0x80;
  cases[9].bytes[22 + 1000] ^= 1;
  cases[10].bytes[18] ^= 1;
  const uint16_t tooLarge = INFO_SIZE + 1;
  std::memcpy(&cases[11].bytes[16], &tooLarge, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CL_DiscoveryAnswer answer;
    // fID is preset to 7, so a refused answer that wrote anything into `answer` would show.
    answer.fID = 7;
    ASSERT_EQ(Parse(c.bytes, &answer), c.status);
    if (c.status != CL_OK) {
      EXPECT_EQ(answer.fID, 7u);  // untouched
      continue;
    }
    uint64_t expectedID;
    std::memcpy(&expectedID, &c.bytes[8], 8);
    EXPECT_EQ(answer.fID, expectedID);
    // The port is the id's low 16 bits: 0x07D0 gives 2000; 1024 is the lowest accepted and 1023 is
    // refused.
    EXPECT_EQ(answer.GetPort(), uint16_t(expectedID & 0xFFFF));
    uint16_t size;
    std::memcpy(&size, &c.bytes[16], 2);
    // fInfo holds only the first `size` info bytes and is rewound to its start.
    EXPECT_EQ(Text(answer.fInfo), std::string(c.bytes.begin() + 22, c.bytes.begin() + 22 + size));
    EXPECT_EQ(answer.fInfo.Tell(), 0u);
  }
}

// Every cut of a sound answer is refused, and so is a change of any byte
// the checksum covers.
TEST(DiscoveryBytesTest, TruncatedAndDamagedAnswersAreRefused) {
  const std::vector<uint8_t> sound = Answer(0x4242000000000801ull, "description");
  // Every prefix from 0 to 1045 bytes is too short, so each must be refused as an invalid reply,
  // even the short ones that would fail on the magic.
  for (size_t n = 0; n < sound.size(); ++n) {
    CL_DiscoveryAnswer answer;
    EXPECT_EQ(Parse(std::vector<uint8_t>(sound.begin(), sound.begin() + n), &answer),
              CL_ERROR_INVALID_REPLY)
        << n;
  }
  // From the checksum's offset to the end, changing any single byte changes either the checksum or
  // a byte it covers.
  for (size_t at = CL_DISCOVERY_OFFSET_CHECKSUM; at < sound.size(); ++at) {
    std::vector<uint8_t> damaged = sound;
    damaged[at] ^= 0x5A;
    CL_DiscoveryAnswer answer;
    EXPECT_EQ(Parse(damaged, &answer), CL_ERROR_INVALID_REPLY) << at;
  }
}

// Covers a typical server, an all-empty one, and an IPv6 host on port 65535 with 300 NUL info
// bytes; each blob is rewound so its Tell matches what the reader gives.
std::vector<CL_DiscoveredServer> SomeServers() {
  std::vector<CL_DiscoveredServer> servers(3);
  servers[0] = {"7BE9EBB75113EE122D89EBA4F59F5683", "192.0.2.10", 2000,
                CL_Blob(std::string("Sede\0Server\0\x05\0\0\0\xFB", 17))};
  servers[1] = {"", "", 0, CL_Blob()};
  servers[2] = {"00112233445566778899AABBCCDDEEFF", "2001:db8::1", 65535,
                CL_Blob(std::string(300, '\0'))};
  for (CL_DiscoveredServer& server : servers) server.fInfo.Rewind();
  return servers;
}

// Calls Next until it returns false; the extra call checks that it keeps returning false.
std::vector<CL_DiscoveredServer> ReadAll(CL_DiscoveryResultReader& reader) {
  std::vector<CL_DiscoveredServer> read;
  CL_DiscoveredServer server;
  while (reader.Next(&server)) read.push_back(server);
  EXPECT_FALSE(reader.Next(&server));  // and stays at the end
  return read;
}

// Compares only the servers that were read, which must be a prefix of `servers`; a cut result
// reads fewer.
void ExpectSame(const std::vector<CL_DiscoveredServer>& read,
                const std::vector<CL_DiscoveredServer>& servers) {
  ASSERT_LE(read.size(), servers.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].fKey, servers[i].fKey);
    EXPECT_EQ(read[i].fHost, servers[i].fHost);
    EXPECT_EQ(read[i].fPort, servers[i].fPort);
    EXPECT_EQ(Text(read[i].fInfo), Text(servers[i].fInfo));
    EXPECT_EQ(read[i].fInfo.Tell(), 0u);
  }
}

TEST(DiscoveryBytesTest, ResultsReadBackAsWritten) {
  const std::vector<CL_DiscoveredServer> servers = SomeServers();
  const CL_Blob result = CL_WriteDiscoveryResult(servers);
  EXPECT_EQ(result.Tell(), 0u);
  CL_DiscoveryResultReader reader(result);
  EXPECT_EQ(reader.GetCount(), 3u);
  const std::vector<CL_DiscoveredServer> read = ReadAll(reader);
  EXPECT_EQ(read.size(), 3u);
  ExpectSame(read, servers);

  // The layout itself: the count, then the fields in order.
  CL_Blob copy = result;
  uint32_t count = 0;
  std::string key, host;
  uint16_t port = 0;
  uint32_t length = 0;
  count << copy;
  key << copy;
  host << copy;
  port << copy;
  length << copy;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(key, servers[0].fKey);
  EXPECT_EQ(host, servers[0].fHost);
  EXPECT_EQ(port, 2000);
  EXPECT_EQ(length, 17u);

  // An empty list still writes a count, which reads back as zero servers.
  CL_DiscoveryResultReader none(CL_WriteDiscoveryResult({}));
  EXPECT_EQ(none.GetCount(), 0u);
  EXPECT_TRUE(ReadAll(none).empty());
}

// A result cut anywhere gives the servers it holds whole, and nothing of
// the one it cuts; its bytes bound how many servers room is made for.
TEST(DiscoveryBytesTest, EveryTruncatedResultGivesTheWholeServersBeforeTheCut) {
  const std::vector<CL_DiscoveredServer> servers = SomeServers();
  const CL_Blob result = CL_WriteDiscoveryResult(servers);
  std::vector<size_t> ends;  // where each server ends
  for (size_t i = 1; i <= servers.size(); ++i) {
    // ends[i] is the size of a result holding the first i + 1 servers, which is where server i
    // ends in the full result.
    ends.push_back(CL_WriteDiscoveryResult({servers.begin(), servers.begin() + i}).GetSize());
  }
  // Tries every length shorter than the whole result, down to zero bytes.
  for (uint32_t n = 0; n < result.GetSize(); ++n) {
    SCOPED_TRACE(n);
    const CL_Blob cut(result.GetDataForRead(), n);
    CL_DiscoveryResultReader reader(cut);
    // The uint32 count needs four bytes; with fewer, the reader reports zero.
    EXPECT_EQ(reader.GetCount(), n < 4 ? 0u : 3u);
    // Room is bounded by the bytes present: n bytes cannot hold more than n / MIN_SERVER_SIZE
    // servers, whatever the count says.
    EXPECT_LE(reader.GetRoom(), n / CL_DiscoveryResultReader::MIN_SERVER_SIZE);
    const std::vector<CL_DiscoveredServer> read = ReadAll(reader);
    // `whole` counts the servers whose last byte lies within the cut; exactly those, and none of
    // the cut one, must be read.
    const size_t whole = size_t(std::count_if(ends.begin(), ends.end(),
                                              [n](size_t end) { return end <= n; }));
    EXPECT_EQ(read.size(), whole);
    ExpectSame(read, servers);
  }
}

TEST(DiscoveryBytesTest, DamagedResultsStopWithoutReadingPastTheirBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t count;
    size_t servers;
  };
  const std::string count2("\x02\0\0\0", 4);
  // Case names tell what each damage does; a server that reads whole must give key "K", port 10000
  // and info "ab", as checked below.
  const std::string server = std::string("K\0H\0\x10\x27", 6) + std::string("\x02\0\0\0ab", 6);
  const Case cases[] = {
      {"a count no result could hold", std::string("\xFF\xFF\xFF\xFF", 4) + server, 0xFFFFFFFFu,
       1},
      {"fewer servers than counted", count2 + server, 2, 1},
      {"a length beyond the bytes", count2 + std::string("K\0H\0\x10\x27\x03\0\0\0ab", 12), 2, 0},
      {"a huge length", count2 + std::string("K\0H\0\x10\x27\xFF\xFF\xFF\xFF", 10), 2, 0},
      {"a text without its NUL", count2 + "KEY", 2, 0},
      {"a port cut short", count2 + std::string("K\0H\0\x10", 5), 2, 0},
      {"shorter than a count", std::string("\x01\0", 2), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is reported as written, even when it cannot be met, while room stays bounded by
    // the byte size.
    CL_DiscoveryResultReader reader(CL_Blob(c.bytes));
    EXPECT_EQ(reader.GetCount(), c.count);
    EXPECT_LE(reader.GetRoom(), c.bytes.size() / CL_DiscoveryResultReader::MIN_SERVER_SIZE);
    const std::vector<CL_DiscoveredServer> read = ReadAll(reader);
    ASSERT_EQ(read.size(), c.servers);
    if (!read.empty()) {
      EXPECT_EQ(read[0].fKey, "K");
      EXPECT_EQ(read[0].fPort, 10000);
      EXPECT_EQ(Text(read[0].fInfo), "ab");
    }
  }
}

// ---- Discovery by broadcast

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(DiscoveryTest, ServersOnTheDiscoveryPortsAreListedLastFoundFirst) {
  REQUIRE_PRIVATE_NETWORK();
  // alpha gets a fixed server id; beta gets its id from the mock server.
  MockServer alpha({"--discovery-port", std::to_string(BASE_PORT), "--name", "alpha",
                    "--server-id", std::to_string(HIGH_ID << 16)},
                   true);
  MockServer beta({"--discovery-port", std::to_string(BASE_PORT + 20), "--name", "beta"}, true);
  // Both must have started on the discovery ports they were given, or the ports expected below
  // would be wrong.
  ASSERT_TRUE(alpha.IsRunning() && alpha.GetDiscoveryPort() == BASE_PORT);
  ASSERT_TRUE(beta.IsRunning() && beta.GetDiscoveryPort() == BASE_PORT + 20);

  // On the third port: one sound answer among damaged and duplicate ones.
  const uint64_t alphaID = (HIGH_ID << 16) | alpha.GetPort();
  const uint64_t goodID = 0x0123456789AB07D0ull;  // TCP port 2000
  // Each damaged answer matches one refusal in the parse tests above, and each gets its own id, so
  // if it were listed it would show as an extra entry.
  std::vector<uint8_t> filler = Answer(0x1111000000000801ull, "filler");
  filler[22 + 1000] ^= 1;  // after fSize, still covered by the checksum
  std::vector<uint8_t> wrongMagic = Answer(0x2222000000000801ull, "magic");
  wrongMagic[0] ^= 1;
  std::vector<uint8_t> oversize = Answer(0x3333000000000801ull, "oversize");
  const uint16_t tooLarge = INFO_SIZE + 1;
  std::memcpy(&oversize[16], &tooLarge, 2);
  std::vector<uint8_t> truncated = Answer(0x4444000000000801ull, "short");
  truncated.resize(600);
  // The fake reuses alpha's id with other info, and sends goodID twice; the checks below show
  // alpha keeps its own info and gamma is listed once, with the first info.
  FakeResponder fake(BASE_PORT + 40,
                     {Answer(alphaID, "impostor"), filler, wrongMagic, oversize, truncated,
                      Answer(0x5555000000000801ull, "old", CL_PACKET_VERSION_OLD_VALUES),
                      Answer(0x66660000000003FFull, "low port"), Answer(goodID, "gamma"),
                      Answer(goodID, "gamma again")});

  CL_TCPClient client;
  CL_Blob input = FirstPort(BASE_PORT);
  CL_Blob output;
  // Discovery starts at BASE_PORT with a 1500 ms timeout and reaches the servers on the two ports
  // above it.
  ASSERT_EQ(client.Discover(input, output, 1500), CL_OK);
  std::vector<Listed> listed = ReadResult(output);
  ASSERT_EQ(listed.size(), 3u);
  // The client sent exactly one request to the fake's port.
  EXPECT_EQ(fake.Requests(), 1);

  // Last found first: the fake's server comes first, then beta, then alpha.
  EXPECT_EQ(listed[0].fKey, "7BE9EBB75113EE122D89EBA4F59F5683");
  EXPECT_EQ(listed[0].fPort, 2000);
  EXPECT_EQ(listed[0].fInfo, "gamma");
  EXPECT_EQ(listed[1].fPort, beta.GetPort());
  // Only the start of the info is compared, since the mock servers add more after their name.
  EXPECT_EQ(listed[1].fInfo.compare(0, 5, "beta", 5), 0);
  EXPECT_EQ(listed[2].fPort, alpha.GetPort());
  EXPECT_EQ(listed[2].fInfo.compare(0, 6, "alpha", 6), 0);
  for (const Listed& entry : listed) {
    // Every answer comes from loopback in the namespace, and every key is 32 characters long.
    EXPECT_EQ(entry.fIP, "127.0.0.1");
    EXPECT_EQ(entry.fKey.size(), 32u);
  }
}

// Anybody on the network may answer, and as often as they like: the list
// stops at MAX_SERVERS, with each server once.
TEST_F(DiscoveryTest, AFloodOfAnswersIsBoundedAndListsEachServerOnce) {
  REQUIRE_PRIVATE_NETWORK();
  std::vector<std::vector<uint8_t>> answers;
  // Three times MAX_SERVERS distinct ids, each answered twice with different info; the ids differ
  // in the bits above the port.
  for (uint64_t i = 0; i < 3 * CL_TCPClient::MAX_SERVERS; ++i) {
    const uint64_t id = ((0x7000 + i) << 16) | 2000;
    answers.push_back(Answer(id, "flood"));
    answers.push_back(Answer(id, "flood again"));
  }
  // Its own ports: tests may run side by side in the namespace.
  const uint16_t port = BASE_PORT + 1000;
  // Paced every 16 answers so the flood does not overrun the client's receive buffer.
  FakeResponder fake(port, answers, 16);
  CL_TCPClient client;
  CL_Blob input = FirstPort(port);
  CL_Blob output;
  ASSERT_EQ(client.Discover(input, output, 2000), CL_OK);
  const std::vector<Listed> listed = ReadResult(output);
  // The list is cut at MAX_SERVERS, and the set of keys shows that no server appears twice.
  EXPECT_EQ(listed.size(), CL_TCPClient::MAX_SERVERS);
  std::set<std::string> keys;
  for (const Listed& entry : listed) keys.insert(entry.fKey);
  EXPECT_EQ(keys.size(), listed.size());
}

TEST_F(DiscoveryTest, NothingAnsweringListsNoneAndAbortEndsWith7) {
  REQUIRE_PRIVATE_NETWORK();
  CL_TCPClient client;
  // Discovery starting at port 0 finds nothing, and the 300 ms timeout ends it with an empty list
  // and CL_OK.
  CL_Blob input = FirstPort(0);
  CL_Blob output;
  ASSERT_EQ(client.Discover(input, output, 300), CL_OK);
  EXPECT_TRUE(ReadResult(output).empty());

  // Atomics, since the callbacks write these fields from the job while this thread reads them
  // after WaitForJobs.
  struct Seen {
    std::atomic<int> fError{0};
    std::atomic<int> fStatus{0};
    std::atomic<int> fCompletes{0};
  } seen;
  // The asynchronous Discover: a result callback that does nothing, an error callback that records
  // the status and whether the result is empty, and a progress callback that can abort.
  client.Discover(
      input, [](CL_Blob&, void*) { return 0; },
      [](CL_Status status, CL_Blob& result, void* data) {
        Seen* s = static_cast<Seen*>(data);
        s->fStatus = status;
        // 1 means the result blob is empty and 2 means it holds bytes, so the check below shows
        // that the cancelled job gave no result.
        s->fError = result.GetSize() == 0 ? 1 : 2;
        return 0;
      },
      [](CL_ProgressType type, double completeness, const std::string&, CL_Blob*, void* data) {
        Seen* s = static_cast<Seen*>(data);
        if (type == CL_PROGRESS_COMPLETE) ++s->fCompletes;
        // Returning 1 for a PROCESS report with completeness -1 asks for the job to stop; every
        // other report returns 0.
        return type == CL_PROGRESS_PROCESS && completeness == -1.0 ? 1 : 0;
      },
      &seen, 5000);
  // Waits for the job, so every callback has run before `seen` is checked.
  client.WaitForJobs();
  EXPECT_EQ(seen.fError, 1);
  EXPECT_EQ(seen.fStatus, CL_ERROR_CANCELLED);
  // A cancelled job reports the cancellation through the error callback and never sends a COMPLETE
  // progress report.
  EXPECT_EQ(seen.fCompletes, 0);
}

}  // namespace
