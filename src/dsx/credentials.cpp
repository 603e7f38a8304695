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

// A picojson parse context that checks the syntax and builds nothing (so
// nothing can throw), and refuses nesting deeper than MAX_DEPTH (picojson's
// own checking context does not count objects, so a deep enough text would
// exhaust the stack).
class JsonSyntax {
 public:
  static constexpr int MAX_DEPTH = 64;

  bool set_null() { return true; }
  bool set_bool(bool) { return true; }
  bool set_int64(int64_t) { return true; }
  bool set_number(double) { return true; }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    Discard discard;
    return picojson::_parse_string(discard, in);
  }
  bool parse_array_start() { return Enter(); }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, size_t) {
    return picojson::_parse(*this, in);
  }
  bool parse_array_stop(size_t) { return Leave(); }
  bool parse_object_start() { return Enter(); }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string&) {
    return picojson::_parse(*this, in);
  }
  bool parse_object_stop() { return Leave(); }

 private:
  struct Discard {
    void push_back(int) {}
  };
  bool Enter() { return ++fDepth <= MAX_DEPTH; }
  bool Leave() {
    --fDepth;
    return true;
  }

  int fDepth = 0;
};

// True when `text` is one JSON object and nothing but white space around
// it.
bool IsJsonObject(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || text[start] != '{') return false;
  JsonSyntax context;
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
