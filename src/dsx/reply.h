// Private to the server client: reading a reply payload, into its result
// table or handed over in its binary form, shared by the synchronous and
// the asynchronous paths.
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

// The result code a reply table carries: `absent` without "ERRNO" (or with
// a null one); otherwise its value read as int32, converted by the value
// model when it has another kind. An "ERRNO" that names no code (a text
// that is not a number, a number outside int32) gives 201, so that a
// failure never reads as a success.
DSX_Status ReplyCode(const CLU_Table& reply, DSX_Status absent);

// The reply's "ERROR" text, empty when absent.
std::string ReplyError(const CLU_Table& reply);

// Both forms of reading a reply the transport handed over with `status`
// follow one rule: a success whose bytes are not a table's form cannot be
// trusted (201, and *damaged when given); after a failure the keys that
// read stay, as the failure's details; the result is the code the reply
// carries ("ERRNO" when present, else `status`, as ReplyCode); the
// failure's text is ReplyError's; "CHECKSUM" is the payload's checksum
// when the server sent none.
//
// DecodeReply, the table form: `*table` gets the payload's table, with
// "CHECKSUM" added; an empty table when damaged.
DSX_Status DecodeReply(const CL_Blob& payload, DSX_Status status, CLU_Table* table,
                       bool* damaged = nullptr);

// ReadReply, the direct form: hands `payload` over in `*reply` (see
// DSX_Reply) with its top level read; on a failure the payload is dropped
// and fError holds the server's text. `checkSum`: note the "CHECKSUM" the
// generic command adds (fAddCheckSum, fCheckSum) instead of adding it.
DSX_Status ReadReply(const CL_Blob& payload, DSX_Status status, bool checkSum, DSX_Reply* reply,
                     bool* damaged = nullptr);

// ReadReply for a caller that read the payload itself and found its top
// level on the way: `reply->fPayload` holds the payload (position 0),
// `reply->fTop` its top level as CLU_ScanTable reads it, `read` whether the
// bytes are a table's form. The rest is ReadReply's.
DSX_Status SettleReply(DSX_Status status, bool read, bool checkSum, DSX_Reply* reply,
                       bool* damaged = nullptr);

}  // namespace DSX
