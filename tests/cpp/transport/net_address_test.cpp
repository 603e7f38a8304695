/*
 * Exercises CL_NetAddress: parsing numeric text forms, setting IPs and host names, the special any
 * and loopback addresses, equality, local-address checks and name lookup. Table-driven tests feed
 * each text or special value through a constructor and compare family, IP text and port. A failed
 * parse must report family 0, an empty IP and port 0. Setters must leave the address unchanged
 * when they refuse input. Tests that use the resolver with a name run only after
 * HostsFileKnowsLocalhost confirms the hosts file maps localhost.
 */
#include "nupr/transport/net_address.h"

#include <gtest/gtest.h>
#include <sys/un.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nupr/init.h"

namespace {

// Name lookups in these tests stay on the machine: they run only when the
// hosts file itself answers for "localhost" (otherwise the resolver could ask
// a name server elsewhere).
bool HostsFileKnowsLocalhost() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Everything from the first '#' on is dropped; when there is no '#', find gives npos and the
    // whole line is kept.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> name) {
      if (name == "localhost") return true;
    }
  }
  return false;
}

// One row of TEXT_CASES: the text given to the constructor and what IsOk, GetDomain, GetIP and
// GetPort must return; refused rows expect 0, "" and 0.
struct TextCase {
  const char* text;
  bool ok;
  int family;
  const char* ip;
  uint16_t port;
};

// None of these reaches the resolver with a name: numeric forms and texts
// that are refused before any lookup.
const TextCase TEXT_CASES[] = {
    {"127.0.0.1", true, AF_INET, "127.0.0.1", 0},
    {"::1", true, AF_INET6, "::1", 0},
    {"fe80::1:2", true, AF_INET6, "fe80::1:2", 0},
    {"10.1.2.3:8080", true, AF_INET, "10.1.2.3", 8080},
    {"10.1.2.3:65535", true, AF_INET, "10.1.2.3", 65535},
    {"[::1]:5000", true, AF_INET6, "::1", 5000},
    {"[fe80::1]", true, AF_INET6, "fe80::1", 0},
    {"", false, 0, "", 0},
    {"[::1", false, 0, "", 0},
    {"[::1]x", false, 0, "", 0},
    {"[::1]:", false, 0, "", 0},
    {"[::1]:80x", false, 0, "", 0},
    {"[10.0.0.1]:80", false, 0, "", 0},
    {"10.1.2.3:70000", false, 0, "", 0},
    {"1.2.3.4:", false, 0, "", 0},
    {"fe80::zz", false, 0, "", 0},
    {":80", false, 0, "", 0},
};

}  // namespace

TEST(NetAddressTest, TextForms) {
  CL_Init();
  for (const TextCase& c : TEXT_CASES) {
    SCOPED_TRACE(c.text);
    // The std::string constructor parses the text: an optional port after ':', and IPv6 hosts in
    // brackets when a port follows.
    const CL_NetAddress address{std::string(c.text)};
    EXPECT_EQ(address.IsOk(), c.ok);
    EXPECT_EQ(address.GetDomain(), c.family);
    EXPECT_EQ(address.GetIP(), c.ip);
    EXPECT_EQ(address.GetPort(), c.port);
  }
}

TEST(NetAddressTest, SetIPKeepsPortAndRefusesNonNumericText) {
  // The address is given as a 32-bit number with 10 in the top byte, read back as 10.0.0.1.
  CL_NetAddress address(0x0A000001u, 4000);
  EXPECT_EQ(address.GetIP(), "10.0.0.1");
  // Moving to IPv6 keeps the port, so one object can change family.
  ASSERT_TRUE(address.SetIP("::2"));
  EXPECT_EQ(address.GetDomain(), AF_INET6);
  EXPECT_EQ(address.GetPort(), 4000);
  ASSERT_TRUE(address.SetIP("192.168.1.9"));
  EXPECT_EQ(address.GetPort(), 4000);
  // Not numeric: nothing changes (1.2.3 is no dotted quad).
  for (const char* bad : {"1.2.3", "host", "", "300.1.1.1"}) {
    EXPECT_FALSE(address.SetIP(bad)) << bad;
    EXPECT_EQ(address.GetIP(), "192.168.1.9");
  }
  address.SetIP(0x7F000002u);
  EXPECT_EQ(address.GetIP(), "127.0.0.2");
  EXPECT_EQ(address.GetPort(), 4000);
}

TEST(NetAddressTest, MalformedHostNameLeavesAddressAlone) {
  CL_NetAddress address(CL_NetAddress::LOOPBACK, 80);
  // "host:99999" has a port above 65535 and "a:b:c" is neither an IPv6 address nor host:port; each
  // refusal leaves loopback port 80 in place.
  for (const char* bad : {"", "[::1", "host:99999", "a:b:c"}) {
    EXPECT_FALSE(address.SetHostName(bad)) << bad;
    EXPECT_EQ(address.GetIP(), "127.0.0.1");
    EXPECT_EQ(address.GetPort(), 80);
  }
}

