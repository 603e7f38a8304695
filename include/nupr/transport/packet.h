// The packet format of the TCP protocol: CL_PacketHeader, the constants,
// packet types and flags that writer and reader share, CL_Packet, and the
// functions that turn a message into packets and packets back into a message.
//
// A message (request, reply or control message) travels as one or more
// packets: a 32-byte little-endian header followed by at most 8160 payload
// bytes. A message payload is encoded as a whole (compressed into one zlib
// stream when the flags say so, then enciphered over its full length) and cut
// into packets whose fSize counts the encoded bytes still to come. The
// receiver deciphers each packet's payload by itself and feeds the pieces of
// a compressed message into one decompression stream.
//
// Everything here is a plain value or works on the caller's objects; nothing
// is shared or locked. Bytes from the wire are bounded by what actually
// arrived: a declared size never makes the reader reserve more than the bytes
// in hand, and a message never grows past its decoder's limit.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "nupr/values/blob.h"
#include "nupr/codec/compress.h"
#include "nupr/runtime/errors.h"

class CL_Cipher;
class CL_Socket;

typedef uint32_t CL_Command;

constexpr uint32_t CL_PACKET_MAGIC = 0xF79BF0B7u;
constexpr uint32_t CL_PACKET_VERSION = 0x00010002u;
// The last version that used the older value format (servers treat such
// peers accordingly); discovery answers below CL_PACKET_VERSION are ignored.
constexpr uint32_t CL_PACKET_VERSION_OLD_VALUES = 0x00010001u;
constexpr uint32_t CL_PACKET_HEADER_SIZE = 32;
constexpr uint32_t CL_PACKET_CHUNK_SIZE = 8160;
constexpr uint32_t CL_PACKET_MAX_SIZE = CL_PACKET_HEADER_SIZE + CL_PACKET_CHUNK_SIZE;
// PING completeness: percent * 655.34, truncated; 0xFFFF when unknown.
constexpr uint16_t CL_PACKET_COMPLETENESS_UNKNOWN = 0xFFFF;
constexpr double CL_PACKET_COMPLETENESS_SCALE = 655.34;

enum CL_PacketType : uint16_t {
  CL_PACKET_TYPE_DISCOVER = 1,
  CL_PACKET_TYPE_SERVER_INFO = 2,
  CL_PACKET_TYPE_PING = 3,
  CL_PACKET_TYPE_AUTH = 4,
  CL_PACKET_TYPE_NO_AUTH = 5,
  CL_PACKET_TYPE_DATA = 6,
  CL_PACKET_TYPE_FAILED = 7,
  CL_PACKET_TYPE_ABORT = 8,
  CL_PACKET_TYPE_ABORT_ALL = 9,
  CL_PACKET_TYPE_USER_MESSAGE = 10,
};

// Bits of fFlags. The CL_CONN_FLAG_* bits are the session flags the server
// grants; of them only CL_CONN_FLAG_COMPRESS changes how a message is encoded.
enum CL_PacketFlag : uint16_t {
  CL_CONN_FLAG_TEA = 0x0001,
  CL_CONN_FLAG_BLOWFISH = 0x0002,
  CL_CONN_FLAG_AES = 0x0004,
  CL_CONN_FLAG_COMPRESS = 0x0100,
  CL_PACKET_FLAG_FIRST = 0x1000,
};

static_assert(std::endian::native == std::endian::little,
              "CL_PacketHeader is the wire layout itself: a little-endian host is required");

// The 32-byte header, laid out exactly as on the wire. A default header has
// the magic and version filled in and every other field zero. The union at
// offset 20 has one view per packet type; bytes a view leaves unused are zero.
struct CL_PacketHeader {
  uint32_t fMagic = CL_PACKET_MAGIC;
  uint32_t fVersion = CL_PACKET_VERSION;
  uint16_t fType = 0;   // CL_PacketType
  uint16_t fFlags = 0;  // CL_PacketFlag bits
  uint32_t fSequence = 0;
  uint32_t fSize = 0;  // encoded payload bytes from this packet's payload on
  union {
    uint32_t fUnion[2] = {0, 0};
    struct {
      uint16_t fCompleteness;
      uint16_t fUnused16;
      uint32_t fUnused32;
    } fPing;
    struct {
      CL_Command fCommand;
      uint32_t fCheckSum;  // CheckSum() of the plain payload
    } fData;
    struct __attribute__((packed)) {
      uint64_t fID;  // the server's identifier; low 16 bits: its TCP port
    } fServer;
    struct {
      uint32_t fID;  // the client identifier the server assigned
      union {
        uint32_t fError;  // NO_AUTH: the refusal's status
        uint32_t fFlags;  // AUTH: connection flags (request) / session flags
      };
    } fConnection;
    struct {
      uint32_t fSource;
      uint32_t fNumTargets;
    } fMessage;
  };
  uint32_t fReserved = 0;

