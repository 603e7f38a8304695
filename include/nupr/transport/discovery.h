// The bytes of server discovery: the answer datagram a server sends, and
// the result blob that CL_TCPClient::Discover hands its caller.
//
// Answer datagram (CL_DISCOVERY_ANSWER_SIZE bytes, little-endian, no
// padding): magic, protocol version, the server's 64-bit identifier (its low
// 16 bits are the server's TCP port), the bytes of the info field in use,
// the checksum (CL_CheckSum) of all CL_DISCOVERY_INFO_SIZE info bytes, then
// the info field: the server's description block and filler.
//
// Result blob: a uint32 count, then per server its key and host as texts
// with a NUL after each, its port as uint16, and its description block as a
// uint32 length and that many bytes. CL_WriteDiscoveryResult writes it and
// CL_DiscoveryResultReader reads it, both from one list of the fields, so
// that writer and reader agree by construction.
//
// Everything here works on the caller's values: nothing is shared or
// locked. Readers take bytes from the network and are bounded by the bytes
// they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nupr/runtime/errors.h"
#include "nupr/values/blob.h"

constexpr uint32_t CL_DISCOVERY_ANSWER_SIZE = 1046;
constexpr uint32_t CL_DISCOVERY_INFO_SIZE = 1024;
// Where each field of the answer starts.
constexpr uint32_t CL_DISCOVERY_OFFSET_MAGIC = 0;
constexpr uint32_t CL_DISCOVERY_OFFSET_VERSION = 4;
constexpr uint32_t CL_DISCOVERY_OFFSET_ID = 8;
constexpr uint32_t CL_DISCOVERY_OFFSET_SIZE = 16;
constexpr uint32_t CL_DISCOVERY_OFFSET_CHECKSUM = 18;
constexpr uint32_t CL_DISCOVERY_OFFSET_INFO = 22;
static_assert(CL_DISCOVERY_OFFSET_VERSION == CL_DISCOVERY_OFFSET_MAGIC + 4 &&
                  CL_DISCOVERY_OFFSET_ID == CL_DISCOVERY_OFFSET_VERSION + 4 &&
                  CL_DISCOVERY_OFFSET_SIZE == CL_DISCOVERY_OFFSET_ID + 8 &&
                  CL_DISCOVERY_OFFSET_CHECKSUM == CL_DISCOVERY_OFFSET_SIZE + 2 &&
                  CL_DISCOVERY_OFFSET_INFO == CL_DISCOVERY_OFFSET_CHECKSUM + 4,
              "the answer's fields follow each other without padding");
static_assert(CL_DISCOVERY_OFFSET_INFO + CL_DISCOVERY_INFO_SIZE == CL_DISCOVERY_ANSWER_SIZE,
              "the info field ends the answer");
// Servers listen on TCP ports from here up; an answer naming a lower one is
// ignored.
constexpr uint16_t CL_DISCOVERY_LOWEST_PORT = 1024;

// One answer as CL_ParseDiscoveryAnswer reads it.
struct CL_DiscoveryAnswer {
  uint64_t fID = 0;
  uint32_t fVersion = 0;
  CL_Blob fInfo;  // the bytes of the info field in use (position 0)

  uint16_t GetPort() const { return uint16_t(fID & 0xFFFF); }
};

// Reads the answer datagram in `bytes`: its first CL_DISCOVERY_ANSWER_SIZE
// bytes (anything after them is not read). Returns 0 with `*answer` set, or,
// with `*answer` unchanged: CL_ERROR_INVALID_REPLY when `length` is shorter
// than an answer, the checksum does not match the info field, the size in
// use exceeds it or the port is below CL_DISCOVERY_LOWEST_PORT;
// CL_ERROR_UNSUPPORTED_PROTOCOL when the magic is not CL_PACKET_MAGIC or the
// version is older than CL_PACKET_VERSION. The checksum is verified before
// any other field but the magic is looked at.
CL_Status CL_ParseDiscoveryAnswer(const uint8_t* bytes, size_t length, CL_DiscoveryAnswer* answer);

// One server of a discovery result.
struct CL_DiscoveredServer {
  std::string fKey;   // the server's key (no NUL inside)
  std::string fHost;  // its address as numeric text (no NUL inside)
  uint16_t fPort = 0;
  CL_Blob fInfo;      // its description block (position 0)
};

// The result blob listing `servers` in the given order, at position 0.
// REQUIRES: no key or host holds a NUL.
CL_Blob CL_WriteDiscoveryResult(const std::vector<CL_DiscoveredServer>& servers);

// Reads a result blob one server at a time. The reader keeps a reference to
// the blob's bytes, which must not change while it reads.
class CL_DiscoveryResultReader {
 public:
  // The smallest server in a result: two empty texts, a port and a length.
  static constexpr size_t MIN_SERVER_SIZE = 1 + 1 + 2 + 4;

  explicit CL_DiscoveryResultReader(const CL_Blob& result);

  // The count the result declares; 0 when it is too short to hold one. The
  // count is the writer's word: servers are there only as far as Next()
  // finds them.
  uint32_t GetCount() const { return fCount; }

  // The most servers the bytes not yet read could hold.
  size_t GetRoom() const { return fLeft / MIN_SERVER_SIZE; }

  // The next server into `*server`: true, or false with `*server` unchanged
  // when the rest of the result does not hold a whole one (a text without
  // its NUL, a length beyond the bytes left); after a false every later call
  // is false too.
  bool Next(CL_DiscoveredServer* server);

 private:
  CL_Blob fResult;  // shares the caller's bytes
  const uint8_t* fData;
  size_t fLeft;
  uint32_t fCount = 0;
};
