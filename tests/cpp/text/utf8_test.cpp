#include "nupr/text/utf8.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The well-formed byte sequences of UTF-8, written out as the table of
// Unicode's chapter 3 gives them: one row per lead-byte range, then the
// range of each following byte.
struct SequenceRow {
  uint8_t lead_low, lead_high;
  uint8_t second_low, second_high;
  int length;
};
constexpr SequenceRow WELL_FORMED[] = {
    {0x00, 0x7F, 0, 0, 1},          {0xC2, 0xDF, 0x80, 0xBF, 2},
    {0xE0, 0xE0, 0xA0, 0xBF, 3},    {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3},    {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4},    {0xF1, 0xF3, 0x80, 0xBF, 4},
    {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Where the reference reading of `text` finds the first ill-formed or cut
// short sequence; npos when there is none.
size_t ReferenceInvalidAt(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = uint8_t(text[i]);
    const SequenceRow* row = nullptr;
    for (const SequenceRow& r : WELL_FORMED) {
      if (lead >= r.lead_low && lead <= r.lead_high) row = &r;
    }
    if (!row || i + row->length > text.size()) return i;
    for (int k = 1; k < row->length; ++k) {
      const uint8_t b = uint8_t(text[i + k]);
      const uint8_t low = k == 1 ? row->second_low : 0x80;
      const uint8_t high = k == 1 ? row->second_high : 0xBF;
      if (b < low || b > high) return i;
    }
    i += row->length;
  }
  return std::string::npos;
}

TEST(Utf8ValidityTest, AgreesWithTheTableOfWellFormedSequences) {
  std::string text(2, '\0');
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      text[0] = char(a);
      text[1] = char(b);
      ASSERT_EQ(CL_FindInvalidUTF8(text), ReferenceInvalidAt(text)) << a << " " << b;
    }
  }
  // Every three-byte string with a three- or four-byte lead, and four-byte
  // strings with the interesting fourth bytes.
  for (int a = 0xE0; a <= 0xF7; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        text = {char(a), char(b), char(c)};
        ASSERT_EQ(CL_FindInvalidUTF8(text), ReferenceInvalidAt(text)) << a << " " << b << " " << c;
        for (int d : {0x41, 0x80, 0xC0}) {
          const std::string four = text + char(d);
          ASSERT_EQ(CL_FindInvalidUTF8(four), ReferenceInvalidAt(four));
        }
      }
    }
  }
}

TEST(Utf8ValidityTest, ReportsTheOffsetOfTheFirstBadSequence) {
  struct Case {
    std::string text;
    size_t at;
  } cases[] = {
      {"", std::string::npos},
      {"plain ascii text that is longer than one word", std::string::npos},
      {"caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80", std::string::npos},
      {"a\0b"s, std::string::npos},
      {"abcdefghijklmnop\xC3", 16},        // cut short after the fast ASCII run
      {"abcdefgh\x80", 8},                  // a lone continuation byte
      {"\xC0\x80", 0},                      // overlong zero
      {"ok\xED\xA0\x80", 2},                // a surrogate
      {"\xF4\x90\x80\x80", 0},              // above U+10FFFF
      {"\xC3\xA9\xC3", 2},
      {"\xE2\x82\xAC\xE2\x82", 3},
      {"aaaaaaa\xC3\xA9" "bbbbbbbbbbbbbbb\xFF", 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_FindInvalidUTF8(c.text), c.at) << testing::PrintToString(c.text);
    EXPECT_EQ(CL_IsValidUTF8(c.text), c.at == std::string::npos);
  }
}

TEST(Utf8ValidityTest, CountsCodePoints) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // Every length from 0 up, mixing one- to four-byte characters.
    EXPECT_EQ(CL_CountUTF8Chars(text), CL_FromUTF8(text).size()) << i;
    for (size_t prefix = 0; prefix <= text.size(); ++prefix) {
      const std::string part = text.substr(0, prefix);
      if (CL_IsValidUTF8(part)) {
        ASSERT_EQ(CL_CountUTF8Chars(part), CL_FromUTF8(part).size());
      }
    }
    text += i % 4 == 0 ? "a" : i % 4 == 1 ? "\xC3\xA9" : i % 4 == 2 ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80";
  }
}

