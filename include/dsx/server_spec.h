// DSX_ServerSpec: the description of one server, as discovery finds it and
// as DSX_Client::Connect takes it.
//
// A plain record with value semantics: copy it freely, between threads too.
// A default record has the null UUID, empty texts, zero numbers and false
// flags. Discovery (DSX_Client::GetServerList) fills the fields it carries
// and sets fCompress true and fCryptLevel DSX_CRYPT_NORMAL; it leaves fSID,
// fRemoteAddress and fMultiTenantKey as they were. Connect reads fHost,
// fPort, fSID and fRemoteAddress only: fCompress and fCryptLevel are carried
// for the caller, since the server decides cipher and compression.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/values/uuid.h"

// The cipher level a caller would like for a session.
enum DSX_CryptLevel : int32_t {
  DSX_CRYPT_NONE = 0,
  DSX_CRYPT_LOW = 1,
  DSX_CRYPT_NORMAL = 2,
  DSX_CRYPT_HIGH = 3,
};

struct DSX_ServerSpec {
  CLU_UUID fUUID = CLU_UUID::Null();  // the server's identity
  std::string fHost;                  // address to connect to, as text
  uint16_t fPort = 0;                 // TCP port (0: the transport's default)
  std::string fName;
  std::string fDescription;
  uint32_t fDataVersion = 0;          // version of the server's data format
  bool fCompress = false;
  DSX_CryptLevel fCryptLevel = DSX_CRYPT_NONE;
  std::string fSID;                   // sent to the server as "sid" by Connect
  std::string fRemoteAddress;         // sent to the server as "remote_address"
  bool fMultiTenant = false;          // the server serves several tenants
  std::string fMultiTenantKey;        // neither filled nor read by DSX_Client
};
