/*
 * Frames messages as packets and reassembles them. A message's payload is compressed, then
 * enciphered, and cut into packets; each packet's header carries the magic, the type and sequence,
 * and the bytes remaining from that packet on. On receipt, CL_PacketReader buffers socket bytes
 * and hands out whole packets, and CL_MessageDecoder checks that the packets are in order,
 * deciphers them, inflates them and joins them into the payload. Both record their first error and
 * return it from then on.
 */
#include "nupr/transport/packet.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "nupr/codec/cipher.h"
#include "nupr/runtime/clock.h"
#include "nupr/transport/socket.h"

double CL_PercentFromCompleteness(uint16_t completeness) {
  if (completeness == CL_PACKET_COMPLETENESS_UNKNOWN) return -1.0;
  return completeness / CL_PACKET_COMPLETENESS_SCALE;
}

uint16_t CL_CompletenessFromPercent(double percent) {
  // The test is written as !(percent >= 0.0) so that NaN also maps to unknown, along with
  // negatives; values are capped at 100% and at 65534.
  if (!(percent >= 0.0)) return CL_PACKET_COMPLETENESS_UNKNOWN;
  const double value = std::min(percent, 100.0) * CL_PACKET_COMPLETENESS_SCALE;
  return uint16_t(std::min(value, 65534.0));
}

CL_Status CL_ParsePacketHeader(const void* bytes, uint32_t size, CL_PacketHeader& header) {
  // Too few bytes means more are needed, not an error. The magic is compared in host byte order
  // and the header is copied as raw bytes.
  if (size < CL_PACKET_HEADER_SIZE) return CL_ERROR_WOULD_BLOCK;
  uint32_t magic;
  std::memcpy(&magic, bytes, sizeof magic);
  if (magic != CL_PACKET_MAGIC) return CL_ERROR_UNSUPPORTED_PROTOCOL;
  std::memcpy(&header, bytes, CL_PACKET_HEADER_SIZE);
  return CL_OK;
}

CL_PacketReader::CL_PacketReader() : fBuffer(new uint8_t[BUFFER_SIZE]) {}

void CL_PacketReader::Reset() {
  fStart = fEnd = 0;
  fStatus = CL_OK;
}

uint8_t* CL_PacketReader::GetSpace(uint32_t* size) {
  // After an error there is no room, so Receive reads nothing; an empty buffer is rewound to its
  // start.
  if (fStatus != CL_OK) {
    *size = 0;
    return fBuffer.get() + fEnd;
  }
  if (fStart == fEnd) {
    fStart = fEnd = 0;
  } else if (BUFFER_SIZE - fEnd < CL_PACKET_MAX_SIZE && fStart > 0) {
    // Too little room left for a whole packet: move the partial one to the
    // front (at most one packet's worth, since whole ones are taken first).
    std::memmove(fBuffer.get(), fBuffer.get() + fStart, fEnd - fStart);
    fEnd -= fStart;
    fStart = 0;
  }
  *size = BUFFER_SIZE - fEnd;
  return fBuffer.get() + fEnd;
}

void CL_PacketReader::Commit(uint32_t count) {
  assert(count <= BUFFER_SIZE - fEnd);
  fEnd += count;
}

// Returns how many bytes were taken, which may be fewer than `size` when the buffer is full; the
// rest can be fed once Next has consumed packets.
uint32_t CL_PacketReader::Feed(const void* bytes, uint32_t size) {
  uint32_t room = 0;
  uint8_t* space = GetSpace(&room);
  const uint32_t taken = std::min(room, size);
  if (taken) std::memcpy(space, bytes, taken);
  Commit(taken);
  return taken;
}

CL_Status CL_PacketReader::Receive(CL_Socket& socket, uint32_t timeout) {
  if (fStatus != CL_OK) return fStatus;
  uint32_t room = 0;
  uint8_t* space = GetSpace(&room);
  // A full buffer reads nothing and reports a time-out, so the caller must take packets with Next
  // before reading more.
  if (room == 0) return CL_ERROR_TIMEOUT;
  // A zero time-out skips Select and reads at once.
  if (timeout != 0) {
    const CL_Status ready = CL_Socket::Select(&socket, nullptr, nullptr, timeout);
    if (ready == CL_ERROR_GENERIC) return CL_ERROR_NOT_CONNECTED;  // not open
    if (ready != CL_OK) return ready;
  }
  uint32_t count = 0;
  const CL_Status status = socket.Read(space, room, 0, &count);
  Commit(count);
  // A short read is the usual case: it took what was there.
  if (status == CL_OK || status == CL_ERROR_TIMEOUT) return count ? CL_OK : CL_ERROR_TIMEOUT;
  return status;
}

