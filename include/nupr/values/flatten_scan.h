// CLU_ScanTable: what the top level of a table's binary form holds, without
// building the rest.
//
// For a consumer that reads the form itself (into objects of its own) but
// must first decide on a few top-level entries (a reply's result code and
// error text): the scan reads the whole form with the one reader of
// flatten_reader.h, so it fails exactly where CLU_Table::Unflatten fails,
// and keeps only the top level, where lists and tables are left empty (their
// type tells what was there). Nothing below the top level is allocated.
#pragma once

#include "nupr/values/blob.h"
#include "nupr/values/table.h"

// Reads the table at `blob`'s position (no bytes: an empty table) into
// `*top` as described above; the blob's position is left alone. False, with
// `*top` holding the keys read before the damage, when the bytes are not a
// table's form (Unflatten would return false).
bool CLU_ScanTable(const CL_Blob& blob, CLU_Table* top);
