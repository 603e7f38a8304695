/*
 * Checks a discovery answer datagram and copies its identifier, version and info bytes into a
 * CL_DiscoveryAnswer. It also writes a list of discovered servers into a blob and reads that blob
 * back one server per call. The blob holds a uint32 count, then each server as key text, host
 * text, port and a length-prefixed info block. Writer and reader both walk EachField, so the field
 * order is set in one place. The reader keeps a position and a remaining-byte count in fResult,
 * and after one malformed server every later Next fails.
 */
#include "nupr/transport/discovery.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "nupr/transport/packet.h"

namespace {

template <typename T>
T ReadField(const uint8_t* bytes, uint32_t offset) {
  // Bytes are copied in host order, so any host that is not little-endian fails to compile rather
  // than misreading fields.
  static_assert(std::endian::native == std::endian::little, "fields are read in place");
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The fields of one server in the result, in order. The writer and the
// reader both walk this one list, each with its own `Fields`: Text for a
// text and its NUL, Port for a uint16, Block for a uint32 length and the
// bytes it counts. A false from a reader's field stops the walk.
template <typename Fields, typename Server>
bool EachField(Fields& fields, Server& server) {
  return fields.Text(server.fKey) && fields.Text(server.fHost) && fields.Port(server.fPort) &&
         fields.Block(server.fInfo);
}

class ResultWriter {
 public:
  explicit ResultWriter(CL_Blob* out) : fOut(out) {}

  bool Text(const std::string& text) {
    // The reader ends a text at its first NUL, so an embedded NUL would shift every field after
    // it.
    assert(text.find('\0') == std::string::npos);
    *fOut += text;
    return true;
  }
  bool Port(uint16_t port) {
    *fOut += port;
    return true;
  }
  bool Block(const CL_Blob& block) {
    *fOut += block.GetSize();
    if (block.GetSize()) fOut->Write(block.GetDataForRead(), block.GetSize());
    return true;
  }

 private:
  CL_Blob* fOut;
};

// Reads into its own fields, so that a server cut short leaves the
// caller's untouched.
class ResultFields {
 public:
  ResultFields(const uint8_t** data, size_t* left) : fData(data), fLeft(left) {}

  bool Text(std::string& out) {
    // With no bytes left, memchr is skipped, so the null data pointer of an empty result never
    // reaches it. A text without its NUL in the remaining bytes fails.
    const void* nul = *fLeft ? std::memchr(*fData, 0, *fLeft) : nullptr;
    if (!nul) return false;
    const size_t length = size_t(static_cast<const uint8_t*>(nul) - *fData);
    out.assign(reinterpret_cast<const char*>(*fData), length);
    Skip(length + 1);
    return true;
  }
  bool Port(uint16_t& out) {
    if (*fLeft < sizeof out) return false;
    out = ReadField<uint16_t>(*fData, 0);
    Skip(sizeof out);
    return true;
  }
  bool Block(CL_Blob& out) {
    uint32_t size;
    if (*fLeft < sizeof size) return false;
    size = ReadField<uint32_t>(*fData, 0);
    // Comparing against the bytes left after the length prefix avoids an unsigned wrap. For
    // example, with 10 bytes left a size of 7 fails, since only 6 follow the prefix.
    if (size > *fLeft - sizeof size) return false;
    Skip(sizeof size);
    out = CL_Blob(*fData, size);
    out.Rewind();
    Skip(size);
    return true;
  }

 private:
  void Skip(size_t count) {
    *fData += count;
    *fLeft -= count;
  }

  const uint8_t** fData;
  size_t* fLeft;
};

}  // namespace

CL_Status CL_ParseDiscoveryAnswer(const uint8_t* bytes, size_t length,
                                  CL_DiscoveryAnswer* answer) {
  if (length < CL_DISCOVERY_ANSWER_SIZE) return CL_ERROR_INVALID_REPLY;
  if (ReadField<uint32_t>(bytes, CL_DISCOVERY_OFFSET_MAGIC) != CL_PACKET_MAGIC) {
    return CL_ERROR_UNSUPPORTED_PROTOCOL;
  }
  // The checksum covers the whole info field, filler included.
  if (CL_CheckSum(bytes + CL_DISCOVERY_OFFSET_INFO, CL_DISCOVERY_INFO_SIZE) !=
      ReadField<uint32_t>(bytes, CL_DISCOVERY_OFFSET_CHECKSUM)) {
    return CL_ERROR_INVALID_REPLY;
  }
  const uint32_t version = ReadField<uint32_t>(bytes, CL_DISCOVERY_OFFSET_VERSION);
  if (version < CL_PACKET_VERSION) return CL_ERROR_UNSUPPORTED_PROTOCOL;
  const uint16_t size = ReadField<uint16_t>(bytes, CL_DISCOVERY_OFFSET_SIZE);
  // A size larger than the info field would make the copy below read past it.
  if (size > CL_DISCOVERY_INFO_SIZE) return CL_ERROR_INVALID_REPLY;
  const uint64_t id = ReadField<uint64_t>(bytes, CL_DISCOVERY_OFFSET_ID);
  if ((id & 0xFFFF) < CL_DISCOVERY_LOWEST_PORT) return CL_ERROR_INVALID_REPLY;
  answer->fID = id;
  answer->fVersion = version;
  answer->fInfo = CL_Blob(bytes + CL_DISCOVERY_OFFSET_INFO, size);
  answer->fInfo.Rewind();
  return CL_OK;
}

CL_Blob CL_WriteDiscoveryResult(const std::vector<CL_DiscoveredServer>& servers) {
  CL_Blob result;
  result += uint32_t(servers.size());
  ResultWriter writer(&result);
  // The result of EachField is ignored because every ResultWriter field returns true.
  for (const CL_DiscoveredServer& server : servers) EachField(writer, server);
  result.Rewind();
  return result;
}

CL_DiscoveryResultReader::CL_DiscoveryResultReader(const CL_Blob& result)
    : fResult(result),
      fData(fResult.GetSize() ? fResult.GetDataForRead() : nullptr),
      fLeft(fResult.GetSize()) {
  // A result too short for the count leaves nothing to read, so the first Next fails.
  if (fLeft < sizeof fCount) {
    fLeft = 0;
    return;
  }
  fCount = ReadField<uint32_t>(fData, 0);
  fData += sizeof fCount;
  fLeft -= sizeof fCount;
}

bool CL_DiscoveryResultReader::Next(CL_DiscoveredServer* server) {
  CL_DiscoveredServer read;
  ResultFields fields(&fData, &fLeft);
  if (!EachField(fields, read)) {
    // A failure ends the walk, so later calls fail at once. The caller's server is left untouched
    // because the fields were read into `read`.
    fLeft = 0;
    return false;
  }
  *server = std::move(read);
  return true;
}
