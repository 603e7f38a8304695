// DSX_Client's core: the connection settings, the decoding of replies, the
// connection rule, the asynchronous records and their end, first over a
// scripted transport (for the paths a server cannot be made to take), then
// over the real transport against the mock server.
#include "dsx/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsx/support.h"
#include "dsx_test_util.h"
#include "mock_server.h"
#include "nupr/init.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/values/flatten_scan.h"
#include "nupr/values/timestamp.h"

namespace {

// Tests DSX_Client's connection settings, reply decoding, connection rule and asynchronous
// records, first over a scripted FakeTransport and then over the real transport against
// MockServer. Scripted pairs a client with a FakeTransport::Script: each Add queues one reply,
// answered in order. The script records the settings tables, request payloads, idle flags and
// disconnects it saw, and its fHold, fUntilRelease and Release decide when held replies are
// delivered. Asynchronous outcomes are collected in DsxOutcome, whose Wait blocks until a final
// callback and whose Finals counts how many ran. WaitUntil polls for state that other threads
// change, such as a session being dropped.
static_assert(int(DSX_PROGRESS_PROCESS) == CL_PROGRESS_PROCESS &&
              int(DSX_PROGRESS_COMPLETE) == CL_PROGRESS_COMPLETE);

// Test commands of the mock server.
constexpr DSX_Command ECHO = 1;
// Other mock commands are used below as bare numbers (6 and 8), with their names in inline
// comments.
constexpr DSX_Command PING_ECHO = 2;

// Waits up to `ms` for `condition` to hold; returns whether it did.
template <typename Condition>
bool WaitUntil(Condition condition, int ms = 10000) {
  // The clock is steady_clock, so changes to the wall clock neither stretch nor cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // After each sleep the condition is tested again before the deadline, so a condition that became
  // true during the last sleep is still reported as true.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// This is the table a scripted connect returns. GetSession hands it back unchanged. Its fields
// feed the server spec: the 32-character uuid comes back from fUUID.Get() in dashed 8-4-4-4-12
// form.
CLU_Table ConnectionInfo() {
  CLU_Table info;
  info.Set("host", std::string("10.0.0.7"));
  info.Set("port", int64_t(4000));
  info.Set("name", std::string("srv"));
  info.Set("desc", std::string("the server"));
  info.Set("data_version", int64_t(12));
  info.Set("uuid", std::string("0123456789ABCDEF0123456789ABCDEF"));
  info.Set("multitenant_enabled", true);
  return info;
}

// A client over a scripted transport, connected unless asked otherwise.
struct Scripted {
  // With connect false the client stays unconnected, for tests that script their own first Connect
  // or check a client that never connected. Otherwise the success reply must be queued before
  // Connect, because the script answers in order.
  explicit Scripted(bool connect = true) {
    if (!connect) return;
    script->Add(CL_OK, ConnectionInfo());
    DSX_ServerSpec spec;
    CLU_Table info;
    EXPECT_EQ(client->Connect(&spec, &info, CLU_Table(), 1000), CL_OK);
  }
  // A non-empty session info table is how every test here decides whether the connection rule has
  // dropped the session.
  bool Connected() {
    CLU_Table info;
    client->GetSession(&info, nullptr, nullptr);
    return !info.Empty();
  }

  // The script is declared before the client so it is built first, as the client's initializer
  // uses it. It is shared so the test can still read its counters after the client, which owns the
  // FakeTransport, has been reset.
  std::shared_ptr<FakeTransport::Script> script = std::make_shared<FakeTransport::Script>();
  // Destroying this client counts one disconnect on the script, which later tests rely on when
  // they tally fDisconnects.
  std::unique_ptr<DSX_Client> client{new DSX_Client(new FakeTransport(script))};
};

class DsxClientTest : public ::testing::Test {
 protected:
  // CL_Init runs before each test, including the DsxMockTest ones, which inherit this SetUp.
  void SetUp() override { CL_Init(); }
};

// ---------------------------------------------------------------------------
// Connection

TEST_F(DsxClientTest, ConnectSendsTheSettingsTableInOrder) {
  // keys is the exact order of the settings table sent. connFlags and parent are the values
  // expected for conn_flags and parent_client_id.
  struct Case {
    const char* name;
    bool server;
    CLU_Table options;
    std::vector<std::string> keys;
    int32_t connFlags;
    int32_t parent;
  };
  CLU_Table withFlags;
  withFlags.Set("flags", int64_t(5));
  withFlags.Set("parent_client_id", std::string("42"));
  withFlags.Set("user", std::string("u"));
  CLU_Table hostAlready;
  hostAlready.Set("host", std::string("ignored"));
  // With no options the settings table follows this order. Option keys come first in their own
  // order, followed by the standard keys they do not already name. For withFlags, the "flags"
  // value 5 becomes conn_flags, replacing the default 9, and the text "42" becomes the integer
  // parent_client_id 42.
  const std::vector<std::string> standard = {"host", "port", "timeout", "conn_flags",
                                             "parent_client_id", "sid", "remote_address",
                                             "timezone"};
  // In the hostAlready case the option "host" keeps its first place, but its value is overwritten
  // by the spec's host, as the check on "host" shows.
  const Case cases[] = {
      {"no options", true, CLU_Table(), standard, 9, 0},
      {"flags, parent and an extra key", true, withFlags,
       {"flags", "parent_client_id", "user", "host", "port", "timeout", "conn_flags", "sid",
        "remote_address", "timezone"},
       5, 42},
      {"an option named like a setting keeps its place", true, hostAlready, standard, 9, 0},
      {"no server: an empty table", false, withFlags, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh unconnected client, so fSettings holds only this Connect's table.
    Scripted s(false);
    DSX_ServerSpec spec;
    spec.fHost = "127.0.0.1";
    spec.fPort = 4321;
    spec.fSID = "S-9";
    spec.fRemoteAddress = "192.0.2.1";
    CLU_Table info;
    // With a null spec the transport still receives exactly one settings table, and it is empty
    // even when options were given.
    EXPECT_EQ(s.client->Connect(c.server ? &spec : nullptr, &info, c.options, 2500), CL_OK);
    ASSERT_EQ(s.script->fSettings.size(), 1u);
    const CLU_Table& sent = s.script->fSettings[0];
    std::vector<std::string> keys;
    for (const auto& entry : sent) keys.push_back(entry.key());
    EXPECT_EQ(keys, c.keys);
    if (!c.server) continue;
    EXPECT_EQ(sent.GetString("host"), "127.0.0.1");
    EXPECT_EQ(sent.GetInteger("port"), 4321);
    EXPECT_EQ(sent.GetInteger("timeout"), 2500);
    EXPECT_EQ(sent.GetInteger("conn_flags"), c.connFlags);
    EXPECT_EQ(sent.GetInteger("parent_client_id"), c.parent);
    EXPECT_EQ(sent.GetString("sid"), "S-9");
    EXPECT_EQ(sent.GetString("remote_address"), "192.0.2.1");
    // timezone is the local offset from UTC in minutes, as CL_TimeStamp reports it at the time of
    // the call.
    EXPECT_EQ(sent.GetInteger("timezone"), CL_TimeStamp::NowUTC().GetTimeZoneMinutesFromUTC());
  }
}

TEST_F(DsxClientTest, ConnectKeepsTheInformationAndAFailureForgetsTheSession) {
  // Scripted connects using ConnectionInfo, so the session and the spec below come from that
  // table.
  Scripted s;
  CLU_Table info, database, user;
  s.client->GetSession(&info, nullptr, nullptr);
  EXPECT_TRUE(info == ConnectionInfo());
  DSX_ServerSpec spec;
  s.client->GetCurrentServerSpec(&spec);
  EXPECT_EQ(spec.fHost, "10.0.0.7");
  EXPECT_EQ(spec.fPort, 4000);
  EXPECT_EQ(spec.fName, "srv");
  EXPECT_EQ(spec.fDescription, "the server");
  EXPECT_EQ(spec.fDataVersion, 12u);
  EXPECT_EQ(spec.fUUID.Get(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_TRUE(spec.fMultiTenant);

  // A failed connect returns the transport's code and forgets everything.
  s.script->Add(CL_ERROR_CONNECTION_REFUSED);
  // The caller's info table survives a failed Connect: "keep" is still there afterwards.
  CLU_Table untouched;
  untouched.Set("keep", true);
  EXPECT_EQ(s.client->Connect(&spec, &untouched, CLU_Table(), 1000),
            CL_ERROR_CONNECTION_REFUSED);
  EXPECT_TRUE(untouched.GetBool("keep"));
  EXPECT_FALSE(s.Connected());
  // The failure path closes the transport once, and the session is gone.
  EXPECT_EQ(s.script->Disconnects(), 1);

  // A client that never connected: Disconnect still closes the transport,
  // returns 114, and the current server is the empty description.
  Scripted never(false);
  EXPECT_EQ(never.client->Disconnect(), CL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(never.script->Disconnects(), 1);
  never.client->GetSession(&info, &database, &user);
  EXPECT_TRUE(info.Empty() && database.Empty() && user.Empty());
  DSX_ServerSpec empty;
  // fSID and fPort are preset so the test can show that GetCurrentServerSpec resets the server's
  // fields (fPort goes back to 0) while leaving fSID as the caller set it.
  empty.fSID = "kept";
  empty.fPort = 7;
  never.client->GetCurrentServerSpec(&empty);
  EXPECT_EQ(empty.fHost, "");
  EXPECT_EQ(empty.fPort, 0);
  EXPECT_EQ(empty.fDataVersion, 0u);
  EXPECT_TRUE(empty.fUUID.IsNull());
  EXPECT_FALSE(empty.fMultiTenant);
  EXPECT_EQ(empty.fSID, "kept");
}

// ---------------------------------------------------------------------------
// Replies of the generic Execute

TEST_F(DsxClientTest, ExecuteDecodesTheReplyAndAppliesTheConnectionRule) {
  CLU_Table plain;
  plain.Set("a", int64_t(1));
  CLU_Table withChecksum;
  withChecksum.Set("CHECKSUM", int64_t(7));
  auto withErrno = [](const CLU_Entry& value) {
    CLU_Table table;
    table.Set("ERRNO", value);
    return table;
  };
  // With a transport status of CL_ERROR_REQUEST_FAILED, this reply's ERRNO 2207 becomes the result
  // in place of 204, and its ERROR text reaches the output.
  CLU_Table notFound = withErrno(CLU_Entry(int64_t(2207)));
  notFound.Set("ERROR", std::string("Database non trovato"));
  // Bytes that do not unflatten as a table: the result is 201 and the session is dropped.
  CL_Blob garbage(std::string("not a table at all"));
  CLU_Table huge;
  CL_Blob bytes;
  // 4u << 20 is 4194304 bytes; a reply of that size still decodes with CL_OK.
  bytes.SetSize(4u << 20);
  huge.Set("data", bytes);

  struct Case {
    const char* name;
    CL_Status transport;
    CL_Blob reply;
    DSX_Status result;
    bool dropsSession;
  };
  // The connection rule as these cases fix it: 115 and 201 drop the session, while 111, 116, 204,
  // 2207 and 4003 keep it. ERRNO given as text is parsed ("4003" gives 4003). Text that is no
  // number, such as "boom", or a value above int32 (1 << 40) gives 201. A null ERRNO counts as no
  // ERRNO.
  const Case cases[] = {
      {"success", CL_OK, FlatTable(plain), CL_OK, false},
      {"an empty reply is an empty table", CL_OK, CL_Blob(), CL_OK, false},
      {"a reply's own CHECKSUM stays", CL_OK, FlatTable(withChecksum), CL_OK, false},
      {"ERRNO 4003 after a transport success", CL_OK, FlatTable(withErrno(int64_t(4003))), 4003,
       false},
      {"ERRNO 115 drops the session", CL_OK, FlatTable(withErrno(int64_t(115))), 115, true},
      {"ERRNO as a number in text", CL_OK, FlatTable(withErrno(std::string("4003"))), 4003, false},
      {"ERRNO text that is no number", CL_OK, FlatTable(withErrno(std::string("boom"))), 201, true},
      {"ERRNO outside int32", CL_OK, FlatTable(withErrno(int64_t(1) << 40)), 201, true},
      {"ERRNO null reads as absent", CL_OK, FlatTable(withErrno(CLU_Entry())), CL_OK, false},
      {"transport 115", CL_ERROR_CONNECTION_LOST, CL_Blob(), 115, true},
      {"transport 116", CL_ERROR_ALREADY_CONNECTED, CL_Blob(), 116, false},
      {"transport 111 and 118 keep the session", 111, CL_Blob(), 111, false},
      {"a failed request's ERRNO replaces 204", CL_ERROR_REQUEST_FAILED, FlatTable(notFound),
       2207, false},
      {"a reply that is no table", CL_OK, garbage, 201, true},
      {"a reply nested too deep", CL_OK, NestedBytes(CLU_MAX_DEPTH + 1), 201, true},
      {"a reply nested as deep as allowed", CL_OK, NestedBytes(CLU_MAX_DEPTH), CL_OK, false},
      {"a large reply", CL_OK, FlatTable(huge), CL_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a freshly connected client, so a dropped session reflects this case alone.
    Scripted s;
    s.script->Add(c.transport, c.reply);
    CLU_Table input;
    input.Set("q", std::string("x"));
    CLU_Table output;
    // "stale" must be gone afterwards: the output table is cleared on every path, failures
    // included.
    output.Set("stale", true);
    EXPECT_EQ(s.client->Execute(77, &input, &output, nullptr, 0), c.result);
    EXPECT_EQ(s.Connected(), !c.dropsSession);
    EXPECT_FALSE(output.Exists("stale"));
    ASSERT_EQ(s.script->fRequests.size(), 1u);
    // Exactly one request goes out, with command 77 and input flattened exactly as FlatTable would
    // do it.
    EXPECT_EQ(s.script->fRequests[0].first, 77u);
    EXPECT_TRUE(s.script->fRequests[0].second == FlatTable(input));
    CL_Blob reply = c.reply;
    reply.Rewind();
    CLU_Table decoded;
    // This repeats the client's decoding. An empty reply counts as an empty table. A reply that
    // does not unflatten must leave the output empty, and there is then no checksum to check.
    if (reply.GetSize() && !decoded.Unflatten(reply)) {
      EXPECT_TRUE(output.Empty());  // nothing of a reply that is no table
      continue;
    }
    // CHECKSUM: the reply's own, else the checksum of the reply bytes.
    const uint32_t expected = std::string(c.name).find("CHECKSUM") != std::string::npos
                                  ? 7u
                                  : c.reply.CheckSum();
    EXPECT_EQ(uint32_t(output.GetInteger("CHECKSUM")), expected);
    // Only the 2207 case carries an ERROR text to check.
    if (c.result == 2207) {
      EXPECT_EQ(output.GetString("ERROR"), "Database non trovato");
    }
  }
  // The forms that hand the reply over settle every case alike: in one
  // step, and in two with the top level read by the caller on the way.
  for (bool twoSteps : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (twoSteps ? ", in two steps" : ", in one step"));
      Scripted s;
      s.script->Add(c.transport, c.reply);
      CLU_Table input;
      DSX_Reply reply;
      DSX_Status result;
      if (twoSteps) {
        result = s.client->ExecuteForUnreadReply(77, &input, &reply, nullptr, 0);
        // SettleReply runs only when the first step succeeded and left the reply unsettled. read
        // tells it whether the caller's top-level scan succeeded, and it then gives the same
        // verdict as Execute, for example 201 for a reply that is no table. In both branches
        // fUnsettled must end false.
        if (result == CL_OK && reply.fUnsettled) {
          const bool read = CLU_ScanTable(reply.fPayload, &reply.fTop);
          result = s.client->SettleReply(&reply, read);
        }
        EXPECT_FALSE(reply.fUnsettled);
      } else {
        result = s.client->ExecuteForReply(77, &input, &reply, nullptr, 0);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(s.Connected(), !c.dropsSession);
      // The payload is kept only on success, at the raw reply's full length. On any failure it is
      // empty.
      EXPECT_EQ(reply.fPayload.GetSize(), result == CL_OK ? c.reply.GetSize() : 0u);
      if (result == CL_OK) {
        // fAddCheckSum is set only when the reply had no CHECKSUM of its own, using the same
        // name-based choice as above. fCheckSum then holds the checksum of the raw bytes.
        EXPECT_EQ(reply.fAddCheckSum, std::string(c.name).find("CHECKSUM") == std::string::npos);
        if (reply.fAddCheckSum) {
          EXPECT_EQ(reply.fCheckSum, c.reply.CheckSum());
        }
      }
      if (c.result == 2207) {
        EXPECT_EQ(reply.fError, "Database non trovato");
      }
    }
  }
}

TEST_F(DsxClientTest, ExecuteWithoutTablesSendsAnEmptyPayloadAndUsesTheDefaultIdle) {
  Scripted s;
  s.script->Add(CL_OK, CLU_Table());
  EXPECT_EQ(s.client->Execute(5, nullptr, nullptr, nullptr, 0), CL_OK);
  // The first call has no idle callback. The second call, also given none, falls back to fIdle, so
  // fIdleGiven records {false, true}.
  s.client->fIdle = DsxOutcome::Idle;
  s.script->Add(CL_OK, CLU_Table());
  EXPECT_EQ(s.client->Execute(5, nullptr, nullptr, nullptr, 0), CL_OK);
  ASSERT_EQ(s.script->fRequests.size(), 2u);
  // A null input table is sent as a zero-byte payload.
  EXPECT_EQ(s.script->fRequests[0].second.GetSize(), 0u);
  EXPECT_EQ(s.script->fIdleGiven, (std::vector<bool>{false, true}));
}

// The user named by a successful single sign-on, whether the reply is
// decoded or handed over; its password is not kept.
TEST_F(DsxClientTest, LoginSsoNamesTheUserInEveryForm) {
  // The session user keeps only "name", taken from NickName. No other USERINFO key is kept, which
  // is why Count is 1 below.
  CLU_Table userInfo;
  userInfo.Set("NickName", std::string("mrossi"));
  userInfo.Set("Nome", std::string("Mario"));
  userInfo.Set("ParolaChiave", std::string("secret"));
  CLU_Table reply;
  reply.Set("USERINFO", userInfo);
  // This is the success callback of the handed-over form. It ignores the reply and only marks
  // success. Being captureless, it converts to the callback type.
  const DSX_SuccessWithReplyCB handedOver = [](DSX_Reply&, void* data) {
    DsxOutcome::Success(data);
  };
  // The four loops cover decoded or handed-over, synchronous or asynchronous. The unread form is
  // tested separately after them.
  for (bool direct : {false, true}) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(direct ? "handed over, " : "decoded, ") +
                   (async ? "asynchronous" : "synchronous"));
      Scripted s;
      s.script->Add(CL_OK, reply);
      CLU_Table user;
      if (async) {
        DsxOutcome outcome;
        if (direct) {
          s.client->ExecuteForReply(DSX_CMD_LOGIN_SSO, nullptr, handedOver, DsxOutcome::Error,
                                    nullptr, nullptr, &outcome, 0);
        } else {
          s.client->Execute(DSX_CMD_LOGIN_SSO, nullptr, DsxOutcome::Table, DsxOutcome::Error,
                            nullptr, nullptr, &outcome, 0);
        }
        ASSERT_TRUE(outcome.Wait());
        EXPECT_TRUE(outcome.fSucceeded);
        // The session learns the user after the success callback.
        EXPECT_TRUE(WaitUntil([&] {
          s.client->GetSession(nullptr, nullptr, &user);
          return !user.Empty();
        }));
      } else {
        CLU_Table output;
        DSX_Reply handed;
        EXPECT_EQ(direct ? s.client->ExecuteForReply(DSX_CMD_LOGIN_SSO, nullptr, &handed,
                                                     nullptr, 0)
                         : s.client->Execute(DSX_CMD_LOGIN_SSO, nullptr, &output, nullptr, 0),
                  CL_OK);
        s.client->GetSession(nullptr, nullptr, &user);
      }
      EXPECT_EQ(user.GetString("name"), "mrossi");
      EXPECT_EQ(user.Count(), 1u);  // no password
    }
  }
  SCOPED_TRACE("handed over unread, synchronous");
  Scripted s;
  s.script->Add(CL_OK, reply);
  DSX_Reply handed;
  // In the unread form the session learns the user only when SettleReply runs, not when the call
  // returns.
  ASSERT_EQ(s.client->ExecuteForUnreadReply(DSX_CMD_LOGIN_SSO, nullptr, &handed, nullptr, 0),
            CL_OK);
  CLU_Table user;
  s.client->GetSession(nullptr, nullptr, &user);
  EXPECT_TRUE(user.Empty());  // not before the reply is settled
  const bool read = CLU_ScanTable(handed.fPayload, &handed.fTop);
  EXPECT_EQ(s.client->SettleReply(&handed, read), CL_OK);
  s.client->GetSession(nullptr, nullptr, &user);
  EXPECT_EQ(user.GetString("name"), "mrossi");
  EXPECT_EQ(user.Count(), 1u);
}

// ---------------------------------------------------------------------------
// Asynchronous calls

TEST_F(DsxClientTest, AsyncRepliesEndInExactlyOneCallback) {
  CLU_Table plain;
  plain.Set("a", int64_t(1));
  CLU_Table notFound;
  notFound.Set("ERRNO", int64_t(2207));
  notFound.Set("ERROR", std::string("Database non trovato"));
  CLU_Table noDatabase;
  noDatabase.Set("ERRNO", int64_t(4003));
  CLU_Table lost;
  lost.Set("ERRNO", int64_t(115));
  CLU_Table failedWithText;
  failedWithText.Set("ERRNO", int64_t(2207));
  failedWithText.Set("ERROR", std::string("x"));
  struct Case {
    const char* name;
    CL_Status transport;
    CL_Blob reply;
    bool succeeds;
    int code;
    std::string message;
    bool dropsSession;
  };
  // Unlike the synchronous path, an ERRNO of 115 inside a reply leaves the session in place,
  // whereas a transport 115 or an undecodable reply drops it. Transport failures report
  // DSX::GetError's text. A reply ERRNO reports the reply's ERROR, or "" when there is none. A
  // failed request with no reply table reports 204.
  const Case cases[] = {
      {"success", CL_OK, FlatTable(plain), true, 0, "", false},
      {"ERRNO 2207 with its text", CL_OK, FlatTable(notFound), false, 2207,
       "Database non trovato", false},
      {"ERRNO without a text", CL_OK, FlatTable(noDatabase), false, 4003, "", false},
      {"ERRNO 115 in a reply runs no connection rule", CL_OK, FlatTable(lost), false, 115, "",
       false},
      {"transport 115", CL_ERROR_CONNECTION_LOST, CL_Blob(), false, 115,
       DSX::GetError(115), true},
      {"transport 116", CL_ERROR_ALREADY_CONNECTED, CL_Blob(), false, 116, DSX::GetError(116),
       false},
      {"a failed request's table", CL_ERROR_REQUEST_FAILED, FlatTable(failedWithText), false,
       2207, "x", false},
      {"a failed request without details", CL_ERROR_REQUEST_FAILED, CL_Blob(), false, 204,
       DSX::GetError(204), false},
      {"a reply that is no table", CL_OK, CL_Blob(std::string("garbage!")), false, 201,
       DSX::GetError(201), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.script->Add(c.transport, c.reply);
    DsxOutcome outcome;
    // The progress and idle callbacks are null here. outcome is the data handed to the callbacks.
    s.client->Execute(77, nullptr, DsxOutcome::Table, DsxOutcome::Error, nullptr, nullptr,
                      &outcome, 0);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.fSucceeded, c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(outcome.fTable.GetInteger("a"), 1);
      // An asynchronous success table also gets CHECKSUM, taken from the raw reply bytes.
      EXPECT_EQ(uint32_t(outcome.fTable.GetInteger("CHECKSUM")), c.reply.CheckSum());
    } else {
      EXPECT_EQ(outcome.fCode, c.code);
      EXPECT_EQ(outcome.fMessage, c.message);
    }
    s.client.reset();  // waits for the record to end
    // Each record makes exactly one final callback, success or error, never both.
    EXPECT_EQ(outcome.Finals(), 1);
    // The destructor accounts for one disconnect. A case that drops the session adds one more.
    EXPECT_EQ(s.script->fDisconnects, (c.dropsSession ? 1 : 0) + 1);
  }
}

// The connection rule holds on the transport's error path even for a
// caller that gave no error callback.
TEST_F(DsxClientTest, AsyncFailuresWithoutAnErrorCallbackStillForgetALostSession) {
  Scripted s;
  // fHold keeps the scripted failure back until Release, so it arrives after Execute has returned.
  // With fFailOnDisconnect false, disconnecting does not itself end the held call.
  s.script->fHold = true;
  s.script->fFailOnDisconnect = false;
  s.script->Add(CL_ERROR_CONNECTION_LOST);
  // There are no callbacks and no data at all, yet the rule must still run on the failure path.
  s.client->Execute(77, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  s.script->Release();
  // The rule runs when the failure arrives on another thread, so the test polls for the session to
  // be dropped.
  EXPECT_TRUE(WaitUntil([&] { return !s.Connected(); }));
}

// Failures that arrive after the client was disconnected or connected
// again belong to the closed connection: the new session stays. A failure
// of the new connection still forgets it.
TEST_F(DsxClientTest, LateFailuresOfAClosedConnectionLeaveTheNewSessionAlone) {
  enum class Reconnect { DisconnectThenConnect, ConnectOverIt, DisconnectThenConnectAsync };
  struct Case {
    const char* name;
    Reconnect reconnect;
    // In the ConnectOverIt case the held calls end with the scripted 115. After a Disconnect they
    // end with 114.
    int code;  // what the calls in flight end with
    // This counts only the test's own Disconnect. The late failures must add none.
    int userDisconnects;
  };
  const Case cases[] = {
      {"disconnect, then connect", Reconnect::DisconnectThenConnect, CL_ERROR_NOT_CONNECTED, 1},
      {"the connection lost, then connect", Reconnect::ConnectOverIt, CL_ERROR_CONNECTION_LOST,
       0},
      {"disconnect, then an asynchronous connect", Reconnect::DisconnectThenConnectAsync,
       CL_ERROR_NOT_CONNECTED, 1},
  };
  constexpr int CALLS = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.script->fHold = true;
    // All calls are held until Release. Clearing fHold afterwards lets the reconnect's reply
    // through at once, while fUntilRelease keeps the twelve calls already queued held.
    s.script->fUntilRelease = true;
    std::vector<DsxOutcome> outcomes(CALLS);
    for (DsxOutcome& outcome : outcomes) {
      // Each Add is paired with its Execute, so the scripted replies line up with the calls in
      // order.
      s.script->Add(CL_ERROR_CONNECTION_LOST);
      s.client->Execute(77, nullptr, DsxOutcome::Table, DsxOutcome::Error, nullptr, nullptr,
                        &outcome, 0);
    }
    s.script->fHold = false;
    // ConnectOverIt connects without a Disconnect, so the old calls end with 115 rather than 114,
    // and the new session must still survive them.
    if (c.reconnect != Reconnect::ConnectOverIt) s.client->Disconnect();
    CLU_Table second = ConnectionInfo();
    // The name "second" tells the new session apart from the first.
    second.Set("name", std::string("second"));
    s.script->Add(CL_OK, second);
    DSX_ServerSpec spec;
    if (c.reconnect == Reconnect::DisconnectThenConnectAsync) {
      DsxOutcome connected;
      s.client->Connect(&spec, CLU_Table(), DsxOutcome::Table, DsxOutcome::Error, nullptr,
                        &connected, 1000);
      ASSERT_TRUE(connected.Wait());
      ASSERT_TRUE(connected.fSucceeded);
    } else {
      CLU_Table info;
      ASSERT_EQ(s.client->Connect(&spec, &info, CLU_Table(), 1000), CL_OK);
    }
    // Release comes only after the new session exists, so every old failure arrives late.
    s.script->Release();
    for (DsxOutcome& outcome : outcomes) {
      ASSERT_TRUE(outcome.Wait());
      EXPECT_EQ(outcome.fCode, c.code);
    }
    CLU_Table info;
    s.client->GetSession(&info, nullptr, nullptr);
    EXPECT_EQ(info.GetString("name"), "second");
    EXPECT_EQ(s.script->Disconnects(), c.userDisconnects);
    // The new connection's own failure, in either form, applies the rule.
    for (bool async : {false, true}) {
      SCOPED_TRACE(async ? "asynchronous" : "synchronous");
      s.script->Add(CL_OK, second);
      // The session is connected again each round, because the previous round dropped it.
      ASSERT_EQ(s.client->Connect(&spec, &info, CLU_Table(), 1000), CL_OK);
      const int before = s.script->Disconnects();
      s.script->Add(CL_ERROR_CONNECTION_LOST);
      if (async) {
        DsxOutcome lost;
        s.client->Execute(77, nullptr, DsxOutcome::Table, DsxOutcome::Error, nullptr, nullptr,
                          &lost, 0);
        ASSERT_TRUE(lost.Wait());
      } else {
        CLU_Table output;
        EXPECT_EQ(s.client->Execute(77, nullptr, &output, nullptr, 0), CL_ERROR_CONNECTION_LOST);
      }
      EXPECT_TRUE(WaitUntil([&] { return !s.Connected(); }));
      EXPECT_EQ(s.script->Disconnects(), before + 1);
    }
  }
}

TEST_F(DsxClientTest, AsyncConnectUses114ForTheRuleAndReportsTheTransportsCode) {
  struct Case {
    const char* name;
    CL_Status transport;
    bool succeeds;
  };
  const Case cases[] = {
      {"refused with a code outside the rule", CL_ERROR_ACCESS_DENIED, false},
      {"no connection in time", CL_ERROR_CONNECT_FAILED, false},
      {"success", CL_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    CLU_Table info;
    info.Set("name", std::string("second"));
    // A success returns the info table. A failure returns an empty reply.
    s.script->Add(c.transport, c.succeeds ? FlatTable(info) : CL_Blob());
    DsxOutcome outcome;
    DSX_ServerSpec spec;
    s.client->Connect(&spec, CLU_Table(), DsxOutcome::Table, DsxOutcome::Error, nullptr,
                      &outcome, 1000);
    ASSERT_TRUE(outcome.Wait());
    // The client is reset before Finals is counted, so a second final callback made during
    // destruction would be caught.
    s.client.reset();
    EXPECT_EQ(outcome.Finals(), 1);
    EXPECT_EQ(outcome.fSucceeded, c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(outcome.fTable.GetString("name"), "second");
      EXPECT_EQ(s.script->fDisconnects, 1);  // the destructor's
    } else {
      EXPECT_EQ(outcome.fCode, c.transport);
      EXPECT_EQ(outcome.fMessage, DSX::GetError(c.transport));
      // Even a code outside the rule, such as CL_ERROR_ACCESS_DENIED, closes the transport after a
      // failed asynchronous connect, and the callback still reports the transport's own code.
      EXPECT_EQ(s.script->fDisconnects, 2);  // the rule's, then the destructor's
    }
  }
}

// A record whose client is destroyed while its call is in flight still
// makes its one final callback, and touches no client state (the
// sanitizer builds check the second half).
TEST_F(DsxClientTest, RecordsOutliveTheirClient) {
  // One info table is reused as INFO, as USERINFO, and inside the SSO reply, so each command's
  // reply has what it reads.
  CLU_Table info;
  info.Set("uuid", std::string("0123456789ABCDEF0123456789ABCDEF"));
  CLU_Table opened;
  opened.Set("INFO", info);
  CLU_Table userInfo;
  userInfo.Set("USERINFO", info);
  CLU_Table sso;
  sso.Set("USERINFO", info);
  // A blob holding one uint32, rewound to its start, serves as the reply to GetServerList.
  CL_Blob discovery;
  discovery += uint32_t(0);
  discovery.Rewind();
  struct Case {
    const char* name;
    bool failOnDisconnect;
  };
  // Without fail-on-disconnect, the held replies are delivered after the client is gone. With it,
  // the destructor's disconnect ends every call with CL_ERROR_NOT_CONNECTED.
  for (const Case& c : {Case{"answers after the client's end", false},
                        Case{"cut off by the disconnect", true}}) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.script->fHold = true;
    s.script->fFailOnDisconnect = c.failOnDisconnect;
    std::vector<std::unique_ptr<DsxOutcome>> outcomes;
    // Each outcome lives on the heap, so its address, which a record holds, survives the vector
    // growing.
    auto next = [&] {
      outcomes.push_back(std::make_unique<DsxOutcome>());
      return outcomes.back().get();
    };
    DSX_ServerSpec spec;
    s.script->Add(CL_OK, sso);
    s.client->Execute(DSX_CMD_LOGIN_SSO, nullptr, DsxOutcome::Table, DsxOutcome::Error, nullptr,
                      nullptr, next(), 0);
    s.script->Add(CL_OK, opened);
    s.client->OpenDatabase("memory", "demo", DsxOutcome::Table, DsxOutcome::Error, nullptr,
                           next(), 0);
    s.script->Add(CL_OK, CLU_Table());
    s.client->CloseDatabase(false, DsxOutcome::Success, DsxOutcome::Error, nullptr, next(), 0);
    s.script->Add(CL_OK, userInfo);
    s.client->Authenticate("admin", "pw", DsxOutcome::Table, DsxOutcome::Error, nullptr, next(),
                           0);
    s.script->Add(CL_OK, ConnectionInfo());
    s.client->Connect(&spec, CLU_Table(), DsxOutcome::Table, DsxOutcome::Error, nullptr, next(),
                      0);
    s.script->Add(CL_OK, discovery);
    s.client->GetServerList(DsxOutcome::Discover, DsxOutcome::Error, nullptr, next(), 0, 0);
    // Only the last call, ListDrivers, is scripted to fail, so in the delivered case every outcome
    // but the last succeeds.
    s.script->Add(CL_ERROR_CONNECTION_LOST);
    s.client->ListDrivers(true, DsxOutcome::List, DsxOutcome::Error, nullptr, next(), 0);
    // The client is destroyed while all seven calls are still held.
    s.client.reset();
    for (size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(outcomes[i]->Finals(), 1);
      if (c.failOnDisconnect) {
        EXPECT_FALSE(outcomes[i]->fSucceeded);
        EXPECT_EQ(outcomes[i]->fCode, CL_ERROR_NOT_CONNECTED);
      } else {
        EXPECT_EQ(outcomes[i]->fSucceeded, i + 1 != outcomes.size());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Over the real transport

class DsxMockTest : public DsxClientTest {
 protected:
  // Starts a mock server with `options` and connects a client on
  // `dispatcher` (null: the transport's own) to it.
  std::unique_ptr<DSX_Client> Connected(MockServer& server, CL_Dispatcher* dispatcher = nullptr) {
    EXPECT_TRUE(server.IsRunning()) << server.GetLog();
    // This builds a client on the real transport. A null dispatcher makes it use the transport's
    // own.
    auto client = std::make_unique<DSX_Client>(dispatcher);
    DSX_ServerSpec spec;
    spec.fHost = "127.0.0.1";
    spec.fPort = server.GetPort();
    CLU_Table info;
    EXPECT_EQ(client->Connect(&spec, &info, CLU_Table(), 5000), CL_OK);
    // The returned info echoes the server's port, and the client has a non-zero ID only once it is
    // connected.
    EXPECT_EQ(info.GetInteger("port"), server.GetPort());
    EXPECT_NE(client->GetID(), 0u);
    return client;
  }
};

TEST_F(DsxMockTest, ProgressIdleAndAbortPassThrough) {
  MockServer server;
  auto client = Connected(server);
  CLU_Table pings;
  pings.Set("pings", int64_t(3));
  pings.Set("interval_ms", int64_t(150));

  DsxOutcome progress;
  // The Progress callback records stages and messages under fLock, so the checks below hold the
  // same lock.
  client->Execute(PING_ECHO, &pings, DsxOutcome::Table, DsxOutcome::Error, DsxOutcome::Progress,
                  nullptr, &progress, 0);
  ASSERT_TRUE(progress.Wait());
  EXPECT_TRUE(progress.fSucceeded);
  EXPECT_EQ(progress.fTable.GetInteger("pings"), 3);
  {
    std::lock_guard<std::mutex> lock(progress.fLock);
    ASSERT_FALSE(progress.fStages.empty());
    EXPECT_EQ(progress.fStages.back(), DSX_PROGRESS_COMPLETE);
    EXPECT_NE(std::find(progress.fStages.begin(), progress.fStages.end(), DSX_PROGRESS_EXECUTE),
              progress.fStages.end());
    EXPECT_NE(std::find(progress.fMessages.begin(), progress.fMessages.end(), "working"),
              progress.fMessages.end());
  }

  // A progress callback that asks to stop: the request ends with 205.
  DsxOutcome aborted;
  // A non-zero answer from the progress callback asks the request to stop.
  aborted.fProgressAnswer = 1;
  pings.Set("pings", int64_t(-1));
  client->Execute(PING_ECHO, &pings, DsxOutcome::Table, DsxOutcome::Error, DsxOutcome::Progress,
                  nullptr, &aborted, 0);
  ASSERT_TRUE(aborted.Wait());
  EXPECT_EQ(aborted.fCode, CL_ERROR_REQUEST_ABORTED);
  EXPECT_EQ(aborted.fMessage, DSX::GetError(CL_ERROR_REQUEST_ABORTED));

  // An idle callback that gives up: 205, in both forms; the synchronous
  // form uses fIdle when it is given none.
  DsxOutcome idle;
  idle.fIdleAnswer = 1;
  client->Execute(PING_ECHO, &pings, DsxOutcome::Table, DsxOutcome::Error, nullptr,
                  DsxOutcome::Idle, &idle, 0);
  ASSERT_TRUE(idle.Wait());
  EXPECT_EQ(idle.fCode, CL_ERROR_REQUEST_ABORTED);
  EXPECT_GT(idle.fIdleCalls, 0);
  // The synchronous call below has no idle callback of its own, so this fIdle, which always
  // answers 1, aborts it.
  client->fIdle = [](void*) { return 1; };
  CLU_Table output;
  EXPECT_EQ(client->Execute(PING_ECHO, &pings, &output, nullptr, 0), CL_ERROR_REQUEST_ABORTED);
  // 205 is no connection failure: the session stays.
  CLU_Table info;
  client->GetSession(&info, nullptr, nullptr);
  EXPECT_FALSE(info.Empty());
}

TEST_F(DsxMockTest, ConnectionLostMidReplyForgetsTheSession) {
  // The mock server closes the connection part way through a 20000-sized reply. The result is 115,
  // the session is dropped, and GetID goes back to 0.
  MockServer server;
  auto client = Connected(server);
  CLU_Table request;
  request.Set("size", int64_t(20000));
  CLU_Table output;
  EXPECT_EQ(client->Execute(6 /* CLOSE_MID_REPLY */, &request, &output, nullptr, 0),
            CL_ERROR_CONNECTION_LOST);
  CLU_Table info;
  client->GetSession(&info, nullptr, nullptr);
  EXPECT_TRUE(info.Empty());
  EXPECT_EQ(client->GetID(), 0u);
}

// Set by the idle callback of a synchronous call once it waits.
std::atomic<bool> gSyncCallWaits{false};

// Over a real connection: a script disconnects and connects at once while
// calls wait on the old connection, asynchronous ones and a synchronous one
// on another thread. Their failures arrive after the new session began and
// leave it alone.
TEST_F(DsxMockTest, AReconnectWithCallsInFlightKeepsTheNewSession) {
  MockServer server;
  // A dispatcher owned by the test is passed in, so the asynchronous callbacks run on it.
  CL_Dispatcher dispatcher(8, 128);
  auto client = Connected(server, &dispatcher);
  CLU_Table slow;
  // The 5000 ms delay keeps every call pending past the Disconnect and the Connect.
  slow.Set("delay_ms", int64_t(5000));
  constexpr int CALLS = 50;
  std::vector<DsxOutcome> outcomes(CALLS);
  for (DsxOutcome& outcome : outcomes) {
    client->Execute(8 /* DELAY */, &slow, DsxOutcome::Table, DsxOutcome::Error, nullptr, nullptr,
                    &outcome, 0);
  }
  gSyncCallWaits = false;
  DSX_Status syncStatus = CL_OK;
  std::thread sync([&] {
    CLU_Table output;
    // The idle callback answers 0, so the call keeps waiting, and setting the flag shows it has
    // reached the wait.
    syncStatus = client->Execute(8 /* DELAY */, &slow, &output, [](void*) {
      gSyncCallWaits = true;
      return 0;
    }, 0);
  });
  // Disconnect happens only after the synchronous call is known to be waiting on the old
  // connection.
  ASSERT_TRUE(WaitUntil([] { return gSyncCallWaits.load(); }));
  client->Disconnect();
  DSX_ServerSpec spec;
  spec.fHost = "127.0.0.1";
  spec.fPort = server.GetPort();
  CLU_Table info;
  ASSERT_EQ(client->Connect(&spec, &info, CLU_Table(), 5000), CL_OK);
  // The thread is joined only after the new Connect, so the synchronous failure is handled while
  // the new session already exists.
  sync.join();
  // The synchronous call ends with 114, not 115, and the new session is left alone.
  EXPECT_EQ(syncStatus, CL_ERROR_NOT_CONNECTED);
  for (DsxOutcome& outcome : outcomes) {
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.fCode, CL_ERROR_NOT_CONNECTED);
  }
  EXPECT_NE(client->GetID(), 0u);
  CLU_Table session;
  client->GetSession(&session, nullptr, nullptr);
  EXPECT_FALSE(session.Empty());
  CLU_Table echo;
  echo.Set("n", int64_t(7));
  CLU_Table output;
  // An echo on the new session shows the connection actually works, not just that its state is
  // set.
  EXPECT_EQ(client->Execute(ECHO, &echo, &output, nullptr, 0), CL_OK);
  EXPECT_EQ(output.GetInteger("n"), 7);
}

// Destroying a client with a thousand calls in flight: each caller's final
// callback runs exactly once, whether its reply came or the connection was
// closed under it.
TEST_F(DsxMockTest, DestroyingAClientWithAThousandCallsInFlight) {
  MockServer server;
  CL_Dispatcher dispatcher(8, 128);
  auto client = Connected(server, &dispatcher);
  constexpr int CALLS = 1000;
  std::vector<DsxOutcome> outcomes(CALLS);
  CLU_Table request;
  request.Set("delay_ms", int64_t(20));
  for (int i = 0; i < CALLS; ++i) {
    // Every third call (i % 3 == 0) is DELAY and the rest are ECHO. Odd indexes also get a
    // progress callback: i = 0 is DELAY without one, i = 1 is ECHO with one, i = 3 is DELAY with
    // one.
    const DSX_Command command = i % 3 ? ECHO : 8 /* DELAY */;
    client->Execute(command, &request, DsxOutcome::Table, DsxOutcome::Error,
                    i % 2 ? DsxOutcome::Progress : nullptr, nullptr, &outcomes[i], 0);
  }
  // Some have their replies by now; the rest are cut off.
  ASSERT_TRUE(outcomes[0].Wait());
  client.reset();
  int successes = 0;
  for (int i = 0; i < CALLS; ++i) {
    // Finals must be exactly 1 for every one of the thousand calls.
    ASSERT_EQ(outcomes[i].Finals(), 1) << i;
    if (outcomes[i].fSucceeded) {
      ++successes;
    } else {
      EXPECT_NE(outcomes[i].fCode, 0) << i;
    }
  }
  EXPECT_GT(successes, 0);
  // The outcomes vector, declared after the dispatcher, is destroyed before it, so all queued jobs
  // finish here first.
  dispatcher.WaitForJobs();
}

}  // namespace
