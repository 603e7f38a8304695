/*
 * Exercises CL_GetLocaleInfo, which fills a CL_LocaleInfo with a locale's ISO name, display name,
 * date format, weekday and month names and number separators. Tests cover the C locale and
 * Italian. They cover spellings of a code that all resolve to it_IT, with a repeated lookup giving
 * an equal result, and an unknown code that takes its contents from the process locale. They also
 * check that lookups do not disturb number parsing on another thread. Formatting of monetary
 * decimals and dates by the environment's locale is checked in a fresh child process per case.
 */
#include "nupr/runtime/locale_info.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "nupr/init.h"
#include "nupr/text/string_util.h"
#include "nupr/values/decimal.h"
#include "nupr/values/timestamp.h"

namespace {

// Probes for the named locale by creating and freeing a locale_t; newlocale returns (locale_t)0
// when it is unavailable, which lets tests skip rather than fail.
bool HasLocale(const char* name) {
  const locale_t locale = newlocale(LC_ALL_MASK, name, locale_t(0));
  if (locale) freelocale(locale);
  return locale != locale_t(0);
}

// Used as the first statement of a test body; it skips that test when it_IT.UTF-8 is not
// installed.
#define REQUIRE_ITALIAN()                                                       \
  if (!HasLocale("it_IT.UTF-8")) GTEST_SKIP() << "the it_IT.UTF-8 locale is missing"

CL_LocaleInfo Info(const std::string& code) {
  CL_LocaleInfo info;
  CL_GetLocaleInfo(&info, code);
  return info;
}

// Compares field by field, covering names, date format, separators and all 7 weekday and 12 month
// names, so a repeated lookup can be checked against the first.
bool operator==(const CL_LocaleInfo& a, const CL_LocaleInfo& b) {
  bool same = a.fISOName == b.fISOName && a.fName == b.fName && a.fDateFormat == b.fDateFormat &&
              a.fDecimalSep == b.fDecimalSep && a.fThousandSep == b.fThousandSep &&
              a.fMonDecimalSep == b.fMonDecimalSep && a.fMonThousandSep == b.fMonThousandSep;
  for (int i = 0; i < 7; ++i) {
    same = same && a.fFullWeekdayName[i] == b.fFullWeekdayName[i] &&
           a.fAbbrWeekdayName[i] == b.fAbbrWeekdayName[i];
  }
  for (int i = 0; i < 12; ++i) {
    same = same && a.fFullMonthName[i] == b.fFullMonthName[i] &&
           a.fAbbrMonthName[i] == b.fAbbrMonthName[i];
  }
  return same;
}

TEST(LocaleInfoTest, TheCLocaleInEnglishWithDefaultSeparators) {
  const CL_LocaleInfo c = Info("C");
  EXPECT_EQ(c.fISOName, "C");
  EXPECT_FALSE(c.fName.empty());
  EXPECT_EQ(c.fDateFormat, "mm/dd/yyyy HH:MM:SS");
  EXPECT_EQ(c.fFullWeekdayName[0], "Sunday");
  EXPECT_EQ(c.fAbbrWeekdayName[6], "Sat");
  EXPECT_EQ(c.fFullMonthName[0], "January");
  EXPECT_EQ(c.fAbbrMonthName[11], "Dec");
  // No thousands separator in C: "." stands in for it.
  EXPECT_EQ(c.fDecimalSep, ".");
  EXPECT_EQ(c.fThousandSep, ".");
  EXPECT_EQ(c.fMonDecimalSep, ".");
  EXPECT_EQ(c.fMonThousandSep, ".");
}

TEST(LocaleInfoTest, ItalianConventions) {
  REQUIRE_ITALIAN();
  const CL_LocaleInfo it = Info("it_IT.UTF-8");
  EXPECT_EQ(it.fISOName, "it_IT");
  EXPECT_EQ(it.fName, "Italian");
  EXPECT_EQ(it.fDateFormat, "dd/mm/yyyy HH:MM:SS");
  EXPECT_EQ(it.fFullWeekdayName[0], "domenica");
  EXPECT_EQ(it.fAbbrWeekdayName[1], "lun");
  EXPECT_EQ(it.fFullMonthName[11], "dicembre");
  EXPECT_EQ(it.fAbbrMonthName[0], "gen");
  EXPECT_EQ(it.fDecimalSep, ",");
  EXPECT_EQ(it.fThousandSep, ".");
  EXPECT_EQ(it.fMonDecimalSep, ",");
  EXPECT_EQ(it.fMonThousandSep, ".");
}

TEST(LocaleInfoTest, UsualSpellingsOfALanguageCode) {
  REQUIRE_ITALIAN();
  const CL_LocaleInfo reference = Info("it_IT.UTF-8");
  for (const char* code : {"it_IT", "it-IT", "it", "IT", "it_IT.utf8"}) {
    SCOPED_TRACE(code);
    const CL_LocaleInfo info = Info(code);
    EXPECT_EQ(info.fISOName, "it_IT");
    EXPECT_EQ(info.fDateFormat, reference.fDateFormat);
    EXPECT_EQ(info.fDecimalSep, ",");
    EXPECT_EQ(info.fFullMonthName[0], "gennaio");
    // The second lookup with the same code must match the first in every field.
    EXPECT_TRUE(Info(code) == info);  // the cached copy
  }
}

TEST(LocaleInfoTest, AnUnknownCodeDescribesTheProcessLocale) {
  // Copies the locale name into a string before changing it, because the pointer setlocale returns
  // may be overwritten by the next setlocale call.
  const std::string saved = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "C");
  const CL_LocaleInfo info = Info("xx-YY");
  setlocale(LC_ALL, saved.c_str());
  // The code is normalised with an underscore even though no such locale exists; the rest comes
  // from the process locale set to C just above.
  EXPECT_EQ(info.fISOName, "xx_YY");
  EXPECT_EQ(info.fDateFormat, "mm/dd/yyyy HH:MM:SS");
  EXPECT_EQ(info.fFullMonthName[1], "February");
  EXPECT_EQ(info.fDecimalSep, ".");
}

