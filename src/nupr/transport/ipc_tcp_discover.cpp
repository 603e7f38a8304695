// CL_TCPClient discovery: UDP broadcasts to the discovery ports and the
// collection of the servers' answers.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "ipc_tcp_jobs.h"
#include "nupr/transport/discovery.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/codec/md5.h"
#include "nupr/transport/net_interface.h"
#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"

namespace {

// After the broadcasts of a pass, the rest of the pass minus this is spent
// listening.
constexpr uint32_t LISTEN_MARGIN_MS = 100;
constexpr uint32_t SEND_PAUSE_MS = 10;
constexpr uint32_t SELECT_SLICE_MS = 100;
// Datagrams taken from one ready socket before the others get their turn.
constexpr uint32_t DATAGRAMS_PER_TURN = 64;

// Interface enumeration is serialised across all discoveries of the process.
CL_Mutex sInterfaceLock;

// Where the requests go: the broadcast address of every interface that is
// up, can broadcast and is not loopback; without one, the own address of
// every loopback interface.
std::vector<CL_NetAddress> DiscoveryTargets() {
  CL_NetInterface interfaces[CL_TCPClient::MAX_INTERFACES];
  uint32_t count;
  {
    CL_AutoLocker lock(sInterfaceLock);
    count = CL_NetInterface::Enumerate(interfaces, CL_TCPClient::MAX_INTERFACES);
  }
  std::vector<CL_NetAddress> targets;
  for (uint32_t i = 0; i < count; ++i) {
    const CL_NetInterface& nic = interfaces[i];
    const uint32_t wanted = CL_NIC_UP | CL_NIC_CAN_BROADCAST;
    if ((nic.fFeatures & wanted) == wanted && !(nic.fFeatures & CL_NIC_IS_LOOPBACK) &&
        nic.fBroadcast.IsOk()) {
      targets.push_back(nic.fBroadcast);
    }
  }
  if (targets.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      if ((interfaces[i].fFeatures & CL_NIC_IS_LOOPBACK) && interfaces[i].fAddress.IsOk()) {
        targets.push_back(interfaces[i].fAddress);
      }
    }
  }
  return targets;
}

// The key a server is listed under: the MD5 (upper-case hex) of the
// upper-case hex text of its identifier's 8 little-endian bytes.
std::string ServerKey(uint64_t id) {
  uint8_t bytes[sizeof id];
  std::memcpy(bytes, &id, sizeof id);
  const std::string hex = CL_Blob(bytes, sizeof bytes).Encode(CL_BLOB_CODING_BASE_16);
  return CLU_MD5(hex).Get();
}

}  // namespace

int CL_TCPClient::DiscoverJob::Run() {
  CL_Blob input = fInput;
  input.Rewind();
  uint16_t firstPort = 0;
  firstPort << input;
  const uint32_t base = firstPort ? firstPort : DEFAULT_DISCOVERY_PORT;
  const uint32_t budget = fTimeOut;
  const uint32_t passes = budget >= DISCOVERY_PASS_MS ? budget / DISCOVERY_PASS_MS : 1;
  const uint32_t perPass = budget / passes;
  const uint32_t listenTime = perPass > LISTEN_MARGIN_MS ? perPass - LISTEN_MARGIN_MS : 0;

  const std::vector<CL_NetAddress> targets = DiscoveryTargets();
  if (IsAborted()) {
    CL_Blob empty;
    return Fail(CL_ERROR_CANCELLED, empty);
  }

  CL_PacketHeader request;
  request.fType = CL_PACKET_TYPE_DISCOVER;
  // Answers come from the network, where anybody may send many: the list
  // is bounded and duplicates are found by a set, not by a walk of the list.
  std::vector<CL_DiscoveredServer> found;
  std::unordered_set<uint64_t> seen;

  // Takes the datagrams waiting on `socket` and keeps the sound answers.
  auto collect = [&](CL_Socket& socket) {
    for (uint32_t i = 0; i < DATAGRAMS_PER_TURN && !IsAborted(); ++i) {
      uint8_t datagram[CL_DISCOVERY_ANSWER_SIZE];
      uint32_t count = 0;
      const CL_Status status = socket.Read(datagram, sizeof datagram, 0, &count);
      if (status != CL_OK) {
        // Nothing more waiting (or an empty datagram, which is gone now),
        // or a failure: drop whatever is left.
        if (status != CL_ERROR_TIMEOUT) socket.Discard();
        return;
      }
      CL_DiscoveryAnswer answer;
      if (CL_ParseDiscoveryAnswer(datagram, count, &answer) != CL_OK) continue;
      if (!seen.insert(answer.fID).second) continue;
      found.push_back({ServerKey(answer.fID), socket.GetAddress().GetIP(), answer.GetPort(),
                       std::move(answer.fInfo)});
      if (found.size() >= MAX_SERVERS) return;
    }
  };

  for (uint32_t pass = 0; pass < passes && !IsAborted() && found.size() < MAX_SERVERS; ++pass) {
    std::vector<CL_Socket> sockets;
    for (uint32_t k = 0; k < DISCOVERY_PORTS; ++k) {
      const uint32_t port = base + k * DISCOVERY_PORT_STEP;
      if (port > 0xFFFF) break;
      for (const CL_NetAddress& target : targets) {
        CL_NetAddress address = target;
        address.SetPort(uint16_t(port));
        CL_Socket socket;
        if (socket.SetBroadcast(address) != CL_OK) continue;
        if (socket.Write(&request, CL_PACKET_HEADER_SIZE, perPass, nullptr) != CL_OK) continue;
        sockets.push_back(socket);
      }
      CL_Thread::Sleep(SEND_PAUSE_MS);
    }

    const uint32_t start = CL_GetTime();
    while (!sockets.empty() && !IsAborted() && found.size() < MAX_SERVERS) {
      const uint32_t elapsed = CL_GetTime() - start;
      if (elapsed >= listenTime) break;
      CL_SocketSet ready = sockets;
      const CL_Status status =
          CL_Socket::Select(&ready, nullptr, nullptr, nullptr,
                            std::min(SELECT_SLICE_MS, listenTime - elapsed));
      if (status == CL_ERROR_TIMEOUT) continue;
      if (status != CL_OK) break;
      for (CL_Socket& socket : ready) collect(socket);
    }
    for (CL_Socket& socket : sockets) socket.Close();
  }

  if (IsAborted()) {
    CL_Blob empty;
    return Fail(CL_ERROR_CANCELLED, empty);
  }
  // The last server found comes first.
  std::reverse(found.begin(), found.end());
  CL_Blob result = CL_WriteDiscoveryResult(found);
  return Succeed(result);
}
