// UTF-8 text: validity, Unicode lower-casing, and conversion to and from
// wide text (one Unicode code point per 32-bit element).
//
// Well-formed UTF-8 here is exactly RFC 3629: one to four bytes a code
// point, no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF. The functions are pure, keep no state beyond a fixed lower-case
// table, and may be called from any thread at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The byte offset at which the first ill-formed (or cut short) sequence of
// `text` starts, or std::string_view::npos when all of `text` is well-formed.
size_t CL_FindInvalidUTF8(std::string_view text);

inline bool CL_IsValidUTF8(std::string_view text) {
  return CL_FindInvalidUTF8(text) == std::string_view::npos;
}

// The number of code points in `text`, well-formed UTF-8 (otherwise: the
// number of bytes that are not continuation bytes).
size_t CL_CountUTF8Chars(std::string_view text);

// `str` lower-cased code point by code point through the runtime's fixed
// table (Latin, Greek, Cyrillic, Armenian, Georgian, Roman numerals and
// circled letters below U+4000; everything else maps to itself). A U+0000
// ends the result there. Each ill-formed sequence becomes one "^": the
// bytes read of it and the byte that broke it are dropped (so 41 C3 42 43
// gives "a^c"); input ending inside a sequence ends with "^".
std::string CL_StringToLower(const std::string& str);

// The code points of `str`; the empty wide string when any part of `str` is
// not well-formed or is cut short.
std::wstring CL_FromUTF8(const std::string& str);

// The UTF-8 encoding of `str` (U+0000 becomes a zero byte); the empty string
// when an element is a surrogate or above U+10FFFF.
std::string CL_ToUTF8(const std::wstring& str);
