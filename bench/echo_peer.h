// EchoPeer: a minimal server of the packet protocol for the benchmarks,
// built on the runtime's packet code. It listens on 127.0.0.1 (a port of the
// system's choosing), grants every session without cipher or compression and
// answers two commands: ECHO (the request payload back) and BLOB (a fixed
// payload given at construction). One thread per connection; replies go out
// in request order, those to requests read together in one write. Not part
// of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "nupr/values/blob.h"
#include "nupr/transport/socket.h"

class EchoPeer {
 public:
  static constexpr uint32_t ECHO = 1;
  static constexpr uint32_t BLOB = 2;

  explicit EchoPeer(const CL_Blob& blobReply = CL_Blob());
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  uint16_t GetPort() const { return fPort; }

 private:
  void Accept();
  void Serve(CL_Socket connection);

  CL_Socket fListener;
  uint16_t fPort = 0;
  CL_Blob fBlobReply;
  // The BLOB reply encoded once (sequence 0); each reply patches its
  // sequence into a copy, so that the peer's own work stays small beside the
  // client's.
  CL_Blob fBlobWire;
  std::atomic<bool> fStop{false};
  std::thread fAcceptor;
  std::mutex fLock;
  std::vector<std::thread> fConnections;
  std::vector<CL_Socket> fSockets;
};