TEST(LocaleInfoTest, ReadingALocaleLeavesOtherThreadsNumbersAlone) {
  REQUIRE_ITALIAN();
  // With LC_NUMERIC at C, "0.5" parses with a dot; if a lookup switched the global numeric locale
  // to Italian's comma, the reader thread would count a misread.
  setlocale(LC_NUMERIC, "C");
  std::atomic<bool> done{false};
  std::atomic<int> misread{0};
  std::thread reader([&] {
    while (!done) {
      double value = 0;
      if (!CL_StringToDouble("0.5", &value) || value != 0.5) ++misread;
    }
  });
  // Distinct codes, so that each one is read from the system.
  for (const char* code : {"it_IT.UTF-8", "it_IT", "it-IT", "it", "IT", "iT", "It", "it_IT.utf8",
                           "it_IT.UTF8", "it-IT.UTF-8"}) {
    Info(code);
  }
  done = true;
  reader.join();
  EXPECT_EQ(misread, 0);
  // Every category of the process locale must still report C, so the lookups left the global
  // locale as it was.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

// The decimal and date formatting read the environment's locale once per
// process, so each case runs in a fresh copy of this test process with its
// own LANG; the copy exits with 0 when `produce` gives `expected`.
void ExitWhenEqual(const char* lang, const std::function<std::string()>& produce,
                   const std::string& expected) {
  // std::_Exit skips destructors and atexit handlers, so the child's exit status is only the
  // comparison's result; a mismatch is printed on stderr first.
  setenv("LANG", lang, 1);
  CL_Init();
  const std::string got = produce();
  if (got == expected) std::_Exit(0);
  std::fprintf(stderr, "LANG=%s gave '%s', expected '%s'\n", lang, got.c_str(), expected.c_str());
  std::_Exit(1);
}

class LocaleFormattingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Re-run the test binary for each case instead of forking it, so that
    // nothing read earlier in this process is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(LocaleFormattingTest, MonetaryDecimalsFollowTheEnvironmentsLocale) {
  REQUIRE_ITALIAN();
  struct Case {
    const char* lang;
    const char* value;
    int precision;
    const char* text;
  } cases[] = {
      {"it_IT.UTF-8", "1234567.8", -1, "1.234.567,80"},
      {"it_IT.UTF-8", "-1234.5", -1, "-1.234,50"},
      {"it_IT.UTF-8", "-1234.5", 0, "-1.235"},  // decimals cut towards minus infinity
      {"it_IT.UTF-8", "0.5", 3, "0,500"},
      {"C", "1234567.8", -1, "1.234.567.80"},
  };
  for (const Case& c : cases) {
    auto produce = [&c] { return CL_Decimal(std::string(c.value)).ToString(c.precision, true); };
    EXPECT_EXIT(ExitWhenEqual(c.lang, produce, c.text), testing::ExitedWithCode(0), "")
        << c.lang << " " << c.value;
  }
}

TEST_F(LocaleFormattingTest, LocaleDatesFollowTheEnvironmentsLocale) {
  REQUIRE_ITALIAN();
  struct Case {
    const char* lang;
    int format;
    const char* text;
  } cases[] = {
      {"it_IT.UTF-8", 4, "06/05/2024"},
      {"it_IT.UTF-8", 5, "06/05/2024 07:08:09"},
      {"it_IT.UTF-8", 3, "07:08:09"},
      {"C", 4, "05/06/2024"},
      {"C", 5, "05/06/2024 07:08:09"},
  };
  for (const Case& c : cases) {
    // The same timestamp prints day first, 06/05/2024, under Italian and month first, 05/06/2024,
    // under C; that difference shows which locale the child read.
    auto produce = [&c] { return CL_TimeStamp(6, 5, 2024, 7, 8, 9, 123).ToString(c.format); };
    EXPECT_EXIT(ExitWhenEqual(c.lang, produce, c.text), testing::ExitedWithCode(0), "")
        << c.lang << " " << c.format;
  }
}

}  // namespace
