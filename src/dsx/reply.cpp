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

namespace {

// What the rule of both forms (reply.h) makes of a payload once `*table`
// holds what the form reads of it (the whole table, or its top level) and
// `read` says whether the bytes are a table's form.
struct Settled {
  DSX_Status fCode = CL_OK;
  bool fDamaged = false;
  // The "CHECKSUM" to add: the server sent none (asked for by `checkSum`).
  bool fAddCheckSum = false;
  uint32_t fCheckSum = 0;
};

Settled Settle(const CL_Blob& payload, bool read, DSX_Status status, bool checkSum,
               CLU_Table* table) {
  Settled settled;
  // A success whose reply is not a table cannot be trusted; a failure's
  // details that do not decode still give what they hold.
  if (!read && status == CL_OK) {
    table->Clear();
    settled.fDamaged = true;
    settled.fCode = CL_ERROR_INVALID_REPLY;
    return settled;
  }
  if (checkSum && !table->Exists("CHECKSUM")) {
    settled.fAddCheckSum = true;
    settled.fCheckSum = payload.CheckSum();
  }
  settled.fCode = ReplyCode(*table, status);
  return settled;
}

}  // namespace

DSX_Status DecodeReply(const CL_Blob& payload, DSX_Status status, CLU_Table* table,
                       bool* damaged) {
  const Settled settled = Settle(payload, DecodeTable(payload, table), status, true, table);
  if (settled.fAddCheckSum) table->Set("CHECKSUM", settled.fCheckSum);
  if (damaged) *damaged = settled.fDamaged;
  return settled.fCode;
}

DSX_Status ReadReply(const CL_Blob& payload, DSX_Status status, bool checkSum, DSX_Reply* reply,
                     bool* damaged) {
  reply->fPayload = payload;
  reply->fPayload.Rewind();
  const bool read = CLU_ScanTable(reply->fPayload, &reply->fTop);
  return SettleReply(status, read, checkSum, reply, damaged);
}

DSX_Status SettleReply(DSX_Status status, bool read, bool checkSum, DSX_Reply* reply,
                       bool* damaged) {
  const CL_Blob& payload = reply->fPayload;
  CLU_Table& top = reply->fTop;
  // A code or text sent as a list or table (emptied by the scan) is read
  // from the whole table, as the table form reads it.
  for (const char* key : {"ERRNO", "ERROR"}) {
    const CLU_Entry* entry = top.Get(key);
    if (entry && (entry->IsList() || entry->IsTable())) {
      DecodeTable(payload, &top);
      break;
    }
  }
  const Settled settled = Settle(payload, read, status, checkSum, &top);
  reply->fAddCheckSum = settled.fAddCheckSum;
  reply->fCheckSum = settled.fCheckSum;
  if (damaged) *damaged = settled.fDamaged;
  if (settled.fCode != CL_OK) {
    reply->fError = ReplyError(top);
    reply->fPayload = CL_Blob();
  }
  return settled.fCode;
}

}  // namespace DSX
