// The server list: the transport's discovery result read into server
// descriptions (over a scripted transport, for damaged and unusual
// results), then a real discovery of the mock server, which broadcasts and
// so runs only inside a private network namespace (scripts/in-netns.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dsx/client.h"
#include "dsx_test_util.h"
#include "mock_server.h"
#include "nupr/init.h"

namespace {

constexpr const char* UUID_TEXT = "00112233445566778899AABBCCDDEEFF";

// One server of a discovery result: uuid and host texts, port, then the
// description block with its size.
struct Found {
  std::string fUUID = UUID_TEXT;
  std::string fHost = "192.0.2.10";
  uint16_t fPort = 4000;
  std::string fName = "Sede";
  std::string fDescription = "Server della sede";
  uint32_t fDataVersion = 7;
  bool fMultiTenant = true;
  // Bytes a newer server appends after the four known fields.
  std::string fExtra;
  // The block's bytes instead of the four fields, when set.
  const char* fBlock = nullptr;
  size_t fBlockSize = 0;
};

CL_Blob Description(const Found& found) {
  CL_Blob block;
  if (found.fBlock) {
    block.Write(found.fBlock, uint32_t(found.fBlockSize));
  } else {
    block += found.fName;
    block += found.fDescription;
    block += found.fDataVersion;
    block += uint8_t(found.fMultiTenant ? 0xFB : 0);
    block.Write(found.fExtra.data(), uint32_t(found.fExtra.size()));
  }
  return block;
}

// A discovery result declaring `count` servers and holding `servers`, cut
// to `cut` bytes when that is not 0. `sizeBonus` is added to each declared
// description size.
CL_Blob Result(uint32_t count, const std::vector<Found>& servers, uint32_t cut = 0,
               uint32_t sizeBonus = 0) {
  CL_Blob result;
  result += count;
  for (const Found& found : servers) {
    const CL_Blob block = Description(found);
    result += found.fUUID;
    result += found.fHost;
    result += found.fPort;
    result += uint32_t(block.GetSize() + sizeBonus);
    result.Write(block.GetData(), block.GetSize());
  }
  if (cut) result.SetSize(cut);
  result.Rewind();
  return result;
}

void ExpectServer(const DSX_ServerSpec& spec, const Found& found) {
  EXPECT_EQ(spec.fUUID, CLU_UUID(found.fUUID));
  EXPECT_EQ(spec.fHost, found.fHost);
  EXPECT_EQ(spec.fPort, found.fPort);
  EXPECT_EQ(spec.fName, found.fName);
  EXPECT_EQ(spec.fDescription, found.fDescription);
  EXPECT_EQ(spec.fDataVersion, found.fDataVersion);
  EXPECT_EQ(spec.fMultiTenant, found.fMultiTenant);
  EXPECT_TRUE(spec.fCompress);
  EXPECT_EQ(spec.fCryptLevel, DSX_CRYPT_NORMAL);
}

class DsxServerListTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(DsxServerListTest, DiscoveryResultsAreReadWithinTheirBytes) {
  Found first, second, third;
  second.fHost = "192.0.2.11";
  second.fPort = 4001;
  second.fName = "Magazzino";
  second.fMultiTenant = false;
  second.fExtra = std::string("\x01\x02\x03newer fields", 15);
  third.fUUID = "not a uuid";
  third.fPort = 4002;
  Found shortBlock;
  shortBlock.fBlock = "Solo nome";  // no NUL, no version, no flag
  shortBlock.fBlockSize = 9;
  shortBlock.fName = "Solo nome";
  shortBlock.fDescription = "";
  shortBlock.fDataVersion = 0;
  shortBlock.fMultiTenant = false;
  const uint32_t twoWhole = Result(2, {first, second}).GetSize();

  struct Case {
    const char* name;
    CL_Blob result;
    uint32_t listSize;
    std::vector<Found> expectSync;
    std::vector<Found> expectAsync;
  };
  const Case cases[] = {
      {"three found, room for two", Result(3, {first, second, third}), 2, {first, second},
       {first, second, third}},
      {"extra description fields are skipped", Result(2, {second, first}), 10, {second, first},
       {second, first}},
      {"none found", Result(0, {}), 10, {}, {}},
      {"a block shorter than its fields", Result(1, {shortBlock}), 10, {shortBlock},
       {shortBlock}},
      {"cut inside the second server", Result(2, {first, second}, twoWhole - 20), 10, {first},
       {first}},
      {"cut inside a text", Result(2, {first, second}, Result(1, {first}).GetSize() + 3), 10,
       {first}, {first}},
      {"a description longer than what remains", Result(1, {first}, 0, 1), 10, {}, {}},
      {"a count no result could hold", Result(0xFFFFFFFFu, {first}), 10, {first}, {first}},
      {"shorter than a count", CL_Blob(std::string("\x01\x00", 2)), 10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeTransport::Script>();
    DSX_Client client(new FakeTransport(script));

    // Synchronous: records past what was read keep what they held.
    std::vector<DSX_ServerSpec> list(c.listSize);
    for (DSX_ServerSpec& spec : list) {
      spec.fSID = "kept";
      spec.fName = "untouched";
    }
    script->Add(CL_OK, c.result);
    ASSERT_EQ(client.GetServerList(list.data(), c.listSize, 1000, 47123),
              c.expectSync.size());
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list[i].fSID, "kept");
      if (i < c.expectSync.size()) {
        ExpectServer(list[i], c.expectSync[i]);
      } else {
        EXPECT_EQ(list[i].fName, "untouched");
      }
    }
    CL_Blob port = script->fDiscoveries.at(0);
    port.Rewind();
    uint16_t asked = 0;
    asked << port;
    EXPECT_EQ(asked, 47123);
    EXPECT_EQ(port.GetSize(), 2u);

