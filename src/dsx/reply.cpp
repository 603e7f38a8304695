#include "reply.h"

#include <cstdint>
#include <limits>

#include "nupr/values/entry.h"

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

}  // namespace DSX
