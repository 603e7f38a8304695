/*
 * Holds one IPv4 or IPv6 socket address and converts it to and from text, host names and raw
 * sockaddr structures. The three views fIPv4, fIPv6 and fAddr share storage: the family is always
 * read through fAddr whichever view wrote it, and zeroing or copying fIPv6, the largest, covers
 * all of them. Text is parsed as a numeric address first, then as "host", "host:port" or
 * "[v6]:port" and resolved. IsLocal caches its answer in fLocal, checked against a process-wide
 * list of local addresses that is enumerated at most once every LOCAL_CACHE_MS.
 */
#include "nupr/transport/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "nupr/runtime/lock.h"
#include "nupr/runtime/clock.h"
#include "../unix/net_platform.h"

namespace {

// GetLocalAddresses measures the cache's age by unsigned subtraction, so a wrap of the clock
// counter still gives the right age.
constexpr uint32_t LOCAL_CACHE_MS = 5000;
constexpr size_t MAX_HOST_NAME = 1025;  // name buffer for reverse lookups, NUL included

// The process-wide result of the last enumeration of local addresses.
struct LocalAddressCache {
  CL_Mutex fLock;
  bool fFilled = false;
  uint32_t fTime = 0;
  std::vector<CL_NetAddress> fList;
};

// Never destroyed, so calls made while static objects are being torn down still find a valid lock
// and list.
LocalAddressCache& GetLocalCache() {
  static LocalAddressCache* cache = new LocalAddressCache;  // lives to the process's end
  return *cache;
}

bool IsAnyIPv6(const in6_addr& address) {
  static const in6_addr any = IN6ADDR_ANY_INIT;
  return std::memcmp(&address, &any, sizeof any) == 0;
}

// Resolves `host` and keeps the first IPv4 address other than 0.0.0.0, else
// the first IPv6 address other than ::. False when there is none.
bool Resolve(const std::string& host, CL_NetAddress& result) {
  // Null hints ask for every family and socket type, so one address may appear several times; only
  // the first match below matters.
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, nullptr, &list) != 0 || !list) return false;
  const addrinfo* found = nullptr;
  for (const addrinfo* item = list; item && !found; item = item->ai_next) {
    if (item->ai_family == AF_INET && item->ai_addrlen >= sizeof(sockaddr_in)) {
      const sockaddr_in* ipv4 = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
      if (ipv4->sin_addr.s_addr != 0) found = item;
    }
  }
  // Reached only when no usable IPv4 address was found, since the loop condition checks `found`.
  for (const addrinfo* item = list; item && !found; item = item->ai_next) {
    if (item->ai_family == AF_INET6 && item->ai_addrlen >= sizeof(sockaddr_in6)) {
      const sockaddr_in6* ipv6 = reinterpret_cast<const sockaddr_in6*>(item->ai_addr);
      if (!IsAnyIPv6(ipv6->sin6_addr)) found = item;
    }
  }
  // The address is copied out before freeaddrinfo, because ai_addr belongs to the list.
  if (found) result = CL_NetAddress(found->ai_addr);
  freeaddrinfo(list);
  return found != nullptr;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits "host", "host:port" or "[v6]:port". False for malformed text.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port,
                   bool& bracketed) {
  std::string portText;
  bracketed = false;
  // "[::1]:8080" gives host "::1" and port 8080; "[::1]" gives port 0; "[::1]x" and "[::1]:" are
  // refused.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    bracketed = true;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
      if (!AllDigits(portText)) return false;
    }
  } else {
    // Only the first colon counts: "srv:80" gives host "srv" and port 80, while for "fe80::1" the
    // rest ":1" is not all digits, so the whole text is the host and SetHostName parses it as
    // IPv6.
    const size_t colon = text.find(':');
    if (colon != std::string::npos && AllDigits(text.substr(colon + 1))) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
    } else {
      host = text;  // no port, or an IPv6 literal
    }
  }
  port = 0;
  if (!portText.empty()) {
    // Five digits at most keeps stoul in range; "70000" passes this test but is refused as above
    // 0xFFFF.
    if (portText.size() > 5) return false;
    const unsigned long value = std::stoul(portText);
    if (value > 0xFFFF) return false;
    port = uint16_t(value);
  }
  // "[]" and ":80" leave an empty host and fail.
  return !host.empty();
}

}  // namespace

CL_NetAddress::CL_NetAddress() { std::memset(&fIPv6, 0, sizeof fIPv6); }