    // Asynchronous: every server read, in a temporary array.
    script->Add(CL_OK, c.result);
    DsxOutcome outcome;
    client.GetServerList(DsxOutcome::Discover, DsxOutcome::Error, nullptr, &outcome, 1000, 0);
    ASSERT_TRUE(outcome.Wait());
    ASSERT_TRUE(outcome.fSucceeded);
    ASSERT_EQ(outcome.fServers.size(), c.expectAsync.size());
    for (size_t i = 0; i < outcome.fServers.size(); ++i) {
      ExpectServer(outcome.fServers[i], c.expectAsync[i]);
    }
  }
}

TEST_F(DsxServerListTest, FailedDiscoveries) {
  auto script = std::make_shared<FakeTransport::Script>();
  auto client = std::make_unique<DSX_Client>(new FakeTransport(script));
  DSX_ServerSpec list[2];
  script->Add(CL_ERROR_CANCELLED, Result(1, {Found()}));
  EXPECT_EQ(client->GetServerList(list, 2, 1000, 0), 0u);

  // Asynchronous failures reach the error callback with the catalogue's
  // text; a connection failure among them forgets the session.
  struct Case {
    CL_Status code;
    bool dropsSession;
  };
  for (const Case& c : {Case{CL_ERROR_CANCELLED, false}, Case{CL_ERROR_CONNECTION_LOST, true}}) {
    SCOPED_TRACE(c.code);
    CLU_Table info;
    info.Set("name", std::string("srv"));
    script->Add(CL_OK, info);
    DSX_ServerSpec server;
    ASSERT_EQ(client->Connect(&server, &info, CLU_Table(), 1000), CL_OK);
    script->Add(c.code);
    DsxOutcome outcome;
    client->GetServerList(DsxOutcome::Discover, DsxOutcome::Error, nullptr, &outcome, 1000, 0);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_FALSE(outcome.fSucceeded);
    EXPECT_EQ(outcome.fCode, c.code);
    EXPECT_EQ(outcome.fMessage, DSX::GetError(c.code));
    client->GetSession(&info, nullptr, nullptr);
    EXPECT_EQ(info.Empty(), c.dropsSession);
  }
}

bool InPrivateNetwork() {
  const char* value = std::getenv("TOVRALIB_NETNS");
  return value && std::string(value) == "1";
}

// The mock server answers discovery on 127.0.0.1; the only interface of
// the private namespace is loopback, so the requests go there.
TEST_F(DsxServerListTest, DiscoversTheMockServerInBothForms) {
  if (!InPrivateNetwork()) {
    GTEST_SKIP() << "discovery broadcasts: runs only in a private network namespace "
                    "(scripts/in-netns.sh sets TOVRALIB_NETNS=1)";
  }
  constexpr uint16_t BASE_PORT = 47400;
  MockServer server({"--discovery-port", std::to_string(BASE_PORT), "--name", "Sede centrale",
                     "--description", "Server di prova", "--data-version", "5",
                     "--multi-tenant"},
                    true);
  ASSERT_TRUE(server.IsRunning()) << server.GetLog();
  ASSERT_EQ(server.GetDiscoveryPort(), BASE_PORT);
  DSX_Client client(static_cast<CL_Dispatcher*>(nullptr));

  DSX_ServerSpec list[4];
  ASSERT_EQ(client.GetServerList(list, 4, 1000, BASE_PORT), 1u);
  EXPECT_EQ(list[0].fHost, "127.0.0.1");
  EXPECT_EQ(list[0].fPort, server.GetPort());
  EXPECT_EQ(list[0].fName, "Sede centrale");
  EXPECT_EQ(list[0].fDescription, "Server di prova");
  EXPECT_EQ(list[0].fDataVersion, 5u);
  EXPECT_TRUE(list[0].fMultiTenant);
  EXPECT_FALSE(list[0].fUUID.IsNull());

  DsxOutcome outcome;
  client.GetServerList(DsxOutcome::Discover, DsxOutcome::Error, nullptr, &outcome, 1000,
                       BASE_PORT);
  ASSERT_TRUE(outcome.Wait());
  ASSERT_EQ(outcome.fServers.size(), 1u);
  EXPECT_EQ(outcome.fServers[0].fUUID, list[0].fUUID);

  // The server found is the one a connection describes.
  CLU_Table info;
  ASSERT_EQ(client.Connect(&list[0], &info, CLU_Table(), 5000), CL_OK);
  DSX_ServerSpec current;
  client.GetCurrentServerSpec(&current);
  EXPECT_EQ(current.fUUID, list[0].fUUID);
  EXPECT_EQ(current.fName, "Sede centrale");
  EXPECT_EQ(current.fDescription, "Server di prova");
  EXPECT_EQ(current.fDataVersion, 5u);
  EXPECT_TRUE(current.fMultiTenant);
  EXPECT_EQ(current.fHost, "127.0.0.1");
  EXPECT_EQ(current.fPort, server.GetPort());
}

}  // namespace