CL_Status CL_PacketReader::Next(CL_Packet& packet) {
  if (fStatus != CL_OK) return fStatus;
  const uint32_t available = fEnd - fStart;
  const uint8_t* bytes = fBuffer.get() + fStart;
  // The magic is checked as soon as its first bytes are there: bytes out of
  // step are refused without waiting for a whole header of them.
  const uint32_t magic = CL_PACKET_MAGIC;  // little-endian, as on the wire
  // With no bytes available, memcmp compares zero bytes and matches, and parsing then asks for
  // more.
  if (std::memcmp(bytes, &magic, std::min<uint32_t>(available, sizeof magic)) != 0) {
    fStatus = CL_ERROR_UNSUPPORTED_PROTOCOL;
    return fStatus;
  }
  CL_PacketHeader header;
  if (CL_ParsePacketHeader(bytes, available, header) != CL_OK) return CL_ERROR_WOULD_BLOCK;
  const uint32_t chunk = header.GetChunk();
  // The subtraction cannot wrap: parsing succeeded, so at least a whole header is available.
  if (available - CL_PACKET_HEADER_SIZE < chunk) return CL_ERROR_WOULD_BLOCK;
  packet.fHeader = header;
  packet.fData = CL_Blob(bytes + CL_PACKET_HEADER_SIZE, chunk);
  packet.fData.Rewind();
  fStart += CL_PACKET_HEADER_SIZE + chunk;
  return CL_OK;
}

// The time-out runs from the first call: with 1000 ms and 400 ms spent, Receive gets 600 ms. Its
// time-outs loop back so that packets and the elapsed time are checked again.
CL_Status CL_PacketReader::Read(CL_Socket& socket, CL_Packet& packet, uint32_t timeout) {
  const uint32_t start = CL_GetTime();
  for (;;) {
    CL_Status status = Next(packet);
    if (status != CL_ERROR_WOULD_BLOCK) return status;
    uint32_t left = CL_INFINITE;
    if (timeout != CL_INFINITE) {
      const uint32_t elapsed = CL_GetTime() - start;
      if (elapsed >= timeout) return CL_ERROR_TIMEOUT;
      left = timeout - elapsed;
    }
    status = Receive(socket, left);
    if (status != CL_OK && status != CL_ERROR_TIMEOUT) return status;
  }
}

CL_Status CL_EncodePayload(const CL_Blob& plain, bool compress, const CL_Cipher* cipher,
                           CL_Blob& encoded) {
  CL_Blob copy(plain);
  copy.Rewind();
  // An empty payload is neither compressed nor enciphered.
  if (copy.GetSize() == 0) {
    encoded = CL_Blob();
    return CL_OK;
  }
  if (compress && !copy.Compress()) return CL_ERROR_NO_MEMORY;
  copy.Rewind();
  if (cipher) cipher->Encrypt(copy, CL_Cipher::ALL);
  encoded = std::move(copy);
  return CL_OK;
}

CL_PacketCutter::CL_PacketCutter(const CL_PacketHeader& header, const CL_Blob& encoded)
    : fHeader(header), fData(encoded.GetSize() ? encoded.GetDataForRead() : nullptr),
      fSize(encoded.GetSize()) {}

uint32_t CL_PacketCutter::Next(uint8_t* buffer) {
  if (fDone) return 0;
  // Only the packet at offset 0 carries FIRST. fSize is the number of bytes remaining from this
  // chunk on, which the decoder checks against its own remaining count.
  const uint16_t first = fOffset == 0 ? CL_PACKET_FLAG_FIRST : 0;
  fHeader.fFlags = uint16_t((fHeader.fFlags & ~CL_PACKET_FLAG_FIRST) | first);
  fHeader.fSize = fSize - fOffset;
  const uint32_t chunk = fHeader.GetChunk();
  std::memcpy(buffer, &fHeader, CL_PACKET_HEADER_SIZE);
  if (chunk) std::memcpy(buffer + CL_PACKET_HEADER_SIZE, fData + fOffset, chunk);
  fOffset += chunk;
  fDone = fOffset == fSize;
  return CL_PACKET_HEADER_SIZE + chunk;
}

