// Calendar values: CL_Date, CL_TimeStamp, CL_Time and the duration
// CL_TimeDelta.
//
// Each value is one integer count of milliseconds. Dates and timestamps count
// from the start of Julian Day 0 (JDN x 86400000 + milliseconds since
// midnight); a time counts from midnight; a delta is a plain duration. The
// calendar is Julian before 15 October 1582 and Gregorian from then on;
// 4 October 1582 is followed directly by 15 October 1582. Values carry no time
// zone: in the value model timestamps are UTC, and ToLocal()/ToUTC() shift by
// the process's local offset. Counts before Julian Day 0 are outside the
// supported range (no operation misbehaves on them, but their fields are
// meaningless).
//
// The invalid value is 0 for dates and timestamps and -1 for times; default
// construction gives the Unix epoch (1 January 1970 00:00) and midnight, not
// the invalid value. Parsers leave the invalid value when the text does not
// match; formatting an invalid date or timestamp gives "NULL". A result that
// would not fit the 64-bit count becomes the invalid value.
//
// The values are plain integers: copy them freely between threads. Formats 3,
// 4 and 5 read the environment's locale conventions, fetched once per process
// by the first thread that needs them; other threads wait for that fetch.
#pragma once

#include <sys/time.h>

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "nupr/runtime/object.h"

// Text forms understood by CL_TimeStamp::FromString and written by the
// ToString methods.
enum CL_TIMESTAMP_FORMAT {
  CL_TIME_ISO_FORMAT = 0,           // HH:MM:SS[.mmm]
  CL_DATE_ISO_FORMAT = 1,           // YYYY-MM-DD
  CL_TIMESTAMP_ISO_FORMAT = 2,      // YYYY-MM-DD HH:MM:SS.mmm
  CL_TIME_LOCALE_FORMAT = 3,        // HH:MM:SS with the locale's time separator
  CL_DATE_LOCALE_FORMAT = 4,        // the locale's date pattern
  CL_TIMESTAMP_LOCALE_FORMAT = 5,   // formats 4 and 3 joined by a blank
  CL_DATE_ITA_FORMAT = 6,           // DD-MM-YYYY (dates; timestamps as format 2)
  CL_TIME_COMPACT_FORMAT = 7,       // HHMM
  CL_DATE_COMPACT_FORMAT = 8,       // YYYYMMDD
  CL_TIMESTAMP_COMPACT_FORMAT = 9,  // YYYYMMDDTHHMM
};

class CL_Time;

// A calendar day (a count whose time of day is normally 0).
class CL_Date : public CL_Object {
 public:
  // Raw count of 1 January 1970 00:00:00.000 (JDN 2440588 x 86400000).
  static constexpr int64_t UNIX_EPOCH = 210866803200000;
  static constexpr int64_t MSECS_PER_DAY = 86400000;

  CL_Date() : fTS(UNIX_EPOCH) {}
  explicit CL_Date(int64_t raw) : fTS(raw) {}
  // The day from its fields; see SetFields for out-of-range fields.
  CL_Date(int day, int month, int year) { SetFields(day, month, year, 0, 0, 0, 0); }
  // Parse as FromString; the invalid value when the text does not match.
  explicit CL_Date(std::string_view text) { FromString(text); }
  explicit CL_Date(const std::wstring& text) { FromString(text); }

  static CL_Date FromRaw(int64_t raw) { return CL_Date(raw); }
  static CL_Date Invalid() { return CL_Date(int64_t{0}); }
  int64_t ToRaw() const { return fTS; }
  bool IsValid() const { return fTS != 0; }
  explicit operator bool() const { return IsValid(); }

  // Fills every non-null pointer. Years before year 1 are negative (1 BC is
  // -1); month is 1..12.
  void GetFields(int* day, int* month, int* year, int* hour, int* minute, int* second,
                 int* msecs) const;
  // Sets the count from the fields. A negative year is read as BC (-1 is
  // 1 BC, as is 0). Out-of-range fields are not rejected: they spill into the
  // neighbouring units (31 February is 2 or 3 March). The days 5 to 14
  // October 1582, which do not exist, give day number 0, so the count is just
  // the time of day. A count that does not fit 64 bits gives the invalid
  // value.
  void SetFields(int day, int month, int year, int hour, int minute, int second, int msecs);

