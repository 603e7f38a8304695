// Fuzz target for the readers of discovery: the answer datagram and the
// result blob. The first byte chooses the reader (even: an answer, odd: a
// result); the rest is the input, handed over in a buffer of exactly its
// size so that any over-read is reported. Both take their input whole (a
// datagram arrives in one piece, a result is handed over complete), so
// there are no fragments to feed here.
//
// An answer that is accepted keeps exactly the bytes it announces; the
// servers read from a result write back to the very bytes they came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "nupr/init.h"
#include "nupr/transport/discovery.h"
#include "nupr/transport/packet.h"

namespace {

void Answer(const uint8_t* bytes, size_t size) {
  CL_DiscoveryAnswer answer;
  if (CL_ParseDiscoveryAnswer(bytes, size, &answer) != CL_OK) return;
  uint16_t used;
  std::memcpy(&used, bytes + CL_DISCOVERY_OFFSET_SIZE, sizeof used);
  if (size < CL_DISCOVERY_ANSWER_SIZE || used > CL_DISCOVERY_INFO_SIZE ||
      answer.fInfo.GetSize() != used || answer.fInfo.Tell() != 0 ||
      answer.GetPort() < CL_DISCOVERY_LOWEST_PORT || answer.fVersion < CL_PACKET_VERSION ||
      (used && std::memcmp(answer.fInfo.GetDataForRead(), bytes + CL_DISCOVERY_OFFSET_INFO,
                           used) != 0)) {
    __builtin_trap();
  }
}

void Result(const uint8_t* bytes, size_t size) {
  // Borrowed, not copied: the reader sees exactly these bytes.
  const CL_Blob result(bytes, uint32_t(size), false);
  CL_DiscoveryResultReader reader(result);
  if (reader.GetRoom() > size / CL_DiscoveryResultReader::MIN_SERVER_SIZE) __builtin_trap();
  std::vector<CL_DiscoveredServer> servers;
  CL_DiscoveredServer server;
  while (reader.Next(&server)) servers.push_back(server);
  if (reader.Next(&server)) __builtin_trap();
  if (size < 4) {
    if (reader.GetCount() != 0 || !servers.empty()) __builtin_trap();
    return;
  }
  // Written again (the count aside), the servers are the bytes they were
  // read from.
  const CL_Blob written = CL_WriteDiscoveryResult(servers);
  if (written.GetSize() > size ||
      std::memcmp(written.GetDataForRead() + 4, bytes + 4, written.GetSize() - 4) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size == 0 || size > CL_Blob::MAX_SIZE) return 0;
  std::unique_ptr<uint8_t[]> input(new uint8_t[size - 1]);
  std::memcpy(input.get(), data + 1, size - 1);
  if (data[0] & 1) {
    Result(input.get(), size - 1);
  } else {
    Answer(input.get(), size - 1);
  }
  return 0;
}
