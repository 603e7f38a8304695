// Private to the server client: reading a reply payload into its result
// table, shared by the synchronous and the asynchronous paths.
#pragma once

#include <string>

#include "dsx/client.h"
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

// Hands `payload` over in `*reply` (see DSX_Reply): checks that it is a
// table's form and reads its top level. Returns the call's code as
// DecodeTable and ReplyCode give it, with `transport` the transport's
// status: 201 for a successful transport whose bytes are not a table, the
// reply's "ERRNO" when present. On a failure the payload is dropped and
// fError holds the server's text. `checkSum`: note the "CHECKSUM" entry the
// generic command adds. *damaged (when given): the bytes are not a table's
// form.
DSX_Status ReadReply(const CL_Blob& payload, DSX_Status transport, bool checkSum,
                     DSX_Reply* reply, bool* damaged = nullptr);

}  // namespace DSX