  // Payload bytes that follow this header: min(fSize, 8160).
  uint32_t GetChunk() const { return fSize < CL_PACKET_CHUNK_SIZE ? fSize : CL_PACKET_CHUNK_SIZE; }
  bool IsFirst() const { return (fFlags & CL_PACKET_FLAG_FIRST) != 0; }
};

static_assert(sizeof(CL_PacketHeader) == CL_PACKET_HEADER_SIZE, "the header has no padding");
static_assert(offsetof(CL_PacketHeader, fUnion) == 20 && offsetof(CL_PacketHeader, fReserved) == 28,
              "the header has no padding");

// One received packet: its header and its (still encoded) payload bytes.
struct CL_Packet {
  CL_PacketHeader fHeader;
  CL_Blob fData;
};

// The percentage a PING's fCompleteness stands for; -1 for unknown.
double CL_PercentFromCompleteness(uint16_t completeness);
// The fCompleteness of a percentage (clamped to 0..100); unknown for < 0.
uint16_t CL_CompletenessFromPercent(double percent);

// Reads a header from `size` bytes at `bytes`. CL_OK; CL_ERROR_WOULD_BLOCK
// when fewer than 32 bytes are there; CL_ERROR_UNSUPPORTED_PROTOCOL (101)
// when the magic is wrong. `header` changes only on success.
CL_Status CL_ParsePacketHeader(const void* bytes, uint32_t size, CL_PacketHeader& header);

// Cuts a byte stream into packets. Bytes go into the reader's own buffer,
// straight from a socket (Receive(), or GetSpace()/Commit()) or copied in
// (Feed()); Next() hands out each packet once all of it is there. A partial
// header or payload waits in the buffer for the rest, so the reader always
// takes what the socket has and never leaves it queued in the kernel. The
// buffer is fixed (BUFFER_SIZE bytes, more than one whole packet): nothing
// the peer announces makes it grow. Errors are sticky: once a header shows
// a wrong magic the stream is out of step, and the reader takes no more
// bytes and gives no more packets until Reset(). Not synchronised.
class CL_PacketReader {
 public:
  static constexpr uint32_t BUFFER_SIZE = 64 * 1024;
  static_assert(BUFFER_SIZE >= 2 * CL_PACKET_MAX_SIZE, "a packet always fits after compaction");

  CL_PacketReader();
  CL_PacketReader(const CL_PacketReader&) = delete;
  CL_PacketReader& operator=(const CL_PacketReader&) = delete;

  // Where the next bytes go, with room for `*size` of them (0 once failed
  // or while the buffer is full: take packets out with Next() first).
  uint8_t* GetSpace(uint32_t* size);
  // Adds `count` bytes written at GetSpace(). REQUIRES: count <= its size.
  void Commit(uint32_t count);
  // Copies bytes in; returns how many fit (take packets out with Next() and
  // feed the rest).
  uint32_t Feed(const void* bytes, uint32_t size);
  // Takes what `socket` has now into the buffer, waiting up to `timeout` ms
  // for the first byte. CL_OK when bytes came; CL_ERROR_TIMEOUT when none
  // came in time (or the buffer is full); the socket's status when it failed
  // or the peer ended the stream (CL_ERROR_CONNECTION_LOST; the socket is
  // then closed, and the bytes that came before are still in the buffer);
  // CL_ERROR_UNSUPPORTED_PROTOCOL once the reader has failed.
  CL_Status Receive(CL_Socket& socket, uint32_t timeout);

  // The next whole packet. CL_OK with `packet` filled; CL_ERROR_WOULD_BLOCK
  // (14) when more bytes are needed; CL_ERROR_UNSUPPORTED_PROTOCOL (101)
  // when the stream does not go on with the magic (sticky). `packet`
  // changes only on success.
  CL_Status Next(CL_Packet& packet);
  // Receives until one whole packet is there or `timeout` ms have passed.
  // CL_OK; CL_ERROR_TIMEOUT; or a status of Receive() or Next().
  CL_Status Read(CL_Socket& socket, CL_Packet& packet, uint32_t timeout);

  // Bytes of a packet not yet complete are in the buffer.
  bool HasPartial() const { return fEnd > fStart; }
  CL_Status GetStatus() const { return fStatus; }
  // Drops everything buffered and the error: a new stream starts.
  void Reset();

 private:
  std::unique_ptr<uint8_t[]> fBuffer;
  uint32_t fStart = 0;  // first byte not yet handed out
  uint32_t fEnd = 0;    // end of the bytes received
  CL_Status fStatus = CL_OK;
};

