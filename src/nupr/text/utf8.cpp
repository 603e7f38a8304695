#include "nupr/text/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// ---- the decoding automaton
//
// Each byte falls in a class; the state says what the current sequence still
// needs. Lead bytes that restrict their second byte (E0, ED, F0, F4) get a
// class and a state of their own, which is how overlong forms, surrogates
// and values above U+10FFFF are refused.

enum ByteClass : uint8_t {
  ASCII,      // 00..7F
  CONT_LOW,   // 80..8F
  CONT_MID,   // 90..9F
  CONT_HIGH,  // A0..BF
  BAD,        // C0, C1, F5..FF: never in well-formed text
  LEAD2,      // C2..DF
  LEAD_E0,
  LEAD3,      // E1..EC, EE, EF
  LEAD_ED,
  LEAD_F0,
  LEAD4,      // F1..F3
  LEAD_F4,
  CLASS_COUNT
};

enum State : uint8_t {
  ACCEPT,  // between code points: the start state
  REJECT,
  TAIL1,   // one more continuation byte
  TAIL2,
  TAIL3,
  AFTER_E0,  // A0..BF, then one more
  AFTER_ED,  // 80..9F, then one more
  AFTER_F0,  // 90..BF, then two more
  AFTER_F4,  // 80..8F, then two more
  STATE_COUNT
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t k = BAD;
    if (b < 0x80) k = ASCII;
    else if (b < 0x90) k = CONT_LOW;
    else if (b < 0xA0) k = CONT_MID;
    else if (b < 0xC0) k = CONT_HIGH;
    else if (b >= 0xC2 && b <= 0xDF) k = LEAD2;
    else if (b == 0xE0) k = LEAD_E0;
    else if (b == 0xED) k = LEAD_ED;
    else if (b >= 0xE1 && b <= 0xEF) k = LEAD3;
    else if (b == 0xF0) k = LEAD_F0;
    else if (b >= 0xF1 && b <= 0xF3) k = LEAD4;
    else if (b == 0xF4) k = LEAD_F4;
    c[b] = k;
  }
  return c;
}

using Transitions = std::array<std::array<uint8_t, CLASS_COUNT>, STATE_COUNT>;

constexpr Transitions MakeTransitions() {
  Transitions t{};
  for (auto& row : t) row.fill(REJECT);
  t[ACCEPT][ASCII] = ACCEPT;
  t[ACCEPT][LEAD2] = TAIL1;
  t[ACCEPT][LEAD_E0] = AFTER_E0;
  t[ACCEPT][LEAD3] = TAIL2;
  t[ACCEPT][LEAD_ED] = AFTER_ED;
  t[ACCEPT][LEAD_F0] = AFTER_F0;
  t[ACCEPT][LEAD4] = TAIL3;
  t[ACCEPT][LEAD_F4] = AFTER_F4;
  for (uint8_t k : {CONT_LOW, CONT_MID, CONT_HIGH}) {
    t[TAIL1][k] = ACCEPT;
    t[TAIL2][k] = TAIL1;
    t[TAIL3][k] = TAIL2;
  }
  t[AFTER_E0][CONT_HIGH] = TAIL1;
  t[AFTER_ED][CONT_LOW] = t[AFTER_ED][CONT_MID] = TAIL1;
  t[AFTER_F0][CONT_MID] = t[AFTER_F0][CONT_HIGH] = TAIL2;
  t[AFTER_F4][CONT_LOW] = TAIL2;
  return t;
}

// The payload bits of a lead byte, by class.
constexpr std::array<uint8_t, CLASS_COUNT> MakeLeadMasks() {
  std::array<uint8_t, CLASS_COUNT> m{};
  m[ASCII] = 0x7F;
  m[LEAD2] = 0x1F;
  m[LEAD_E0] = m[LEAD3] = m[LEAD_ED] = 0x0F;
  m[LEAD_F0] = m[LEAD4] = m[LEAD_F4] = 0x07;
  return m;
}

constexpr std::array<uint8_t, 256> CLASSES = MakeClasses();
constexpr Transitions TRANSITIONS = MakeTransitions();
constexpr std::array<uint8_t, CLASS_COUNT> LEAD_MASKS = MakeLeadMasks();

// Feeds one byte; `*codePoint` is complete when the result is ACCEPT.
inline uint8_t Step(uint8_t state, uint8_t byte, uint32_t* codePoint) {
  const uint8_t cls = CLASSES[byte];
  *codePoint = state == ACCEPT ? (byte & LEAD_MASKS[cls]) : (*codePoint << 6) | (byte & 0x3Fu);
  return TRANSITIONS[state][cls];
}

