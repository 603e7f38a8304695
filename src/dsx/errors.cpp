#include "dsx/errors.h"

namespace DSX {
namespace {

struct ServerMessage {
  int fCode;
  const char* fText;
};

// The server's own messages, sorted by code.
constexpr ServerMessage kServerMessages[] = {
    {-1, "Errore generico"},
    {0, "Nessun errore"},
    {1, "Errore interno"},
    {2, "Errore generico"},
    {6100, "%s"},
};

}  // namespace

const char* GetError(int code) {
  for (const ServerMessage& message : kServerMessages) {
    if (message.fCode == code) return message.fText;
  }
  if (const char* text = CL_GetError(code)) return text;
  return "Errore sconosciuto";
}

}  // namespace DSX
