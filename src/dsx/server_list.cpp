// DSX_Client: the server list (discovery through the transport) and the
// description of the current server.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dsx/client.h"
#include "nupr/values/entry.h"

namespace {

// Reads the transport's discovery result: uint32 count, then per server a
// UUID text, a host text (both NUL-terminated), a uint16 port, a uint32
// size and that many bytes of description. Every read is bounded by the
// bytes the result holds; a server whose fields do not fit ends the list.
class ServerListReader {
 public:
  explicit ServerListReader(const CL_Blob& result)
      : fData(result.GetSize() ? result.GetDataForRead() : nullptr), fLeft(result.GetSize()) {}

  // The declared count (0 when the result is too short to hold one).
  uint32_t Count() {
    uint32_t count = 0;
    return Number(&count) ? count : 0;
  }

  // The smallest record: two empty texts, a port and a size.
  static constexpr size_t MIN_RECORD = 1 + 1 + 2 + 4;
  size_t Left() const { return fLeft; }

  // The next server into `spec` (only the fields discovery carries); false,
  // with `spec` unchanged, when the rest of the result does not hold one.
  bool Next(DSX_ServerSpec* spec) {
    std::string uuid, host;
    uint16_t port = 0;
    uint32_t size = 0;
    if (!Text(&uuid) || !Text(&host) || !Number(&port) || !Number(&size) || size > fLeft) {
      fLeft = 0;
      return false;
    }
    // The description is read from its own buffer, so that fields a server
    // adds after the known ones are skipped.
    CL_Blob description(fData, size);
    Skip(size);
    description.Rewind();
    std::string name, text;
    uint32_t dataVersion = 0;
    bool multiTenant = false;
    name << description;
    text << description;
    dataVersion << description;
    multiTenant << description;

    spec->fUUID = CLU_UUID(uuid);
    spec->fHost = host;
    spec->fPort = port;
    spec->fName = name;
    spec->fDescription = text;
    spec->fDataVersion = dataVersion;
    spec->fMultiTenant = multiTenant;
    spec->fCompress = true;
    spec->fCryptLevel = DSX_CRYPT_NORMAL;
    return true;
  }

 private:
  bool Text(std::string* out) {
    const void* end = fLeft ? std::memchr(fData, 0, fLeft) : nullptr;
    if (end == nullptr) return false;
    const size_t length = size_t(static_cast<const uint8_t*>(end) - fData);
    out->assign(reinterpret_cast<const char*>(fData), length);
    Skip(length + 1);
    return true;
  }
  template <typename T>
  bool Number(T* out) {
    if (fLeft < sizeof(T)) return false;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = T(value | (T(fData[i]) << (8 * i)));
    *out = value;
    Skip(sizeof(T));
    return true;
  }
  void Skip(size_t count) {
    fData += count;
    fLeft -= count;
  }

  const uint8_t* fData;
  size_t fLeft;
};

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
  ServerListReader reader(result);
  const uint32_t wanted = std::min(reader.Count(), listSize);
  uint32_t filled = 0;
  while (filled < wanted && reader.Next(&list[filled])) ++filled;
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
  ServerListReader reader(result);
  const uint32_t count = reader.Count();
  // Room for no more records than the bytes could hold.
  std::vector<DSX_ServerSpec> servers;
  servers.reserve(std::min<size_t>(count, reader.Left() / ServerListReader::MIN_RECORD));
  DSX_ServerSpec spec;
  while (servers.size() < count && reader.Next(&spec)) servers.push_back(spec);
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