TEST(NetAddressTest, SpecialAddresses) {
  struct {
    CL_NetAddress::Special special;
    int family;
    const char* ip;
    bool loopback;
  } cases[] = {
      {CL_NetAddress::ANY, AF_INET, "0.0.0.0", false},
      {CL_NetAddress::ANY6, AF_INET6, "::", false},
      {CL_NetAddress::LOOPBACK, AF_INET, "127.0.0.1", true},
      {CL_NetAddress::LOOPBACK6, AF_INET6, "::1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const CL_NetAddress address(c.special, 51965);
    EXPECT_EQ(address.GetDomain(), c.family);
    EXPECT_EQ(address.GetIP(), c.ip);
    EXPECT_EQ(address.GetPort(), 51965);
    EXPECT_EQ(address.IsLoopback(), c.loopback);
    // The reported length follows the family: the IPv4 socket address struct for AF_INET, the IPv6
    // one otherwise.
    EXPECT_EQ(address.GetSockAddrLength(),
              c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
  EXPECT_EQ(CL_NetAddress::LocalHost(), CL_NetAddress(CL_NetAddress::LOOPBACK, 0));
}

TEST(NetAddressTest, NoAddressAndOtherFamilies) {
  const CL_NetAddress none;
  EXPECT_FALSE(none.IsOk());
  EXPECT_EQ(none.GetIP(), "");
  EXPECT_EQ(none.GetPort(), 0);
  EXPECT_EQ(none.GetHostName(), "");

  sockaddr_un local = {};
  local.sun_family = AF_UNIX;
  // A Unix-domain socket address counts as OK yet carries no IP or port; a null pointer gives
  // family 0.
  const CL_NetAddress unix(reinterpret_cast<const sockaddr*>(&local));
  EXPECT_TRUE(unix.IsOk());
  EXPECT_EQ(unix.GetDomain(), AF_UNIX);
  EXPECT_EQ(unix.GetIP(), "");
  EXPECT_EQ(unix.GetPort(), 0);
  EXPECT_EQ(CL_NetAddress(static_cast<const sockaddr*>(nullptr)).GetDomain(), 0);
}

TEST(NetAddressTest, Equality) {
  const CL_NetAddress a(0x0A000001u, 80);
  EXPECT_EQ(a, CL_NetAddress(std::string("10.0.0.1:80")));
  EXPECT_NE(a, CL_NetAddress(0x0A000001u, 81));
  EXPECT_NE(a, CL_NetAddress(0x0A000002u, 80));
  // Both are all-zero addresses, but their families differ, so equality compares the family too.
  EXPECT_NE(CL_NetAddress(CL_NetAddress::ANY, 0), CL_NetAddress(CL_NetAddress::ANY6, 0));
  EXPECT_EQ(CL_NetAddress(std::string("[::1]:7")), CL_NetAddress(CL_NetAddress::LOOPBACK6, 7));
  EXPECT_NE(CL_NetAddress(std::string("[::1]:7")), CL_NetAddress(std::string("[::2]:7")));
  EXPECT_EQ(CL_NetAddress(), CL_NetAddress());
  const CL_NetAddress copy = a;
  EXPECT_EQ(copy, a);
}

TEST(NetAddressTest, IsLocal) {
  CL_Init();
  EXPECT_TRUE(CL_NetAddress(CL_NetAddress::LOOPBACK, 0).IsLocal());
  EXPECT_TRUE(CL_NetAddress(std::string("127.0.0.1:9")).IsLocal());
  // A documentation address no machine here carries (nothing is sent).
  EXPECT_FALSE(CL_NetAddress(std::string("203.0.113.7")).IsLocal());
  EXPECT_FALSE(CL_NetAddress().IsLocal());
}

TEST(NetAddressTest, LocalAddressesStartWithLoopbackAndAreIPv4) {
  CL_Init();
  // The list starts with an IPv6 entry on port 1; since every result must be IPv4 with port 0,
  // GetLocalAddresses replaces the contents instead of appending.
  std::vector<CL_NetAddress> list = {CL_NetAddress(CL_NetAddress::ANY6, 1)};
  ASSERT_EQ(CL_NetAddress::GetLocalAddresses(list), CL_OK);
  ASSERT_GE(list.size(), 2u);  // loopback, then at least lo's own address
  EXPECT_EQ(list[0], CL_NetAddress::LocalHost());
  for (const CL_NetAddress& address : list) {
    EXPECT_EQ(address.GetDomain(), AF_INET);
    EXPECT_EQ(address.GetPort(), 0);
  }
  // A second call into an empty vector must give the same list in the same order.
  std::vector<CL_NetAddress> again;
  ASSERT_EQ(CL_NetAddress::GetLocalAddresses(again), CL_OK);
  EXPECT_EQ(again, list);
}

TEST(NetAddressTest, LookupOfTextThatIsNoAddress) {
  // Texts that are neither an address nor a name come back unchanged, and the empty text stays
  // empty.
  EXPECT_EQ(CL_NetAddress::Lookup(""), "");
  EXPECT_EQ(CL_NetAddress::Lookup("1.2.3"), "1.2.3");
  EXPECT_EQ(CL_NetAddress::Lookup("[::1]"), "[::1]");
}

TEST(NetAddressTest, LookupThroughHostsFile) {
  if (!HostsFileKnowsLocalhost()) GTEST_SKIP() << "the hosts file does not name localhost";
  EXPECT_EQ(CL_NetAddress::Lookup("localhost"), "127.0.0.1");
  EXPECT_FALSE(CL_NetAddress::Lookup("127.0.0.1").empty());
  // The text constructor resolves the name part of name:port as well.
  const CL_NetAddress address{std::string("localhost:8080")};
  EXPECT_EQ(address.GetIP(), "127.0.0.1");
  EXPECT_EQ(address.GetPort(), 8080);
  // The reverse lookup of the loopback address must give some name.
  EXPECT_FALSE(CL_NetAddress(CL_NetAddress::LOOPBACK, 0).GetHostName().empty());
}