// The encoded form of a message payload: one zlib stream when `compress`,
// then enciphered over its full length with `cipher` (null: in clear). An
// empty payload stays empty. `encoded` becomes a new blob at position 0
// (it may share storage with `plain`, which is never changed). CL_OK, or
// CL_ERROR_NO_MEMORY when the compressed form could not be made.
CL_Status CL_EncodePayload(const CL_Blob& plain, bool compress, const CL_Cipher* cipher,
                           CL_Blob& encoded);

// Cuts an encoded payload into packets, one at a time: each repeats `header`
// with fSize = the bytes still to come and CL_PACKET_FLAG_FIRST on the first
// only. An empty payload is one header-only packet.
// REQUIRES: `encoded` stays alive and unchanged while the cutter is used.
class CL_PacketCutter {
 public:
  CL_PacketCutter(const CL_PacketHeader& header, const CL_Blob& encoded);

  bool IsDone() const { return fDone; }
  // Bytes of the payload not yet cut.
  uint32_t GetRemaining() const { return fSize - fOffset; }
  // Writes the next packet (header, then its payload) into `buffer`, which
  // holds at least CL_PACKET_MAX_SIZE bytes, and returns its length; 0 once
  // IsDone().
  uint32_t Next(uint8_t* buffer);
  // The header of the packet Next() returned last.
  const CL_PacketHeader& GetHeader() const { return fHeader; }

 private:
  CL_PacketHeader fHeader;
  const uint8_t* fData;
  uint32_t fSize;
  uint32_t fOffset = 0;
  bool fDone = false;
};

// Encodes a whole message and appends its packets to `wire`: for DATA,
// FAILED and ABORT fData.fCheckSum becomes CheckSum() of `payload`; the
// payload is compressed when header.fFlags has CL_CONN_FLAG_COMPRESS and
// enciphered with `cipher` (null: in clear). `header` gets the checksum and
// CL_PACKET_FLAG_FIRST. CL_OK, or CL_ERROR_NO_MEMORY.
CL_Status CL_EncodeMessage(CL_PacketHeader& header, const CL_Blob& payload,
                           const CL_Cipher* cipher, CL_Blob& wire);

// Puts one message back together from its packets, in arrival order (PINGs
// are not part of a message). Each payload is deciphered by itself with the
// cipher (null: in clear); a first packet with CL_CONN_FLAG_COMPRESS sends
// every payload through one decompression stream. Memory grows with the
// bytes that arrive, never with what a header announces; the decoded message
// never passes `maxSize` bytes (the limit is checked while inflating, so a
// small compressed message cannot make a huge one). Not synchronised; the
// cipher must outlive the decoder.
class CL_MessageDecoder {
 public:
  explicit CL_MessageDecoder(const CL_Cipher* cipher, uint32_t maxSize = CL_Blob::MAX_SIZE);
  CL_MessageDecoder(const CL_MessageDecoder&) = delete;
  CL_MessageDecoder& operator=(const CL_MessageDecoder&) = delete;

  // Adds the next packet; `payload` holds exactly its header's
  // min(fSize, 8160) bytes and may be deciphered in place. CL_OK, or:
  //   CL_ERROR_REPLY_TOO_LARGE (210): the message is or decodes to more
  //     than the limit (found before anything past the limit is kept);
  //   CL_ERROR_INVALID_REPLY (201): the packet does not continue the message
  //     (no first packet yet, a second first packet, another type or
  //     sequence, a size other than what remains, a payload of another
  //     length, a packet after the end), or its compressed stream is
  //     damaged, ends early or goes on past its end.
  // Errors are sticky.
  CL_Status Add(const CL_PacketHeader& header, CL_Blob& payload);

  bool IsStarted() const { return fStarted; }
  bool IsComplete() const { return fStarted && fRemaining == 0 && fStatus == CL_OK; }
  // The first packet's header (type, flags, union) once started.
  const CL_PacketHeader& GetHeader() const { return fHeader; }
  // The decoded payload so far; the whole plain payload once complete.
  CL_Blob& GetPayload() { return fPayload; }
  // Encoded bytes announced by the first packet, and still to come.
  uint32_t GetTotal() const { return fTotal; }
  uint32_t GetRemaining() const { return fRemaining; }
  // For a complete message: whether fData.fCheckSum matches the decoded
  // payload.
  bool CheckSumMatches() const { return fHeader.fData.fCheckSum == fPayload.CheckSum(); }

 private:
  CL_Status Fail(CL_Status status = CL_ERROR_INVALID_REPLY);

  const CL_Cipher* fCipher;
  uint32_t fMaxSize;
  CL_PacketHeader fHeader;
  CL_Blob fPayload;
  // Made for compressed messages only: a compressor's set-up is not cheap.
  std::unique_ptr<CL_Compressor> fDecompressor;
  bool fCompressed = false;
  bool fStarted = false;
  uint32_t fTotal = 0;
  uint32_t fRemaining = 0;
  CL_Status fStatus = CL_OK;
};
