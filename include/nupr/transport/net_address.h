// CL_NetAddress: an IPv4 or IPv6 socket address (address and port).
//
// A plain value type: the platform's socket address (28 bytes: family, port
// and address in network byte order, as the platform keeps them) plus a
// cached answer of IsLocal(). Copies take the address and forget the cached
// answer. Family 0 means "no address" (IsOk() false).
//
// A single object is not synchronised and belongs to one thread at a time.
// The static functions may be called from any thread: the cache of local
// addresses behind GetLocalAddresses() and IsLocal() is process-wide and
// locked. Name resolution (SetHostName, GetHostName, Lookup, the constructor
// from text) goes through the platform resolver and may block for as long as
// the resolver takes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"

class CL_NetAddress : public CL_Object {
 public:
  enum Special {
    ANY = 0,        // 0.0.0.0
    ANY6 = 1,       // ::
    LOOPBACK = 2,   // 127.0.0.1
    LOOPBACK6 = 3,  // ::1
  };

  // Values of the cached IsLocal() answer.
  static constexpr uint32_t LOCAL_NONE = 0;  // not yet known
  static constexpr uint32_t LOCAL_TRUE = 1;
  static constexpr uint32_t LOCAL_FALSE = 2;

  // No address (family 0).
  CL_NetAddress();
  // One of the special addresses with a host-order port. Loopback addresses
  // know that they are local.
  explicit CL_NetAddress(Special special, uint16_t port = 0);
  // An IPv4 address from a host-order value (0x7F000001 is 127.0.0.1).
  CL_NetAddress(uint32_t ip, uint16_t port);
  // Copies a platform address: AF_INET and AF_INET6 addresses in full, any
  // other family as a generic sockaddr. A null pointer gives no address.
  explicit CL_NetAddress(const sockaddr* address);
  explicit CL_NetAddress(const sockaddr_in& address);
  explicit CL_NetAddress(const sockaddr_in6& address);
  // SetIP(text); when that fails SetHostName(text); when that fails too, no
  // address. May resolve a name (blocking).
  explicit CL_NetAddress(const std::string& text);
  CL_NetAddress(const CL_NetAddress& other);
  CL_NetAddress& operator=(const CL_NetAddress& other);

  // IPv4 address from a host-order value; the port is kept.
  void SetIP(uint32_t ip);
  // Numeric IPv4 text ("10.0.0.1"), else numeric IPv6 text ("fe80::1"; flow
  // information and scope 0). The port is kept. False, and nothing changed,
  // when the text is neither.
  bool SetIP(const std::string& text);
  // Resolves "host", "host:port", "[v6]:port" (a port is 1 to 5 decimal
  // digits up to 65535; without one the port becomes 0). The first IPv4
  // result other than 0.0.0.0 is taken, else the first IPv6 result other than
  // ::. False, and nothing changed, when the text is malformed (an empty
  // host, an unclosed bracket, a port above 65535, a ':' in a host that is
  // not numeric IPv6) or resolution fails or finds no such address. Blocks
  // while the resolver works.
  bool SetHostName(const std::string& text);

  // Host-order port; 0 for a family other than IPv4/IPv6.
  void SetPort(uint16_t port);
  uint16_t GetPort() const;
  // The raw address family (AF_INET, AF_INET6, 0 for none).
  void SetDomain(int family);
  int GetDomain() const;

  // Numeric text of the address ("127.0.0.1", "::1"); empty for a family
  // other than IPv4/IPv6. The port is not part of it.
  std::string GetIP() const;
  // Reverse lookup of the address; the numeric text when the resolver knows
  // no name; empty when the lookup fails. Blocks while the resolver works.
  std::string GetHostName() const;

  bool IsOk() const { return GetDomain() != 0; }
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
  // Whether the address is one of the machine's IPv4 addresses (compared by
  // numeric text, port ignored). The answer is cached in this object. False
  // when the machine's addresses cannot be read (not cached then).
  bool IsLocal() const;

  // Equal when the families match and, for IPv4 and IPv6, port and address
  // bytes match; two addresses of any other (equal) family are equal.
  bool operator==(const CL_NetAddress& other) const;
  bool operator!=(const CL_NetAddress& other) const { return !(*this == other); }

  // The platform address and the length that belongs to its family (16 for
  // IPv4, 28 for IPv6, sizeof(sockaddr) otherwise). For passing to connect,
  // bind, sendto and their kin.
  const sockaddr* GetSockAddr() const { return &fAddr; }
  socklen_t GetSockAddrLength() const;

  // A name (text starting with an ASCII letter) gives the numeric text of its
  // first IPv4 address other than 0.0.0.0, else its first IPv6 address other
  // than ::, or "" when it does not resolve. A numeric IPv4/IPv6 text gives
  // the reverse-resolved name (its numeric text when the resolver knows no
  // name), or "" when the reverse lookup fails. Any other text is returned
  // unchanged; "" gives "". Blocks while the resolver works.
  static std::string Lookup(const std::string& text);
  // The LOOPBACK address, port 0.
  static CL_NetAddress LocalHost();
  // Replaces `list` with LOOPBACK followed by every IPv4 address of the
  // machine's interfaces (ports 0). A result younger than 5 s is reused.
  // 0, or -1 when the interface list cannot be read (`list` then holds only
  // LOOPBACK).
  static CL_Status GetLocalAddresses(std::vector<CL_NetAddress>& list);

 private:
  union {
    sockaddr_in fIPv4;
    sockaddr_in6 fIPv6;
    sockaddr fAddr;
  };
  mutable uint32_t fLocal = LOCAL_NONE;
};
