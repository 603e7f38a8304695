// Fuzz target for the packet reader and the message decoder: arbitrary bytes
// fed to a reader in pieces of varying size (as a socket hands them over),
// and the packets it gives fed to one decoder, in clear or under a keyed
// cipher, with a small message limit. The first byte chooses the cipher,
// the limit and the piece sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "nupr/codec/cipher_tea.h"
#include "nupr/init.h"
#include "nupr/transport/packet.h"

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
  CL_PacketReader reader;

  // Piece sizes cycle through a few lengths picked by the option bits, so
  // that headers and payloads are cut at many places.
  const uint32_t pieces[4] = {1u + (options >> 4), 7u, 32u + (options >> 2), 9000u};
  size_t offset = 0;
  for (uint32_t turn = 0; offset < size; ++turn) {
    const uint32_t piece = pieces[turn % 4];
    const uint32_t wanted = uint32_t(std::min<size_t>(piece, size - offset));
    const uint32_t taken = reader.Feed(data + offset, wanted);
    // Whole packets are always taken out below, so a sound reader has room.
    if (taken == 0 && reader.GetStatus() == CL_OK) __builtin_trap();
    offset += taken;
    CL_Packet packet;
    CL_Status status;
    while ((status = reader.Next(packet)) == CL_OK) {
      if (packet.fHeader.fType == CL_PACKET_TYPE_PING) continue;
      if (decoder.Add(packet.fHeader, packet.fData) != CL_OK) return 0;
      if (decoder.GetPayload().GetSize() > limit) __builtin_trap();
      if (decoder.IsComplete()) {
        (void)decoder.CheckSumMatches();
        return 0;
      }
    }
    if (status != CL_ERROR_WOULD_BLOCK) return 0;
  }
  return 0;
}
