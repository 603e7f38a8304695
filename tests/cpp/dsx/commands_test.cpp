// The database and administration commands of DSX_Client against the mock
// server's in-memory operations: for every method and both forms, the exact
// request the server received (command, keys, kinds, values) and the
// results handed out; then failures, which leave results untouched except
// where a method says otherwise, and the three forms of credentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsx/client.h"
#include "dsx/operations.h"
#include "dsx/support.h"
#include "dsx_test_util.h"
#include "mock_server.h"
#include "nupr/init.h"
#include "nupr/values/entry.h"

namespace {

// Commands of the mock's operations beside the server's own.
constexpr DSX_Command REQUESTS = 1000;
constexpr DSX_Command RESET = 1001;
constexpr const char* TOKEN =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZG1pbiJ9.c2lnbmF0dXJl";  // {"alg":"HS256"}.{"sub":"admin"}

using Fields = std::initializer_list<std::pair<const char*, CLU_Entry>>;

CLU_Table T(Fields fields) {
  CLU_Table table;
  for (const auto& field : fields) table.Set(field.first, field.second);
  return table;
}

CLU_List L(std::initializer_list<CLU_Entry> items) {
  CLU_List list;
  for (const CLU_Entry& item : items) list.Append(item);
  return list;
}

// What a call handed out, whichever form made it.
struct Got {
  bool fSucceeded = false;
  int fCode = 0;
  CLU_Table fTable;
  CLU_List fList;
  CLU_List fColumns;
  uint32_t fCount = 0;
};

class DsxCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CL_Init();
    fServer = std::make_unique<MockServer>(std::vector<std::string>{
        "--operations", "--user", "admin=admin", "--user", "CORP\\mario=typed", "--token",
        TOKEN});
    ASSERT_TRUE(fServer->IsRunning()) << fServer->GetLog();
    fClient = Connect("S-TEST");
  }

  std::unique_ptr<DSX_Client> Connect(const std::string& sid) {
    auto client = std::make_unique<DSX_Client>(static_cast<CL_Dispatcher*>(nullptr));
    DSX_ServerSpec spec;
    spec.fHost = "127.0.0.1";
    spec.fPort = fServer->GetPort();
    spec.fSID = sid;
    CLU_Table info;
    EXPECT_EQ(client->Connect(&spec, &info, CLU_Table(), 5000), CL_OK);
    return client;
  }

  // The requests the server recorded since the last call (REQUESTS itself
  // excluded), oldest first.
  CLU_List TakeRequests() {
    CLU_Table request = T({{"clear", true}});
    CLU_Table reply;
    EXPECT_EQ(fClient->Execute(REQUESTS, &request, &reply, nullptr, 0), CL_OK);
    const CLU_List* records = reply.GetList("REQUESTS");
    return records ? *records : CLU_List();
  }

  void Reset() {
    CLU_Table reply;
    ASSERT_EQ(fClient->Execute(RESET, nullptr, &reply, nullptr, 0), CL_OK);
    TakeRequests();
  }

  // Checks that exactly one request went out: `command` with `sent`, keys
  // in wire order and of the kinds their values have.
  void ExpectSent(DSX_Command command, const CLU_Table& sent, bool emptyPayload = false) {
    CLU_List records = TakeRequests();
    ASSERT_EQ(records.Count(), 1);
    CLU_Table record = *records.GetTable(0);
    EXPECT_EQ(record.GetInteger("command"), int64_t(command));
    std::vector<std::string> keys, expectedKeys;
    std::string expectedKinds;
    for (CLU_Entry& key : *record.GetList("keys")) keys.push_back(key.String());
    for (const auto& entry : sent) expectedKeys.push_back(entry.key());
    std::sort(expectedKeys.begin(), expectedKeys.end());
    for (const std::string& key : expectedKeys) expectedKinds += char(sent.GetType(key));
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(record.GetString("kinds"), expectedKinds);
    EXPECT_TRUE(*record.GetTable("table") == sent) << record.GetTable("table")->Dump();
    if (emptyPayload) {
      EXPECT_EQ(record.GetInteger("size"), 0);
    }
  }

  CLU_Table Session(bool database) {
    CLU_Table table;
    fClient->GetSession(nullptr, database ? &table : nullptr, database ? nullptr : &table);
    return table;
  }

  std::unique_ptr<MockServer> fServer;
  std::unique_ptr<DSX_Client> fClient;
};