  // Replaces the date, keeping the time of day; a negative argument keeps
  // that field's current value.
  void Set(int day, int month, int year);

  int GetDay() const;
  int GetMonth() const;
  int GetYear() const;
  // 1 = Monday .. 7 = Sunday.
  int GetWDay() const;
  // Replace one field, keeping the others (the value is taken as given, so
  // SetYear(-1) means 1 BC).
  void SetDay(int day);
  void SetMonth(int month);
  void SetYear(int year);

  // Days in `month` of `year` (year as GetYear reports it): 0 for a month
  // outside 1..12. Years before 1582 follow the Julian leap rule (every
  // fourth year), later ones the Gregorian rule.
  static int MonthRange(int month, int year);

  // Today's date on the wall clock of CL_TimeStamp::Now().
  static CL_Date Today();
  // The day containing `t` seconds after the Unix epoch.
  static CL_Date FromTimeT(time_t t);
  // Seconds from the Unix epoch, truncated towards zero.
  time_t ToTimeT() const;

  // Parses YYYY-MM-DD (leading white space skipped, trailing text ignored;
  // year 1..9999, month 1..12, day 1..31, a day past the month's end spills
  // into the next month) to midnight of that day. Anything else leaves the
  // invalid value.
  void FromString(std::string_view text);
  // The wide text is converted to UTF-8 first.
  void FromString(const std::wstring& text);
  // "NULL" when invalid; format 4 gives the locale's date, format 6
  // DD-MM-YYYY, every other value YYYY-MM-DD.
  std::string ToString(int format = CL_DATE_ISO_FORMAT) const;

  // The date text of a locale date pattern such as "dd/mm/yyyy": "dd", "mm"
  // and "yyyy" become the day, month and year; the character after the first
  // field becomes the separator written between fields; other characters are
  // dropped. Format 4 applies this to the environment's locale pattern.
  static std::string LocaleDateText(std::string_view pattern, int day, int month, int year);

  friend bool operator==(const CL_Date& a, const CL_Date& b) { return a.fTS == b.fTS; }
  friend std::strong_ordering operator<=>(const CL_Date& a, const CL_Date& b) {
    return a.fTS <=> b.fTS;
  }

 protected:
  int64_t fTS;
};

// A time of day, 0..86399999 milliseconds after midnight.
class CL_Time : public CL_Object {
 public:
  static constexpr int32_t MSECS_PER_DAY = 86400000;

  CL_Time() : fTS(0) {}
  explicit CL_Time(int32_t raw) : fTS(raw) {}
  // The time from its fields; see Set.
  CL_Time(int hour, int minute, int second, int msecs = 0) { Set(hour, minute, second, msecs); }
  explicit CL_Time(std::string_view text) { FromString(text); }
  explicit CL_Time(const std::wstring& text) { FromString(text); }

  static CL_Time FromRaw(int32_t raw) { return CL_Time(raw); }
  static CL_Time Invalid() { return CL_Time(int32_t{-1}); }
  int32_t ToRaw() const { return fTS; }
  bool IsValid() const { return fTS != -1; }
  explicit operator bool() const { return IsValid(); }

  int GetHour() const { return fTS / 3600000; }
  int GetMin() const { return (fTS / 60000) % 60; }
  int GetSec() const { return (fTS / 1000) % 60; }
  int GetMSecs() const { return fTS % 1000; }
  // Stores the fields' total wrapped onto one day (25:00 is 01:00 and
  // -1 second is 23:59:59).
  void Set(int hour, int minute, int second, int msecs);
  void SetHour(int hour) { Set(hour, GetMin(), GetSec(), GetMSecs()); }
  void SetMin(int minute) { Set(GetHour(), minute, GetSec(), GetMSecs()); }
  void SetSec(int second) { Set(GetHour(), GetMin(), second, GetMSecs()); }
  void SetMSecs(int msecs) { Set(GetHour(), GetMin(), GetSec(), msecs); }

