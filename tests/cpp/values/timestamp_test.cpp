/*
 * Tests the calendar, value, text and clock behaviour of CL_Date, CL_TimeStamp, CL_Time and
 * CL_TimeDelta. A date's raw value counts milliseconds from Julian Day 0, as JdnOf and FieldsOfJdn
 * rely on when converting between day counts and fields. The calendar is Julian up to 4 October
 * 1582 and Gregorian from 15 October 1582; the ten days between have no raw value, and years
 * before 1 are negative. Further groups cover fields and setters, overflow spill, each ToString
 * format, the parsers, CL_ReadClockText and zone and clock conversions. The zone tests set TZ and
 * restore it through their fixture.
 */
#include "nupr/values/timestamp.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nupr/runtime/locale_info.h"

namespace {

// Milliseconds in one day, used to turn a day number into a raw value and back.
constexpr int64_t DAY = CL_Date::MSECS_PER_DAY;
// Julian Day Number of 1 January 1970, as the calendar table below confirms.
constexpr int64_t EPOCH_JDN = 2440588;

// A date has no time part, so dividing its raw value by DAY gives its Julian Day Number exactly.
int64_t JdnOf(int day, int month, int year) { return CL_Date(day, month, year).ToRaw() / DAY; }

struct Ymd {
  int day, month, year;
};

// Null pointers skip the time fields; GetFields accepts null for any output it does not need to
// fill.
Ymd FieldsOfJdn(int64_t jdn) {
  Ymd f;
  CL_Date::FromRaw(jdn * DAY).GetFields(&f.day, &f.month, &f.year, nullptr, nullptr, nullptr,
                                         nullptr);
  return f;
}

// ---------------------------------------------------------------- calendar

TEST(TimeStampCalendarTest, KnownJulianDayNumbers) {
  struct Case {
    int day, month, year;
    int64_t jdn;
  };
  const Case cases[] = {
      {2, 1, -4713, 1},          // the day after Julian Day 0
      {31, 12, -1, 1721423},     // 1 BC
      {31, 12, 0, 1721423},      // year 0 is also 1 BC
      {1, 1, 1, 1721424},        //
      {28, 2, 1500, 2268991},    // Julian leap year: 29 February follows
      {29, 2, 1500, 2268992},    //
      {1, 3, 1500, 2268993},     //
      {4, 10, 1582, 2299160},    // last Julian day
      {15, 10, 1582, 2299161},   // first Gregorian day
      {1, 1, 1970, EPOCH_JDN},   //
      {28, 2, 1900, 2415079},    // 1900 is not a leap year
      {1, 3, 1900, 2415080},     //
      {1, 1, 2000, 2451545},     //
      {29, 2, 2000, 2451604},    //
      {29, 2, 2024, 2460370},    //
      {31, 12, 9999, 5373484},   //
  };
  // SCOPED_TRACE labels each failure with the day/month/year being checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "/" << c.month << "/" << c.year);
    EXPECT_EQ(JdnOf(c.day, c.month, c.year), c.jdn);
  }
}

TEST(TimeStampCalendarTest, TheReformGapHasNoDays) {
  // Each day from 5 to 14 October 1582 gives the raw value 0, and the test expects IsValid to
  // reject it.
  for (int day = 5; day <= 14; ++day) {
    CL_Date date(day, 10, 1582);
    EXPECT_EQ(date.ToRaw(), 0) << day;
    EXPECT_FALSE(date.IsValid()) << day;
  }
  // With a time of day only the time remains.
  EXPECT_EQ(CL_TimeStamp(10, 10, 1582, 7, 0, 0, 0).ToRaw(), 7 * 3600000);
  // 4 October is followed directly by 15 October.
  CL_Date next = CL_Date::FromRaw(CL_Date(4, 10, 1582).ToRaw() + DAY);
  EXPECT_EQ(next, CL_Date(15, 10, 1582));
}

// Walks every day from Julian Day 0 to the end of year 9999: each day reads
// back to its own count, and the fields advance by exactly one day (the
// reform gap aside), which also checks MonthRange against the calendar.
TEST(TimeStampCalendarTest, EveryDayRoundTripsAndFollowsThePrevious) {
  // Julian Day 0 reads as 1 January 4713 BC, written -4713.
  Ymd prev = FieldsOfJdn(0);
  ASSERT_EQ(prev.day, 1);
  ASSERT_EQ(prev.month, 1);
  ASSERT_EQ(prev.year, -4713);
  // 5373484 is 31 December 9999, the last case in the table above. That makes about 5.4 million
  // round trips.
  for (int64_t jdn = 1; jdn <= 5373484; ++jdn) {
    const Ymd cur = FieldsOfJdn(jdn);
    ASSERT_EQ(CL_Date(cur.day, cur.month, cur.year).ToRaw(), jdn * DAY) << jdn;
    // 2299161 is 15 October 1582, the one step where the day jumps from 4 to 15.
    if (jdn == 2299161) {
      ASSERT_TRUE(prev.day == 4 && cur.day == 15 && cur.month == 10 && cur.year == 1582);
    } else if (cur.day != 1) {
      ASSERT_TRUE(cur.day == prev.day + 1 && cur.month == prev.month && cur.year == prev.year)
          << jdn;
    } else {
      ASSERT_EQ(prev.day, CL_Date::MonthRange(prev.month, prev.year)) << jdn;
      // Fields never show a year 0, so -1 (1 BC) is followed directly by 1.
      const int nextYear = prev.year == -1 ? 1 : prev.year + 1;
      ASSERT_EQ(cur.month, prev.month == 12 ? 1 : prev.month + 1) << jdn;
      ASSERT_EQ(cur.year, prev.month == 12 ? nextYear : prev.year) << jdn;
    }
    prev = cur;
  }
}

