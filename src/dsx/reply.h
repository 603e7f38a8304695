// Private to the server client: reading a reply payload into its result
// table, shared by the synchronous and the asynchronous paths.
#pragma once

#include <string>

#include "dsx/errors.h"
#include "nupr/values/blob.h"
#include "nupr/values/table.h"

namespace DSX {

// `payload` (from position 0) as a table; an empty payload is an empty
// table. False when the bytes are not a table: `*table` then holds the keys
// read before the damage.
bool DecodeTable(const CL_Blob& payload, CLU_Table* table);

// Sets "CHECKSUM" (uint32) to the checksum of `payload` unless the table
// has that key already.
void AddChecksum(CLU_Table* table, const CL_Blob& payload);

// The result code a reply table carries: `absent` without "ERRNO" (or with
// a null one); otherwise its value read as int32, converted by the value
// model when it has another kind. An "ERRNO" that names no code (a text
// that is not a number, a number outside int32) gives 201, so that a
// failure never reads as a success.
DSX_Status ReplyCode(const CLU_Table& reply, DSX_Status absent);

// The reply's "ERROR" text, empty when absent.
std::string ReplyError(const CLU_Table& reply);

// Reads a reply the transport handed over with `status`, for both forms of
// every call: `*table` gets the payload's table, with "CHECKSUM" added when
// the server did not send it, and the result is the code the reply carries
// ("ERRNO" when present, else `status`, as ReplyCode). A payload that is not
// a table after a success gives CL_ERROR_INVALID_REPLY and an empty table,
// and sets `*damaged` (when given); after a failure the keys that decode
// stay, as the failure's details.
DSX_Status DecodeReply(const CL_Blob& payload, DSX_Status status, CLU_Table* table,
                       bool* damaged = nullptr);

}  // namespace DSX