// SetPort does nothing until a family is set, so it comes after the switch; loopback addresses are
// marked local without an enumeration.
CL_NetAddress::CL_NetAddress(Special special, uint16_t port) : CL_NetAddress() {
  switch (special) {
    case ANY:
    case LOOPBACK:
      fIPv4.sin_family = AF_INET;
      fIPv4.sin_addr.s_addr = htonl(special == LOOPBACK ? INADDR_LOOPBACK : INADDR_ANY);
      break;
    case ANY6:
      fIPv6.sin6_family = AF_INET6;
      fIPv6.sin6_addr = in6addr_any;
      break;
    case LOOPBACK6:
      fIPv6.sin6_family = AF_INET6;
      fIPv6.sin6_addr = in6addr_loopback;
      break;
  }
  SetPort(port);
  if (special == LOOPBACK || special == LOOPBACK6) fLocal = LOCAL_TRUE;
}

// Both `ip` and `port` are in host byte order.
CL_NetAddress::CL_NetAddress(uint32_t ip, uint16_t port) : CL_NetAddress() {
  fIPv4.sin_family = AF_INET;
  fIPv4.sin_addr.s_addr = htonl(ip);
  fIPv4.sin_port = htons(port);
}

// A null pointer leaves the empty address (family 0, port 0). The source must hold as many bytes
// as the form its family names; an unknown family copies only sizeof(sockaddr).
CL_NetAddress::CL_NetAddress(const sockaddr* address) : CL_NetAddress() {
  if (!address) return;
  switch (address->sa_family) {
    case AF_INET:
      std::memcpy(&fIPv4, address, sizeof fIPv4);
      break;
    case AF_INET6:
      std::memcpy(&fIPv6, address, sizeof fIPv6);
      break;
    default:
      std::memcpy(&fAddr, address, sizeof fAddr);
      break;
  }
}

CL_NetAddress::CL_NetAddress(const sockaddr_in& address) : CL_NetAddress() { fIPv4 = address; }

CL_NetAddress::CL_NetAddress(const sockaddr_in6& address) : CL_NetAddress() { fIPv6 = address; }

// If neither numeric parsing nor host-name resolution succeeds, the address stays empty.
CL_NetAddress::CL_NetAddress(const std::string& text) : CL_NetAddress() {
  if (!SetIP(text)) SetHostName(text);
}

CL_NetAddress::CL_NetAddress(const CL_NetAddress& other) : CL_NetAddress() {
  std::memcpy(&fIPv6, &other.fIPv6, sizeof fIPv6);
}

// fLocal is reset so that IsLocal checks the new address instead of answering for the old one.
CL_NetAddress& CL_NetAddress::operator=(const CL_NetAddress& other) {
  if (this != &other) {
    std::memcpy(&fIPv6, &other.fIPv6, sizeof fIPv6);
    fLocal = LOCAL_NONE;
  }
  return *this;
}

void CL_NetAddress::SetIP(uint32_t ip) {
  // The port is read before the memset clears it, so it survives a change of family, e.g. 443
  // stays 443 when an IPv6 address becomes IPv4.
  const uint16_t port = GetPort();
  std::memset(&fIPv6, 0, sizeof fIPv6);
  fIPv4.sin_family = AF_INET;
  fIPv4.sin_addr.s_addr = htonl(ip);
  fIPv4.sin_port = htons(port);
  fLocal = LOCAL_NONE;
}

bool CL_NetAddress::SetIP(const std::string& text) {
  in_addr ipv4;
  in6_addr ipv6;
  const uint16_t port = GetPort();
  // IPv4 text is tried before IPv6; on failure the object is left as it was.
  if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
    std::memset(&fIPv6, 0, sizeof fIPv6);
    fIPv4.sin_family = AF_INET;
    fIPv4.sin_addr = ipv4;
  } else if (inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
    std::memset(&fIPv6, 0, sizeof fIPv6);
    fIPv6.sin6_family = AF_INET6;
    fIPv6.sin6_addr = ipv6;
  } else {
    return false;
  }
  SetPort(port);
  fLocal = LOCAL_NONE;
  return true;
}

bool CL_NetAddress::SetHostName(const std::string& text) {
  std::string host;
  uint16_t port = 0;
  bool bracketed = false;
  if (!SplitHostPort(text, host, port, bracketed)) return false;
  CL_NetAddress resolved;
  // The result is built in a separate address, so a failed lookup leaves this one unchanged, and
  // the assignment resets fLocal.
  if (bracketed || host.find(':') != std::string::npos) {
    // Only a numeric IPv6 address may hold a ':'; never hand anything else
    // with one to the resolver.
    in6_addr ipv6;
    if (inet_pton(AF_INET6, host.c_str(), &ipv6) != 1) return false;
    resolved.SetIP(host);
  } else if (!Resolve(host, resolved)) {
    return false;
  }
  resolved.SetPort(port);
  *this = resolved;
  return true;
}

void CL_NetAddress::SetPort(uint16_t port) {
  if (fAddr.sa_family == AF_INET) fIPv4.sin_port = htons(port);
  else if (fAddr.sa_family == AF_INET6) fIPv6.sin6_port = htons(port);
}