TEST(TimeStampCalendarTest, MonthRange) {
  struct Case {
    int month, year, days;
  };
  // Before the reform every fourth year is a leap year; after it, 1900 and 2100 are not, while
  // 1600 and 2000 are. Negative years count from 1 BC = astronomical 0, so -1 and -5 are leap
  // years and -2 is not. A month outside 1..12 has 0 days.
  const Case cases[] = {
      {2, 1900, 28}, {2, 2000, 29}, {2, 2024, 29}, {2, 2023, 28}, {2, 2100, 28},
      {2, 1500, 29},  // Julian: every fourth year
      {2, 1300, 29}, {2, 1501, 28}, {2, 1600, 29}, {2, -1, 29},  // 1 BC: astronomical 0
      {2, -5, 29},   {2, -2, 28},   {1, 2024, 31}, {4, 2024, 30}, {12, 2024, 31},
      {0, 2024, 0},  {13, 2024, 0}, {-1, 2024, 0}, {INT_MIN, INT_MIN, 0}, {2, INT_MIN, 28},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_Date::MonthRange(c.month, c.year), c.days) << c.month << "/" << c.year;
  }
}

TEST(TimeStampCalendarTest, OutOfRangeFieldsSpillOver) {
  // Days past the end of a month carry into the next. February 2023 has 28 days, so day 31 is
  // three days past its end: 3 March. In 2024 it is 2 March.
  EXPECT_EQ(CL_Date(29, 2, 1900), CL_Date(1, 3, 1900));
  EXPECT_EQ(CL_Date(31, 2, 2023), CL_Date(3, 3, 2023));
  EXPECT_EQ(CL_Date(31, 2, 2024), CL_Date(2, 3, 2024));
  // Day 0 is the last day of the previous month. Hour 24 carries into the next day, and -1 ms
  // borrows from the previous one.
  EXPECT_EQ(CL_Date(0, 3, 2024), CL_Date(29, 2, 2024));
  EXPECT_EQ(CL_TimeStamp(31, 12, 2024, 24, 0, 0, 0), CL_TimeStamp(1, 1, 2025));
  EXPECT_EQ(CL_TimeStamp(1, 1, 2025, 0, 0, 0, -1), CL_TimeStamp(31, 12, 2024, 23, 59, 59, 999));
}

TEST(TimeStampCalendarTest, YearsBeforeChristAreNegative) {
  CL_Date bc(15, 6, -1);
  EXPECT_EQ(bc.GetYear(), -1);
  EXPECT_EQ(bc.GetMonth(), 6);
  EXPECT_EQ(bc.GetDay(), 15);
  EXPECT_EQ(CL_Date(1, 1, -44).GetYear(), -44);
  // JDN 100 is still early in year -4713.
  EXPECT_EQ(CL_Date::FromRaw(DAY * 100).GetYear(), -4713);
}

TEST(TimeStampCalendarTest, DayOfWeek) {
  struct Case {
    int day, month, year, wday;
  };
  const Case cases[] = {
      {1, 1, 1970, 4},   {1, 1, 2000, 6},   {31, 12, 2024, 2}, {4, 10, 1582, 4},
      {15, 10, 1582, 5}, {6, 5, 2024, 1},   {12, 5, 2024, 7},  {1, 1, 1, 6},
  };
  for (const Case& c : cases) {
    // The known weekdays fix the numbering: 1 January 1970 (a Thursday) gives 4, 6 May 2024 (a
    // Monday) gives 1 and 12 May 2024 (a Sunday) gives 7.
    EXPECT_EQ(CL_Date(c.day, c.month, c.year).GetWDay(), c.wday)
        << c.day << "/" << c.month << "/" << c.year;
  }
  // Counts before day 0 are outside the calendar but still name a weekday.
  for (int64_t raw : {int64_t{-1}, -DAY * 3, INT64_MIN, INT64_MAX}) {
    const int wday = CL_Date::FromRaw(raw).GetWDay();
    EXPECT_TRUE(wday >= 1 && wday <= 7) << raw;
  }
}

// ---------------------------------------------------------------- values and fields

TEST(TimeStampValueTest, DefaultsAndInvalidValues) {
  // The default is 1 January 1970 at midnight: EPOCH_JDN × DAY = 2440588 × 86400000 =
  // 210866803200000.
  EXPECT_EQ(CL_Date().ToRaw(), 210866803200000);
  EXPECT_EQ(CL_TimeStamp().ToRaw(), 210866803200000);
  EXPECT_EQ(CL_TimeStamp(), CL_TimeStamp(1, 1, 1970));
  // CL_Time() is midnight with raw 0 and is valid. Its invalid value instead has raw -1.
  EXPECT_EQ(CL_Time().ToRaw(), 0);
  EXPECT_TRUE(CL_Time().IsValid());
  // Invalid values are false in a boolean context. A default date is true.
  EXPECT_FALSE(CL_Date::Invalid());
  EXPECT_FALSE(CL_TimeStamp::Invalid());
  EXPECT_FALSE(CL_Time::Invalid());
  EXPECT_EQ(CL_Time::Invalid().ToRaw(), -1);
  EXPECT_TRUE(CL_Date());
  EXPECT_LT(CL_TimeStamp(1, 1, 2000), CL_TimeStamp(1, 1, 2000, 0, 0, 0, 1));
  EXPECT_LT(CL_Time(1, 0, 0), CL_Time(1, 0, 1));
}

