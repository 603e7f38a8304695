// The JSON reader: what it records for each kind of item, that any cut of a
// document into pieces records the same, that a document cut short is
// refused without reading past its bytes, and its sticky errors.
#include "nupr/text/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "nupr/init.h"

namespace {

// One line per event: its kind, its payload and the offset it was recorded
// at.
std::string Describe(CL_JSONReader& reader, const CL_JSONEvent& event) {
  static const char* const NAMES[] = {"null",   "true", "false",     "int",     "decimal",
                                      "datetime", "date", "time",    "string",  "key",
                                      "{",      "}",    "[",         "]"};
  std::string text = NAMES[event.fKind];
  char clock[64];
  const CL_JSONClock& c = event.fClock;
  switch (event.fKind) {
    case CL_JSON_INT:
      text += " " + std::to_string(event.fInteger);
      break;
    case CL_JSON_DECIMAL:
      text += " " + reader.GetDecimal(event).ToString(-1, false);
      break;
    case CL_JSON_DATETIME:
      std::snprintf(clock, sizeof clock, " %04d-%02d-%02d %02d:%02d:%02d", c.fYear, c.fMonth,
                    c.fDay, c.fHour, c.fMinute, c.fSecond);
      text += clock;
      break;
    case CL_JSON_DATE:
      std::snprintf(clock, sizeof clock, " %04d-%02d-%02d", c.fYear, c.fMonth, c.fDay);
      text += clock;
      break;
    case CL_JSON_TIME:
      std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", c.fHour, c.fMinute, c.fSecond);
      text += clock;
      break;
    case CL_JSON_STRING:
    case CL_JSON_KEY:
      text += " '" + std::string(reader.GetText(event)) + "'";
      break;
    default:
      break;
  }
  return text + " @" + std::to_string(event.fOffset);
}

// Takes the events recorded so far into `out`.
void Take(CL_JSONReader& reader, std::vector<std::string>* out) {
  for (const CL_JSONEvent& event : reader.GetEvents()) out->push_back(Describe(reader, event));
  reader.ClearEvents();
}

struct Outcome {
  std::vector<std::string> fEvents;
  CL_Status fStatus = CL_OK;
  std::string fError;
  uint64_t fErrorOffset = 0;
};

// Reads `pieces` as one document, each piece in its own buffer of exactly
// its size, then completes it.
Outcome Read(const std::vector<std::string>& pieces) {
  CL_JSONReader reader;
  Outcome out;
  for (const std::string& piece : pieces) {
    std::vector<char> bytes(piece.begin(), piece.end());
    out.fStatus = reader.Feed(bytes.data(), bytes.size());
    Take(reader, &out.fEvents);
    if (out.fStatus != CL_OK) break;
  }
  if (out.fStatus == CL_OK) {
    out.fStatus = reader.Complete();
    Take(reader, &out.fEvents);
  }
  out.fError = reader.GetError();
  out.fErrorOffset = reader.GetErrorOffset();
  return out;
}

class JSONReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(JSONReaderTest, EachKindOfItemIsClassified) {
  struct Case {
    const char* text;
    const char* event;
  };
  const Case cases[] = {
      {"null", "null @4"},
      {"[true]", "true @5"},
      {"[false]", "false @6"},
      {"[0]", "int 0 @2"},
      {"[-0]", "int 0 @3"},
      {"[2147483647]", "int 2147483647 @11"},
      {"[-2147483648]", "int -2147483648 @12"},
      // Integral values within 32 bits are ints whatever their text.
      {"[5.0]", "int 5 @4"},
      {"[1e3]", "int 1000 @4"},
      {"[-2.50E+1]", "int -25 @9"},
      {"[2147483648]", "decimal 2147483648 @11"},
      {"[-2147483649]", "decimal -2147483649 @12"},
      {"[12345678901]", "decimal 12345678901 @12"},
      {"[0.1]", "decimal 0.1 @4"},
      {"[1E-2]", "decimal 0.01 @5"},
      {"[\"abc\"]", "string 'abc' @6"},
      {"[\"\"]", "string '' @3"},
      {"[\"caff\\u00e8\"]", "string 'caff\xC3\xA8' @13"},
      {"[\"2024-07-01 12:30:45.678\"]", "datetime 2024-07-01 12:30:45 @26"},
      {"[\"2024-02-29T00:00:01\"]", "datetime 2024-02-29 00:00:01 @22"},
      {"[\"2024-02-29\"]", "date 2024-02-29 @13"},
      {"[\"0001-01-01\"]", "date 0001-01-01 @13"},
      {"[\"12:30:45.5\"]", "time 12:30:45 @13"},
      // A form with text around it, or naming no real day, stays a string;
      // days before the calendar reform are Gregorian days too.
      {"[\"2024-07-01 and more\"]", "string '2024-07-01 and more' @22"},
      {"[\"2023-02-29\"]", "string '2023-02-29' @13"},
      {"[\"2021-04-31 10:00:00\"]", "string '2021-04-31 10:00:00' @22"},
      {"[\"1500-02-29\"]", "string '1500-02-29' @13"},
      {"[\"1582-10-10\"]", "date 1582-10-10 @13"},
      {"[\"12:30\"]", "string '12:30' @8"},
      // Keys are never dates.
      {"{\"2024-07-01\":1}", "key '2024-07-01' @13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome out = Read({c.text});
    ASSERT_EQ(out.fStatus, CL_OK) << out.fError;
    const std::vector<std::string>& events = out.fEvents;
    // The item itself: the only one, or the second after an opening mark.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events.size() == 1 ? events[0] : events[1], c.event);
  }
}

const std::string DOCUMENT =
    "{\"id\": 12, \"name\": \"caff\\u00e8 \\\"x\\\"\", \"when\": \"2024-07-01 12:30:45\", "
    "\"list\": [true, false, null, -0.5, 2147483648, 1e2, \"12:00:00\"], /* note */ "
    "\"nested\": {\"a\": [[]], \"b\": {}}, \"n\": 3}";

TEST_F(JSONReaderTest, EveryCutRecordsTheSameEvents) {
  const Outcome whole = Read({DOCUMENT});
  ASSERT_EQ(whole.fStatus, CL_OK) << whole.fError;
  EXPECT_EQ(whole.fEvents.size(), 31u);
  EXPECT_EQ(whole.fEvents.front(), "{ @1");
  EXPECT_EQ(whole.fEvents.back(), "} @" + std::to_string(DOCUMENT.size()));
  for (size_t cut = 0; cut <= DOCUMENT.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Read({DOCUMENT.substr(0, cut), DOCUMENT.substr(cut)}).fEvents, whole.fEvents);
  }
  std::vector<std::string> bytes;
  for (char c : DOCUMENT) bytes.emplace_back(1, c);
  EXPECT_EQ(Read(bytes).fEvents, whole.fEvents);

