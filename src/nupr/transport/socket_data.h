// Private to the socket sources: the state that copies of a CL_Socket share.
#pragma once

#include "nupr/transport/net_address.h"
#include "nupr/transport/socket.h"

struct CL_Socket::SocketData {
  SocketData() = default;
  SocketData(const SocketData&) = delete;
  SocketData& operator=(const SocketData&) = delete;
  ~SocketData();  // closes the descriptor

  // The peer (TCP client), the bound address (listener), the destination
  // and then the last sender (UDP).
  CL_NetAddress fAddress;
  CL_SocketDomain fDomain = CL_SOCKET_DOMAIN_NONE;
  CL_SocketType fType = CL_SOCKET_TYPE_NONE;
  bool fBlocking = true;  // current mode of the descriptor
  bool fConnected = false;
  int fSocket = -1;
};

// The socket domain that belongs to an address family.
CL_SocketDomain CL_DomainOfFamily(int family);
