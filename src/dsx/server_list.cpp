// DSX_Client: the server list (discovery through the transport) and the
// description of the current server.
#include <algorithm>
#include <string>
#include <vector>

#include "dsx/client.h"
#include "nupr/transport/discovery.h"
#include "nupr/values/entry.h"

namespace {

// The server description of one discovered server. The block is read from
// its own buffer, so that fields a server adds after the known ones are
// skipped, and a block shorter than its fields gives empty texts and zeros.
void Describe(const CL_DiscoveredServer& server, DSX_ServerSpec* spec) {
  CL_Blob block = server.fInfo;
  block.Rewind();
  std::string name, text;
  uint32_t dataVersion = 0;
  bool multiTenant = false;
  name << block;
  text << block;
  dataVersion << block;
  multiTenant << block;

  spec->fUUID = CLU_UUID(server.fKey);
  spec->fHost = server.fHost;
  spec->fPort = server.fPort;
  spec->fName = name;
  spec->fDescription = text;
  spec->fDataVersion = dataVersion;
  spec->fMultiTenant = multiTenant;
  spec->fCompress = true;
  spec->fCryptLevel = DSX_CRYPT_NORMAL;
}

CL_Blob DiscoveryRequest(uint16_t discoverPort) {
  CL_Blob request;
  request += discoverPort;
  request.Rewind();
  return request;
}

}  // namespace

uint32_t DSX_Client::GetServerList(DSX_ServerSpec* list, uint32_t listSize, uint32_t timeout,
                                   uint16_t discoverPort) {
  CL_Blob request = DiscoveryRequest(discoverPort);
  CL_Blob result;
  if (fClient->Discover(request, result, timeout) != CL_OK) return 0;
  CL_DiscoveryResultReader reader(result);
  const uint32_t wanted = std::min(reader.GetCount(), listSize);
  uint32_t filled = 0;
  CL_DiscoveredServer server;
  while (filled < wanted && reader.Next(&server)) Describe(server, &list[filled++]);
  return filled;
}

void DSX_Client::GetServerList(DSX_DiscoverCB success, DSX_ErrorCB error,
                               DSX_ProgressCB progress, void* userData, uint32_t timeout,
                               uint16_t discoverPort) {
  DSX_AsyncData* record =
      new DSX_AsyncData(this, DSX_AsyncData::Discover, error, progress, userData);
  record->fDiscover = success;
  CL_Blob request = DiscoveryRequest(discoverPort);
  fClient->Discover(request, DiscoverCB, ErrorCB, ProgressCB, record, timeout);
}

int DSX_Client::DiscoverCB(CL_Blob& result, void* userData) {
  DSX_AsyncData* record = static_cast<DSX_AsyncData*>(userData);
  CL_DiscoveryResultReader reader(result);
  const uint32_t count = reader.GetCount();
  // Room for no more records than the bytes could hold.
  std::vector<DSX_ServerSpec> servers;
  servers.reserve(std::min<size_t>(count, reader.GetRoom()));
  CL_DiscoveredServer server;
  while (servers.size() < count && reader.Next(&server)) Describe(server, &servers.emplace_back());
  if (record->fDiscover) {
    record->fDiscover(servers.data(), uint32_t(servers.size()), record->fUserData);
  }
  delete record;
  return 0;
}

void DSX_Client::GetCurrentServerSpec(DSX_ServerSpec* spec) {
  CL_AutoLocker lock(fLock);
  const CLU_Table& info = fConnectionInfo;
  spec->fHost = info.GetString("host");
  spec->fPort = uint16_t(info.GetInteger("port"));
  spec->fName = info.GetString("name");
  spec->fDescription = info.GetString("desc");
  spec->fDataVersion = uint32_t(info.GetInteger("data_version"));
  spec->fUUID = CLU_UUID(info.GetString("uuid"));
  spec->fMultiTenant = info.GetBool("multitenant_enabled");
}
