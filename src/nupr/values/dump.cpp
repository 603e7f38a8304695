// Diagnostic rendering of values (CLU_Entry/CLU_List/CLU_Table::Dump).
//
// One line per scalar: a type letter and the value ("i 42", "s \"abc\"");
// lists and tables open a line with their count and put each element on
// its own, indented lines below.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "nupr/values/entry.h"
#include "value_util.h"

namespace {

// Nesting past this is shown as "..." (a value stored inside itself would
// otherwise never end).
constexpr int DUMP_DEPTH_LIMIT = 4 * CLU_MAX_DEPTH;
// A blob shows at most this many of its bytes in hex. A 100-byte blob prints "B [100]", then 64
// bytes, then " ...".
constexpr size_t DUMP_BLOB_BYTES = 64;

// Each byte is read as unsigned char, so the >= 0x80 test holds even where char is signed. Other
// control bytes come out as a hex escape: byte 0x01 gives \x01.
void AppendQuoted(std::string_view text, std::string* out) {
  *out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      *out += char(c);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c >= 0x80) {
      *out += char(c);  // UTF-8 passes as it is
    } else {
      // "\x", two hex digits and the terminating NUL take 5 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      *out += escape;
    }
  }
  *out += '"';
}

// Writes only the type letter and the value. The caller adds the indent and the newline, so a
// scalar nested at any depth renders the same.
void AppendScalar(const CLU_Entry& entry, std::string* out) {
  char buffer[64];
  switch (entry.GetType()) {
    case CLU_NULL:
      *out += "N";
      break;
    case CLU_BOOL:
      *out += entry.Bool() ? "b true" : "b false";
      break;
    case CLU_INTEGER:
      std::snprintf(buffer, sizeof buffer, "i %" PRId64, entry.Integer());
      *out += buffer;
      break;
    case CLU_FLOAT:
      // 17 significant digits are enough to read the same double back from the text.
      std::snprintf(buffer, sizeof buffer, "f %.17g", entry.Float());
      *out += buffer;
      break;
    case CLU_DECIMAL:
      *out += "e " + entry.Decimal().ToString(-1, false);
      break;
    case CLU_TIMESTAMP:
      *out += "u " + entry.TimeStamp().ToString(CL_TIMESTAMP_ISO_FORMAT);
      break;
    case CLU_DATE:
      *out += "E " + entry.Date().ToString(CL_DATE_ISO_FORMAT);
      break;
    case CLU_TIME:
      *out += "I " + entry.Time().ToString();
      break;
    case CLU_TEXT:
      *out += "s ";
      AppendQuoted(entry.String(), out);
      break;
    case CLU_BLOB: {
      const CL_Blob* blob = entry.Blob();
      std::snprintf(buffer, sizeof buffer, "B [%" PRIu32 "]", blob->GetSize());
      *out += buffer;
      // Compares as size_t so the 32-bit blob size and the limit meet in one type.
      const size_t shown = std::min<size_t>(blob->GetSize(), DUMP_BLOB_BYTES);
      const uint8_t* bytes = blob->GetDataForRead();
      for (size_t i = 0; i < shown; ++i) {
        std::snprintf(buffer, sizeof buffer, " %02x", bytes[i]);
        *out += buffer;
      }
      if (shown < blob->GetSize()) *out += " ...";
      break;
    }
    default:
      *out += "?";  // can't happen: containers are handled by the caller
  }
}

}  // namespace

// Lists put each element at indent + 2. Tables put each key line at indent + 2 and its value at
// indent + 4. Every container level adds 1 to depth. For example, a table {"a": 1} at indent 0
// prints "T {1}", then two spaces and "\"a\":", then four spaces and "i 1".
void CLU_DumpEntry(const CLU_Entry& entry, uint32_t indent, int depth, std::string* out) {
  out->append(indent, ' ');
  char buffer[32];
  if (entry.IsList()) {
    const CLU_List& list = *entry.List();
    std::snprintf(buffer, sizeof buffer, "L [%" PRId32 "]", list.Count());
    *out += buffer;
    // An empty container has nothing to cut, so its count line stays as it is even past the limit.
    if (depth >= DUMP_DEPTH_LIMIT && list.Count()) {
      *out += " ...\n";
      return;
    }
    *out += '\n';
    for (const CLU_Entry& element : list) CLU_DumpEntry(element, indent + 2, depth + 1, out);
    return;
  }
  if (entry.IsTable()) {
    const CLU_Table& table = *entry.Table();
    std::snprintf(buffer, sizeof buffer, "T {%" PRIu32 "}", table.Count());
    *out += buffer;
    if (depth >= DUMP_DEPTH_LIMIT && table.Count()) {
      *out += " ...\n";
      return;
    }
    *out += '\n';
    for (const auto& item : table) {
      out->append(indent + 2, ' ');
      AppendQuoted(item.key(), out);
      *out += ":\n";
      CLU_DumpEntry(item.value(), indent + 4, depth + 1, out);
    }
    return;
  }
  AppendScalar(entry, out);
  *out += '\n';
}
