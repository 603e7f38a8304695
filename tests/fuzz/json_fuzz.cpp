// Fuzz target for the JSON reader: arbitrary bytes fed as one document in
// pieces of varying size (as a script hands them over), then completed. The
// first byte chooses the piece sizes.
//
// Whatever the cut, the reader must record the same events, with the same
// offsets, and end with the same status and error text as when the document
// is fed whole; every offset lies within the bytes fed so far, and after an
// error the reader refuses more input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nupr/init.h"
#include "nupr/text/json_reader.h"

namespace {

struct Recorded {
  std::vector<std::string> fEvents;
  uint64_t fLastOffset = 0;
  CL_Status fStatus = CL_OK;
  std::string fError;
};

// A comparable form of one event: kind, offset and payload.
std::string Describe(CL_JSONReader& reader, const CL_JSONEvent& event) {
  std::string text(1, char('a' + event.fKind));
  text += std::to_string(event.fOffset) + ":";
  switch (event.fKind) {
    case CL_JSON_INT:
      text += std::to_string(event.fInteger);
      break;
    case CL_JSON_DECIMAL:
      text += reader.GetDecimal(event).ToString(-1, false);
      break;
    case CL_JSON_DATETIME:
    case CL_JSON_DATE:
    case CL_JSON_TIME: {
      const CL_JSONClock& c = event.fClock;
      if (c.fYear < 0 || c.fYear > 9999 || c.fMonth > 12 || c.fDay > 31 || c.fHour > 23 ||
          c.fMinute > 59 || c.fSecond > 59) {
        __builtin_trap();
      }
      for (int field : {int(c.fYear), int(c.fMonth), int(c.fDay), int(c.fHour), int(c.fMinute),
                        int(c.fSecond)}) {
        text += std::to_string(field) + ",";
      }
      break;
    }
    case CL_JSON_STRING:
    case CL_JSON_KEY:
      text += reader.GetText(event);
      break;
    default:
      break;
  }
  return text;
}

// Takes the recorded events; offsets never go back and lie within what
// was fed.
void Take(CL_JSONReader& reader, uint64_t fed, Recorded* out) {
  for (const CL_JSONEvent& event : reader.GetEvents()) {
    if (event.fOffset > fed || event.fOffset < out->fLastOffset) __builtin_trap();
    out->fLastOffset = event.fOffset;
    out->fEvents.push_back(Describe(reader, event));
  }
  reader.ClearEvents();
}

Recorded Read(const uint8_t* data, size_t size, uint8_t options) {
  // Piece sizes cycle through a few lengths picked by the option bits.
  const size_t pieces[4] = {1u + (options & 7), 3u, 16u + (options >> 3), 4096u};
  CL_JSONReader reader;
  Recorded out;
  size_t offset = 0;
  for (size_t turn = 0; offset < size && out.fStatus == CL_OK; ++turn) {
    const size_t length = options == 0 ? size : std::min(pieces[turn % 4], size - offset);
    // Each piece in a buffer of exactly its size, so that an over-read is
    // reported.
    std::vector<char> piece(data + offset, data + offset + length);
    out.fStatus = reader.Feed(piece.data(), piece.size());
    offset += length;
    Take(reader, offset, &out);
  }
  if (out.fStatus == CL_OK) {
    out.fStatus = reader.Complete();
    Take(reader, offset, &out);
  }
  if (out.fStatus != CL_OK) {
    out.fError = reader.GetError();
    if (out.fError.empty() || reader.GetErrorOffset() > offset) __builtin_trap();
    // Sticky: nothing more is read.
    if (reader.Feed("[]", 2) != out.fStatus || !reader.GetEvents().empty()) __builtin_trap();
  } else if (reader.GetOffset() != size) {
    __builtin_trap();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size < 1) return 0;
  const uint8_t options = data[0] | 1;  // never 0: that is the whole document
  const Recorded whole = Read(data + 1, size - 1, 0);
  const Recorded cut = Read(data + 1, size - 1, options);
  // The parser may place an error after a token that a cut split one byte
  // further on; what it found and the items before it are the same.
  if (whole.fStatus != cut.fStatus || whole.fEvents != cut.fEvents ||
      whole.fError != cut.fError) {
    __builtin_trap();
  }
  return 0;
}
