#include "nupr/transport/packet.h"

#include <algorithm>
#include <cstring>

#include "nupr/codec/cipher.h"
#include "nupr/transport/socket.h"

double CL_PercentFromCompleteness(uint16_t completeness) {
  if (completeness == CL_PACKET_COMPLETENESS_UNKNOWN) return -1.0;
  return completeness / CL_PACKET_COMPLETENESS_SCALE;
}

uint16_t CL_CompletenessFromPercent(double percent) {
  if (!(percent >= 0.0)) return CL_PACKET_COMPLETENESS_UNKNOWN;
  const double value = std::min(percent, 100.0) * CL_PACKET_COMPLETENESS_SCALE;
  return uint16_t(std::min(value, 65534.0));
}

CL_Status CL_ParsePacketHeader(const void* bytes, uint32_t size, CL_PacketHeader& header) {
  if (size < CL_PACKET_HEADER_SIZE) return CL_ERROR_WOULD_BLOCK;
  uint32_t magic;
  std::memcpy(&magic, bytes, sizeof magic);
  if (magic != CL_PACKET_MAGIC) return CL_ERROR_UNSUPPORTED_PROTOCOL;
  std::memcpy(&header, bytes, CL_PACKET_HEADER_SIZE);
  return CL_OK;
}

CL_Status CL_ReadPacket(CL_Socket& socket, CL_Packet& packet, uint32_t headerWait,
                        uint32_t timeout) {
  uint8_t bytes[CL_PACKET_HEADER_SIZE];
  const uint32_t seen = socket.Peek(bytes, CL_PACKET_HEADER_SIZE, headerWait);
  if (seen < CL_PACKET_HEADER_SIZE) {
    const CL_Status status = socket.GetIOError();
    if (status == CL_OK || status == CL_ERROR_TIMEOUT) return CL_ERROR_WOULD_BLOCK;
    // The peer ended the stream, possibly inside a header: nothing more can
    // be read from it.
    socket.Close();
    return status;
  }
  CL_PacketHeader header;
  CL_Status status = CL_ParsePacketHeader(bytes, seen, header);
  if (status != CL_OK) return status;

  // Consume the header (already queued, so this does not wait) and read the
  // payload it announces.
  if (socket.Read(bytes, CL_PACKET_HEADER_SIZE, 0) != CL_PACKET_HEADER_SIZE) {
    status = socket.GetIOError();
    socket.Close();
    return status == CL_OK ? CL_ERROR_SOCKET_READ : status;
  }
  const uint32_t chunk = header.GetChunk();
  CL_Blob payload;
  if (chunk > 0) {
    const uint32_t count = socket.Read(payload, chunk, timeout);
    if (count != chunk) {
      status = socket.GetIOError();
      // Part of a packet is gone: whatever follows would be read out of step.
      socket.Close();
      return status == CL_OK ? CL_ERROR_SOCKET_READ : status;
    }
    payload.Rewind();
  }
  packet.fHeader = header;
  packet.fData = std::move(payload);
  return CL_OK;
}

CL_Status CL_EncodePayload(const CL_Blob& plain, bool compress, const CL_Cipher* cipher,
                           CL_Blob& encoded) {
  CL_Blob copy(plain);
  copy.Rewind();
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

CL_MessageDecoder::CL_MessageDecoder(const CL_Cipher* cipher, uint32_t maxSize)
    : fCipher(cipher), fMaxSize(std::min(maxSize, CL_Blob::MAX_SIZE)) {}

CL_Status CL_MessageDecoder::Fail() {
  fStatus = CL_ERROR_INVALID_REPLY;
  return fStatus;
}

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
    if (!fCompressed && fTotal > fMaxSize) return Fail();
  } else {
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
      if (status != CL_OK && status != CL_ERROR_STREAM_END) return Fail();
    } else {
      fPayload.Append(payload);
    }
  }
  if (fRemaining == 0) {
    if (fCompressed && fTotal > 0 && !fDecompressor->UncompressFinished()) return Fail();
    fPayload.Rewind();
  }
  return CL_OK;
}
