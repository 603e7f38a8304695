#include "nupr/system/uuid_generator.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nupr/codec/cipher_blowfish.h"
#include "nupr/codec/sha.h"
#include "nupr/runtime/lock.h"
#include "nupr/transport/net_interface.h"
#include "nupr/values/blob.h"
#include "uuid_sequence.h"

namespace {

// 100-nanosecond intervals from 15 October 1582 to 1 January 1970.
constexpr uint64_t GREGORIAN_TO_UNIX = 0x01B21DD213814000ull;

constexpr size_t NODE_SIZE = 6;
constexpr size_t HOST_NAME_BUFFER = 256;

uint64_t ReadClock() {
  timeval now;
  gettimeofday(&now, nullptr);
  return uint64_t(now.tv_sec) * 10000000u + uint64_t(now.tv_usec) * 10u + GREGORIAN_TO_UNIX;
}

// The bytes that identify this machine, from which the node is made: the
// primary network interface's MAC address, or, on a machine without one,
// the 256-byte host name buffer of gethostname (zero-filled after the name).
CL_Blob ReadMachineBytes() {
  uint8_t mac[CL_NetInterface::MAC_SIZE];
  if (CL_NetInterface::GetPrimaryMAC(mac) == CL_OK) return CL_Blob(mac, uint32_t(sizeof mac));
  char name[HOST_NAME_BUFFER];
  std::memset(name, 0, sizeof name);
  if (gethostname(name, sizeof name - 1) != 0) std::memset(name, 0, sizeof name);
  return CL_Blob(name, uint32_t(sizeof name));
}

// Turns the machine bytes into the 6-byte node, so that the node does not
// show the address it comes from: the first 6 bytes of the machine bytes
// enciphered by the runtime's Blowfish cipher with the empty key.
void ScrambleNode(const CL_Blob& machine, uint8_t node[NODE_SIZE]) {
  static const CL_BlowfishCipher scrambler;
  CL_Blob bytes(machine);
  bytes.Rewind();
  scrambler.Encrypt(bytes, CL_Cipher::ALL);
  std::memset(node, 0, NODE_SIZE);
  std::memcpy(node, bytes.GetDataForRead(), std::min<size_t>(NODE_SIZE, bytes.GetSize()));
}

// The process-wide state of generation. It is made once, by the first
// thread that generates (a function-local static), and is complete before
// any thread uses it; it is never destroyed, so generation also works from
// clean-up code at process exit.
class Generator {
 public:
  Generator() : fSequence(NewClockSequence()) {
    ScrambleNode(ReadMachineBytes(), fNode);
  }

  // The time value and clock sequence for one UUID: a pair no other UUID
  // of this process has used.
  uint64_t NextTime(uint16_t& clockSequence) {
    CL_AutoLocker locker(fLock);
    uint64_t time = 0;
    while (!fSequence.Next(ReadClock(), time, clockSequence)) {
      // This tick is used up: wait for the clock to move on.
    }
    return time;
  }

  const uint8_t* GetNode() const { return fNode; }

 private:
  // A random clock sequence from the C library generator seeded with the
  // clock.
  static uint16_t NewClockSequence() {
    const uint64_t now = ReadClock();
    std::srand(unsigned((now >> 32) ^ now));
    return uint16_t(std::rand());
  }

  CL_Mutex fLock;
  CL_UUIDSequence fSequence;
  uint8_t fNode[NODE_SIZE];
};

Generator& GetGenerator() {
  static Generator* generator = new Generator();
  return *generator;
}

}  // namespace

CLU_UUID CL_GenerateUUID() {
  Generator& generator = GetGenerator();
  uint16_t clock = 0;
  const uint64_t time = generator.NextTime(clock);

  // The time-based value first; its text is what the version 5 value hashes.
  uint8_t bytes[CLU_UUID::SIZE];
  bytes[0] = uint8_t(time >> 24);
  bytes[1] = uint8_t(time >> 16);
  bytes[2] = uint8_t(time >> 8);
  bytes[3] = uint8_t(time);
  bytes[4] = uint8_t(time >> 40);
  bytes[5] = uint8_t(time >> 32);
  bytes[6] = uint8_t(((time >> 56) & 0x0F) | 0x10);
  bytes[7] = uint8_t(time >> 48);
  bytes[8] = uint8_t(((clock >> 8) & 0x3F) | 0x80);
  bytes[9] = uint8_t(clock);
  std::memcpy(bytes + 10, generator.GetNode(), NODE_SIZE);
  const CLU_UUID timeBased(bytes);

  const CLU_SHA1 digest(static_cast<const char*>(timeBased), CLU_UUID::TEXT_LENGTH);
  std::memcpy(bytes, digest.GetRawPtr(), CLU_UUID::SIZE);
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x50);
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  return CLU_UUID(bytes);
}
