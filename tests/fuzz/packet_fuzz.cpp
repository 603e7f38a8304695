// Fuzz target for the packet reader and the message decoder: arbitrary bytes
// cut into packets as a receiver would (header, then the payload it
// announces, possibly cut short) and fed to one decoder, in clear or under a
// keyed cipher, with a small message limit. The first byte chooses the
// cipher and the limit.
#include <cstddef>
#include <cstdint>

#include "nupr/codec/cipher_tea.h"
#include "nupr/transport/packet.h"
#include "nupr/init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  CL_TEACipher tea;
  CL_Blob key("fuzz");
  tea.SetKey(key);
  const uint32_t limit = (options & 2) ? 1u << 16 : 1u << 20;
  CL_MessageDecoder decoder((options & 1) ? &tea : nullptr, limit);

  size_t offset = 0;
  while (offset < size) {
    CL_PacketHeader header;
    if (CL_ParsePacketHeader(data + offset, uint32_t(size - offset), header) != CL_OK) break;
    offset += CL_PACKET_HEADER_SIZE;
    const size_t available = size - offset;
    const uint32_t chunk = header.GetChunk();
    const uint32_t taken = available < chunk ? uint32_t(available) : chunk;
    CL_Blob payload(data + offset, taken);
    payload.Rewind();
    offset += taken;
    if (header.fType == CL_PACKET_TYPE_PING) continue;
    if (decoder.Add(header, payload) != CL_OK) break;
    if (decoder.GetPayload().GetSize() > limit) __builtin_trap();
    if (decoder.IsComplete()) {
      (void)decoder.CheckSumMatches();
      break;
    }
  }
  return 0;
}
