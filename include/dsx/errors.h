// Result codes of the server client and their messages.
//
// One code space serves the runtime (codes below 1000, nupr/runtime/errors.h)
// and the server (codes from 1999 up, sent in a reply's "ERRNO" with the
// server's own text in "ERROR"). The server's codes and their message
// templates come from one table, dsx/messages.def, which gives both the
// enumerators below and the lookup of DSX::GetError. The server's generic
// codes -1, 0, 1 and 2 take precedence over the runtime's: DSX::GetError(2)
// is "Errore generico", not the runtime's "Memoria esaurita".
//
// Messages are Italian printf-style templates ("%s", "%d", "%lld") returned
// unfilled; some carry HTML emphasis tags, returned as they are. Nothing here
// loads a translation, so callers see the Italian source texts. Lookups keep
// no state and may run on any thread at any time.
#pragma once

#include <cstdint>

#include "nupr/runtime/errors.h"

typedef int32_t DSX_Status;

enum DSX_StatusCode : DSX_Status {
#define DSX_MESSAGE(name, code, text) name = code,
#include "dsx/messages.def"
#undef DSX_MESSAGE
};

namespace DSX {

// The message template of `code`: the server's when the server table lists
// the code, else the runtime's (CL_GetError), else "Errore sconosciuto".
// Never null; the text lives as long as the process. 6100 gives "%s", a
// message the server fills in whole. A binary search over a sorted table.
const char* GetError(int code);

}  // namespace DSX
