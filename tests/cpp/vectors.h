// Reader of the shared test vectors under tests/vectors/: one case per line,
// TAB-separated fields, '#' comment lines, lower-case hex, '-' for empty.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nupr/values/blob.h"

using VectorCase = std::vector<std::string>;

// A file that cannot be opened gives an empty list, since getline fails at once, and the tests
// assert against that. Each case keeps its fields in file order, with '-' turned into an empty
// string.
inline std::vector<VectorCase> ReadVectors(const std::string& file) {
  std::ifstream in(std::string(TOVRALIB_SOURCE_DIR) + "/tests/vectors/" + file);
  std::vector<VectorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    VectorCase fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field == "-" ? "" : field);
    cases.push_back(fields);
  }
  return cases;
}

inline CL_Blob HexBlob(const std::string& hex) {
  CL_Blob blob;
  blob.Decode(hex, CL_BLOB_CODING_BASE_16);
  return blob;
}

inline std::string LowerHex(const CL_Blob& blob) {
  std::string hex = blob.Encode(CL_BLOB_CODING_BASE_16);
  // Encode's letters are lower-cased to match the files. The unsigned char cast keeps std::tolower
  // defined for byte values above 0x7F.
  for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}
