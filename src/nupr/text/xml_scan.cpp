#include "xml_scan.h"

#include <cstring>

namespace {

// The document's code units: one, two or four bytes each, in either order.
class Units {
 public:
  Units(const uint8_t* bytes, size_t size) : fBytes(bytes), fSize(size) { Detect(); }

  // The number of whole units.
  size_t Count() const { return fSize / fWidth; }
  // The unit at index `at`; 0 past the end.
  uint32_t At(size_t at) const {
    if (at >= Count()) return 0;
    const uint8_t* unit = fBytes + at * fWidth;
    uint32_t value = 0;
    for (size_t i = 0; i < fWidth; ++i) {
      const size_t byte = fBigEndian ? i : fWidth - 1 - i;
      value = (value << 8) | unit[byte];
    }
    return value;
  }
  // Whether the units from `at` on spell the ASCII text `text`.
  bool Spells(size_t at, const char* text) const {
    for (; *text; ++text, ++at) {
      if (At(at) != uint32_t(uint8_t(*text))) return false;
    }
    return true;
  }
  // Whether the units from *at on spell `text`; if so, *at moves to the
  // last unit of it.
  bool Passes(size_t* at, const char* text) const {
    if (!Spells(*at, text)) return false;
    *at += std::strlen(text) - 1;
    return true;
  }
  // The index of the first unit after the byte-order mark, if any.
  size_t Start() const { return fStart; }

 private:
  // Byte-order marks first, then the start "<?" (or "<") of a document
  // without one.
  void Detect() {
    struct Form {
      uint8_t fPrefix[4];
      size_t fLength;
      size_t fWidth;
      bool fBigEndian;
      bool fMark;
    };
    static constexpr Form FORMS[] = {
        {{0x00, 0x00, 0xFE, 0xFF}, 4, 4, true, true},  {{0xFF, 0xFE, 0x00, 0x00}, 4, 4, false, true},
        {{0xFE, 0xFF}, 2, 2, true, true},              {{0xFF, 0xFE}, 2, 2, false, true},
        {{0x00, 0x00, 0x00, 0x3C}, 4, 4, true, false}, {{0x3C, 0x00, 0x00, 0x00}, 4, 4, false, false},
        {{0x00, 0x3C}, 2, 2, true, false},             {{0x3C, 0x00}, 2, 2, false, false},
    };
    for (const Form& form : FORMS) {
      if (fSize >= form.fLength && std::memcmp(fBytes, form.fPrefix, form.fLength) == 0) {
        fWidth = form.fWidth;
        fBigEndian = form.fBigEndian;
        fStart = form.fMark ? 1 : 0;
        return;
      }
    }
  }

  const uint8_t* fBytes;
  size_t fSize;
  size_t fWidth = 1;
  bool fBigEndian = true;
  size_t fStart = 0;
};

// Follows quoted values: whether `unit` belongs to one (its quotes
// included). *quote is the quote a value is in, 0 outside one.
bool Quoted(uint32_t unit, uint32_t* quote) {
  if (*quote != 0) {
    if (unit == *quote) *quote = 0;
    return true;
  }
  if (unit != '"' && unit != '\'') return false;
  *quote = unit;
  return true;
}

}  // namespace

bool CL_XMLAttributesWithin(const uint8_t* bytes, size_t size, uint32_t limit) {
  const Units units(bytes, size);
  const size_t count = units.Count();
  enum { TEXT, START_TAG, END_TAG, COMMENT, CDATA, INSTRUCTION, DECLARATION } state = TEXT;
  uint32_t quote = 0;       // see Quoted()
  uint32_t attributes = 0;  // of the start tag being read
  uint32_t subset = 0;      // depth of brackets in a declaration (a DOCTYPE's internal
                            // subset); 0 outside a declaration
  for (size_t at = units.Start(); at < count; ++at) {
    const uint32_t unit = units.At(at);
    switch (state) {
      case TEXT:
        if (unit != '<') break;
        if (units.Passes(&at, "<!--")) {
          state = COMMENT;
        } else if (units.Passes(&at, "<![CDATA[")) {
          state = CDATA;
        } else if (units.Passes(&at, "<?")) {
          state = INSTRUCTION;
        } else if (units.Passes(&at, "<!")) {
          state = DECLARATION;
          quote = 0;
        } else if (units.Passes(&at, "</")) {
          state = END_TAG;
        } else {
          state = START_TAG;
          attributes = 0;
          quote = 0;
        }
        break;
      case START_TAG:
        if (Quoted(unit, &quote)) break;
        if (unit == '=') {
          // Each attribute has exactly one '=' outside its value.
          if (++attributes > limit) return false;
        } else if (unit == '>') {
          state = TEXT;
        }
        break;
      case END_TAG:
        if (unit == '>') state = TEXT;
        break;
      // Comments and instructions also come inside a DOCTYPE's internal
      // subset (their text may hold quotes); the subset goes on after them.
      case COMMENT:
        if (units.Passes(&at, "-->")) state = subset > 0 ? DECLARATION : TEXT;
        break;
      case INSTRUCTION:
        if (units.Passes(&at, "?>")) state = subset > 0 ? DECLARATION : TEXT;
        break;
      case CDATA:
        if (units.Passes(&at, "]]>")) state = TEXT;
        break;
      case DECLARATION:
        if (Quoted(unit, &quote)) break;
        if (subset > 0 && units.Passes(&at, "<!--")) {
          state = COMMENT;
        } else if (subset > 0 && units.Passes(&at, "<?")) {
          state = INSTRUCTION;
        } else if (unit == '[') {
          ++subset;
        } else if (unit == ']') {
          if (subset > 0) --subset;
        } else if (unit == '>' && subset == 0) {
          state = TEXT;
        }
        break;
    }
  }
  return true;
}