// Writes the UTF-8 form of a scalar value at `out`; returns the byte count.
inline size_t Encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// ---- lower-casing
//
// The mappings as ranges: from `first` to `last` (every code point, or every
// second one), each code point plus `delta`. Nothing from U+4000 up changes.

struct CaseRange {
  uint16_t first;
  uint16_t last;
  uint8_t step;
  int16_t delta;
};

constexpr CaseRange Run(uint16_t first, uint16_t last, int16_t delta) {
  return {first, last, 1, delta};
}
constexpr CaseRange EverySecond(uint16_t first, uint16_t last, int16_t delta) {
  return {first, last, 2, delta};
}
constexpr CaseRange One(uint16_t from, uint16_t to) {
  return {from, from, 1, int16_t(to - from)};
}

constexpr CaseRange LOWER_CASE[] = {
    // Basic Latin, Latin-1
    Run(0x0041, 0x005A, 32), Run(0x00C0, 0x00D6, 32), Run(0x00D8, 0x00DE, 32),
    // Latin Extended-A
    EverySecond(0x0100, 0x012E, 1), One(0x0130, 0x0069), EverySecond(0x0132, 0x0136, 1),
    EverySecond(0x0139, 0x0147, 1), EverySecond(0x014A, 0x0176, 1), One(0x0178, 0x00FF),
    EverySecond(0x0179, 0x017D, 1),
    // Latin Extended-B
    One(0x0181, 0x0253), EverySecond(0x0182, 0x0184, 1), One(0x0186, 0x0254),
    One(0x0187, 0x0188), Run(0x0189, 0x018A, 205), One(0x018B, 0x018C), One(0x018E, 0x01DD),
    One(0x018F, 0x0259), One(0x0190, 0x025B), One(0x0191, 0x0192), One(0x0193, 0x0260),
    One(0x0194, 0x0263), One(0x0196, 0x0269), One(0x0197, 0x0268), One(0x0198, 0x0199),
    One(0x019C, 0x026F), One(0x019D, 0x0272), One(0x019F, 0x0275),
    EverySecond(0x01A0, 0x01A4, 1), One(0x01A6, 0x0280), One(0x01A7, 0x01A8),
    One(0x01A9, 0x0283), One(0x01AC, 0x01AD), One(0x01AE, 0x0288), One(0x01AF, 0x01B0),
    Run(0x01B1, 0x01B2, 217), EverySecond(0x01B3, 0x01B5, 1), One(0x01B7, 0x0292),
    One(0x01B8, 0x01B9), One(0x01BC, 0x01BD), One(0x01C4, 0x01C6), One(0x01C5, 0x01C6),
    One(0x01C7, 0x01C9), One(0x01C8, 0x01C9), One(0x01CA, 0x01CC),
    EverySecond(0x01CB, 0x01DB, 1), EverySecond(0x01DE, 0x01EE, 1), One(0x01F1, 0x01F3),
    EverySecond(0x01F2, 0x01F4, 1), EverySecond(0x01FA, 0x0216, 1),
    // Greek
    One(0x0386, 0x03AC), Run(0x0388, 0x038A, 37), One(0x038C, 0x03CC), Run(0x038E, 0x038F, 63),
    Run(0x0391, 0x03A1, 32), Run(0x03A3, 0x03AB, 32), EverySecond(0x03E2, 0x03EE, 1),
    // Cyrillic
    Run(0x0401, 0x040C, 80), Run(0x040E, 0x040F, 80), Run(0x0410, 0x042F, 32),
    EverySecond(0x0460, 0x0480, 1), EverySecond(0x0490, 0x04BE, 1),
    EverySecond(0x04C1, 0x04C3, 1), One(0x04C7, 0x04C8), One(0x04CB, 0x04CC),
    EverySecond(0x04D0, 0x04EA, 1), EverySecond(0x04EE, 0x04F4, 1), One(0x04F8, 0x04F9),
    // Armenian, Georgian
    Run(0x0531, 0x0556, 48), Run(0x10A0, 0x10C5, 48),
    // Latin Extended Additional
    EverySecond(0x1E00, 0x1E94, 1), EverySecond(0x1EA0, 0x1EF8, 1),
    // Greek Extended
    Run(0x1F08, 0x1F0F, -8), Run(0x1F18, 0x1F1D, -8), Run(0x1F28, 0x1F2F, -8),
    Run(0x1F38, 0x1F3F, -8), Run(0x1F48, 0x1F4D, -8), EverySecond(0x1F59, 0x1F5F, -8),
    Run(0x1F68, 0x1F6F, -8), Run(0x1F88, 0x1F8F, -8), Run(0x1F98, 0x1F9F, -8),
    Run(0x1FA8, 0x1FAF, -8), Run(0x1FB8, 0x1FB9, -8), Run(0x1FBA, 0x1FBB, -74),
    One(0x1FBC, 0x1FB3), Run(0x1FC8, 0x1FCB, -86), One(0x1FCC, 0x1FC3),
    Run(0x1FD8, 0x1FD9, -8), Run(0x1FDA, 0x1FDB, -100), Run(0x1FE8, 0x1FE9, -8),
    Run(0x1FEA, 0x1FEB, -112), One(0x1FEC, 0x1FE5), Run(0x1FF8, 0x1FF9, -128),
    Run(0x1FFA, 0x1FFB, -126), One(0x1FFC, 0x1FF3),
    // Number forms, enclosed letters
    Run(0x2160, 0x216F, 16), Run(0x24B6, 0x24CF, 26),
};

