// Small string functions used all over the runtime: printf-style formatting
// into a string, strict number parsing, cutting a token off the front,
// trimming and search-and-replace.
//
// Texts are byte strings (UTF-8 by convention; these functions never look
// at characters beyond ASCII). Every function is a pure function of its
// arguments, keeps no state and may be called from any thread. Failure is
// a false result or an empty string, never an exception.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The printf formatting of the arguments, never truncated. A result of up to
// 1023 bytes takes one formatting pass and no allocation beyond the result.
// Returns "" when the C formatter reports an encoding failure.
std::string CL_StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string CL_StringFormatV(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));

// Parse the whole of `str` as an integer in `base` (strtol/strtoll rules:
// leading white space and a sign are accepted). True and `*value` set only
// when at least one character was read and nothing follows the number, not
// even a blank or a zero byte; otherwise false and `*value` untouched.
// There is no range check: the 32-bit forms keep the low 32 bits of the
// 64-bit value (3000000000 gives -1294967296 as int32, -1 gives 4294967295 as
// uint32), and a value beyond 64 bits comes out saturated.
bool CL_StringToNumber(const std::string& str, int32_t* value, int base);
bool CL_StringToNumber(const std::string& str, uint32_t* value, int base);
bool CL_StringToNumber(const std::string& str, int64_t* value, int base);

// Parse the whole of `str` as a double (strtod: the decimal point of the
// process's current numeric locale). Same success rule as above.
bool CL_StringToDouble(const std::string& str, double* value);

// The text before the first `delim` in `*input`; `*input` keeps what follows
// the delimiter. Without a delimiter the whole input is returned and
// `*input` becomes empty. REQUIRES: `delim` is not empty.
std::string CL_StringTokenize(std::string* input, const std::string& delim);

// `str` without leading and trailing ASCII white space (space, tab, line
// feed, vertical tab, form feed, carriage return).
std::string CL_StringStripped(const std::string& str);

// `input` with the first (or, with `replaceAll`, every) occurrence of `sold`
// replaced by `snew`. Inserted text is never searched again. An empty
// `sold` leaves `input` as it is.
std::string CL_StringReplace(const std::string& input, const std::string& sold,
                             const std::string& snew, bool replaceAll);

// The offset of the first occurrence of `needle` in `text` at or after
// `from`, or std::string_view::npos. Quick when the needle's first byte is
// rare in the text, and linear in the text's length whatever the input.
size_t CL_FindBytes(std::string_view text, std::string_view needle, size_t from = 0);