CL_Status CL_EncodeMessage(CL_PacketHeader& header, const CL_Blob& payload,
                           const CL_Cipher* cipher, CL_Blob& wire) {
  // The checksum covers the plain payload, before compression and enciphering, and only for these
  // three types. The caller's header keeps the checksum and the FIRST flag, and packets are
  // appended to `wire`.
  if (header.fType == CL_PACKET_TYPE_DATA || header.fType == CL_PACKET_TYPE_FAILED ||
      header.fType == CL_PACKET_TYPE_ABORT) {
    header.fData.fCheckSum = payload.CheckSum();
  }
  header.fFlags |= CL_PACKET_FLAG_FIRST;
  CL_Blob encoded;
  const CL_Status status =
      CL_EncodePayload(payload, (header.fFlags & CL_CONN_FLAG_COMPRESS) != 0, cipher, encoded);
  if (status != CL_OK) return status;
  CL_PacketCutter cutter(header, encoded);
  uint8_t buffer[CL_PACKET_MAX_SIZE];
  while (!cutter.IsDone()) {
    const uint32_t length = cutter.Next(buffer);
    wire.Append(buffer, length);
  }
  return CL_OK;
}

// The limit never exceeds the largest blob.
CL_MessageDecoder::CL_MessageDecoder(const CL_Cipher* cipher, uint32_t maxSize)
    : fCipher(cipher), fMaxSize(std::min(maxSize, CL_Blob::MAX_SIZE)) {}

CL_Status CL_MessageDecoder::Fail(CL_Status status) {
  fStatus = status;
  return fStatus;
}

// `payload` is deciphered in place. Any failure is kept and returned on every later call.
CL_Status CL_MessageDecoder::Add(const CL_PacketHeader& header, CL_Blob& payload) {
  if (fStatus != CL_OK) return fStatus;
  const uint32_t chunk = header.GetChunk();
  if (payload.GetSize() != chunk) return Fail();
  if (!fStarted) {
    if (!header.IsFirst()) return Fail();
    fStarted = true;
    fHeader = header;
    fTotal = fRemaining = header.fSize;
    fCompressed = (header.fFlags & CL_CONN_FLAG_COMPRESS) != 0;
    if (fCompressed) {
      fDecompressor = std::make_unique<CL_Compressor>();
      fDecompressor->SetUncompressLimit(fMaxSize);
    }
    // An uncompressed message is as large as announced: refuse one that
    // could never fit before anything is stored.
    if (!fCompressed && fTotal > fMaxSize) return Fail(CL_ERROR_REPLY_TOO_LARGE);
  } else {
    // A packet after the end, a second FIRST, or a change of type, sequence or remaining count
    // breaks the message.
    if (fRemaining == 0 || header.IsFirst() || header.fType != fHeader.fType ||
        header.fSequence != fHeader.fSequence || header.fSize != fRemaining) {
      return Fail();
    }
  }
  fRemaining -= chunk;
  if (chunk > 0) {
    payload.Rewind();
    if (fCipher) fCipher->Decrypt(payload, CL_Cipher::ALL);
    payload.Rewind();
    if (fCompressed) {
      // Bytes after the end of the stream are not part of any message.
      if (fDecompressor->UncompressFinished()) return Fail();
      fPayload.Seek(0, CL_SEEK_END);
      const CL_Status status = fDecompressor->Uncompress(payload, fPayload, CL_Blob::MAX_SIZE);
      if (status != CL_OK && status != CL_ERROR_STREAM_END) {
        // The inflater stops one byte past the limit and keeps the limit's
        // worth: a full payload means the stream wanted more.
        return Fail(fPayload.GetSize() >= fMaxSize ? CL_ERROR_REPLY_TOO_LARGE
                                                   : CL_ERROR_INVALID_REPLY);
      }
    } else {
      fPayload.Append(payload);
    }
  }
  if (fRemaining == 0) {
    // A compressed message with data must have reached the end of its stream, so a stream cut
    // short fails even if every announced byte arrived.
    if (fCompressed && fTotal > 0 && !fDecompressor->UncompressFinished()) return Fail();
    fPayload.Rewind();
  }
  return CL_OK;
}