uint16_t CL_NetAddress::GetPort() const {
  if (fAddr.sa_family == AF_INET) return ntohs(fIPv4.sin_port);
  if (fAddr.sa_family == AF_INET6) return ntohs(fIPv6.sin6_port);
  return 0;
}

// Only the family field changes; the bytes beneath are kept and are read in the new family's
// layout.
void CL_NetAddress::SetDomain(int family) {
  fAddr.sa_family = sa_family_t(family);
  fLocal = LOCAL_NONE;
}

int CL_NetAddress::GetDomain() const { return fAddr.sa_family; }

std::string CL_NetAddress::GetIP() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (fAddr.sa_family == AF_INET) {
    if (!inet_ntop(AF_INET, &fIPv4.sin_addr, text, sizeof text)) return std::string();
  } else if (fAddr.sa_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &fIPv6.sin6_addr, text, sizeof text)) return std::string();
  } else {
    return std::string();
  }
  return text;
}

std::string CL_NetAddress::GetHostName() const {
  if (fAddr.sa_family != AF_INET && fAddr.sa_family != AF_INET6) return std::string();
  char name[MAX_HOST_NAME] = {};
  // With flags 0, getnameinfo returns the numeric form when no name is found; only an outright
  // failure gives an empty string.
  if (getnameinfo(GetSockAddr(), GetSockAddrLength(), name, sizeof name, nullptr, 0, 0) != 0) {
    return std::string();
  }
  return name;
}

bool CL_NetAddress::IsLoopback() const {
  if (fAddr.sa_family == AF_INET) return (ntohl(fIPv4.sin_addr.s_addr) >> 24) == 127;
  if (fAddr.sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&fIPv6.sin6_addr);
  return false;
}

bool CL_NetAddress::IsLocal() const {
  // A failed enumeration returns false without caching, so the next call tries again. Only the IP
  // text is compared: ports do not matter.
  if (fLocal == LOCAL_NONE) {
    std::vector<CL_NetAddress> locals;
    if (GetLocalAddresses(locals) != CL_OK) return false;
    fLocal = LOCAL_FALSE;
    const std::string ip = GetIP();
    for (const CL_NetAddress& local : locals) {
      if (local.GetIP() == ip) {
        fLocal = LOCAL_TRUE;
        break;
      }
    }
  }
  return fLocal == LOCAL_TRUE;
}

// For IPv6 the flow info and scope id are not compared; two addresses of any other family are
// equal whenever their families match.
bool CL_NetAddress::operator==(const CL_NetAddress& other) const {
  if (fAddr.sa_family != other.fAddr.sa_family) return false;
  if (fAddr.sa_family == AF_INET) {
    return fIPv4.sin_port == other.fIPv4.sin_port &&
           fIPv4.sin_addr.s_addr == other.fIPv4.sin_addr.s_addr;
  }
  if (fAddr.sa_family == AF_INET6) {
    return fIPv6.sin6_port == other.fIPv6.sin6_port &&
           std::memcmp(&fIPv6.sin6_addr, &other.fIPv6.sin6_addr, sizeof fIPv6.sin6_addr) == 0;
  }
  return true;
}

socklen_t CL_NetAddress::GetSockAddrLength() const {
  if (fAddr.sa_family == AF_INET) return sizeof(sockaddr_in);
  if (fAddr.sa_family == AF_INET6) return sizeof(sockaddr_in6);
  return sizeof(sockaddr);
}

// Text starting with a letter is resolved to an IP string; numeric text (including "::1") is
// looked up in reverse; anything else, such as a name starting with a digit, is returned
// unchanged.
std::string CL_NetAddress::Lookup(const std::string& text) {
  if (text.empty()) return std::string();
  const char first = text[0];
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
    CL_NetAddress address;
    if (!Resolve(text, address)) return std::string();
    return address.GetIP();
  }
  CL_NetAddress address;
  if (!address.SetIP(text)) return text;
  return address.GetHostName();
}

CL_NetAddress CL_NetAddress::LocalHost() { return CL_NetAddress(LOOPBACK, 0); }

// The loopback address is listed first. The cache lock is held during enumeration, so concurrent
// callers wait instead of enumerating together; a failure leaves the cache as it was.
CL_Status CL_NetAddress::GetLocalAddresses(std::vector<CL_NetAddress>& list) {
  list.clear();
  list.push_back(LocalHost());
  LocalAddressCache& cache = GetLocalCache();
  CL_AutoLocker locker(cache.fLock);
  if (cache.fFilled && CL_GetTime() - cache.fTime < LOCAL_CACHE_MS) {
    list = cache.fList;
    return CL_OK;
  }
  if (!CL_ReadIPv4Addresses(list)) return CL_ERROR_GENERIC;
  cache.fList = list;
  cache.fTime = CL_GetTime();
  cache.fFilled = true;
  return CL_OK;
}
