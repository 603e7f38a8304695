// The machine's interfaces, read with getifaddrs(): CL_NetInterface and the
// address list behind CL_NetAddress::GetLocalAddresses().
#include "nupr/transport/net_interface.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "net_platform.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/clock.h"

namespace {

// The last enumeration, shared by the whole process.
struct InterfaceCache {
  // fTime holds CL_GetTime at the last read. fFilled is false after a failed read, which forces
  // the next caller to read again.
  CL_RecursiveMutex fLock;
  bool fFilled = false;
  uint32_t fTime = 0;
  std::vector<CL_NetInterface> fList;
};

InterfaceCache& GetCache() {
  static InterfaceCache* cache = new InterfaceCache;  // lives to the process's end
  return *cache;
}

// Reads every interface that has an IPv4 address, the first address of each.
bool ReadInterfaces(std::vector<CL_NetInterface>& list) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;

  // The first pass maps each name to its AF_PACKET hardware address, copied up to MAC_SIZE bytes
  // and zero-padded. emplace keeps the first entry for a repeated name.
  std::map<std::string, std::array<uint8_t, CL_NetInterface::MAC_SIZE>> hardware;
  for (const ifaddrs* item = all; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_PACKET || !item->ifa_name) continue;
    const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
    std::array<uint8_t, CL_NetInterface::MAC_SIZE> mac = {};
    std::memcpy(mac.data(), link->sll_addr,
                std::min<size_t>(link->sll_halen, CL_NetInterface::MAC_SIZE));
    hardware.emplace(item->ifa_name, mac);
  }

  for (const ifaddrs* item = all; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    std::string name = item->ifa_name ? item->ifa_name : "";
    name = name.substr(0, name.find(':'));  // "eth0:1" is an alias of "eth0"
    // Only the entry just added is compared, using the same truncation as fName.
    if (!list.empty() && list.back().fName == name.substr(0, CL_NetInterface::MAX_NAME)) {
      continue;  // an interface's later addresses are left out
    }
    CL_NetInterface entry;
    entry.fName = name.substr(0, CL_NetInterface::MAX_NAME);
    entry.fAddress = CL_NetAddress(item->ifa_addr);
    if (item->ifa_netmask) entry.fNetmask = CL_NetAddress(item->ifa_netmask);
    const unsigned flags = item->ifa_flags;
    if (flags & IFF_UP) entry.fFeatures |= CL_NIC_UP;
    if (flags & IFF_BROADCAST) {
      entry.fFeatures |= CL_NIC_CAN_BROADCAST;
      if (item->ifa_broadaddr) entry.fBroadcast = CL_NetAddress(item->ifa_broadaddr);
    }
    if (flags & IFF_MULTICAST) entry.fFeatures |= CL_NIC_CAN_MULTICAST;
    // A loopback interface gets no MAC. Others keep zeros when no packet entry matched.
    if (flags & IFF_LOOPBACK) {
      entry.fFeatures |= CL_NIC_IS_LOOPBACK;
    } else {
      // The lookup uses the alias-stripped name before truncation.
      const auto found = hardware.find(name);
      if (found != hardware.end()) std::memcpy(entry.fMAC, found->second.data(), sizeof entry.fMAC);
    }
    list.push_back(entry);
  }
  freeifaddrs(all);
  return true;
}

}  // namespace

// Unlike ReadInterfaces, this keeps every IPv4 address, aliases and loopback included.
bool CL_ReadIPv4Addresses(std::vector<CL_NetAddress>& list) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  for (const ifaddrs* item = all; item; item = item->ifa_next) {
    if (item->ifa_addr && item->ifa_addr->sa_family == AF_INET) {
      CL_NetAddress address(item->ifa_addr);
      address.SetPort(0);
      list.push_back(address);
    }
  }
  freeifaddrs(all);
  return true;
}

// Returns how many entries were copied, at most `size`. The cache is re-read when it is older than
// CACHE_MS or when the last read failed.
uint32_t CL_NetInterface::Enumerate(CL_NetInterface* list, uint32_t size) {
  if (!list || size == 0) return 0;
  InterfaceCache& cache = GetCache();
  CL_AutoLocker locker(cache.fLock);
  if (!cache.fFilled || CL_GetTime() - cache.fTime >= CACHE_MS) {
    // The cache keeps every interface, whatever room this caller has, so a
    // later caller with more room is not handed a shortened list.
    std::vector<CL_NetInterface> found;
    const bool read = ReadInterfaces(found);
    // After a failed read, `found` is empty, so the swap also empties the cached list.
    cache.fList.swap(found);
    cache.fFilled = read;
    cache.fTime = CL_GetTime();
    if (!read) return 0;
  }
  const uint32_t count = uint32_t(std::min<size_t>(cache.fList.size(), size));
  std::copy(cache.fList.begin(), cache.fList.begin() + count, list);
  return count;
}

CL_Status CL_NetInterface::GetPrimaryMAC(uint8_t* mac) {
  // Computed once for the life of the process, from the first non-loopback interface among the
  // first 16. Interfaces that change later are not seen.
  static const std::array<uint8_t, MAC_SIZE> primary = [] {
    std::array<uint8_t, MAC_SIZE> result = {};
    CL_NetInterface list[16];
    const uint32_t count = Enumerate(list, 16);
    for (uint32_t i = 0; i < count; ++i) {
      if (!(list[i].fFeatures & CL_NIC_IS_LOOPBACK)) {
        std::memcpy(result.data(), list[i].fMAC, MAC_SIZE);
        break;
      }
    }
    return result;
  }();
  // All zeros means no such interface was found or it has no hardware address.
  if (std::all_of(primary.begin(), primary.end(), [](uint8_t b) { return b == 0; })) {
    return CL_ERROR_NO_INTERFACE;
  }
  if (mac) std::memcpy(mac, primary.data(), MAC_SIZE);
  return CL_OK;
}