  // The time of day of `t` seconds after the Unix epoch.
  static CL_Time FromTimeT(time_t t);
  time_t ToTimeT() const { return fTS / 1000; }

  // Parses HH:MM:SS with an optional fraction of up to three digits
  // (".5" is 500 ms); hour <= 23, minute and second < 60. Leading white
  // space is skipped and text after the last field ignored, but a non-digit
  // inside the fraction fails. Failure leaves the invalid value.
  void FromString(std::string_view text);
  void FromString(const std::wstring& text);
  // HH:MM:SS, then .mmm when the milliseconds are not 0; "NULL" when invalid.
  std::string ToString() const;

  friend bool operator==(const CL_Time& a, const CL_Time& b) { return a.fTS == b.fTS; }
  friend std::strong_ordering operator<=>(const CL_Time& a, const CL_Time& b) {
    return a.fTS <=> b.fTS;
  }

 private:
  int32_t fTS;
};

// A date with a time of day, to the millisecond.
class CL_TimeStamp : public CL_Date {
 public:
  CL_TimeStamp() = default;
  explicit CL_TimeStamp(int64_t raw) : CL_Date(raw) {}
  CL_TimeStamp(int day, int month, int year, int hour = 0, int minute = 0, int second = 0,
               int msecs = 0) {
    SetFields(day, month, year, hour, minute, second, msecs);
  }
  // The date's count plus the time's milliseconds.
  CL_TimeStamp(const CL_Date& date, const CL_Time& time);
  CL_TimeStamp(std::string_view text, int format) { FromString(text, format); }
  CL_TimeStamp(const std::wstring& text, int format) { FromString(text, format); }

  static CL_TimeStamp FromRaw(int64_t raw) { return CL_TimeStamp(raw); }
  static CL_TimeStamp Invalid() { return CL_TimeStamp(int64_t{0}); }

  // Replaces every field; a negative argument keeps that field's value.
  void Set(int day, int month, int year, int hour, int minute, int second, int msecs);
  using CL_Date::Set;

  int GetHour() const;
  int GetMin() const;
  int GetSec() const;
  int GetMSecs() const;
  void SetHour(int hour);
  void SetMin(int minute);
  void SetSec(int second);
  void SetMSecs(int msecs);

  // The day (the count truncated to a whole day) and the time of day.
  CL_Date Date() const;
  CL_Time Time() const;

  // `t` seconds after the Unix epoch.
  static CL_TimeStamp FromTimeT(time_t t);
  // The instant `tv`; when `tz` is given, moved to the wall clock it
  // describes (tz_minuteswest minutes west of UTC, one hour ahead more when
  // tz_dsttime is set).
  static CL_TimeStamp FromTimeVal(const timeval& tv, const struct timezone* tz = nullptr);

  // The current time on the wall clock of the zone that gettimeofday()
  // reports (on most systems that zone is UTC, so this equals NowUTC()).
  static CL_TimeStamp Now();
  // The current time in UTC.
  static CL_TimeStamp NowUTC();

  // The local zone's offset at this instant, negated, in milliseconds: a zone
  // one hour east of UTC gives -3600000. 0 when the C library cannot place
  // the instant. The zone is the one the C library last read (call tzset()
  // after changing TZ).
  int64_t GetTimeZoneOffset() const;
  // Minutes east of UTC (60 for one hour east).
  int64_t GetTimeZoneMinutesFromUTC() const;
  // UTC to local wall-clock time and back; the reverse shift uses the offset
  // at the local value read as UTC. The invalid value stays invalid.
  CL_TimeStamp ToLocal() const;
  CL_TimeStamp ToUTC() const;

