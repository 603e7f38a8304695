// Fuzz target for the UTF-8 readers and the regular-expression search over
// text of any bytes.
//
// The first byte splits the input: that many following bytes (modulo the
// input size) are a pattern, the rest the text, each in a buffer of exactly
// its size so that any over-read is reported. The UTF-8 functions are held
// to each other: what one calls well-formed the others must read alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/init.h"
#include "nupr/text/regex.h"
#include "nupr/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size == 0) return 0;
  const size_t patternSize = size > 1 ? data[0] % size : 0;
  const std::string pattern(reinterpret_cast<const char*>(data + 1),
                            std::min(patternSize, size - 1));
  const std::string text(reinterpret_cast<const char*>(data + 1 + pattern.size()),
                         size - 1 - pattern.size());

  const bool valid = CL_IsValidUTF8(text);
  const std::wstring wide = CL_FromUTF8(text);
  if (valid) {
    if (CL_ToUTF8(wide) != text) __builtin_trap();
    if (CL_CountUTF8Chars(text) != wide.size()) __builtin_trap();
  } else if (!wide.empty()) {
    __builtin_trap();
  }
  // Lower-casing never makes the text longer: no mapping grows a
  // character, and each "^" stands for at least one byte.
  if (CL_StringToLower(text).size() > text.size()) __builtin_trap();

  // A walk through the text ends, whatever the pattern; text that is not
  // UTF-8 is refused before the matcher sees it.
  const CL_RegEx re(pattern);
  CL_Match match;
  const CL_Match* previous = nullptr;
  for (size_t steps = 0; steps <= 2 * text.size() + 2; ++steps) {
    const CL_Status status = re.Find(text, &match, previous);
    if (!valid && status == CL_OK) __builtin_trap();
    if (status != CL_OK) return 0;
    if (match.fStart[0] > match.fEnd[0] || size_t(match.fEnd[0]) > text.size()) __builtin_trap();
    previous = &match;
  }
  __builtin_trap();  // more matches than a walk can have
}