constexpr uint32_t CASED_LIMIT = 0x4000;

// Every mapping below U+4000, computed once at compile time; each entry is
// below U+4000 too.
constexpr std::array<uint16_t, CASED_LIMIT> MakeLowerTable() {
  std::array<uint16_t, CASED_LIMIT> table{};
  for (uint32_t cp = 0; cp < CASED_LIMIT; ++cp) table[cp] = uint16_t(cp);
  for (const CaseRange& r : LOWER_CASE) {
    for (uint32_t cp = r.first; cp <= r.last; cp += r.step) table[cp] = uint16_t(int(cp) + r.delta);
  }
  return table;
}

constexpr std::array<uint16_t, CASED_LIMIT> LOWER_TABLE = MakeLowerTable();

inline uint32_t ToLower(uint32_t cp) { return cp < CASED_LIMIT ? LOWER_TABLE[cp] : cp; }

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

}  // namespace

size_t CL_FindInvalidUTF8(std::string_view text) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time.
    if (bytes[i] < 0x80) {
      while (i + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word & HIGH_BITS) break;
        i += 8;
      }
      while (i < size && bytes[i] < 0x80) ++i;
      if (i == size) break;
    }
    const size_t start = i;
    uint8_t state = ACCEPT;
    uint32_t cp = 0;
    do {
      state = Step(state, bytes[i++], &cp);
    } while (state > REJECT && i < size);
    if (state != ACCEPT) return start;
  }
  return std::string_view::npos;
}

size_t CL_CountUTF8Chars(std::string_view text) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t continuations = 0;
  size_t i = 0;
  // Eight bytes at a time: a continuation byte has its top bit set and the
  // next one clear.
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    continuations += size_t(__builtin_popcountll(word & ~(word << 1) & HIGH_BITS));
  }
  for (; i < size; ++i) continuations += (bytes[i] & 0xC0) == 0x80;
  return size - continuations;
}

std::string CL_StringToLower(const std::string& str) {
  std::string out(str.size() + 1, '\0');  // no sequence grows, and "^" replaces at least a byte
  size_t written = 0;
  uint8_t state = ACCEPT;
  uint32_t cp = 0;
  for (const char c : str) {
    state = Step(state, uint8_t(c), &cp);
    if (state == ACCEPT) {
      if (cp == 0) break;
      written += Encode(ToLower(cp), &out[written]);
    } else if (state == REJECT) {
      out[written++] = '^';
      state = ACCEPT;
    }
  }
  if (state != ACCEPT) out[written++] = '^';
  out.resize(written);
  return out;
}

std::wstring CL_FromUTF8(const std::string& str) {
  std::wstring out(str.size(), L'\0');
  size_t written = 0;
  uint8_t state = ACCEPT;
  uint32_t cp = 0;
  for (const char c : str) {
    state = Step(state, uint8_t(c), &cp);
    if (state == ACCEPT) out[written++] = wchar_t(cp);
    else if (state == REJECT) return std::wstring();
  }
  if (state != ACCEPT) return std::wstring();
  out.resize(written);
  return out;
}

std::string CL_ToUTF8(const std::wstring& str) {
  std::string out(str.size() * 4, '\0');
  size_t written = 0;
  for (const wchar_t element : str) {
    const uint32_t cp = uint32_t(element);  // a negative element reads as a huge one
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::string();
    written += Encode(cp, &out[written]);
  }
  out.resize(written);
  return out;
}
