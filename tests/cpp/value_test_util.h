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

#include "nupr/entry.h"
#include "nupr/system.h"

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

// Lower-case hex of the blob's whole content.
inline std::string Hex(const CL_Blob& blob) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  const uint8_t* bytes = blob.GetDataForRead();
  for (uint32_t i = 0; i < blob.GetSize(); ++i) {
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 15];
  }
  return text;
}

inline std::string HexBytes(const std::string& bytes) { return Hex(CL_Blob(bytes)); }

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A blob holding the bytes of `hex`, positioned at 0.
inline CL_Blob BlobFromHex(const std::string& hex) {
  CL_Blob blob(Unhex(hex));
  blob.Rewind();
  return blob;
}

template <typename T>
std::string FlattenHex(const T& value) {
  CL_Blob blob;
  value.Flatten(blob);
  return Hex(blob);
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
      out->Set(Unhex(text));
      return true;
    case 'B': {
      const std::string bytes = Unhex(text);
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
      table.Set(Unhex(pair.substr(0, equals)), std::move(value));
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

// The data lines of a vectors file, split at TABs ('-' fields become "").
inline std::vector<std::vector<std::string>> ReadVectorFile(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(std::string(TOVRALIB_SOURCE_DIR) + "/tests/vectors/" + name);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      std::string field = line.substr(start, tab == std::string::npos ? tab : tab - start);
      fields.push_back(field == "-" ? std::string() : field);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}
