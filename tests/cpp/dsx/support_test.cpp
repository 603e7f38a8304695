#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dsx/support.h"
#include "nupr/values/blob.h"
#include "vectors.h"

namespace {

struct PasswordCase {
  std::string name;
  std::string password;
  std::string hash;
};

// The table the Python peer (tovralib.testing.password) computed.
std::vector<PasswordCase> PeerPasswords() {
  std::vector<PasswordCase> cases;
  for (const VectorCase& row : ReadVectors("passwords.txt")) {
    if (row.size() != 3) {
      ADD_FAILURE() << "malformed row " << (row.empty() ? "" : row[0]);
      continue;
    }
    cases.push_back({row[0], HexBlob(row[1]).Raw(), row[2]});
  }
  return cases;
}

TEST(GetPassword, MatchesTheWirePeer) {
  // The fixed point every peer must reproduce: the empty password (a 5-byte
  // buffer of the NUL and the checksum).
  EXPECT_EQ(DSX::GetPassword(""), "9359B1CC2FB31E9CE13F627347563BF7");

  const std::vector<PasswordCase> cases = PeerPasswords();
  ASSERT_FALSE(cases.empty());
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DSX::GetPassword(c.password), c.hash);
  }
}

// The shared cipher is only read: every thread gets the same hashes.
TEST(GetPassword, SameOnEveryThread) {
  const std::vector<PasswordCase> cases = PeerPasswords();
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& out : results) {
    threads.emplace_back([&cases, &out] {
      for (int round = 0; round < 50; ++round) {
        for (const PasswordCase& c : cases) out.push_back(DSX::GetPassword(c.password));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& out : results) {
    ASSERT_EQ(out.size(), 50 * cases.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], cases[i % cases.size()].hash);
  }
}

const uint8_t MAC[6] = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x07};
const char* const MACHINE_ID = "3d1219c7c4c5404aaa1f6d2a48adfda4";

TEST(ComputerUUID, SourcesInOrder) {
  struct Case {
    const char* name;
    const char* overrideText;
    const char* machineId;
    const uint8_t* mac;
    const char* uuid;
  };
  const Case cases[] = {
      // The variable wins over everything, in any case, with or without dashes.
      {"override", "01234567-89AB-CDEF-0123-456789ABCDEF", MACHINE_ID, MAC,
       "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"override lower case, no dashes", "0123456789abcdef0123456789abcdef", MACHINE_ID, MAC,
       "01234567-89AB-CDEF-0123-456789ABCDEF"},
      // Malformed text gives the null UUID; the other sources are not asked.
      {"override malformed", "not a uuid", MACHINE_ID, MAC,
       "00000000-0000-0000-0000-000000000000"},
      {"override empty", "", MACHINE_ID, MAC, "00000000-0000-0000-0000-000000000000"},
      {"machine id", nullptr, MACHINE_ID, MAC, "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      // Only the first 32 characters count (the file form ends in a newline).
      {"machine id with newline", nullptr, "3d1219c7c4c5404aaa1f6d2a48adfda4\nextra", MAC,
       "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      // A short id is repeated like any other source.
      {"short machine id", nullptr, "0011223344556677", MAC,
       "00112233-4455-6677-0011-223344556677"},
      // An id that is not base 16 counts as none: the MAC address follows.
      {"machine id not hex", nullptr, "zz1219c7c4c5404aaa1f6d2a48adfda4", MAC,
       "0242AC11-0007-0242-AC11-00070242AC11"},
      {"machine id odd length", nullptr, "3d1", MAC, "0242AC11-0007-0242-AC11-00070242AC11"},
      {"machine id empty", nullptr, "", MAC, "0242AC11-0007-0242-AC11-00070242AC11"},
      {"mac only", nullptr, nullptr, MAC, "0242AC11-0007-0242-AC11-00070242AC11"},
      {"nothing", nullptr, nullptr, nullptr, "00000000-0000-0000-0000-000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DSX::ComputerUUIDFrom(c.overrideText, c.machineId, c.mac).Get(), c.uuid);
  }
}

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : fName(name) {
    if (const char* old = std::getenv(name)) fOld = old, fHadOld = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (fHadOld) {
      setenv(fName, fOld.c_str(), 1);
    } else {
      unsetenv(fName);
    }
  }

 private:
  const char* fName;
  std::string fOld;
  bool fHadOld = false;
};

TEST(ComputerUUID, VariableOverridesTheMachine) {
  ScopedEnv env("TOVRA_MACHINE_UUID", "fedcba98-7654-3210-fedc-ba9876543210");
  EXPECT_EQ(DSX::GetComputerUUID().Get(), "FEDCBA98-7654-3210-FEDC-BA9876543210");
}

// Without the variable, the identity is the machine id the system keeps
// (read here straight from its file), stable from call to call.
TEST(ComputerUUID, MachineIdOfThisHost) {
  ScopedEnv env("TOVRA_MACHINE_UUID", nullptr);
  const CLU_UUID first = DSX::GetComputerUUID();
  EXPECT_EQ(DSX::GetComputerUUID(), first);

  std::string id;
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream file(path);
    if (std::getline(file, id) && id.size() >= 32) break;
    id.clear();
  }
  if (id.empty()) GTEST_SKIP() << "this host keeps no machine id";
  CL_Blob bytes;
  ASSERT_TRUE(bytes.Decode(id.substr(0, 32), CL_BLOB_CODING_BASE_16));
  EXPECT_EQ(first, CLU_UUID(bytes));
}

}  // namespace
