#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "dsx/errors.h"
#include "vectors.h"

namespace {

// The reference table: code -> text, one map per table.
struct Catalogue {
  std::map<int, std::string> runtime;
  std::map<int, std::string> server;
};

Catalogue ReadCatalogue() {
  Catalogue catalogue;
  for (const VectorCase& row : ReadVectors("messages_catalogue.tsv")) {
    if (row.size() != 3) {
      ADD_FAILURE() << "malformed row starting " << (row.empty() ? "" : row[0]);
      continue;
    }
    auto& table = row[0] == "runtime" ? catalogue.runtime : catalogue.server;
    EXPECT_TRUE(row[0] == "runtime" || row[0] == "server") << row[0];
    EXPECT_TRUE(table.emplace(std::stoi(row[1]), row[2]).second) << "code twice: " << row[1];
  }
  return catalogue;
}

const char* Lookup(const std::map<int, std::string>& table, int code) {
  auto it = table.find(code);
  return it == table.end() ? nullptr : it->second.c_str();
}

std::string Show(const char* text) { return text ? '"' + std::string(text) + '"' : "null"; }

// Every code of both tables, and every code in between and around them:
// each listed code gives exactly its text, each code in a gap falls back to
// the runtime's text and then to "Errore sconosciuto", and CL_GetError knows
// the runtime's codes only.
TEST(ErrorCatalogue, EveryCodeMatchesTheReferenceTable) {
  const Catalogue catalogue = ReadCatalogue();
  ASSERT_FALSE(catalogue.runtime.empty());
  ASSERT_FALSE(catalogue.server.empty());

  std::vector<int> codes = {INT_MIN, INT_MIN + 1, -1000000, 1000000, INT_MAX - 1, INT_MAX};
  for (int code = -1100; code <= 10100; ++code) codes.push_back(code);

  std::vector<std::string> mismatches;
  for (int code : codes) {
    const char* runtime = Lookup(catalogue.runtime, code);
    const char* server = Lookup(catalogue.server, code);
    const std::string wanted = server ? server : runtime ? runtime : "Errore sconosciuto";
    const char* got = DSX::GetError(code);
    if (!got || wanted != got) {
      mismatches.push_back("DSX::GetError(" + std::to_string(code) + ") = " + Show(got) +
                           ", wanted \"" + wanted + '"');
    }
    const char* runtimeGot = CL_GetError(code);
    if ((runtime == nullptr) != (runtimeGot == nullptr) ||
        (runtime && std::string(runtime) != runtimeGot)) {
      mismatches.push_back("CL_GetError(" + std::to_string(code) + ") = " + Show(runtimeGot) +
                           ", wanted " + Show(runtime));
    }
  }
  for (const auto& [code, text] : catalogue.server) {
    if (code < -1100 || code > 10100) {
      mismatches.push_back("reference code " + std::to_string(code) + " outside the sweep");
    }
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, the first: "
                                  << (mismatches.empty() ? "" : mismatches.front());
}

// The rules of the lookup, independent of the reference file.
TEST(ErrorCatalogue, Fallbacks) {
  struct Case {
    int code;
    const char* server;   // DSX::GetError
    const char* runtime;  // CL_GetError, null when it knows no such code
  };
  const Case cases[] = {
      {0, "Nessun errore", "Nessun errore"},
      {-1, "Errore generico", "Errore generico"},
      // The server's generic code wins over the runtime's "out of memory".
      {2, "Errore generico", "Memoria esaurita"},
      {114, "Non connesso", "Non connesso"},  // through the runtime table
      {212, "Completa la richiesta con successo senza commit/rollback di transazione",
       "Completa la richiesta con successo senza commit/rollback di transazione"},
      {18, "Errore sconosciuto", nullptr},  // a gap in the runtime table
      {999, "Errore sconosciuto", nullptr},
      {2008, "Errore sconosciuto", nullptr},  // gaps in the server table
      {2036, "Errore sconosciuto", nullptr},
      {2014, "Funzionalità non ancora implementata", nullptr},
      {6100, "%s", nullptr},  // a message the server fills in whole
      {9500, "Token di accesso web non trovato", nullptr},
      {9501, "Errore sconosciuto", nullptr},
      {-2, "Errore sconosciuto", nullptr},
      {INT_MIN, "Errore sconosciuto", nullptr},
      {INT_MAX, "Errore sconosciuto", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(DSX::GetError(c.code), c.server);
    EXPECT_STREQ(CL_GetError(c.code), c.runtime);
  }
}

// Enumerators that the server client and its callers name in code.
TEST(ErrorCatalogue, EnumeratorsCarryTheirCodes) {
  struct Case {
    DSX_Status value;
    DSX_Status code;
  };
  const Case cases[] = {
      {DSX_ERROR_GENERIC, -1},
      {DSX_OK, 0},
      {DSX_ERROR_GENERIC_SERVER, 2},
      {DSX_ERROR_FATAL, 1999},
      {DSX_ERROR_NOT_IMPLEMENTED, 2014},
      {DSX_ERROR_DATABASE_NOT_FOUND, 2207},
      {DSX_ERROR_UNKNOWN_COMMAND, 4000},
      {DSX_ERROR_NO_DATABASE, 4003},
      {DSX_ERROR_USER_PASSWORD, 4008},
      {DSX_INFO_FREE_TEXT, 6100},
      {DSX_ERROR_WEB_TOKEN_NOT_FOUND, 9500},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.code);
}

}  // namespace
