#include "reply.h"

#include <cstdint>
#include <limits>

#include "nupr/values/entry.h"
#include "nupr/values/flatten_scan.h"

namespace DSX {

bool DecodeTable(const CL_Blob& payload, CLU_Table* table) {
  table->Clear();
  if (payload.GetSize() == 0) return true;
  CL_Blob reader = payload;  // shares the bytes; its own position
  reader.Rewind();
  return table->Unflatten(reader);
}

void AddChecksum(CLU_Table* table, const CL_Blob& payload) {
  if (!table->Exists("CHECKSUM")) table->Set("CHECKSUM", payload.CheckSum());
}

DSX_Status ReplyCode(const CLU_Table& reply, DSX_Status absent) {
  const CLU_Entry* entry = reply.Get("ERRNO");
  if (entry == nullptr || entry->IsNull()) return absent;
  CLU_Entry value = *entry;
  if (!value.Convert(CLU_INTEGER, true)) return CL_ERROR_INVALID_REPLY;
  const int64_t code = value.Integer();
  if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()) {
    return CL_ERROR_INVALID_REPLY;
  }
  return DSX_Status(code);
}

std::string ReplyError(const CLU_Table& reply) { return reply.GetString("ERROR"); }

DSX_Status ReadReply(const CL_Blob& payload, DSX_Status transport, bool checkSum,
                     DSX_Reply* reply, bool* damaged) {
  reply->fPayload = payload;
  reply->fPayload.Rewind();
  CLU_Table& top = reply->fTop;
  DSX_Status code = transport;
  const bool read = CLU_ScanTable(reply->fPayload, &top);
  if (damaged) *damaged = !read;
  if (!read && transport == CL_OK) {
    top.Clear();
    code = CL_ERROR_INVALID_REPLY;
  } else {
    // A code or text sent as a list or table (emptied by the scan) is read
    // from the whole table, as the table form reads it.
    for (const char* key : {"ERRNO", "ERROR"}) {
      const CLU_Entry* entry = top.Get(key);
      if (entry && (entry->IsList() || entry->IsTable())) {
        DecodeTable(payload, &top);
        break;
      }
    }
    if (checkSum && !top.Exists("CHECKSUM")) {
      reply->fAddCheckSum = true;
      reply->fCheckSum = payload.CheckSum();
    }
    code = ReplyCode(top, transport);
  }
  if (code != CL_OK) {
    reply->fError = ReplyError(top);
    reply->fPayload = CL_Blob();
  }
  return code;
}

}  // namespace DSX
