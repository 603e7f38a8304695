#include "nupr/text/string_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs `convert` (a strtol-like function) over the whole of `str`. The
// conversion reads a C string, so a zero byte inside `str` ends it early;
// comparing the end against the string's size refuses such a text.
template <typename T, typename Convert>
bool ParseWhole(const std::string& str, T* out, Convert convert) {
  const char* begin = str.c_str();
  char* end = nullptr;
  const T value = convert(begin, &end);
  if (end == begin || end != begin + str.size()) return false;
  *out = value;
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string CL_StringFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result = CL_StringFormatV(format, ap);
  va_end(ap);
  return result;
}

std::string CL_StringFormatV(const char* format, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, ap);
  std::string result;
  if (length < 0) {
    // An encoding failure (a wide argument that has no multibyte form).
  } else if (size_t(length) < sizeof buffer) {
    result.assign(buffer, size_t(length));
  } else {
    result.resize(size_t(length));
    // The string's own storage always has room for the terminator.
    std::vsnprintf(result.data(), size_t(length) + 1, format, again);
  }
  va_end(again);
  return result;
}

bool CL_StringToNumber(const std::string& str, int32_t* value, int base) {
  return ParseWhole(str, value, [base](const char* s, char** end) {
    return int32_t(uint32_t(std::strtol(s, end, base)));
  });
}

bool CL_StringToNumber(const std::string& str, uint32_t* value, int base) {
  return ParseWhole(str, value, [base](const char* s, char** end) {
    return uint32_t(std::strtol(s, end, base));
  });
}

bool CL_StringToNumber(const std::string& str, int64_t* value, int base) {
  return ParseWhole(str, value, [base](const char* s, char** end) {
    return int64_t(std::strtoll(s, end, base));
  });
}

bool CL_StringToDouble(const std::string& str, double* value) {
  return ParseWhole(str, value, [](const char* s, char** end) { return std::strtod(s, end); });
}

std::string CL_StringTokenize(std::string* input, const std::string& delim) {
  const size_t at = input->find(delim);
  std::string token;
  if (at == std::string::npos) {
    token.swap(*input);
  } else {
    token.assign(*input, 0, at);
    input->erase(0, at + delim.size());
  }
  return token;
}

std::string CL_StringStripped(const std::string& str) {
  size_t begin = 0;
  size_t end = str.size();
  while (begin < end && IsBlank(str[begin])) ++begin;
  while (end > begin && IsBlank(str[end - 1])) --end;
  return str.substr(begin, end - begin);
}

std::string CL_StringReplace(const std::string& input, const std::string& sold,
                             const std::string& snew, bool replaceAll) {
  if (sold.empty()) return input;
  // Built by appending, so many replacements in a long text stay linear.
  std::string result;
  size_t from = 0;
  size_t at;
  while ((at = input.find(sold, from)) != std::string::npos) {
    result.append(input, from, at - from);
    result.append(snew);
    from = at + sold.size();
    if (!replaceAll) break;
  }
  result.append(input, from, std::string::npos);
  return result;
}

size_t CL_FindBytes(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  // Candidates by the first byte (memchr is vectorised); after a few that
  // fail, memmem's two-way search, so that a text made of near-matches
  // never costs length times needle.
  constexpr int FALSE_STARTS = 16;
  const char* begin = text.data();
  const char* at = begin + from;
  const char* last = begin + text.size() - needle.size();  // the last place a match can start
  for (int misses = 0; misses < FALSE_STARTS; ++misses) {
    at = static_cast<const char*>(std::memchr(at, needle[0], size_t(last - at) + 1));
    if (!at) return std::string_view::npos;
    if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) return size_t(at - begin);
    if (at == last) return std::string_view::npos;
    ++at;
  }
  const void* found = memmem(at, size_t(begin + text.size() - at), needle.data(), needle.size());
  return found ? size_t(static_cast<const char*>(found) - begin) : std::string_view::npos;
}