TEST(TimeStampValueTest, FieldsAndSetters) {
  CL_TimeStamp ts(6, 5, 2024, 7, 8, 9, 123);
  int d, m, y, hh, mm, ss, ms;
  ts.GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  EXPECT_EQ((std::vector<int>{d, m, y, hh, mm, ss, ms}),
            (std::vector<int>{6, 5, 2024, 7, 8, 9, 123}));
  // All outputs null: GetFields must simply write nothing.
  ts.GetFields(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ts.GetHour(), 7);
  EXPECT_EQ(ts.GetMin(), 8);
  EXPECT_EQ(ts.GetSec(), 9);
  EXPECT_EQ(ts.GetMSecs(), 123);

  // Negative arguments keep the current field.
  ts.Set(-1, 12, -1, -1, 30, -1, -1);
  EXPECT_EQ(ts, CL_TimeStamp(6, 12, 2024, 7, 30, 9, 123));
  // The three-argument form sets only the date. Month -1 keeps December, and the time stays
  // 07:30:09.123.
  ts.Set(31, -1, 2023);  // the date part only
  EXPECT_EQ(ts, CL_TimeStamp(31, 12, 2023, 7, 30, 9, 123));

  ts.SetDay(1);
  ts.SetMonth(2);
  ts.SetYear(2020);
  ts.SetHour(23);
  ts.SetMin(59);
  ts.SetSec(58);
  ts.SetMSecs(7);
  EXPECT_EQ(ts, CL_TimeStamp(1, 2, 2020, 23, 59, 58, 7));
  // Unlike Set, a single-field setter stores -1 as an actual year (1 BC).
  ts.SetYear(-1);  // single-field setters take negatives as given
  EXPECT_EQ(ts.GetYear(), -1);

  CL_TimeStamp whole(6, 5, 2024, 7, 8, 9, 123);
  EXPECT_EQ(whole.Date(), CL_Date(6, 5, 2024));
  EXPECT_EQ(whole.Time(), CL_Time(7, 8, 9, 123));
  // Splitting a timestamp into Date() and Time() and joining them again must give the same value.
  EXPECT_EQ(CL_TimeStamp(whole.Date(), whole.Time()), whole);
}

TEST(TimeStampValueTest, TimeOfDay) {
  CL_Time t(7, 8, 9, 123);
  EXPECT_EQ(t.ToRaw(), 7 * 3600000 + 8 * 60000 + 9 * 1000 + 123);
  EXPECT_EQ(t.GetHour(), 7);
  EXPECT_EQ(t.GetMin(), 8);
  EXPECT_EQ(t.GetSec(), 9);
  EXPECT_EQ(t.GetMSecs(), 123);
  // 25 hours wrap around the day to 1. Minute 60 then carries into the hour: 1:60 becomes 2:00.
  t.SetHour(25);  // wraps onto the day
  EXPECT_EQ(t, CL_Time(1, 8, 9, 123));
  t.SetMin(60);
  EXPECT_EQ(t, CL_Time(2, 0, 9, 123));
  t.SetSec(1);
  t.SetMSecs(0);
  EXPECT_EQ(t, CL_Time(2, 0, 1, 0));
  // -1 second wraps back to 23:59:59. Even all-INT_MIN fields must stay less than one day away
  // from zero.
  EXPECT_EQ(CL_Time(0, 0, -1), CL_Time(23, 59, 59));
  EXPECT_EQ(CL_Time(INT_MIN, INT_MIN, INT_MIN, INT_MIN).ToRaw() / 86400000, 0);
  // t is now 02:00:01, which is 2 × 3600 + 1 = 7201 seconds.
  EXPECT_EQ(t.ToTimeT(), 7201);
}

TEST(TimeStampValueTest, TimeTConversions) {
  EXPECT_EQ(CL_TimeStamp::FromTimeT(0), CL_TimeStamp(1, 1, 1970));
  // 1714979289 is 6 May 2024 07:08:09 UTC. ToTimeT drops the 999 ms. Midnight of that day is
  // 1714953600, which is 25689 s (7h 8m 9s) earlier.
  EXPECT_EQ(CL_TimeStamp::FromTimeT(1714979289), CL_TimeStamp(6, 5, 2024, 7, 8, 9, 0));
  EXPECT_EQ(CL_TimeStamp(6, 5, 2024, 7, 8, 9, 999).ToTimeT(), 1714979289);
  EXPECT_EQ(CL_Date::FromTimeT(1714979289), CL_Date(6, 5, 2024));
  EXPECT_EQ(CL_Date(6, 5, 2024).ToTimeT(), 1714953600);
  EXPECT_EQ(CL_Time::FromTimeT(1714979289), CL_Time(7, 8, 9));
  // Before the epoch: the day and time of day that contain the instant.
  EXPECT_EQ(CL_TimeStamp::FromTimeT(-1), CL_TimeStamp(31, 12, 1969, 23, 59, 59, 0));
  EXPECT_EQ(CL_Date::FromTimeT(-1), CL_Date(31, 12, 1969));
  EXPECT_EQ(CL_Date::FromTimeT(-86400), CL_Date(31, 12, 1969));
  EXPECT_EQ(CL_Time::FromTimeT(-1), CL_Time(23, 59, 59));
}

// Extreme fields and counts must give a defined answer (run under UBSan).
TEST(TimeStampValueTest, ExtremesStayDefined) {
  // INT_MAX fields cannot be represented, so the result is invalid rather than a wrapped value.
  EXPECT_FALSE(CL_TimeStamp(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX));
  EXPECT_FALSE(CL_Date(1, 1, INT_MAX));
  CL_TimeStamp low(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
  (void)low.ToString(2);
  EXPECT_FALSE(CL_TimeStamp::FromTimeT(INT64_MAX));
  EXPECT_FALSE(CL_TimeStamp::FromTimeT(INT64_MIN));
  EXPECT_FALSE(CL_Date::FromTimeT(INT64_MAX));
  // Every accessor and conversion is exercised on the extreme raw values. Only the ToString
  // results are checked, and they must be non-empty.
  for (int64_t raw : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, INT64_MAX}) {
    CL_TimeStamp ts = CL_TimeStamp::FromRaw(raw);
    int d, m, y, hh, mm, ss, ms;
    ts.GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
    EXPECT_FALSE(ts.ToString(2).empty());
    EXPECT_FALSE(ts.ToString(5).empty());
    (void)ts.ToTimeT();
    (void)ts.ToLocal();
    (void)ts.ToUTC();
    (void)ts.Time();
    (void)CL_TimeStamp(ts.Date(), CL_Time(1, 0, 0));
  }
  CL_TimeStamp top = CL_TimeStamp::FromRaw(INT64_MAX);
  // A year set past the representable range makes the timestamp invalid, and so does adding a time
  // to the largest date.
  top.SetYear(INT_MAX);
  EXPECT_FALSE(top);
  EXPECT_FALSE(CL_TimeStamp(CL_Date::FromRaw(INT64_MAX), CL_Time(1, 0, 0)));
}

