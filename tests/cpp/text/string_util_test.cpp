/*
 * Checks the text helpers by their results: printf-style formatting at any length, whole-text
 * parsing of integers and doubles, cutting tokens off the front of a string, stripping ASCII white
 * space, replacing substrings, and byte searches measured against std::string::find. Most tests
 * are table-driven. Each case runs through the helper under test and names its input through
 * SCOPED_TRACE or a streamed message. Only the locale test changes global state, and it puts
 * LC_NUMERIC back before checking anything.
 */
#include "nupr/text/string_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using namespace std::string_literals;

// The expected strings are exact, so each conversion must match printf field by field. For
// example, %05.1f of 3.14159 rounds to 3.1 and is zero-padded to five characters, giving 003.1.
// %-3s pads a to the left of two spaces, and 255u in %x is ff.
TEST(StringFormatTest, FormatsLikePrintfAndNeverTruncates) {
  EXPECT_EQ(CL_StringFormat("%s=%d", "x", -42), "x=-42");
  EXPECT_EQ(CL_StringFormat("%05.1f|%-3s|%x", 3.14159, "a", 255u), "003.1|a  |ff");
  EXPECT_EQ(CL_StringFormat("%s", ""), "");
  // Around the size of the stack buffer, and far beyond it.
  for (size_t length : {1022u, 1023u, 1024u, 1025u, 5000u, 100000u}) {
    // Each result is length plus two characters, so 1022 makes exactly 1024 and the following
    // lengths step across that size.
    const std::string long_text(length, 'z');
    const std::string result = CL_StringFormat("<%s>", long_text.c_str());
    EXPECT_EQ(result, "<" + long_text + ">") << length;
  }
  // A zero byte made by the format is part of the result.
  EXPECT_EQ(CL_StringFormat("a%cb", 0), "a\0b"s);
}

// One table drives three target types with the same text. Leading blanks and a plus or minus sign
// are accepted, and anything left after the digits fails. The embedded zero case fails too, so the
// parse must cover the whole std::string length, not stop at the first zero byte.
TEST(StringToNumberTest, ParsesTheWholeTextOrNothing) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;  // as int64; the 32-bit forms are checked from it below
  } cases[] = {
      {"12", true, 12},
      {" 12", true, 12},
      {"\t+12", true, 12},
      {"-7", true, -7},
      {"12 ", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"1x", false, 0},
      {"x1", false, 0},
      {"0x10", false, 0},  // base 10 reads the 0 and stops at x
      {"12\0"s "34", false, 0},
      {"99999999999999999999", true, INT64_MAX},  // saturated, still a success
      {"-99999999999999999999", true, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // The sentinel 555 proves that a failed parse leaves the target exactly as it was.
    int64_t wide = 555;
    EXPECT_EQ(CL_StringToNumber(c.text, &wide, 10), c.ok);
    EXPECT_EQ(wide, c.ok ? c.value : 555);
    int32_t narrow = 555;
    EXPECT_EQ(CL_StringToNumber(c.text, &narrow, 10), c.ok);
    // The 32-bit expectation keeps the low 32 bits of the 64-bit value. INT64_MAX has all of them
    // set and reads as -1 in int32_t, while INT64_MIN has none set and reads as 0.
    EXPECT_EQ(narrow, c.ok ? int32_t(uint32_t(c.value)) : 555);
    uint32_t unsigned32 = 555;
    EXPECT_EQ(CL_StringToNumber(c.text, &unsigned32, 10), c.ok);
    EXPECT_EQ(unsigned32, c.ok ? uint32_t(c.value) : 555u);
  }
}

// 3000000000 is above INT32_MAX, and its low bits, 3000000000 - 4294967296, read as -1294967296.
// -1 parsed into uint32_t wraps to 4294967295. The last check shows the base argument is used: ff
// in base 16 is 255.
TEST(StringToNumberTest, ThirtyTwoBitFormsKeepTheLowBits) {
  int32_t narrow = 0;
  EXPECT_TRUE(CL_StringToNumber("3000000000", &narrow, 10));
  EXPECT_EQ(narrow, -1294967296);
  uint32_t unsigned32 = 0;
  EXPECT_TRUE(CL_StringToNumber("4294967295", &unsigned32, 10));
  EXPECT_EQ(unsigned32, 4294967295u);
  EXPECT_TRUE(CL_StringToNumber("-1", &unsigned32, 10));
  EXPECT_EQ(unsigned32, 4294967295u);
  int64_t wide = 0;
  EXPECT_TRUE(CL_StringToNumber("ff", &wide, 16));
  EXPECT_EQ(wide, 255);
}

TEST(StringToDoubleTest, ParsesTheWholeTextOrNothing) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"1e3", true, 1000.0}, {"-0.25", true, -0.25}, {" 2", true, 2.0},
      {"1.5x", false, 0},    {"1.5 ", false, 0},     {"", false, 0},
      {"abc", false, 0},     {"1\0"s "2", false, 0},
  };
  // Doubles follow the same rule as integers: trailing text or a trailing blank fails, and 7.5
  // shows the target is untouched then.
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    double value = 7.5;
    EXPECT_EQ(CL_StringToDouble(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7.5);
  }
}