TEST(StringToLowerTest, MapsThroughTheTableAndMarksBadSequences) {
  struct Case {
    std::string input;
    std::string output;
  } cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // À É Î
      {"\xC3\x97\xC3\x9F", "\xC3\x97\xC3\x9F"},                  // × and ß stay
      {"\xC4\xB0", "i"},                                           // İ
      {"\xC5\xB8", "\xC3\xBF"},                                    // Ÿ -> ÿ
      {"\xE1\xBA\x9E", "\xE1\xBA\x9E"},                            // ẞ stays
      {"\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBC\xA1\xEF\xBC\xBA"},    // full-width A, Z stay
      {"\xCE\x91\xCE\xA9\xCE\x86", "\xCE\xB1\xCF\x89\xCE\xAC"},    // Α Ω Ά
      {"\xD0\x81\xD0\x90\xD0\xAF", "\xD1\x91\xD0\xB0\xD1\x8F"},    // Ё А Я
      {"\xE1\xBE\xBC", "\xE1\xBE\xB3"},                            // ᾼ -> ᾳ
      {"\xE2\x85\xA0\xE2\x92\xB6", "\xE2\x85\xB0\xE2\x93\x90"},    // Ⅰ Ⓐ
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"A\xC3" "BC", "a^c"},  // the byte that breaks a sequence goes with it
      {"A\xC3" "B", "a^"},
      {"ABC\xE2\x82", "abc^"},
      {"\x80Z", "^z"},
      {"\xC0\x80Z", "^^z"},      // 0xC0 is never a lead: refused alone, then 0x80
      {"AB\0CD"s, "ab"},         // U+0000 ends the text
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_StringToLower(c.input), c.output) << testing::PrintToString(c.input);
  }
}

TEST(StringToLowerTest, EveryMappingIsTheUnicodeLowerCase) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale";
  int changed = 0;
  for (wchar_t cp = 1; cp < 0x4000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string encoded = CL_ToUTF8(std::wstring(1, cp));
    const std::wstring lowered = CL_FromUTF8(CL_StringToLower(encoded));
    ASSERT_EQ(lowered.size(), 1u) << std::hex << int(cp);
    if (lowered[0] == cp) continue;
    ++changed;
    // The table maps the Georgian capitals to the Mkhedruli letters, as
    // Unicode did before 4.1 (today: to the Nuskhuri letters at U+2D00).
    const bool georgian = cp >= 0x10A0 && cp <= 0x10C5;
    const wint_t expected = georgian ? wint_t(cp + 48) : towlower_l(wint_t(cp), utf8);
    EXPECT_EQ(wint_t(lowered[0]), expected) << std::hex << int(cp);
  }
  freelocale(utf8);
  EXPECT_GT(changed, 600);  // the table is in use, not an identity
}

TEST(WideTextTest, ConvertsWellFormedTextBothWays) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"\xC3\xA9", std::wstring(1, wchar_t(0xE9))},
      {"a\0b"s, std::wstring(L"a\0b", 3)},
      {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xFFFF), wchar_t(0x10FFFF)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_FromUTF8(c.utf8), c.wide) << testing::PrintToString(c.utf8);
    EXPECT_EQ(CL_ToUTF8(c.wide), c.utf8);
  }
  // Every scalar value survives the round trip.
  std::wstring all;
  for (wchar_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
  }
  EXPECT_EQ(CL_FromUTF8(CL_ToUTF8(all)), all);
}

TEST(WideTextTest, RefusesWhatIsNotWellFormed) {
  for (const std::string& bad :
       {"\xC3"s, "\xC0\x80"s, "\xED\xA0\x80"s, "ok\xFF"s, "\xF4\x90\x80\x80"s, "\xE2\x82"s}) {
    EXPECT_EQ(CL_FromUTF8(bad), L"") << testing::PrintToString(bad);
  }
  for (const std::wstring& bad : {std::wstring{L'a', wchar_t(0xD800)},
                                  std::wstring{wchar_t(0xDFFF), L'a'},
                                  std::wstring{L'a', wchar_t(0x110000), L'b'},
                                  std::wstring{wchar_t(-1)}}) {
    EXPECT_EQ(CL_ToUTF8(bad), "");
  }
}

}  // namespace