// Setup steps shared by the cases.
void OpenDemo(DSX_Client& client) {
  CLU_Table info;
  ASSERT_EQ(client.OpenDatabase("memory", "demo", &info), CL_OK);
}
void BackUp(DSX_Client& client, const std::string& name) {
  ASSERT_EQ(client.BackupDatabase("admin", "memory", "demo", name, false, false, 2, false), CL_OK);
}

struct Env {
  DSX_Client& fClient;
  // A second client, connected with the session identifier "S-OTHER".
  std::function<uint32_t()> fOther;
};

struct MethodCase {
  const char* fName;
  std::function<void(Env&)> fSetup;
  DSX_Command fCommand;
  std::function<CLU_Table(Env&)> fSent;
  std::function<DSX_Status(Env&, Got&)> fSync;
  std::function<void(Env&, DsxOutcome&)> fAsync;
  std::function<void(const Got&, Env&)> fCheck;
  // What the asynchronous form sends instead, when it differs.
  std::function<CLU_Table(Env&)> fAsyncSent = nullptr;
  bool fEmptyPayload = false;
};

std::vector<std::string> Texts(const CLU_List& list) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < list.Count(); ++i) texts.push_back(list.GetString(i));
  return texts;
}

const DSX_ErrorCB ERR = DsxOutcome::Error;
const DSX_ProgressCB PROG = DsxOutcome::Progress;

