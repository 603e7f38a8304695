#include "credentials.h"

#include <picojson.h>

#include <cstdint>
#include <string_view>

#include "dsx/support.h"

namespace DSX {
namespace {

// The value of a base64url digit, -1 for any other character.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes base64url text (trailing '=' padding allowed) into `out`; false
// for any other character or a length no encoding has.
bool DecodeBase64Url(std::string_view text, std::string* out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return false;
  out->clear();
  out->reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = DigitValue(c);
    if (value < 0) return false;
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(char((bits >> count) & 0xFF));
    }
  }
  return true;
}

// True when `text` is one JSON object and nothing but white space around
// it. The parse builds no values (so it cannot throw) and stops at
// picojson's nesting limit.
bool IsJsonObject(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || text[start] != '{') return false;
  picojson::null_parse_context context;
  std::string error;
  const auto end = picojson::_parse(context, text.begin() + start, text.end(), &error);
  if (!error.empty()) return false;
  for (auto it = end; it != text.end(); ++it) {
    if (*it != ' ' && *it != '\t' && *it != '\r' && *it != '\n') return false;
  }
  return true;
}

}  // namespace

bool IsAccessToken(const std::string& password) {
  const size_t first = password.find('.');
  if (first == std::string::npos) return false;
  const size_t second = password.find('.', first + 1);
  if (second == std::string::npos || password.find('.', second + 1) != std::string::npos) {
    return false;
  }
  const std::string_view all(password);
  std::string header, claims, signature;
  return DecodeBase64Url(all.substr(0, first), &header) &&
         DecodeBase64Url(all.substr(first + 1, second - first - 1), &claims) &&
         DecodeBase64Url(all.substr(second + 1), &signature) && IsJsonObject(header) &&
         IsJsonObject(claims);
}

std::string CredentialPassword(const std::string& userName, const std::string& password) {
  if (userName.find('\\') != std::string::npos || IsAccessToken(password)) return password;
  return GetPassword(password);
}

}  // namespace DSX
