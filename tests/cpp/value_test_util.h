// Helpers shared by the value-model tests: hex forms of blobs, flattening
// shortcuts, a fixture that starts the runtime, and the reader of the token
// notation used by tests/vectors/values.txt.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nupr/values/entry.h"
#include "nupr/init.h"
#include "vectors.h"

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

inline std::string HexBytes(const std::string& bytes) { return LowerHex(CL_Blob(bytes)); }

template <typename T>
std::string FlattenHex(const T& value) {
  CL_Blob blob;
  value.Flatten(blob);
  return LowerHex(blob);
}

// Reads one value of the vectors' token notation from `tokens` at `*at`.
inline bool ParseNotation(const std::vector<std::string>& tokens, size_t* at, CLU_Entry* out);

inline bool ParseScalar(const std::string& token, CLU_Entry* out) {
  if (token == "N") {
    out->Unset();
    return true;
  }
  const size_t colon = token.find(':');
  if (colon != 1) return false;
  const char code = token[0];
  const std::string text = token.substr(2);
  switch (code) {
    case 'b':
      out->Set(text == "1");
      return true;
    case 'i':
      out->Set(int64_t(std::stoll(text)));
      return true;
    case 'e':
      out->Set(CL_Decimal(text));
      return true;
    case 'f': {
      const uint64_t bits = std::stoull(text, nullptr, 16);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      out->Set(value);
      return true;
    }
    case 'u':
      out->Set(CL_TimeStamp(int64_t(std::stoll(text))));
      return true;
    case 'E':
      out->Set(CL_Date(int64_t(std::stoll(text))));
      return true;
    case 'I':
      out->Set(CL_Time(int32_t(std::stol(text))));
      return true;
    case 's':
      out->Set(HexBlob(text).Raw());
      return true;
    case 'B': {
      const std::string bytes = HexBlob(text).Raw();
      out->Set(CL_Blob(bytes.data(), uint32_t(bytes.size())));
      return true;
    }
    default:
      return false;
  }
}

inline bool ParseValueToken(const std::vector<std::string>& tokens, size_t* at,
                            const std::string& first, CLU_Entry* out) {
  if (first == "L[") {
    CLU_List list;
    while (*at < tokens.size() && tokens[*at] != "]") {
      CLU_Entry element;
      if (!ParseNotation(tokens, at, &element)) return false;
      list.Append(std::move(element));
    }
    if (*at >= tokens.size()) return false;
    ++*at;  // "]"
    out->Set(list);
    return true;
  }
  if (first == "T{") {
    CLU_Table table;
    while (*at < tokens.size() && tokens[*at] != "}") {
      const std::string pair = tokens[(*at)++];
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) return false;
      CLU_Entry value;
      if (!ParseValueToken(tokens, at, pair.substr(equals + 1), &value)) return false;
      table.Set(HexBlob(pair.substr(0, equals)).Raw(), std::move(value));
    }
    if (*at >= tokens.size()) return false;
    ++*at;  // "}"
    out->Set(table);
    return true;
  }
  return ParseScalar(first, out);
}

inline bool ParseNotation(const std::vector<std::string>& tokens, size_t* at, CLU_Entry* out) {
  if (*at >= tokens.size()) return false;
  const std::string first = tokens[(*at)++];
  return ParseValueToken(tokens, at, first, out);
}

inline bool ParseNotation(const std::string& text, CLU_Entry* out) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  for (std::string token; in >> token;) tokens.push_back(token);
  size_t at = 0;
  return ParseNotation(tokens, &at, out) && at == tokens.size();
}