TEST(StringToDoubleTest, ReadsTheDecimalPointOfTheCurrentLocale) {
  // The name is copied into a std::string because the pointer setlocale returns may be overwritten
  // by the next setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // The test is skipped, not failed, on systems where that locale is not installed.
  if (!std::setlocale(LC_NUMERIC, "it_IT.UTF-8")) GTEST_SKIP() << "no it_IT.UTF-8 locale";
  double value = 0;
  const bool comma = CL_StringToDouble("1,5", &value);
  const bool point = CL_StringToDouble("1.5", &value);
  // Both parses have already run and their results sit in locals, so the checks below run under
  // the saved locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(comma);
  EXPECT_FALSE(point);
}

// The token is the text before the first delimiter, and the input loses the token and that
// delimiter. With no delimiter the whole input is the token and the input becomes empty. A
// delimiter of several characters matches only as a whole, as a::b::c shows.
TEST(StringTokenizeTest, CutsTokensOffTheFront) {
  struct Case {
    std::string input;
    std::string delim;
    std::string token;
    std::string rest;
  } cases[] = {
      {"6.1.0", ".", "6", "1.0"},
      {".1", ".", "", "1"},
      {"abc", ".", "abc", ""},
      {"", ".", "", ""},
      {"a::b::c", "::", "a", "b::c"},
      {"a.", ".", "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string input = c.input;
    EXPECT_EQ(CL_StringTokenize(&input, c.delim), c.token);
    EXPECT_EQ(input, c.rest);
  }
  // A dotted version, three tokens in a row.
  std::string version = "6.1.0";
  // Repeated calls walk the string: 6.1.0 gives 6 and leaves 1.0, then 1 leaves 0, then 0 leaves
  // nothing.
  EXPECT_EQ(CL_StringTokenize(&version, "."), "6");
  EXPECT_EQ(CL_StringTokenize(&version, "."), "1");
  EXPECT_EQ(CL_StringTokenize(&version, "."), "0");
  EXPECT_EQ(version, "");
}

TEST(StringStrippedTest, DropsAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string output;
  } cases[] = {
      {" \t two words\n", "two words"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
      {"\v\f\rx y\r\n", "x y"},
      {"\xC2\xA0x", "\xC2\xA0x"},  // no-break space is not ASCII white space
      {" a\0b "s, "a\0b"s},
  };
  // Only space, tab, newline, vertical tab, form feed and carriage return are dropped. The zero
  // byte inside a\0b survives, so stripping works on the full length.
  for (const Case& c : cases) EXPECT_EQ(CL_StringStripped(c.input), c.output) << c.input;
}

// With all false only the first match changes. Searching resumes after the inserted text, so
// replacing a with aa in aaa gives six a's and cannot loop. An empty search string changes
// nothing.
TEST(StringReplaceTest, ReplacesFirstOrEveryOccurrence) {
  struct Case {
    std::string input, sold, snew;
    bool all;
    std::string output;
  } cases[] = {
      {"aaa", "a", "aa", true, "aaaaaa"},
      {"aaa", "a", "aa", false, "aaaa"},
      {"abc", "x", "y", true, "abc"},
      {"a-b-c", "-", "", true, "abc"},
      {"a-b-c", "-", "+-+", true, "a+-+b+-+c"},  // inserted text is not searched again
      {"xyxy", "xy", "x", true, "xx"},
      {"abc", "", "z", true, "abc"},
      {"", "a", "b", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_StringReplace(c.input, c.sold, c.snew, c.all), c.output)
        << c.input << " " << c.sold << " " << c.snew << " " << c.all;
  }
}

TEST(FindBytesTest, FindsTheFirstOccurrenceFromAPlace) {
  // 100 a's then b, so searching aab passes 98 partial matches before it matches at 98.
  const std::string nearMisses = std::string(100, 'a') + "b";  // many false starts
  struct Case {
    std::string text;
    std::string needle;
    size_t from;
    size_t at;
  } cases[] = {
      {"hello world", "world", 0, 6},
      {"hello world", "o", 5, 7},
      {"hello world", "d", 0, 10},
      {"hello world", "hello", 1, std::string::npos},
      {"abc", "abcd", 0, std::string::npos},
      {"abc", "", 2, 2},
      {"abc", "", 3, 3},
      {"abc", "a", 4, std::string::npos},
      {"", "a", 0, std::string::npos},
      {"a\0b\0c"s, "\0c"s, 0, 3},
      {nearMisses, "aab", 0, 98},
      {nearMisses, "ab", 50, 99},
      {nearMisses + "aab", "aab", 99, 101},
      {nearMisses, "aac", 0, std::string::npos},
  };
  for (const Case& c : cases) {
    // Each result is checked against a literal offset. A start past the end gives npos even for an
    // empty needle, while a start equal to the size with an empty needle gives the size.
    EXPECT_EQ(CL_FindBytes(c.text, c.needle, c.from), c.at) << c.needle << " from " << c.from;
    if (c.from <= c.text.size()) {
      // For starts within the text, std::string::find is the reference the helper must equal.
      EXPECT_EQ(CL_FindBytes(c.text, c.needle, c.from), c.text.find(c.needle, c.from));
    }
  }
}

}  // namespace