TEST(TimeStampValueTest, Deltas) {
  EXPECT_EQ(CL_TimeDelta::FromDays(2).ToRaw(), 2 * DAY);
  // Conversions truncate toward zero: 90 minutes give 1 hour and -1999 ms give -1 s. INT32_MIN
  // seconds give INT32_MIN / 86400 days.
  EXPECT_EQ(CL_TimeDelta::FromHours(-3).ToMinutes(), -180);
  EXPECT_EQ(CL_TimeDelta::FromMinutes(90).ToHours(), 1);
  EXPECT_EQ(CL_TimeDelta::FromSeconds(INT32_MIN).ToDays(), INT32_MIN / 86400);
  EXPECT_EQ(CL_TimeDelta::FromMSecs(-1999).ToSeconds(), -1);
  EXPECT_EQ(CL_TimeDelta::FromDays(INT32_MAX).ToDays(), INT32_MAX);
  // Results that do not fit in 32 bits are clamped to INT32_MAX or INT32_MIN. A zero delta is
  // false.
  EXPECT_EQ(CL_TimeDelta::FromDays(INT32_MAX).ToSeconds(), INT32_MAX);  // clamped
  EXPECT_EQ(CL_TimeDelta::FromRaw(INT64_MIN).ToSeconds(), INT32_MIN);
  EXPECT_FALSE(CL_TimeDelta());
  EXPECT_TRUE(CL_TimeDelta::FromMSecs(1));
  EXPECT_LT(CL_TimeDelta::FromSeconds(59), CL_TimeDelta::FromMinutes(1));
}

// ---------------------------------------------------------------- text

std::string LocaleDate() {
  // Reads the date pattern of the default locale. The expected locale texts below are built from
  // this same pattern, so the tests pass on any machine.
  CL_LocaleInfo info;
  CL_GetLocaleInfo(&info, "");
  return info.fDateFormat;
}

TEST(TimeStampTextTest, EveryFormatOfATimeStamp) {
  const std::string pattern = LocaleDate();
  const char sep = CL_TimeStamp::LocaleTimeSeparator(pattern);
  const std::string localeDate = CL_Date::LocaleDateText(pattern, 6, 5, 2024);
  const std::string localeTime = std::string("07") + sep + "08" + sep + "09";
  struct Case {
    int format;
    std::string text;
  };
  // Formats 0 to 2 are ISO time, date and both. Formats 3 to 5 are the locale forms, and 7 to 9
  // are compact. Formats 6, 10 and -1 give the full ISO text. An invalid value writes "NULL" in
  // every format.
  const Case cases[] = {
      {0, "07:08:09.123"},
      {1, "2024-05-06"},
      {2, "2024-05-06 07:08:09.123"},
      {3, localeTime},
      {4, localeDate},
      {5, localeDate + " " + localeTime},
      {6, "2024-05-06 07:08:09.123"},
      {7, "0708"},
      {8, "20240506"},
      {9, "20240506T0708"},
      {10, "2024-05-06 07:08:09.123"},
      {-1, "2024-05-06 07:08:09.123"},
  };
  const CL_TimeStamp ts(6, 5, 2024, 7, 8, 9, 123);
  for (const Case& c : cases) {
    EXPECT_EQ(ts.ToString(c.format), c.text) << c.format;
    EXPECT_EQ(CL_TimeStamp::Invalid().ToString(c.format), "NULL") << c.format;
  }
  // Format 0 drops a zero millisecond part, while format 2 always writes three digits.
  EXPECT_EQ(CL_TimeStamp(6, 5, 2024, 7, 8, 9, 0).ToString(0), "07:08:09");
  EXPECT_EQ(CL_TimeStamp(6, 5, 2024, 7, 8, 9, 0).ToString(2), "2024-05-06 07:08:09.000");
  EXPECT_EQ(CL_TimeStamp(6, 5, 2024, 7, 8, 9, 5).ToString(0), "07:08:09.005");
  // Years are padded to four characters. For -33 in format 8 the sign takes one of them: "-033" +
  // "01" + "02".
  EXPECT_EQ(CL_TimeStamp(2, 1, 33, 0, 0, 0, 0).ToString(1), "0033-01-02");
  EXPECT_EQ(CL_TimeStamp(2, 1, -33, 0, 0, 0, 0).ToString(8), "-0330102");
}

TEST(TimeStampTextTest, EveryFormatOfADate) {
  const std::string localeDate = CL_Date::LocaleDateText(LocaleDate(), 6, 5, 2024);
  const CL_Date date(6, 5, 2024);
  // A date writes day-month-year for format 6, the locale date for format 4, and ISO for every
  // other format.
  for (int format = -1; format <= 10; ++format) {
    const std::string expected =
        format == 4 ? localeDate : format == 6 ? "06-05-2024" : "2024-05-06";
    EXPECT_EQ(date.ToString(format), expected) << format;
    EXPECT_EQ(CL_Date::Invalid().ToString(format), "NULL") << format;
  }
  EXPECT_EQ(date.ToString(), "2024-05-06");
}

TEST(TimeStampTextTest, TimeText) {
  // The millisecond part appears only when it is nonzero and then always has three digits.
  EXPECT_EQ(CL_Time(9, 5, 0).ToString(), "09:05:00");
  EXPECT_EQ(CL_Time(23, 59, 59, 1).ToString(), "23:59:59.001");
  EXPECT_EQ(CL_Time::Invalid().ToString(), "NULL");
}

