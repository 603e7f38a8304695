// Messages of result codes as the server client shows them.
//
// DSX::GetError knows the server's codes and falls back to the runtime's
// (CL_GetError); it never returns null. Server codes start at 1999; the
// server's generic codes -1, 0, 1 and 2 take precedence over the runtime's.
#pragma once

#include "nupr/runtime/errors.h"

typedef int32_t DSX_Status;

namespace DSX {

// The message template of `code`: the server's, else the runtime's, else
// "Errore sconosciuto". The text lives as long as the process.
const char* GetError(int code);

}  // namespace DSX