std::vector<MethodCase> Cases() {
  auto none = [](Env&) {};
  auto open = [](Env& e) { OpenDemo(e.fClient); };
  auto admin3 = [](Env&) {
    return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "demo"}});
  };
  auto succeeded = [](const Got&, Env&) {};
  return {
      {"ListDrivers", none, DSX_CMD_LIST_DRIVERS,
       [](Env&) { return T({{"CONFIGURED", true}}); },
       [](Env& e, Got& g) { return e.fClient.ListDrivers(true, &g.fList); },
       [](Env& e, DsxOutcome& o) { e.fClient.ListDrivers(true, DsxOutcome::List, ERR, PROG, &o, 0); },
       [](const Got& g, Env&) {
         ASSERT_EQ(g.fList.Count(), 1);
         EXPECT_EQ(g.fList.GetTable(0)->GetString("name"), "memory");
       }},
      {"ListDatabases", none, DSX_CMD_LIST_DATABASES,
       [](Env&) { return T({{"DRIVER", ""}, {"QUICK", true}}); },
       [](Env& e, Got& g) { return e.fClient.ListDatabases("", true, &g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.ListDatabases("", true, DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env&) {
         EXPECT_EQ(Texts(*g.fTable.GetList("memory")), std::vector<std::string>{"demo"});
       }},
      {"CreateDatabase", none, DSX_CMD_CREATE_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "new"}, {"DESC", "d"}});
       },
       [](Env& e, Got& g) {
         CLU_UUID uuid = CLU_UUID::Null();
         const DSX_Status code = e.fClient.CreateDatabase("admin", "memory", "new", "d", &uuid);
         g.fTable.Set("uuid", uuid.Get());  // the same check for both forms
         return code;
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.CreateDatabase("admin", "memory", "new", "d", DsxOutcome::Table, ERR, PROG, &o,
                                  0);
       },
       [](const Got& g, Env&) { EXPECT_FALSE(CLU_UUID(g.fTable.GetString("uuid")).IsNull()); }},
      {"OpenDatabase", none, DSX_CMD_OPEN_DATABASE,
       [](Env&) { return T({{"DRIVER", "memory"}, {"NAME", "demo"}}); },
       [](Env& e, Got& g) { return e.fClient.OpenDatabase("memory", "demo", &g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.OpenDatabase("memory", "demo", DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env& e) {
         EXPECT_EQ(g.fTable.GetString("name"), "demo");
         CLU_Table database;
         e.fClient.GetSession(nullptr, &database, nullptr);
         EXPECT_EQ(database.GetString("driver"), "memory");
         EXPECT_EQ(database.GetString("name"), "demo");
         EXPECT_EQ(database.GetString("uuid"), g.fTable.GetString("uuid"));
       }},
      {"CloseDatabase", open, DSX_CMD_CLOSE_DATABASE,
       [](Env&) { return T({{"BACKUP", false}}); },
       [](Env& e, Got&) { return e.fClient.CloseDatabase(false); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.CloseDatabase(false, DsxOutcome::Success, ERR, PROG, &o, 0);
       },
       [](const Got&, Env& e) {
         CLU_Table database, user;
         e.fClient.GetSession(nullptr, &database, &user);
         EXPECT_TRUE(database.Empty() && user.Empty());
       }},
      {"UpgradeDatabase", none, DSX_CMD_UPGRADE_DATABASE, admin3,
       [](Env& e, Got& g) {
         CLU_List log = L({"stale"});
         uint32_t oldVersion = 0, newVersion = 0;
         const DSX_Status code =
             e.fClient.UpgradeDatabase("admin", "memory", "demo", &log, &oldVersion, &newVersion);
         g.fTable = T({{"log", log}, {"old_version", int64_t(oldVersion)},
                       {"new_version", int64_t(newVersion)}});
         return code;
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.UpgradeDatabase("admin", "memory", "demo", DsxOutcome::Table, ERR, PROG, &o,
                                   0);
       },
       [](const Got& g, Env&) {
         EXPECT_EQ(Texts(*g.fTable.GetList("log")),
                   (std::vector<std::string>{"Versione 3", "Aggiornato alla versione 4"}));
         EXPECT_EQ(g.fTable.GetInteger("old_version"), 3);
         EXPECT_EQ(g.fTable.GetInteger("new_version"), 4);
       }},
      {"DeleteDatabase without the cloud flag", none, DSX_CMD_DELETE_DATABASE, admin3,
       [](Env& e, Got&) { return e.fClient.DeleteDatabase("admin", "memory", "demo", nullptr); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.DeleteDatabase("admin", "memory", "demo", nullptr, DsxOutcome::Success, ERR,
                                  PROG, &o, 0);
       },
       succeeded},
      {"DeleteDatabase with the cloud flag", none, DSX_CMD_DELETE_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "demo"},
                   {"DELETE_CLOUD_DATA", false}});
       },
       [](Env& e, Got&) {
         const bool cloud = false;
         return e.fClient.DeleteDatabase("admin", "memory", "demo", &cloud);
       },
       [](Env& e, DsxOutcome& o) {
         const bool cloud = false;
         e.fClient.DeleteDatabase("admin", "memory", "demo", &cloud, DsxOutcome::Success, ERR,
                                  PROG, &o, 0);
       },
       succeeded},
      {"QueryDatabase", open, DSX_CMD_QUERY_DATABASE,
       [](Env&) {
         return T({{"QUERY", "SELECT * FROM clienti"}, {"FULL_COLUMNS_LIST", true},
                   {"COLLAPSE_BLOBS", false}});
       },
       [](Env& e, Got& g) {
         return e.fClient.QueryDatabase("SELECT * FROM clienti", &g.fCount, &g.fColumns,
                                        &g.fList, false, true, false, nullptr);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.QueryDatabase("SELECT * FROM clienti", DsxOutcome::ResultSet, ERR, PROG, false,
                                 true, false, &o, 0);
       },
       [](const Got& g, Env&) {
         EXPECT_EQ(g.fCount, 0u);
         EXPECT_EQ(Texts(g.fColumns), (std::vector<std::string>{"clienti.id", "clienti.nome"}));
         ASSERT_EQ(g.fList.Count(), 2);
         EXPECT_EQ(g.fList.GetList(1)->GetString(1), "Bianchi");
       }},
      {"QueryDatabase natively", open, DSX_CMD_QUERY_DATABASE_NATIVELY,
       [](Env&) {
         return T({{"QUERY", "DELETE FROM clienti"}, {"FULL_COLUMNS_LIST", false},
                   {"COLLAPSE_BLOBS", true}});
       },
       [](Env& e, Got& g) {
         return e.fClient.QueryDatabase("DELETE FROM clienti", &g.fCount, &g.fColumns, &g.fList,
                                        true, false, true, nullptr);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.QueryDatabase("DELETE FROM clienti", DsxOutcome::ResultSet, ERR, PROG, true,
                                 false, true, &o, 0);
       },
       [](const Got& g, Env&) {
         EXPECT_EQ(g.fCount, 2u);
         EXPECT_EQ(g.fList.Count(), 0);
       }},
      {"BackupDatabase", none, DSX_CMD_BACKUP_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "demo"},
                   {"BACKUP_NAME", "b1"}, {"AUTO_BACKUP", true}, {"OVERWRITE", false},
                   {"POSITION", int64_t(2)}, {"STORE_INDEX", true}});
       },
       [](Env& e, Got&) {
         return e.fClient.BackupDatabase("admin", "memory", "demo", "b1", true, false, 2, true);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.BackupDatabase("admin", "memory", "demo", "b1", true, false, 2, true,
                                  DsxOutcome::Success, ERR, PROG, &o, 0);
       },
       succeeded},
      {"BackupDatabase of the open database", open, DSX_CMD_BACKUP_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", ""}, {"NAME", ""}, {"BACKUP_NAME", "b1"},
                   {"AUTO_BACKUP", false}, {"OVERWRITE", true}, {"POSITION", int64_t(0)},
                   {"STORE_INDEX", false}});
       },
       [](Env& e, Got&) {
         return e.fClient.BackupDatabase("admin", "", "", "b1", false, true, 0, false);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.BackupDatabase("admin", "", "", "b1", false, true, 0, false,
                                  DsxOutcome::Success, ERR, PROG, &o, 0);
       },
       succeeded,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"BACKUP_NAME", "b1"}, {"AUTO_BACKUP", false},
                   {"OVERWRITE", true}, {"POSITION", int64_t(0)}, {"STORE_INDEX", false}});
       }},
      {"RestoreDatabase", [](Env& e) { BackUp(e.fClient, "b1"); }, DSX_CMD_RESTORE_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "copy"},
                   {"BACKUP_NAME", "b1"}, {"CHANGE_UUID", true}, {"OVERWRITE", false},
                   {"POSITION", int64_t(2)}, {"RESTORE_INDEX", true}});
       },
       [](Env& e, Got&) {
         return e.fClient.RestoreDatabase("admin", "memory", "copy", "b1", true, false, 2, true);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.RestoreDatabase("admin", "memory", "copy", "b1", true, false, 2, true,
                                   DsxOutcome::Success, ERR, PROG, &o, 0);
       },
       succeeded},
      {"ListBackups", [](Env& e) { BackUp(e.fClient, "b1"); }, DSX_CMD_LIST_BACKUPS,
       [](Env&) { return T({{"POSITION", int64_t(2)}}); },
       [](Env& e, Got& g) { return e.fClient.ListBackups(2, &g.fList); },
       [](Env& e, DsxOutcome& o) { e.fClient.ListBackups(2, DsxOutcome::List, ERR, PROG, &o, 0); },
       [](const Got& g, Env&) {
         ASSERT_EQ(g.fList.Count(), 1);
         EXPECT_EQ(g.fList.GetTable(0)->GetString("name"), "b1");
       }},
      {"DeleteBackup of one name", [](Env& e) { BackUp(e.fClient, "b1"); },
       DSX_CMD_DELETE_BACKUP,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"BACKUP_NAME", "b1"}, {"POSITION", int64_t(2)}});
       },
       [](Env& e, Got&) { return e.fClient.DeleteBackup(2, "admin", std::string("b1")); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.DeleteBackup(2, "admin", std::string("b1"), DsxOutcome::Success, ERR, PROG, &o,
                                0);
       },
       succeeded},
      {"DeleteBackup of a list",
       [](Env& e) {
         BackUp(e.fClient, "b1");
         BackUp(e.fClient, "b2");
       },
       DSX_CMD_DELETE_BACKUP,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"BACKUP_NAME", L({"b1", "b2"})},
                   {"POSITION", int64_t(2)}});
       },
       [](Env& e, Got&) { return e.fClient.DeleteBackup(2, "admin", L({"b1", "b2"})); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.DeleteBackup(2, "admin", L({"b1", "b2"}), DsxOutcome::Success, ERR, PROG, &o,
                                0);
       },
       succeeded},
      {"OptimizeDatabase", none, DSX_CMD_OPTIMIZE_DATABASE, admin3,
       [](Env& e, Got&) { return e.fClient.OptimizeDatabase("admin", "memory", "demo"); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.OptimizeDatabase("admin", "memory", "demo", DsxOutcome::Success, ERR, PROG, &o,
                                    0);
       },
       succeeded},
      {"RepairDatabase", none, DSX_CMD_REPAIR_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "demo"},
                   {"OUTPUT", "repair.log"}});
       },
       [](Env& e, Got&) {
         return e.fClient.RepairDatabase("admin", "memory", "demo", "repair.log");
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.RepairDatabase("admin", "memory", "demo", "repair.log", DsxOutcome::Success,
                                  ERR, PROG, &o, 0);
       },
       succeeded},
      {"IndexDatabase", none, DSX_CMD_INDEX_DATABASE,
       [](Env&) {
         return T({{"PASSWORD", "admin"}, {"DRIVER", "memory"}, {"NAME", "demo"},
                   {"RESET", true}, {"RUN", false}});
       },
       [](Env& e, Got&) {
         return e.fClient.IndexDatabase("admin", "memory", "demo", true, false);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.IndexDatabase("admin", "memory", "demo", true, false, DsxOutcome::Success, ERR,
                                 PROG, &o, 0);
       },
       succeeded},
      {"GetClientList", none, DSX_CMD_GET_CLIENT_LIST,
       [](Env&) { return T({{"FULL", false}, {"ANY", true}}); },
       [](Env& e, Got& g) { return e.fClient.GetClientList(false, true, &g.fList); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.GetClientList(false, true, DsxOutcome::List, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env& e) {
         ASSERT_EQ(g.fList.Count(), 1);
         EXPECT_EQ(g.fList.GetInteger(0), int64_t(e.fClient.GetID()));
       }},
      {"GetClientInfo by number", none, DSX_CMD_GET_CLIENT_INFO,
       [](Env& e) { return T({{"CLIENT_ID", int64_t(e.fClient.GetID())}}); },
       [](Env& e, Got& g) { return e.fClient.GetClientInfo(e.fClient.GetID(), &g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.GetClientInfo(e.fClient.GetID(), DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env&) { EXPECT_EQ(g.fTable.GetString("sid"), "S-TEST"); }},
      {"GetClientInfo by session", none, DSX_CMD_GET_CLIENT_INFO,
       [](Env&) { return T({{"CLIENT_ID", "S-TEST"}}); },
       [](Env& e, Got& g) { return e.fClient.GetClientInfo(std::string("S-TEST"), &g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.GetClientInfo(std::string("S-TEST"), DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env& e) {
         EXPECT_EQ(g.fTable.GetInteger("id"), int64_t(e.fClient.GetID()));
       }},
      {"KillClient by number", [](Env& e) { e.fOther(); }, DSX_CMD_KILL_CLIENT,
       [](Env& e) { return T({{"CLIENT_ID", int64_t(e.fOther())}, {"PASSWORD", "admin"}}); },
       [](Env& e, Got&) { return e.fClient.KillClient(e.fOther(), "admin"); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.KillClient(e.fOther(), "admin", DsxOutcome::Success, ERR, PROG, &o, 0);
       },
       succeeded},
      {"KillClient by session", [](Env& e) { e.fOther(); }, DSX_CMD_KILL_CLIENT,
       [](Env&) { return T({{"CLIENT_ID", "S-OTHER"}, {"PASSWORD", "admin"}}); },
       [](Env& e, Got&) { return e.fClient.KillClient(std::string("S-OTHER"), "admin"); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.KillClient(std::string("S-OTHER"), "admin", DsxOutcome::Success, ERR, PROG, &o,
                              0);
       },
       succeeded},
      {"GetDataDictionary", open, DSX_CMD_GET_DATA_DICTIONARY, [](Env&) { return CLU_Table(); },
       [](Env& e, Got& g) { return e.fClient.GetDataDictionary(&g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.GetDataDictionary(DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env&) {
         EXPECT_EQ(g.fTable.GetTable("clienti")->GetString("nome"), "text");
       },
       nullptr, true},
      {"Authenticate", none, DSX_CMD_AUTHENTICATE,
       [](Env&) {
         return T({{"USERNAME", "admin"}, {"PASSWORD", DSX::GetPassword("admin")}});
       },
       [](Env& e, Got& g) { return e.fClient.Authenticate("admin", "admin", &g.fTable); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.Authenticate("admin", "admin", DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env& e) {
         EXPECT_EQ(g.fTable.GetString("NickName"), "admin");
         CLU_Table user;
         e.fClient.GetSession(nullptr, nullptr, &user);
         EXPECT_TRUE(user == T({{"name", "admin"}})) << user.Dump();
       }},
      {"Authenticate with a new password", none, DSX_CMD_AUTHENTICATE,
       [](Env&) {
         return T({{"USERNAME", "admin"}, {"PASSWORD", DSX::GetPassword("admin")},
                   {"NEW_PASSWORD", DSX::GetPassword("nuova")}});
       },
       [](Env& e, Got& g) {
         return e.fClient.Authenticate("admin", "admin", "nuova", &g.fTable);
       },
       [](Env& e, DsxOutcome& o) {
         e.fClient.Authenticate("admin", "admin", "nuova", DsxOutcome::Table, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env&) { EXPECT_EQ(g.fTable.GetString("NickName"), "admin"); }},
      {"FullTextSearch", open, DSX_CMD_SEARCH,
       [](Env&) { return T({{"QUERY", "rossi"}, {"LIMIT", int64_t(1)}}); },
       [](Env& e, Got& g) { return e.fClient.FullTextSearch("rossi", &g.fList, 1); },
       [](Env& e, DsxOutcome& o) {
         e.fClient.FullTextSearch("rossi", 1, DsxOutcome::List, ERR, PROG, &o, 0);
       },
       [](const Got& g, Env&) {
         ASSERT_EQ(g.fList.Count(), 1);
         EXPECT_EQ(g.fList.GetList(0)->GetInteger(2), 1);
       }},
  };
}

TEST_F(DsxCommandsTest, EveryMethodInBothForms) {
  std::unique_ptr<DSX_Client> other;
  Env env{*fClient, [&]() -> uint32_t {
            if (!other) other = Connect("S-OTHER");
            return other->GetID();
          }};
  for (const MethodCase& c : Cases()) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.fName << (async ? ", asynchronous" : ", synchronous"));
      Reset();
      other.reset();
      c.fSetup(env);
      TakeRequests();
      Got got;
      if (async) {
        DsxOutcome outcome;
        c.fAsync(env, outcome);
        ASSERT_TRUE(outcome.Wait());
        got.fSucceeded = outcome.fSucceeded;
        got.fCode = outcome.fCode;
        got.fTable = outcome.fTable;
        got.fList = outcome.fList;
        got.fColumns = outcome.fColumns;
        got.fCount = outcome.fCount;
        ASSERT_TRUE(got.fSucceeded) << outcome.fCode << " " << outcome.fMessage;
      } else {
        got.fCode = c.fSync(env, got);
        ASSERT_EQ(got.fCode, CL_OK);
      }
      const auto& sent = async && c.fAsyncSent ? c.fAsyncSent : c.fSent;
      ExpectSent(c.fCommand, sent(env), c.fEmptyPayload);
      c.fCheck(got, env);
    }
  }
}

// A failing synchronous method leaves its results as they were, except the
// UUID of CreateDatabase, the error text of QueryDatabase and the session
// that CloseDatabase forgets whatever the result.
TEST_F(DsxCommandsTest, FailuresLeaveResultsUntouchedExceptWhereSaid) {
  const CLU_Table sentinel = T({{"untouched", true}});
  const CLU_List sentinelList = L({"untouched"});

  OpenDemo(*fClient);
  CLU_Table info = sentinel;
  EXPECT_EQ(fClient->OpenDatabase("memory", "nope", &info), DSX_ERROR_DATABASE_NOT_FOUND);
  EXPECT_TRUE(info == sentinel);
  EXPECT_EQ(Session(true).GetString("name"), "demo");  // the open database stays

  CLU_List log = sentinelList;
  uint32_t oldVersion = 77, newVersion = 78;
  EXPECT_EQ(fClient->UpgradeDatabase("wrong", "memory", "demo", &log, &oldVersion, &newVersion),
            CL_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(log == sentinelList);
  EXPECT_EQ(oldVersion, 77u);
  EXPECT_EQ(newVersion, 78u);

  CLU_UUID uuid(std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));  // not null
  EXPECT_EQ(fClient->CreateDatabase("wrong", "memory", "x", "", &uuid), CL_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(uuid.IsNull());  // the reply's absent "uuid"

  uint32_t count = 9;
  CLU_List columns = sentinelList, rows = sentinelList;
  std::string error = "stale";
  EXPECT_EQ(fClient->QueryDatabase("DROP everything", &count, &columns, &rows, false, false, false,
                                   &error),
            DSX_ERROR_QUERY_DETAIL);
  EXPECT_EQ(error, "Errore di esecuzione della query: sintassi non riconosciuta: DROP everything");
  EXPECT_EQ(count, 9u);
  EXPECT_TRUE(columns == sentinelList && rows == sentinelList);

  CLU_Table user = sentinel;
  EXPECT_EQ(fClient->Authenticate("admin", "wrong", &user), DSX_ERROR_USER_PASSWORD);
  EXPECT_TRUE(user == sentinel);
  EXPECT_TRUE(Session(false).Empty());

  CLU_Table client = sentinel;
  EXPECT_EQ(fClient->GetClientInfo(uint32_t(99), &client), DSX_ERROR_CLIENT_ID_NOT_FOUND);
  EXPECT_TRUE(client == sentinel);

  // The server forgets the open database; closing fails there, and the
  // client forgets its database and user all the same.
  ASSERT_EQ(fClient->Authenticate("admin", "admin", &user), CL_OK);
  Reset();
  EXPECT_EQ(fClient->CloseDatabase(true), DSX_ERROR_NO_DATABASE);
  EXPECT_TRUE(Session(true).Empty());
  EXPECT_TRUE(Session(false).Empty());

  CLU_List hits = sentinelList;
  EXPECT_EQ(fClient->FullTextSearch("x", &hits, 0), DSX_ERROR_NO_DATABASE);
  EXPECT_TRUE(hits == sentinelList);
  // None of these is a connection failure.
  EXPECT_NE(fClient->GetID(), 0u);
}

TEST_F(DsxCommandsTest, AsyncFailureCarriesTheServersCodeAndTextAndKeepsTheSession) {
  DsxOutcome outcome;
  fClient->OpenDatabase("memory", "nope", DsxOutcome::Table, DsxOutcome::Error, nullptr,
                        &outcome, 0);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_FALSE(outcome.fSucceeded);
  EXPECT_EQ(outcome.fCode, 2207);
  EXPECT_EQ(outcome.fMessage, "Database non trovato");
  CLU_Table info;
  fClient->GetSession(&info, nullptr, nullptr);
  EXPECT_FALSE(info.Empty());
  EXPECT_NE(fClient->GetID(), 0u);
}

// The direct form of a command (RunForReply, StartForReply) sends what the
// table form sends and hands the reply over: bytes that read as the table
// the table form reads, the same code, and in the synchronous form the
// server's text only where the row hands it out.
TEST_F(DsxCommandsTest, TheDirectFormReadsRepliesAsTheTableForm) {
  using Type = DSX_AsyncData::Type;
  struct Case {
    const char* fName;
    bool fOpen;  // a database open, or none
    Type fType;
    std::vector<DSX_Arg> fArgs;
    DSX_Status fCode;
    const char* fListKey;  // the list the table form hands out
  };
  const std::string select = "SELECT * FROM clienti";
  const Case cases[] = {
      {"query", true, DSX_AsyncData::QueryDatabase, {select, true, false}, CL_OK, "RESULT_SET"},
      {"native query", true, DSX_AsyncData::QueryDatabaseNatively, {select, false, true}, CL_OK,
       "RESULT_SET"},
      {"failing query", true, DSX_AsyncData::QueryDatabase,
       {std::string("DROP everything"), false, false}, DSX_ERROR_QUERY_DETAIL, ""},
      {"list", false, DSX_AsyncData::ListDrivers, {true}, CL_OK, "DRIVERS"},
      {"failing search", false, DSX_AsyncData::FullTextSearch, {std::string("x"), int32_t(0)},
       DSX_ERROR_NO_DATABASE, ""},
  };
  // The one request sent since the last look, but for its place in the
  // server's count.
  const auto request = [&] {
    CLU_List records = TakeRequests();
    EXPECT_EQ(records.Count(), 1);
    CLU_Table record = records.Count() == 1 ? *records.GetTable(0) : CLU_Table();
    record.Unset("sequence");
    return record;
  };
  // The reply's bytes as a table.
  const auto read = [](const DSX_Reply& reply) {
    CLU_Table table;
    CL_Blob payload = reply.fPayload;
    payload.Rewind();
    EXPECT_TRUE(table.Unflatten(payload));
    return table;
  };
  const DSX_SuccessWithReplyCB replied = [](DSX_Reply& reply, void* data) {
    DsxOutcome* outcome = DsxOutcome::Of(data);
    CLU_Table table;
    CL_Blob payload = reply.fPayload;
    payload.Rewind();
    const bool read = table.Unflatten(payload);
    outcome->Finish(read, [&] { outcome->fTable = table; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Reset();
    if (c.fOpen) OpenDemo(*fClient);
    TakeRequests();
    const bool resultSet = DSX::GetOperation(c.fType).fReply == DSX_ReplyShape::ResultSet;

    DSX_Result result;
    ASSERT_EQ(fClient->Run(c.fType, c.fArgs, &result), c.fCode);
    const CLU_Table sent = request();
    DSX_Reply reply;
    ASSERT_EQ(fClient->RunForReply(c.fType, c.fArgs, &reply), c.fCode);
    EXPECT_TRUE(request() == sent);
    EXPECT_EQ(reply.fError, result.fError);
    if (c.fCode == CL_OK) {
      const CLU_Table table = read(reply);
      EXPECT_TRUE(*table.GetList(c.fListKey) == result.fList);
      if (resultSet) {
        EXPECT_EQ(uint32_t(table.GetInt32("AFFECTED_ROWS")), result.fCount);
        EXPECT_TRUE(*table.GetList("COLUMNS_LIST") == result.fColumns);
      }
      for (const auto& entry : table) EXPECT_TRUE(reply.fTop.Exists(entry.key()));
      EXPECT_FALSE(reply.fAddCheckSum);  // only the generic command adds one
    } else {
      EXPECT_EQ(reply.fPayload.GetSize(), 0u);
    }

    DsxOutcome decoded, direct;
    const DSX_Success success =
        resultSet ? DSX_Success(DsxOutcome::ResultSet) : DSX_Success(DsxOutcome::List);
    fClient->Start(c.fType, c.fArgs, success, ERR, PROG, &decoded, 0);
    ASSERT_TRUE(decoded.Wait());
    fClient->StartForReply(c.fType, c.fArgs, replied, ERR, PROG, &direct, 0);
    ASSERT_TRUE(direct.Wait());
    EXPECT_EQ(direct.fSucceeded, c.fCode == CL_OK);
    EXPECT_EQ(direct.fCode, decoded.fCode);
    EXPECT_EQ(direct.fMessage, decoded.fMessage);
    if (c.fCode == CL_OK) {
      EXPECT_TRUE(*direct.fTable.GetList(c.fListKey) == decoded.fList);
    }
    EXPECT_NE(fClient->GetID(), 0u);  // none of these is a connection failure
  }
}

// "domain\user" sends the password as typed, an access token goes as it is,
// anything else hashed; the server accepts each.
TEST_F(DsxCommandsTest, CredentialsTravelInTheirThreeForms) {
  struct Case {
    const char* user;
    const char* password;
    std::string sent;
  };
  const Case cases[] = {
      {"CORP\\mario", "typed", "typed"},
      {"admin", TOKEN, TOKEN},
      {"admin", "admin", DSX::GetPassword("admin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    for (bool async : {false, true}) {
      CLU_Table info;
      if (async) {
        DsxOutcome outcome;
        fClient->Authenticate(c.user, c.password, DsxOutcome::Table, DsxOutcome::Error, nullptr,
                              &outcome, 0);
        ASSERT_TRUE(outcome.Wait());
        EXPECT_TRUE(outcome.fSucceeded) << outcome.fCode;
      } else {
        EXPECT_EQ(fClient->Authenticate(c.user, c.password, &info), CL_OK);
      }
      ExpectSent(DSX_CMD_AUTHENTICATE, T({{"USERNAME", c.user}, {"PASSWORD", c.sent}}));
    }
  }
}

}  // namespace
