// CL_NetInterface: the machine's IPv4 network interfaces.
//
// Enumerate() lists the interfaces that carry an IPv4 address (one entry per
// interface: the first address it has; later addresses and aliases such as
// "eth0:1" are left out). Each entry is a plain value that owns its copy of
// the name. The result is cached process-wide for 5 s; Enumerate() and
// GetPrimaryMAC() may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/runtime/errors.h"
#include "nupr/transport/net_address.h"
#include "nupr/runtime/object.h"

enum CL_NetInterfaceFeatures : uint32_t {
  CL_NIC_NONE = 0,
  CL_NIC_UP = 1,
  CL_NIC_CAN_BROADCAST = 2,
  CL_NIC_CAN_MULTICAST = 4,
  CL_NIC_IS_LOOPBACK = 8,
};

class CL_NetInterface : public CL_Object {
 public:
  static constexpr uint32_t MAC_SIZE = 6;
  static constexpr uint32_t MAX_NAME = 15;  // characters kept of a name
  static constexpr uint32_t CACHE_MS = 5000;

  // Fills at most `size` entries of `list` (an array the caller owns, of at
  // least `size` entries) and returns how many it filled: 0 when the
  // interfaces cannot be read. Entries past the count are left alone.
  static uint32_t Enumerate(CL_NetInterface* list, uint32_t size);

  // The hardware address of the first interface that is not loopback, read
  // once per process, into `mac` (6 bytes). 0, or CL_ERROR_NO_INTERFACE (118)
  // when that interface has no hardware address or there is none (`mac` is
  // then left alone).
  static CL_Status GetPrimaryMAC(uint8_t* mac);

  std::string fName;                 // alias suffix removed, at most 15 characters
  uint8_t fMAC[MAC_SIZE] = {};       // all zero for loopback and for no hardware address
  CL_NetAddress fAddress;            // the interface's (first) IPv4 address
  CL_NetAddress fNetmask;
  CL_NetAddress fBroadcast;          // no address unless CL_NIC_CAN_BROADCAST
  uint32_t fFeatures = CL_NIC_NONE;  // CL_NetInterfaceFeatures bits
};
