// The parts of CL_Socket that need no platform call: construction, the
// stored settings, the CL_Blob forms of reading and writing and Discard.
// The rest is in unix/socket.cpp.
#include "nupr/transport/socket.h"

#include <algorithm>

#include "nupr/values/blob.h"
#include "socket_data.h"

namespace {

// Discard(0) on a datagram socket drops at most this many datagrams, so a
// sender that never stops cannot keep the caller in the loop.
constexpr uint32_t MAX_DISCARD_DATAGRAMS = 1024;

}  // namespace

// Only AF_INET and AF_INET6 map to a domain. Any other family gives CL_SOCKET_DOMAIN_NONE, and
// IsOk then reports false.
CL_SocketDomain CL_DomainOfFamily(int family) {
  if (family == AF_INET) return CL_SOCKET_DOMAIN_INET;
  if (family == AF_INET6) return CL_SOCKET_DOMAIN_INET6;
  return CL_SOCKET_DOMAIN_NONE;
}

CL_Socket::CL_Socket() : fData(std::make_shared<SocketData>()) {}

CL_Socket::CL_Socket(const CL_NetAddress& address, CL_SocketType type) : CL_Socket() {
  fData->fAddress = address;
  fData->fDomain = CL_DomainOfFamily(address.GetDomain());
  fData->fType = type;
}

// Only the two IP domains get a wildcard address on `port`. With any other domain, fAddress keeps
// its default value while the domain is still stored as given.
CL_Socket::CL_Socket(uint16_t port, CL_SocketDomain domain, CL_SocketType type) : CL_Socket() {
  if (domain == CL_SOCKET_DOMAIN_INET) {
    fData->fAddress = CL_NetAddress(CL_NetAddress::ANY, port);
  } else if (domain == CL_SOCKET_DOMAIN_INET6) {
    fData->fAddress = CL_NetAddress(CL_NetAddress::ANY6, port);
  }
  fData->fDomain = domain;
  fData->fType = type;
}

// Checks only that the address, domain and type are all set. It says nothing about whether a
// descriptor is open or connected.
bool CL_Socket::IsOk() const {
  return fData->fAddress.IsOk() && fData->fDomain != CL_SOCKET_DOMAIN_NONE &&
         fData->fType != CL_SOCKET_TYPE_NONE;
}

// Closes first so that an open descriptor never outlives the address it was made for. The domain
// is re-derived from the new address's family.
void CL_Socket::SetAddress(const CL_NetAddress& address) {
  Close();
  fData->fAddress = address;
  fData->fDomain = CL_DomainOfFamily(address.GetDomain());
}

CL_NetAddress CL_Socket::GetAddress() const { return fData->fAddress; }

// Changing the type closes the socket first, as SetAddress does.
void CL_Socket::SetType(CL_SocketType type) {
  Close();
  fData->fType = type;
}

CL_SocketType CL_Socket::GetType() const { return fData->fType; }

CL_SocketDomain CL_Socket::GetDomain() const { return fData->fDomain; }

// -1 while no descriptor is open, which is SocketData's initial value.
int CL_Socket::GetHandle() const { return fData->fSocket; }

// Goes through SetAddress, so any current descriptor is closed before connecting to the new
// address.
CL_Status CL_Socket::Connect(const CL_NetAddress& address, uint32_t timeout) {
  SetAddress(address);
  return Connect(timeout);
}

CL_Status CL_Socket::Read(void* buffer, uint32_t size, uint32_t timeout, uint32_t* count) {
  return Receive(buffer, size, timeout, false, count);
}

CL_Status CL_Socket::Peek(void* buffer, uint32_t size, uint32_t timeout, uint32_t* count) {
  return Receive(buffer, size, timeout, true, count);
}

CL_Status CL_Socket::Read(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count) {
  return ReceiveInto(blob, size, timeout, false, count);
}

CL_Status CL_Socket::Peek(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count) {
  return ReceiveInto(blob, size, timeout, true, count);
}

// Reads into the blob at its current position. A zero size still reaches Receive with a one-byte
// dummy and length 0, so the platform call decides the status. *count is zeroed first so early
// returns report 0.
CL_Status CL_Socket::ReceiveInto(CL_Blob& blob, uint32_t size, uint32_t timeout, bool peek,
                                 uint32_t* count) {
  if (count) *count = 0;
  if (size == 0) {
    uint8_t unused;
    return Receive(&unused, 0, timeout, peek, count);
  }
  const uint32_t position = blob.Tell();
  const uint32_t oldSize = blob.GetSize();
  uint32_t received = 0;
  CL_Status status;
  // At the end of the blob, Reserve and Commit are used. Only the bytes that arrived become part
  // of the blob's size.
  if (position == oldSize) {
    // The usual case, appending: the bytes go straight after the end and
    // only what came is committed.
    uint8_t* target = blob.Reserve(size);
    if (!target) return CL_ERROR_NO_MEMORY;
    status = Receive(target, size, timeout, peek, &received);
    blob.Commit(received);
  } else {
    // Writing in the middle of the blob overwrites existing bytes, and the size grows only past
    // the old end. For example, oldSize 100, position 40 and 80 received gives size 120, while 30
    // received leaves 100.
    uint8_t* target = blob.MakeRoom(size, false);
    if (!target) return CL_ERROR_NO_MEMORY;
    status = Receive(target, size, timeout, peek, &received);
    blob.SetSize(std::max(oldSize, position + received));
  }
  // The byte count is reported even when the status is an error, since bytes may have arrived
  // before it.
  if (count) *count = received;
  return status;
}

// Sends from the current position, at most the bytes left after it: size 500 with 120 left sends
// at most 120. The position advances by what was sent, so a partial write can be resumed by
// calling again.
CL_Status CL_Socket::Write(CL_Blob& blob, uint32_t size, uint32_t timeout, uint32_t* count) {
  const uint32_t position = blob.Tell();
  const uint32_t available = blob.GetSize() - position;
  uint32_t sent = 0;
  const CL_Status status =
      Write(blob.GetDataForRead() + position, std::min(size, available), timeout, &sent);
  blob.Seek(int32_t(sent), CL_SEEK_CUR);
  if (count) *count = sent;
  return status;
}

// Returns the bytes dropped. All reads use timeout 0, so only data already waiting is taken.
uint32_t CL_Socket::Discard(uint32_t size) {
  uint8_t piece[DISCARD_PIECE];
  uint32_t total = 0;
  uint32_t count = 0;
  if (size == 0 && fData->fType == CL_SOCKET_TYPE_UDP) {
    // One datagram per read: drop them until none is left.
    for (uint32_t i = 0; i < MAX_DISCARD_DATAGRAMS; ++i) {
      const CL_Status status = Read(piece, DISCARD_PIECE, 0, &count);
      total += count;
      if (status != CL_OK || count == 0) break;
    }
  } else if (size == 0) {
    for (;;) {
      Read(piece, DISCARD_PIECE, 0, &count);
      total += count;
      if (count < DISCARD_PIECE) break;
    }
  } else {
    // Each read asks for at most the remainder. A timeout does not end the loop by itself, but a
    // read that returns nothing does.
    while (total < size) {
      const CL_Status status = Read(piece, std::min(DISCARD_PIECE, size - total), 0, &count);
      total += count;
      if (count == 0 || (status != CL_OK && status != CL_ERROR_TIMEOUT)) break;
    }
  }
  return total;
}