  // A number at the top level ends only with the document.
  EXPECT_EQ(Read({"12", "34"}).fEvents, std::vector<std::string>{"int 1234 @4"});
}

// A document cut short: what was fed records a prefix of the whole
// document's events (nothing is made up from bytes that are missing), and
// completing it fails at its end. None of these documents has a proper
// prefix that is a document itself.
TEST_F(JSONReaderTest, EveryTruncatedPrefixIsRefusedWithinItsBytes) {
  const std::string documents[] = {
      DOCUMENT, "[1, 22, \"abc\", 4]", "{\"a\": {\"b\": [1.5, \"2024-07-01\"]}}", "\"text\"",
      "true", "[-1.5e+300]"};
  for (const std::string& document : documents) {
    const Outcome whole = Read({document});
    ASSERT_EQ(whole.fStatus, CL_OK) << document;
    for (size_t n = 0; n < document.size(); ++n) {
      SCOPED_TRACE(document.substr(0, n));
      std::vector<char> bytes(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(n));
      CL_JSONReader reader;
      ASSERT_EQ(reader.Feed(bytes.data(), n), CL_OK);
      std::vector<std::string> fed;
      Take(reader, &fed);
      ASSERT_LE(fed.size(), whole.fEvents.size());
      EXPECT_TRUE(std::equal(fed.begin(), fed.end(), whole.fEvents.begin()));
      EXPECT_EQ(reader.Complete(), CL_ERROR_CORRUPTED_STREAM);
      EXPECT_EQ(reader.GetErrorOffset(), n);
      EXPECT_EQ(reader.GetError(), "parse error");
    }
  }
}

TEST_F(JSONReaderTest, ErrorsNameTheirPlaceAndStick) {
  struct Case {
    std::vector<std::string> pieces;
    uint64_t offset;
    const char* error;
  };
  const std::string longNumber(50, '1');
  const Case cases[] = {
      {{"[1, x]"}, 5, "lexical error: invalid char in json text."},
      {{"[1, 2", ", x]"}, 8, "lexical error: invalid char in json text."},
      {{"{\"a\" 1}"}, 6, "parse error: object key and value must be separated by a colon (':')"},
      {{"[1]]"}, 4, "parse error: trailing garbage"},
      {{"[1,]"}, 4, "parse error: unallowed token at this point in JSON text"},
      {{"[01]"}, 3, "parse error: after array element, I expect ',' or ']'"},
      {{std::string("[1,\0" "2]", 6)}, 4, "lexical error: invalid char in json text."},
      {{"[1,"}, 3, "parse error"},
      {{""}, 0, "parse error"},
      {{"\"open"}, 5, "parse error"},
      {{"[1, " + longNumber + "]"}, 54,
       "number out of range: 1111111111111111111111111111111111111111..."},
      {{longNumber}, 50, "number out of range: 1111111111111111111111111111111111111111..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    const Outcome out = Read(c.pieces);
    EXPECT_EQ(out.fStatus, CL_ERROR_CORRUPTED_STREAM);
    EXPECT_EQ(out.fErrorOffset, c.offset);
    EXPECT_EQ(out.fError, c.error);
  }

  // The items before an error are kept; after it nothing is read until the
  // reader starts a new document.
  CL_JSONReader reader;
  EXPECT_EQ(reader.Feed("[1, x, 2]", 9), CL_ERROR_CORRUPTED_STREAM);
  std::vector<std::string> events;
  Take(reader, &events);
  EXPECT_EQ(events, (std::vector<std::string>{"[ @1", "int 1 @2"}));
  EXPECT_EQ(reader.Feed("]", 1), CL_ERROR_CORRUPTED_STREAM);
  EXPECT_EQ(reader.Complete(), CL_ERROR_CORRUPTED_STREAM);
  EXPECT_TRUE(reader.GetEvents().empty());
  EXPECT_EQ(reader.GetErrorOffset(), 5u);
  reader.Reset();
  EXPECT_EQ(reader.GetError(), "");
  ASSERT_EQ(reader.Feed("[7]", 3), CL_OK);
  ASSERT_EQ(reader.Complete(), CL_OK);
  Take(reader, &events);
  EXPECT_EQ(events.back(), "] @3");
  EXPECT_EQ(reader.GetOffset(), 3u);
}

// Deep nesting is the parser's to bound; the reader keeps no stack of its
// own.
TEST_F(JSONReaderTest, DeepNestingEndsCleanly) {
  const size_t depth = 100000;
  const Outcome closed = Read({std::string(depth, '[') + std::string(depth, ']')});
  EXPECT_EQ(closed.fStatus, CL_OK) << closed.fError;
  EXPECT_EQ(closed.fEvents.size(), 2 * depth);
  const Outcome open = Read({std::string(depth, '[')});
  EXPECT_EQ(open.fStatus, CL_ERROR_CORRUPTED_STREAM);
  EXPECT_EQ(open.fErrorOffset, depth);
}

}  // namespace