TEST(TimeStampTextTest, LocalePatterns) {
  struct Case {
    const char* pattern;
    const char* date;
    char timeSep;
  };
  // The date text follows the dd, mm and yyyy tokens in pattern order, with their separators, and
  // drops the time part. The time separator is the character after HH. When HH is missing or ends
  // the pattern, it is ':'.
  const Case cases[] = {
      {"dd/mm/yyyy HH:MM:SS", "31/12/2024", ':'},
      {"mm/dd/yyyy HH:MM:SS", "12/31/2024", ':'},
      {"yyyy-mm-dd HH.MM.SS", "2024-12-31", '.'},
      {"dd.mm.yyyy", "31.12.2024", ':'},
      {"yyyy", "2024", ':'},
      {"dd mm", "31 12", ':'},
      {"HH:MM:SS", "", ':'},
      {"ddHHx", "31", 'x'},
      {"", "", ':'},
      {"x HH", "", ':'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_Date::LocaleDateText(c.pattern, 31, 12, 2024), c.date) << c.pattern;
    EXPECT_EQ(CL_TimeStamp::LocaleTimeSeparator(c.pattern), c.timeSep) << c.pattern;
  }
}

// Many threads asking for a locale text at once all see the complete
// conventions.
TEST(TimeStampTextTest, LocaleTextIsTheSameOnEveryThread) {
  const CL_TimeStamp ts(31, 12, 2024, 23, 58, 57, 0);
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own slot, and join completes before any result is read.
    threads.emplace_back([&, i] { results[i] = ts.ToString(CL_TIMESTAMP_LOCALE_FORMAT); });
  }
  for (std::thread& t : threads) t.join();
  const std::string pattern = LocaleDate();
  const char sep = CL_TimeStamp::LocaleTimeSeparator(pattern);
  const std::string expected = CL_Date::LocaleDateText(pattern, 31, 12, 2024) + " 23" + sep +
                               "58" + sep + "57";
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

struct ParseCase {
  int format;
  const char* text;
  CL_TimeStamp expected;  // Invalid() when the parse must fail
};

// JDN 1721026 is the day that the fields 0/0/0 give; time-only formats land
// on it.
CL_TimeStamp OnDayZero(int hour, int minute, int second, int msecs) {
  return CL_TimeStamp::FromRaw(1721026 * DAY + hour * 3600000 + minute * 60000 + second * 1000 +
                               msecs);
}

TEST(TimeStampTextTest, ParseEveryFormat) {
  const CL_TimeStamp full(6, 5, 2024, 7, 8, 9, 0);
  const CL_TimeStamp midnight(6, 5, 2024);
  // Fractions fill milliseconds from the left (.5 is 500) and stop after three digits. Leading
  // blanks and a tail after whole seconds are skipped, but "09:05:00.12 " fails. Format 1 ignores
  // a time tail, and format 9 drops seconds. Format 2 takes T or a space and a trailing Z. Formats
  // 3 to 6 and 42 read like format 2.
  const ParseCase cases[] = {
      {0, "07:08:09", OnDayZero(7, 8, 9, 0)},
      {0, "07:08:09.5", OnDayZero(7, 8, 9, 500)},
      {0, "07:08:09.12", OnDayZero(7, 8, 9, 120)},
      {0, "07:08:09.123", OnDayZero(7, 8, 9, 123)},
      {0, "07:08:09.1234", OnDayZero(7, 8, 9, 123)},  // ends at the third digit
      {0, "07:08:09.", OnDayZero(7, 8, 9, 0)},
      {0, " \t07:08:09 and more", OnDayZero(7, 8, 9, 0)},
      {0, "23:59:59", OnDayZero(23, 59, 59, 0)},
      {1, "2024-05-06", midnight},
      {1, "2024-05-06 07:08:09", midnight},
      {1, "2024-02-30", CL_TimeStamp(1, 3, 2024)},
      {7, "0708", OnDayZero(7, 8, 0, 0)},
      {8, "20240506", midnight},
      {9, "20240506T0708", CL_TimeStamp(6, 5, 2024, 7, 8, 0, 0)},
      {9, "20240506 0708", CL_TimeStamp(6, 5, 2024, 7, 8, 0, 0)},
      {9, "20240506T070859", CL_TimeStamp(6, 5, 2024, 7, 8, 0, 0)},
      {2, "2024-05-06T07:08:09", full},
      {2, "2024-05-06 07:08:09", full},
      {2, "2024-05-06 07:08:09.007", CL_TimeStamp(6, 5, 2024, 7, 8, 9, 7)},
      {2, "  2024-05-06 07:08:09Z", full},
      {3, "2024-05-06 07:08:09", full},
      {4, "2024-05-06 07:08:09", full},
      {5, "2024-05-06 07:08:09", full},
      {6, "2024-05-06 07:08:09", full},
      {42, "2024-05-06 07:08:09", full},
      {2, "1582-10-15 00:00:00", CL_TimeStamp(15, 10, 1582)},
      {2, "0001-01-01 00:00:00", CL_TimeStamp(1, 1, 1)},
      // The missing days of October 1582 leave only the time of day.
      {2, "1582-10-10 01:00:00", CL_TimeStamp::FromRaw(3600000)},
      // Missing digits, non-digits, wrong separators and range checks.
      {0, "9:05:00", CL_TimeStamp::Invalid()},
      {0, "09:05:00.5x", CL_TimeStamp::Invalid()},
      {0, "09:05:00.x", CL_TimeStamp::Invalid()},
      {0, "09:05:00.12 ", CL_TimeStamp::Invalid()},
      {0, "09-05-00", CL_TimeStamp::Invalid()},
      {0, "24:00:00", CL_TimeStamp::Invalid()},
      {0, "23:60:00", CL_TimeStamp::Invalid()},
      {0, "23:59:60", CL_TimeStamp::Invalid()},
      {0, "+9:05:00", CL_TimeStamp::Invalid()},
      {0, "", CL_TimeStamp::Invalid()},
      {0, "   ", CL_TimeStamp::Invalid()},
      {1, "0000-01-01", CL_TimeStamp::Invalid()},
      {1, "2024-00-01", CL_TimeStamp::Invalid()},
      {1, "2024-13-01", CL_TimeStamp::Invalid()},
      {1, "2024-01-00", CL_TimeStamp::Invalid()},
      {1, "2024-01-32", CL_TimeStamp::Invalid()},
      {1, "2024/01/02", CL_TimeStamp::Invalid()},
      {1, "2024-1-02", CL_TimeStamp::Invalid()},
      {1, "1582-10-10", CL_TimeStamp::Invalid()},  // parses, but to the invalid day 0
      {7, "2400", CL_TimeStamp::Invalid()},
      {7, "0760", CL_TimeStamp::Invalid()},
      {7, "07:08", CL_TimeStamp::Invalid()},
      {8, "2024-05-06", CL_TimeStamp::Invalid()},
      {8, "20241306", CL_TimeStamp::Invalid()},
      {9, "20240506-0708", CL_TimeStamp::Invalid()},
      {9, "20240506T2500", CL_TimeStamp::Invalid()},
      {2, "2024-05-06", CL_TimeStamp::Invalid()},
      {2, "2024-05-06X07:08:09", CL_TimeStamp::Invalid()},
      {2, "2024-05-06  07:08:09", CL_TimeStamp::Invalid()},
      {2, "2024-05-06 07:08:09.5x", CL_TimeStamp::Invalid()},
      {2, "2024-05-06 24:08:09", CL_TimeStamp::Invalid()},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " \"" << c.text << "\"");
    // Parsing starts from a valid value, so a failed parse must overwrite it with Invalid(). The
    // string_view and wide-string constructors must agree with FromString.
    CL_TimeStamp parsed(CL_TimeStamp(1, 1, 2000));
    parsed.FromString(c.text, c.format);
    EXPECT_EQ(parsed.ToRaw(), c.expected.ToRaw());
    EXPECT_EQ(CL_TimeStamp(std::string_view(c.text), c.format).ToRaw(), c.expected.ToRaw());
    // The wide text is widened byte by byte, which matches for these ASCII cases.
    const std::string text(c.text);
    EXPECT_EQ(CL_TimeStamp(std::wstring(text.begin(), text.end()), c.format).ToRaw(),
              c.expected.ToRaw());
  }
}

