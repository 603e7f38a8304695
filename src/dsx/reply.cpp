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

DSX_Status DecodeReply(const CL_Blob& payload, DSX_Status status, CLU_Table* table,
                       bool* damaged) {
  const bool decoded = DecodeTable(payload, table);
  if (damaged) *damaged = !decoded && status == CL_OK;
  // A success whose reply is not a table cannot be trusted; a failure's
  // details that do not decode still give what they hold.
  if (!decoded && status == CL_OK) {
    table->Clear();
    return CL_ERROR_INVALID_REPLY;
  }
  AddChecksum(table, payload);
  return ReplyCode(*table, status);
}

}  // namespace DSX
