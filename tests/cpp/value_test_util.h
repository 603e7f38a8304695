// Helpers shared by the value-model tests: hex forms of blobs, flattening
// shortcuts, a fixture that starts the runtime, a child process short of
// memory, and the reader of the token notation used by tests/vectors/values.txt.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nupr/init.h"
#include "nupr/values/values.h"
#include "vectors.h"

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

#if defined(__SANITIZE_ADDRESS__)
#define TOVRALIB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRALIB_TEST_ASAN 1
#endif
#endif

// Ends a ShortOfMemory child with `what` when `ok` is false.
inline void ExpectInChild(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

// In a child process: limits the address space to what it uses now plus
// `headroom` bytes, runs `body` and ends the child (status 0).
template <typename Body>
void RunWithHeadroom(uint64_t headroom, Body& body) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  ExpectInChild(pages > 0, "reading /proc/self/statm");
  rlimit space;
  space.rlim_cur = space.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
  ExpectInChild(setrlimit(RLIMIT_AS, &space) == 0, "setrlimit(RLIMIT_AS)");
  body();
  _exit(0);
}

// Runs `body` in a child process whose address space may grow by only
// `headroom` bytes beyond what it uses now, so that larger requests for
// memory fail there; `body` checks with ExpectInChild. Skipped under
// AddressSanitizer, whose shadow memory needs the address space and which
// ends the process on a failed allocation.
template <typename Body>
void ShortOfMemory(uint64_t headroom, Body body) {
#ifdef TOVRALIB_TEST_ASAN
  (void)headroom;
  (void)body;
  GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#else
  EXPECT_EXIT(RunWithHeadroom(headroom, body), ::testing::ExitedWithCode(0), "");
#endif
}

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

