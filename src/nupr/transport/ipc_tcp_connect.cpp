// CL_TCPClient session setup: the TCP connection, the server's identifier,
// authorisation and the session cipher.
#include <algorithm>
#include <memory>
#include <string>

#include "ipc_tcp_engine.h"
#include "ipc_tcp_jobs.h"
#include "nupr/codec/cipher_aes.h"
#include "nupr/codec/cipher_blowfish.h"
#include "nupr/codec/cipher_tea.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/runtime/clock.h"
#include "nupr/values/entry.h"
#include "nupr/values/table.h"

namespace {

// The cipher the session flags ask for, the first that applies: TEA, then
// Blowfish, then AES; null for none.
std::shared_ptr<CL_Cipher> SessionCipher(uint32_t flags) {
  if (flags & CL_CONN_FLAG_TEA) return std::make_shared<CL_TEACipher>();
  if (flags & CL_CONN_FLAG_BLOWFISH) return std::make_shared<CL_BlowfishCipher>();
  if (flags & CL_CONN_FLAG_AES) return std::make_shared<CL_AESCipher>();
  return nullptr;
}

}  // namespace

CL_Status CL_TCPClient::Connect(const CLU_Table& settings, CL_Blob& output, uint32_t timeout) {
  CL_Blob input;
  settings.Flatten(input);
  input.Rewind();
  CL_TCPClientSyncResult result{&output};
  ConnectJob job(this, input, CL_TCPClientSyncResult::Success, CL_TCPClientSyncResult::Error,
                 nullptr, &result, timeout ? timeout : GetTimeOut());
  const CL_Status status = job.Run();
  output.Rewind();
  return status;
}

void CL_TCPClient::Connect(const CLU_Table& settings, CL_SuccessCB success, CL_ErrorCB error,
                           CL_ProgressCB progress, void* userData, uint32_t timeout) {
  CL_Blob input;
  settings.Flatten(input);
  input.Rewind();
  Queue(new ConnectJob(this, input, success, error, progress, userData,
                       timeout ? timeout : GetTimeOut()));
}

CL_Status CL_TCPClient::ConnectJob::OpenConnection(const std::string& host, int64_t port) {
  CL_TCPClient* client = fClient;
  CL_NetAddress address;
  if (!host.empty()) address = CL_NetAddress(host);
  uint16_t tcpPort = uint16_t(port & 0xFFFF);
  if (tcpPort == 0) tcpPort = DEFAULT_PORT;
  if (address.IsOk()) address.SetPort(tcpPort);
  client->fConnection->fSocket = CL_Socket(address, CL_SOCKET_TYPE_TCP);
  CL_Socket& socket = client->fConnection->fSocket;

  CL_Status status = socket.Connect(0);
  const uint32_t timeout = client->GetTimeOut();
  if (status != CL_ERROR_WOULD_BLOCK || timeout == 0) return status;
  // Waited in slices so that an abort is noticed within one of them.
  const uint32_t start = CL_GetTime();
  for (;;) {
    if (IsAborted()) return CL_ERROR_WOULD_BLOCK;
    const uint32_t elapsed = CL_GetTime() - start;
    if (timeout != CL_INFINITE && elapsed >= timeout) return CL_ERROR_CONNECT_FAILED;
    uint32_t slice = CONNECT_SLICE;
    if (timeout != CL_INFINITE) slice = std::min(slice, timeout - elapsed);
    uint32_t ready = 0;
    status = CL_Socket::Select(&socket, &socket, nullptr, slice, nullptr, &ready);
    if (status == CL_OK) {
      // Readable also when the attempt failed: the pending error says.
      return (ready & CL_SOCKET_READY_READ) ? socket.GetPendingError() : CL_OK;
    }
    if (status != CL_ERROR_TIMEOUT) return status;
  }
}

int CL_TCPClient::ConnectJob::Run() {
  CL_TCPClient* client = fClient;
  Connection& connection = *client->fConnection;
  CL_Status status;
  CL_Blob info;
  {
    // No other request of this client runs while the session is set up.
    CL_AutoLocker lock(connection.fLock);
    connection.fSettingUp.store(true);
    connection.CloseLocked(CL_ERROR_NOT_CONNECTED);
    connection.fCipher = std::make_shared<CL_Cipher>();

    // The settings as the caller gave them: read here, sent as they are.
    CL_Blob payload = fInput;
    payload.Rewind();
    CLU_Table settings;
    CL_Blob reader = payload;
    if (!settings.Unflatten(reader)) settings = CLU_Table();
    const uint32_t timeout = uint32_t(settings.GetInteger("timeout", 0));
    client->SetTimeOut(timeout ? timeout : DEFAULT_TIMEOUT);
    client->fFlags.store(0);
    client->fConnFlags.store(uint32_t(settings.GetInteger("conn_flags", 0)));
    const std::string host = settings.GetString("host", std::string());
    const int64_t maxReply = settings.GetInteger("max_reply_size", 0);
    if (maxReply > 0) client->SetMaxReplySize(uint32_t(std::min<int64_t>(maxReply, MAX_REPLY_SIZE)));

    status = OpenConnection(host, settings.GetInteger("port", 0));
    // Each packet goes out in one write: holding small ones back only
    // delays the requests that share the connection.
    if (status == CL_OK) connection.fSocket.SetNoDelay(true);
    uint32_t clientID = 0;
    if (status == CL_OK) {
      CL_PacketHeader header;
      CL_Blob empty;
      status = QueryServer(CL_PACKET_TYPE_SERVER_INFO, 0, header, empty);
      if (status == CL_OK) client->fServerID.store(header.fServer.fID);
    }
    if (status == CL_OK) {
      CL_PacketHeader header;
      header.fConnection.fFlags = client->fConnFlags.load();
      status = QueryServer(CL_PACKET_TYPE_AUTH, 0, header, payload, true);
      if (status == CL_OK) {
        if (header.fType == CL_PACKET_TYPE_AUTH) {
          clientID = header.fConnection.fID;
          // The session key: client id (uint32) then server id (uint64).
          CL_Blob key;
          key += clientID;
          key += client->fServerID.load();
          const uint16_t flags = uint16_t(header.fFlags & ~CL_PACKET_FLAG_FIRST);
          client->fFlags.store(flags);
          std::shared_ptr<CL_Cipher> cipher = SessionCipher(flags);
          if (cipher) {
            cipher->SetKey(key);
            connection.fCipher = cipher;
          }
        } else if (header.fType == CL_PACKET_TYPE_NO_AUTH) {
          // A refusal is never a success, whatever status it names.
          const CL_Status refusal = CL_Status(header.fConnection.fError);
          status = refusal != CL_OK ? refusal : CL_ERROR_AUTH_FAILED;
        } else if (header.fType == CL_PACKET_TYPE_ABORT) {
          status = CL_ERROR_CANCELLED;
        } else {
          status = CL_ERROR_INVALID_REPLY;
        }
        // The connection information: the server's table plus "host".
        CLU_Table table;
        payload.Rewind();
        if (!table.Unflatten(payload)) table = CLU_Table();
        table.Set("host", host);
        table.Flatten(info);
        info.Rewind();
      }
    }
    if (IsAborted()) status = CL_ERROR_CANCELLED;
    if (status == CL_OK) {
      connection.fID.store(clientID);
    } else {
      connection.CloseLocked(CL_ERROR_NOT_CONNECTED);
    }
    connection.fSettingUp.store(false);
  }
  if (status == CL_OK) return Succeed(info);
  CL_Blob empty;
  return Fail(status, empty);
}
