/*
 * Runs a loopback server for the packet protocol. The constructor encodes the BLOB reply once,
 * then starts an acceptor thread. That thread polls the listener in short slices and gives each
 * accepted connection its own serving thread. Each serving thread reassembles requests by sequence
 * number and answers server-info and auth requests with fixed identifiers. It echoes ECHO payloads
 * back and sends the pre-encoded BLOB wire with the request's sequence patched in. The destructor
 * stops the acceptor, shuts down every connection socket to unblock reads, then joins the serving
 * threads.
 */
#include "echo_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <map>
#include <memory>

#include "nupr/transport/packet.h"

namespace {

// The acceptor's poll timeout; it bounds how long the destructor waits, at most about one slice,
// for the acceptor to see fStop.
constexpr uint32_t WAIT_SLICE_MS = 50;
// The port is OR-ed into the low bits of the server-info ID, so each peer instance reports a
// different ID.
constexpr uint64_t SERVER_ID = 0x00C0FFEE00000000ull;

bool WriteAll(CL_Socket& socket, const CL_Blob& wire) {
  // An empty blob needs no write and counts as success.
  if (wire.GetSize() == 0) return true;
  return socket.Write(wire.GetDataForRead(), wire.GetSize(), CL_INFINITE, nullptr) == CL_OK;
}

}  // namespace

EchoPeer::EchoPeer(const CL_Blob& blobReply)
    : fListener(CL_NetAddress(CL_NetAddress::LOOPBACK, 0), CL_SOCKET_TYPE_TCP),
      fBlobReply(blobReply) {
  CL_PacketHeader header;
  header.fType = CL_PACKET_TYPE_DATA;
  CL_EncodeMessage(header, fBlobReply, nullptr, fBlobWire);
  // On failure the constructor returns with fPort still 0 and no acceptor thread; callers check
  // for port 0, and the destructor's joinable test covers the missing thread.
  if (fListener.Accept(nullptr, 0) != CL_OK) return;
  fPort = fListener.GetLocalAddress().GetPort();
  // Started last, after fPort is set, because each serving thread copies fPort.
  fAcceptor = std::thread([this] { Accept(); });
}

EchoPeer::~EchoPeer() {
  fStop = true;
  // The acceptor is joined before the socket list is walked, so no connection can be added after
  // the shutdowns.
  if (fAcceptor.joinable()) fAcceptor.join();
  {
    // Wakes the connection threads out of their reads.
    std::lock_guard<std::mutex> lock(fLock);
    for (CL_Socket& socket : fSockets) shutdown(socket.GetHandle(), SHUT_RDWR);
  }
  for (std::thread& thread : fConnections) thread.join();
}

void EchoPeer::Accept() {
  while (!fStop) {
    CL_Socket connection;
    if (fListener.Accept(&connection, WAIT_SLICE_MS) != CL_OK) continue;
    // Replies go out as soon as they are written, as a server's should.
    const int on = 1;
    setsockopt(connection.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(fLock);
    // The socket is recorded under the lock for the destructor, and a copy is captured by value
    // for the serving thread.
    fSockets.push_back(connection);
    fConnections.emplace_back([this, connection] { Serve(connection); });
  }
}

void EchoPeer::Serve(CL_Socket connection) {
  std::map<uint32_t, std::unique_ptr<CL_MessageDecoder>> messages;
  CL_PacketReader reader;
  uint16_t port = fPort;
  // The replies to every request that arrived together go out in one write,
  // as a server that reads requests in batches answers them.
  CL_Blob out;
  for (;;) {
    CL_Packet packet;
    // Next first drains packets already buffered; only when it would block are pending replies
    // flushed and the socket read again.
    CL_Status status = reader.Next(packet);
    if (status == CL_ERROR_WOULD_BLOCK) {
      if (out.GetSize() > 0) {
        if (!WriteAll(connection, out)) return;
        out = CL_Blob();
      }
      status = reader.Read(connection, packet, CL_INFINITE);
    }
    if (status != CL_OK) return;
    const CL_PacketHeader& head = packet.fHeader;
    // Abort packets get no reply, and any partly assembled request keeps its decoder.
    if (head.fType == CL_PACKET_TYPE_ABORT || head.fType == CL_PACKET_TYPE_ABORT_ALL) continue;
    // operator[] creates an empty slot for a new sequence, which the next line fills with a
    // decoder.
    std::unique_ptr<CL_MessageDecoder>& decoder = messages[head.fSequence];
    if (!decoder) decoder = std::make_unique<CL_MessageDecoder>(nullptr);
    if (decoder->Add(head, packet.fData) != CL_OK) return;
    if (!decoder->IsComplete()) continue;
    const CL_PacketHeader request = decoder->GetHeader();
    CL_Blob payload = decoder->GetPayload();
    // The decoder is dropped once its request is complete, so a later request with the same
    // sequence starts from scratch.
    messages.erase(head.fSequence);

    CL_PacketHeader reply;
    reply.fSequence = request.fSequence;
    CL_Blob body;
    switch (request.fType) {
      case CL_PACKET_TYPE_SERVER_INFO:
        reply.fType = CL_PACKET_TYPE_SERVER_INFO;
        reply.fServer.fID = SERVER_ID | port;
        break;
      case CL_PACKET_TYPE_AUTH:
        reply.fType = CL_PACKET_TYPE_AUTH;
        reply.fConnection.fID = 1;
        break;
      case CL_PACKET_TYPE_DATA:
        if (request.fData.fCommand == BLOB) {
          CL_Blob wire = fBlobWire;
          uint8_t* bytes = wire.GetDataForWrite();
          // Walks the pre-encoded packets, stepping over each header plus its chunk, and writes
          // the request's sequence into every header.
          for (uint32_t at = 0; at < wire.GetSize();) {
            CL_PacketHeader* packet = reinterpret_cast<CL_PacketHeader*>(bytes + at);
            packet->fSequence = request.fSequence;
            at += CL_PACKET_HEADER_SIZE + packet->GetChunk();
          }
          // Replies already buffered are written before the BLOB wire, so replies keep request
          // order on the connection.
          if (!WriteAll(connection, out) || !WriteAll(connection, wire)) return;
          out = CL_Blob();
          continue;
        }
        reply.fType = CL_PACKET_TYPE_DATA;
        body = payload;
        break;
      default:
        // Other packet types get no reply.
        continue;
    }
    if (CL_EncodeMessage(reply, body, nullptr, out) != CL_OK) return;
  }
}
