/*
 * Maps a status code to its message text: the rows of dsx/messages.def become a constant table
 * whose order is checked at compile time, and GetError searches it by binary search, then tries
 * CL_GetError, then returns a fixed text.
 */
#include "dsx/errors.h"

#include <algorithm>
#include <iterator>

namespace DSX {
namespace {

struct ServerMessage {
  DSX_Status fCode;
  const char* fText;
};

constexpr ServerMessage SERVER_MESSAGES[] = {
#define DSX_MESSAGE(name, code, text) {name, text},
#include "dsx/messages.def"
#undef DSX_MESSAGE
};

// Strictly increasing codes: sorted for the binary search, and no code twice.
constexpr bool StrictlyIncreasing() {
  for (size_t i = 1; i < std::size(SERVER_MESSAGES); ++i) {
    if (SERVER_MESSAGES[i - 1].fCode >= SERVER_MESSAGES[i].fCode) return false;
  }
  return true;
}
static_assert(StrictlyIncreasing(),
              "dsx/messages.def: the rows must be sorted by code, each code once");

constexpr const char* UNKNOWN_ERROR = "Errore sconosciuto";

}  // namespace

const char* GetError(int code) {
  const auto* end = std::end(SERVER_MESSAGES);
  const auto* found = std::lower_bound(
      std::begin(SERVER_MESSAGES), end, code,
      [](const ServerMessage& message, int wanted) { return message.fCode < wanted; });
  // lower_bound gives the first row whose code is not below `code`, so only an exact match counts;
  // a code that falls between two rows goes on to the fallbacks.
  if (found != end && found->fCode == code) return found->fText;
  // A null text from CL_GetError means it knows no message for the code, so the fixed text is
  // returned.
  if (const char* text = CL_GetError(code)) return text;
  return UNKNOWN_ERROR;
}

}  // namespace DSX