// What each format writes, each format reads back (to the precision the
// format keeps).
TEST(TimeStampTextTest, WrittenTextParsesBack) {
  // Only formats that parse back exactly are listed. The 120 ms survive formats 0, 2 and 6;
  // formats 7 and 9 lose the seconds, and formats 1 and 8 lose the time.
  const CL_TimeStamp ts(6, 5, 2024, 7, 8, 9, 120);
  struct Case {
    int format;
    CL_TimeStamp expected;
  };
  const Case cases[] = {
      {0, OnDayZero(7, 8, 9, 120)},
      {1, CL_TimeStamp(6, 5, 2024)},
      {2, ts},
      {6, ts},
      {7, OnDayZero(7, 8, 0, 0)},
      {8, CL_TimeStamp(6, 5, 2024)},
      {9, CL_TimeStamp(6, 5, 2024, 7, 8, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CL_TimeStamp(ts.ToString(c.format), c.format), c.expected) << c.format;
  }
  EXPECT_EQ(CL_Date(CL_Date(6, 5, 2024).ToString()), CL_Date(6, 5, 2024));
  EXPECT_EQ(CL_Time(CL_Time(7, 8, 9, 120).ToString()), CL_Time(7, 8, 9, 120));
  // Midnight writes "00:00:00" and must read back as midnight, not as an invalid time.
  EXPECT_EQ(CL_Time(CL_Time(0, 0, 0, 0).ToString()), CL_Time(0, 0, 0, 0));
}

// Every prefix of a valid text that stops inside a field fails; the parsers
// see only the bytes they are given (no terminating NUL to stop them).
TEST(TimeStampTextTest, EveryTruncationFails) {
  struct Case {
    int format;
    const char* text;
  };
  const Case cases[] = {
      {0, "07:08:09"}, {1, "2024-05-06"}, {2, "2024-05-06 07:08:09"},
      {7, "0708"},     {8, "20240506"},   {9, "20240506T0708"},
  };
  for (const Case& c : cases) {
    const std::string full(c.text);
    for (size_t n = 0; n < full.size(); ++n) {
      // The prefix is copied into a vector so the view has no NUL after it. Overreading the end
      // would then be visible. Only proper prefixes are tried; the whole text is checked to be
      // valid afterwards.
      std::vector<char> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      const std::string_view prefix(bytes.data(), bytes.size());
      CL_TimeStamp ts;
      ts.FromString(prefix, c.format);
      EXPECT_FALSE(ts) << c.format << " \"" << prefix << "\"";
    }
    EXPECT_TRUE(CL_TimeStamp(full, c.format)) << c.text;
  }
  const std::string date = "2024-05-06";
  const std::string time = "07:08:09";
  for (size_t n = 0; n < date.size(); ++n) {
    std::vector<char> bytes(date.begin(), date.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(CL_Date(std::string_view(bytes.data(), n))) << n;
  }
  for (size_t n = 0; n < time.size(); ++n) {
    std::vector<char> bytes(time.begin(), time.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(CL_Time(std::string_view(bytes.data(), n))) << n;
  }
}

// The whole-text reader: one of the three ISO forms and nothing else, with
// a fraction of at least one digit.
TEST(TimeStampTextTest, ClockTextIsReadAsAWhole) {
  struct Case {
    const char* text;
    CL_CLOCK_TEXT form;
    CL_ClockFields fields;
  };
  const CL_ClockFields none;
  // Fractions are cut to milliseconds, so .6789 gives 678. Day ranges are checked (1 to 31) but
  // not against the month. Blanks, a trailing Z, a bare point, a year 0000 and the compact form
  // all give CL_CLOCK_TEXT_NONE.
  const Case cases[] = {
      {"2024-07-01 12:30:45", CL_CLOCK_TEXT_TIMESTAMP, {2024, 7, 1, 12, 30, 45, 0}},
      {"2024-07-01T08:00:00", CL_CLOCK_TEXT_TIMESTAMP, {2024, 7, 1, 8, 0, 0, 0}},
      {"2024-07-01 12:30:45.6789", CL_CLOCK_TEXT_TIMESTAMP, {2024, 7, 1, 12, 30, 45, 678}},
      {"2024-07-01 12:30:45.5", CL_CLOCK_TEXT_TIMESTAMP, {2024, 7, 1, 12, 30, 45, 500}},
      {"2024-07-01", CL_CLOCK_TEXT_DATE, {2024, 7, 1, 0, 0, 0, 0}},
      {"9999-12-31", CL_CLOCK_TEXT_DATE, {9999, 12, 31, 0, 0, 0, 0}},
      // Whether the day exists is the caller's question.
      {"2023-02-31", CL_CLOCK_TEXT_DATE, {2023, 2, 31, 0, 0, 0, 0}},
      {"23:59:59", CL_CLOCK_TEXT_TIME, {0, 0, 0, 23, 59, 59, 0}},
      {"00:00:00.000001", CL_CLOCK_TEXT_TIME, {0, 0, 0, 0, 0, 0, 0}},
      // Text around a form, a bare point, and what the fields may not hold.
      {" 2024-07-01", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01 ", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01 shipment", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01x12:30:45", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01  12:30:45", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01 12:30:45.", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01 12:30:45.5x", CL_CLOCK_TEXT_NONE, none},
      {"2024-07-01 12:30:45Z", CL_CLOCK_TEXT_NONE, none},
      {"12:30:45.", CL_CLOCK_TEXT_NONE, none},
      {"12:30:45 later", CL_CLOCK_TEXT_NONE, none},
      {"0000-01-01", CL_CLOCK_TEXT_NONE, none},
      {"2024-13-01", CL_CLOCK_TEXT_NONE, none},
      {"2024-12-32", CL_CLOCK_TEXT_NONE, none},
      {"24:00:00", CL_CLOCK_TEXT_NONE, none},
      {"12:60:00", CL_CLOCK_TEXT_NONE, none},
      {"12:30:60", CL_CLOCK_TEXT_NONE, none},
      {"12:30", CL_CLOCK_TEXT_NONE, none},
      {"20240701", CL_CLOCK_TEXT_NONE, none},
      {"", CL_CLOCK_TEXT_NONE, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CL_ClockFields fields;
    // -7 is a marker. When nothing is read the fields must stay untouched, so the expected value
    // is {-7} with the other fields left at their defaults.
    fields.fYear = -7;  // unchanged when nothing is read
    const CL_CLOCK_TEXT form = CL_ReadClockText(c.text, &fields);
    EXPECT_EQ(form, c.form);
    const CL_ClockFields& expected = c.form == CL_CLOCK_TEXT_NONE ? CL_ClockFields{-7} : c.fields;
    EXPECT_EQ(fields.fYear, expected.fYear);
    EXPECT_EQ(fields.fMonth, expected.fMonth);
    EXPECT_EQ(fields.fDay, expected.fDay);
    EXPECT_EQ(fields.fHour, expected.fHour);
    EXPECT_EQ(fields.fMinute, expected.fMinute);
    EXPECT_EQ(fields.fSecond, expected.fSecond);
    EXPECT_EQ(fields.fMSecs, expected.fMSecs);
  }

  // A prefix of a timestamp is a date when it stops after the day and
  // nothing otherwise; only its own bytes are read.
  const std::string full = "2024-07-01 12:30:45.25";
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<char> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    CL_ClockFields fields;
    const CL_CLOCK_TEXT form = CL_ReadClockText(std::string_view(bytes.data(), n), &fields);
    // The full text is 22 bytes. A 10-byte prefix is the date alone, and 19 bytes end at whole
    // seconds. A 20-byte prefix ends on a bare point and fails.
    const bool timestamp = n >= 19 && n != 20;  // whole seconds, or a digit after the point
    EXPECT_EQ(form, n == 10 ? CL_CLOCK_TEXT_DATE
                    : timestamp ? CL_CLOCK_TEXT_TIMESTAMP
                                : CL_CLOCK_TEXT_NONE) << n;
  }
}

TEST(TimeStampTextTest, DateAndTimeParsers) {
  // 30 February 2024 spills to 1 March. Leading blanks and a time tail are accepted, but a
  // one-digit day and a reform-gap day fail.
  EXPECT_EQ(CL_Date("2024-02-30"), CL_Date(1, 3, 2024));
  EXPECT_EQ(CL_Date("  2024-05-06 07:08"), CL_Date(6, 5, 2024));
  EXPECT_FALSE(CL_Date("2024-05-6"));
  EXPECT_FALSE(CL_Date("1582-10-10"));
  EXPECT_EQ(CL_Date(L"2024-05-06"), CL_Date(6, 5, 2024));
  // Only ASCII digits count, so the full-width character fails the parse. A lone surrogate in the
  // wide time text fails as well.
  EXPECT_FALSE(CL_Date(L"\uFF12024-05-06"));  // a full-width digit is not a digit

  EXPECT_EQ(CL_Time("09:05:00.5"), CL_Time(9, 5, 0, 500));
  EXPECT_FALSE(CL_Time("9:05:00"));
  EXPECT_FALSE(CL_Time("09:05:00.5x"));
  EXPECT_EQ(CL_Time(L"23:59:59.999"), CL_Time(23, 59, 59, 999));
  EXPECT_FALSE(CL_Time(std::wstring(L"09:05:0") + wchar_t(0xD800)));

  // A failed parse replaces an earlier value.
  CL_Time t(1, 2, 3);
  t.FromString("x");
  EXPECT_FALSE(t);
  CL_Date d(1, 2, 2003);
  d.FromString("x");
  EXPECT_FALSE(d);
}

// ---------------------------------------------------------------- clock and zone

class TimeStampZoneTest : public testing::Test {
 protected:
  // Saves whether TZ was set and its value, so TearDown can restore the environment for later
  // tests.
  void SetUp() override {
    const char* tz = getenv("TZ");
    fHadTZ = tz != nullptr;
    if (tz) fOldTZ = tz;
  }
  void TearDown() override {
    if (fHadTZ) {
      setenv("TZ", fOldTZ.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read TZ again after the change. Without it, the old zone could
    // stay cached.
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool fHadTZ = false;
  std::string fOldTZ;
};

TEST_F(TimeStampZoneTest, CentralEuropeanTime) {
  // POSIX TZ string: CET is UTC+1, and CEST adds an hour from the last Sunday in March to the last
  // Sunday in October at 03:00.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    CL_TimeStamp utc;
    CL_TimeStamp local;
    int64_t minutesFromUTC;
  };
  const Case cases[] = {
      {CL_TimeStamp(15, 1, 2024, 12, 0, 0, 0), CL_TimeStamp(15, 1, 2024, 13, 0, 0, 0), 60},
      {CL_TimeStamp(15, 7, 2024, 12, 0, 0, 0), CL_TimeStamp(15, 7, 2024, 14, 0, 0, 0), 120},
      {CL_TimeStamp(31, 12, 2024, 23, 30, 0, 0), CL_TimeStamp(1, 1, 2025, 0, 30, 0, 0), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc.ToString(2));
    // GetTimeZoneOffset is UTC minus local in milliseconds, so it is negative east of UTC: -60 ×
    // 60000 in winter. The third case crosses into the next year.
    EXPECT_EQ(c.utc.GetTimeZoneOffset(), -c.minutesFromUTC * 60000);
    EXPECT_EQ(c.utc.GetTimeZoneMinutesFromUTC(), c.minutesFromUTC);
    EXPECT_EQ(c.utc.ToLocal(), c.local);
    EXPECT_EQ(c.local.ToUTC(), c.utc);
  }
}

TEST_F(TimeStampZoneTest, WestOfUTCAndUTCItself) {
  // Five hours west with no summer time, so the offset is +5 h and 03:00 UTC is 22:00 on the day
  // before.
  UseZone("EST5");
  const CL_TimeStamp utc(6, 5, 2024, 3, 0, 0, 0);
  EXPECT_EQ(utc.GetTimeZoneOffset(), 5 * 3600000);
  EXPECT_EQ(utc.GetTimeZoneMinutesFromUTC(), -300);
  EXPECT_EQ(utc.ToLocal(), CL_TimeStamp(5, 5, 2024, 22, 0, 0, 0));
  EXPECT_EQ(utc.ToLocal().ToUTC(), utc);

  // An invalid timestamp stays invalid through both zone conversions.
  EXPECT_FALSE(CL_TimeStamp::Invalid().ToLocal());
  EXPECT_FALSE(CL_TimeStamp::Invalid().ToUTC());

  UseZone("UTC0");
  EXPECT_EQ(utc.GetTimeZoneOffset(), 0);
  EXPECT_EQ(utc.ToLocal(), utc);
  EXPECT_EQ(utc.ToUTC(), utc);
}

// The wall clock NowUTC() reads, in whole seconds. (time() reads a coarser
// clock, which can still show the last second when this one has passed it.)
time_t WallClockSeconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

TEST(TimeStampClockTest, NowFollowsTheSystemClock) {
  // NowUTC is checked between two wall-clock readings. ToTimeT truncates to whole seconds, which
  // is why whole-second bounds work.
  const time_t before = WallClockSeconds();
  const CL_TimeStamp utc = CL_TimeStamp::NowUTC();
  const time_t after = WallClockSeconds();
  EXPECT_GE(utc.ToTimeT(), before);
  EXPECT_LE(utc.ToTimeT(), after);

  // Now() is the same instant on the wall clock that gettimeofday() reports:
  // a whole number of minutes away from UTC, less than a day.
  const CL_TimeStamp a = CL_TimeStamp::NowUTC();
  const CL_TimeStamp now = CL_TimeStamp::Now();
  const CL_TimeStamp b = CL_TimeStamp::NowUTC();
  struct timezone tz = {};
  timeval tv;
  gettimeofday(&tv, &tz);
  // Local time minus UTC, in milliseconds, as struct timezone reports it. tz_minuteswest is
  // positive west of UTC, so it is negated, and one hour is added when tz_dsttime is set.
  const int64_t shift = -int64_t{tz.tz_minuteswest} * 60000 + (tz.tz_dsttime ? 3600000 : 0);
  EXPECT_GE(now.ToRaw() - shift, a.ToRaw());
  EXPECT_LE(now.ToRaw() - shift, b.ToRaw());
  const CL_Date today = CL_Date::Today();
  // Today has no time part. It may differ from now's date by one day if midnight passes between
  // the two reads.
  EXPECT_EQ(today.ToRaw() % DAY, 0);
  EXPECT_LE(std::abs(today.ToRaw() - now.Date().ToRaw()), DAY);  // unless midnight passed
}

TEST(TimeStampClockTest, FromTimeValAppliesTheZone) {
  const timeval tv = {1714979289, 123999};
  // 123999 µs truncates to 123 ms. 300 minutes west moves the time back from 07:08 to 02:08. A
  // nonzero dsttime adds one hour back (03:08), and an all-zero zone changes nothing.
  EXPECT_EQ(CL_TimeStamp::FromTimeVal(tv), CL_TimeStamp(6, 5, 2024, 7, 8, 9, 123));
  struct timezone west = {300, 0};
  EXPECT_EQ(CL_TimeStamp::FromTimeVal(tv, &west), CL_TimeStamp(6, 5, 2024, 2, 8, 9, 123));
  struct timezone westSummer = {300, 1};
  EXPECT_EQ(CL_TimeStamp::FromTimeVal(tv, &westSummer), CL_TimeStamp(6, 5, 2024, 3, 8, 9, 123));
  struct timezone none = {0, 0};
  EXPECT_EQ(CL_TimeStamp::FromTimeVal(tv, &none), CL_TimeStamp::FromTimeVal(tv));
}

}  // namespace