  // Parses `text` in `format` (see CL_TIMESTAMP_FORMAT):
  //   0  HH:MM:SS[.f]   the time on the day the fields 0/0/0 give (JDN 1721026)
  //   1  YYYY-MM-DD     that day at midnight
  //   7  HHMM           as format 0, minutes only
  //   8  YYYYMMDD       that day at midnight
  //   9  YYYYMMDD, ' ' or 'T', HHMM
  //   any other         YYYY-MM-DD, ' ' or 'T', HH:MM:SS[.f]
  // Field checks as in CL_Date::FromString and CL_Time::FromString. Failure
  // leaves the invalid value.
  void FromString(std::string_view text, int format);
  void FromString(const std::wstring& text, int format);
  // "NULL" when invalid; otherwise the text of `format` (format 6 and unknown
  // values write format 2).
  std::string ToString(int format = CL_TIMESTAMP_ISO_FORMAT) const;

  // The time separator of a locale pattern: the character after the first
  // "HH", else ':'.
  static char LocaleTimeSeparator(std::string_view pattern);
};

// The fields of a date or time text; fields its form does not carry stay 0.
struct CL_ClockFields {
  int fYear = 0;
  int fMonth = 0;
  int fDay = 0;
  int fHour = 0;
  int fMinute = 0;
  int fSecond = 0;
  int fMSecs = 0;
};

// The form CL_ReadClockText found.
enum CL_CLOCK_TEXT {
  CL_CLOCK_TEXT_NONE = 0,   // none of the forms
  CL_CLOCK_TEXT_TIME,       // HH:MM:SS[.f]
  CL_CLOCK_TEXT_DATE,       // YYYY-MM-DD
  CL_CLOCK_TEXT_TIMESTAMP,  // YYYY-MM-DD, ' ' or 'T', HH:MM:SS[.f]
};

// Reads `text` as a whole as one of the ISO forms of formats 0, 1 and 2,
// more strictly than the parsers above: nothing may come before or after the
// form (no white space either), and a fraction is a '.' followed by at least
// one digit (any number of them; the first three give the milliseconds).
// Fields are checked as those parsers check them (year 1..9999, month 1..12,
// day 1..31, hour <= 23, minute and second < 60); whether the day exists in
// its month is left to the caller. Returns the form with `*fields` set, or
// CL_CLOCK_TEXT_NONE with `*fields` unchanged.
CL_CLOCK_TEXT CL_ReadClockText(std::string_view text, CL_ClockFields* fields);

// A signed duration in milliseconds.
class CL_TimeDelta : public CL_Object {
 public:
  CL_TimeDelta() : fTS(0) {}
  explicit CL_TimeDelta(int64_t msecs) : fTS(msecs) {}

  static CL_TimeDelta FromRaw(int64_t msecs) { return CL_TimeDelta(msecs); }
  static CL_TimeDelta FromMSecs(int64_t msecs) { return CL_TimeDelta(msecs); }
  static CL_TimeDelta FromSeconds(int32_t n) { return CL_TimeDelta(int64_t{n} * 1000); }
  static CL_TimeDelta FromMinutes(int32_t n) { return CL_TimeDelta(int64_t{n} * 60000); }
  static CL_TimeDelta FromHours(int32_t n) { return CL_TimeDelta(int64_t{n} * 3600000); }
  static CL_TimeDelta FromDays(int32_t n) { return CL_TimeDelta(int64_t{n} * 86400000); }

  // Whole units, truncated towards zero; a count beyond 32 bits is clamped
  // to the nearest 32-bit value.
  int32_t ToSeconds() const;
  int32_t ToMinutes() const;
  int32_t ToHours() const;
  int32_t ToDays() const;
  int64_t ToRaw() const { return fTS; }
  explicit operator bool() const { return fTS != 0; }

  friend bool operator==(const CL_TimeDelta& a, const CL_TimeDelta& b) { return a.fTS == b.fTS; }
  friend std::strong_ordering operator<=>(const CL_TimeDelta& a, const CL_TimeDelta& b) {
    return a.fTS <=> b.fTS;
  }

 private:
  int64_t fTS;
};
