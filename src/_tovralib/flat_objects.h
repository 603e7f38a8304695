// The binary form of values read straight into script objects, without a
// value table in between: the direct path of replies whose result goes to a
// script as it is.
//
// The bytes are read by the runtime's one reader of the form
// (nupr/values/flatten_reader.h) with a sink that makes script objects by
// the conversion rules of convert.h, so the result, the limits and the
// failures are those of reading a CLU_Table (or CLU_List) with Unflatten and
// converting it with Table_FromCLU (List_FromCLU):
// - the same dict or list, keys and values alike;
// - bytes that are not a valid form (an unknown type code, a blob or a count
//   beyond the data, nesting deeper than CLU_MAX_DEPTH) are reported as
//   damaged, without an exception, where Unflatten returns false;
// - nothing is sized from a count before the reader has checked it against
//   the bytes that remain.
// A table whose keys meet twice as script text (a key sent twice, or two
// keys that read alike once bytes that are not UTF-8 are replaced) is read
// again through the value model, which settles which value wins.
//
// The data is only read; it must stay unchanged during the call. Every
// function here runs with the interpreter lock held and no exception set.
#pragma once

#include "module.h"

#include <cstdint>

#include "dsx/client.h"

namespace DSX {

// A new dict of the table whose binary form starts at `data` (`size`
// bytes; trailing bytes are not read; no bytes read as an empty table).
// nullptr when it cannot be made: with *damaged true and no exception when
// the bytes are not a valid form, else with the interpreter's error set
// (out of memory, nesting beyond the recursion limit, Decimal type not set
// up) and *damaged false. On success *end (when given) is the offset just
// past the form. `top`, when given, gets the table's top level as
// CLU_ScanTable reads it, and *topRead whether it is all there: only when
// the dict was made in the one pass (not when the reading stopped, nor
// when keys met twice sent it through the value model).
PyObject* Table_FromFlat(const uint8_t* data, uint32_t size, bool* damaged,
                         uint32_t* end = nullptr, CLU_Table* top = nullptr,
                         bool* topRead = nullptr);

// The same for a list: a new list.
PyObject* List_FromFlat(const uint8_t* data, uint32_t size, bool* damaged,
                        uint32_t* end = nullptr);

// The dict of a generic command's reply handed over by the server client:
// the table read from `reply`'s payload, which is dropped once read, with
// the "CHECKSUM" entry the server client adds when the server sent none.
// nullptr with an exception set (tovralib.Error 201 should the bytes not
// read, which the server client has checked).
PyObject* Reply_ToPython(DSX_Reply* reply);

// The reply's table as Reply_ToPython reads it, without the checksum: for
// the callers that take entries out of it.
PyObject* ReplyTable_ToPython(DSX_Reply* reply);

// Reply_ToPython for a reply handed over unread
// (DSX_Client::ExecuteForUnreadReply): its form is read once, for the dict
// and its top level, and `client` then settles the reply. On a failure the
// reply carries, returns null with *status its code and reply->fError its
// text and no exception set; otherwise *status is 0 and the result is
// Reply_ToPython's. A reply that is not unsettled is Reply_ToPython's.
PyObject* UnreadReply_ToPython(DSX_Client* client, DSX_Reply* reply, DSX_Status* status);

}  // namespace DSX
