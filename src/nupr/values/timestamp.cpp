/*
 * CL_Date, CL_TimeStamp and CL_TimeDelta hold a millisecond count fTS. For dates and timestamps
 * this count is the Julian Day Number times the milliseconds in a day, plus the time of day, and 0
 * stands for invalid. CL_Time holds milliseconds since midnight and takes -1 on a failed parse.
 * Calendar fields pass through JulianDayNumber and its inverse, which switch from the Julian to
 * the Gregorian calendar at 15 October 1582. Each field setter reads all fields, replaces one and
 * rebuilds the count through SetFields. Text goes out through TextWriter or the locale pattern,
 * and comes in through TextReader and the per-format readers.
 */
#include "nupr/values/timestamp.h"

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "nupr/runtime/locale_info.h"

namespace {

constexpr int64_t MS_PER_HOUR = 3600000;
constexpr int64_t MS_PER_MINUTE = 60000;
constexpr int64_t MS_PER_DAY = CL_Date::MSECS_PER_DAY;
// Julian Day Number of 15 October 1582, the first Gregorian day.
constexpr int64_t FIRST_GREGORIAN_JDN = 2299161;

// Floor division and modulo for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward minus infinity: for -7 / 2, q is -3 and the remainder is -1, so the result is
  // -4.
  int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}
// -3 mod 7 gives 4, so the result stays in 0..b-1.
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// `jdn` days plus `msecs`, or the invalid count 0 when that leaves 64 bits.
int64_t DayCount(int64_t jdn, int64_t msecs) {
  int64_t ts;
  // Both the multiply and the add are checked, so a count outside the 64-bit range comes back as 0
  // instead of wrapping.
  if (__builtin_mul_overflow(jdn, MS_PER_DAY, &ts) || __builtin_add_overflow(ts, msecs, &ts)) {
    return 0;
  }
  return ts;
}

// Overflow yields 0, the invalid count, instead of a wrapped value.
int64_t AddOrInvalid(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? 0 : sum;
}

// Julian Day Number of a civil date, Julian calendar before 15 October 1582.
// Every intermediate fits 64 bits for any int fields.
int64_t JulianDayNumber(int day, int month, int year) {
  const int64_t d = day;
  const int64_t m = month;
  const int64_t y = year < 0 ? int64_t{year} + 1 : int64_t{year};  // astronomical year
  // The Gregorian calendar applies from 15 October 1582 on; any earlier date, and a day past 31 in
  // October 1582, takes the Julian branch.
  const bool gregorian =
      y > 1582 || (y == 1582 && (m > 10 || (m == 10 && d >= 15 && d <= 31)));
  if (gregorian) {
    // Fliegel and Van Flandern.
    const int64_t a = (m - 14) / 12;
    // Integer division truncates toward zero here, so for January a = (1-14)/12 = -1. For 1
    // January 2000 this gives 2483334 + 336 - 51 + 1 - 32075 = 2451545.
    return (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
           (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
  }
  // These ten days get day number 0 instead of a date.
  if (y == 1582 && m == 10 && d >= 5 && d <= 14) return 0;  // dropped by the reform
  const int64_t yy = y + 4800 - (14 - m) / 12;
  // The Julian branch meets the Gregorian one without a gap: 4 October 1582 gives yy = 6382, and 4
  // + 214 + 2329430 + 1595 - 32083 = 2299160, the day before FIRST_GREGORIAN_JDN.
  return d + (153 * (m + 12 * ((14 - m) / 12) - 3) + 2) / 5 + 365 * yy + yy / 4 - 32083;
}

struct CivilDate {
  int day;
  int month;
  int year;
};

// Inverse of JulianDayNumber; years before year 1 are reported as BC
// (astronomical 0 is -1).
CivilDate FromJulianDayNumber(int64_t jdn) {
  CivilDate out;
  // Tracing 2451545 gives l = 2520114 and n = 68, then i = 99 and j = 11, and so day 1, month 1,
  // year 2000, the inverse of the JulianDayNumber example.
  if (jdn >= FIRST_GREGORIAN_JDN) {
    int64_t l = jdn + 68569;
    const int64_t n = (4 * l) / 146097;
    l -= (146097 * n + 3) / 4;
    const int64_t i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    const int64_t j = (80 * l) / 2447;
    out.day = static_cast<int>(l - (2447 * j) / 80);
    l = j / 11;
    out.month = static_cast<int>(j + 2 - 12 * l);
    out.year = static_cast<int>(100 * (n - 49) + i + l);
    return out;
  }
  const int64_t c = jdn + 32082;
  const int64_t d = (4 * c + 3) / 1461;
  const int64_t e = c - (1461 * d) / 4;
  const int64_t m = (5 * e + 2) / 153;
  out.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  out.month = static_cast<int>(m + 3 - 12 * (m / 10));
  int year = static_cast<int>(d - 4800 + m / 10);
  // A Julian year of 0 becomes -1, and -1 becomes -2, which undoes the year + 1 step in
  // JulianDayNumber.
  out.year = year <= 0 ? year - 1 : year;
  return out;
}

// ---- text output

// A fixed buffer large enough for every non-locale format.
class TextWriter {
 public:
  // As printf("%0*d", width, v): zero padding after the sign.
  void Number(int64_t v, int width) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps INT64_MIN in range, where negating the signed value
    // would overflow; its 19 digits fit in digits[24].
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) fBuf[fLen++] = '-';
    // The padding counts the sign: Number(-5, 3) writes "-05" and Number(7, 4) writes "0007". A
    // number wider than width is written in full.
    for (int pad = width - n - (v < 0 ? 1 : 0); pad > 0; --pad) fBuf[fLen++] = '0';
    while (n > 0) fBuf[fLen++] = digits[--n];
  }
  void Char(char c) { fBuf[fLen++] = c; }
  std::string Str() const { return std::string(fBuf, fLen); }

 private:
  // Seven fields of at most 21 characters each, plus separators.
  char fBuf[192];
  size_t fLen = 0;
};

// Uses a TextWriter of its own for one number and appends its text.
void AppendNumber(std::string* out, int64_t v, int width) {
  TextWriter w;
  w.Number(v, width);
  out->append(w.Str());
}

// Every clock field is at least two digits wide, so 9:05:03 is written as 09:05:03 with the given
// separator.
void WriteClock(TextWriter* w, int hour, int minute, int second, char sep) {
  w->Number(hour, 2);
  w->Char(sep);
  w->Number(minute, 2);
  w->Char(sep);
  w->Number(second, 2);
}

void WriteIsoDate(TextWriter* w, int year, int month, int day) {
  w->Number(year, 4);
  w->Char('-');
  w->Number(month, 2);
  w->Char('-');
  w->Number(day, 2);
}

// The environment's date pattern and the time separator derived from it,
// fetched on first use and kept for the process. The function-local static
// is initialised by exactly one thread; every other caller blocks until that
// initialisation is complete, so nobody sees a partly filled value.
struct LocalePatterns {
  std::string fDateFormat;
  char fTimeSep;
};

const LocalePatterns& GetLocalePatterns() {
  // The empty name goes to CL_GetLocaleInfo, and the time separator is taken from the date
  // pattern; both are read once, so a later locale change in the process is not seen here.
  static const LocalePatterns patterns = [] {
    CL_LocaleInfo info;
    CL_GetLocaleInfo(&info, "");
    LocalePatterns p;
    p.fDateFormat = info.fDateFormat;
    p.fTimeSep = CL_TimeStamp::LocaleTimeSeparator(p.fDateFormat);
    return p;
  }();
  return patterns;
}

// ---- text input

bool IsSpace(char c) {
  // The C white-space set, fixed and independent of the current locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads fixed-width fields from a bounded text; every read checks the end.
class TextReader {
 public:
  // The parsers of the classes skip leading white space; a whole-text read
  // takes the text as it is.
  enum Start { SKIP_BLANKS, AT_FIRST_BYTE };

  TextReader(std::string_view text, Start start)
      : fPos(text.data()), fEnd(text.data() + text.size()) {
    if (start == SKIP_BLANKS) {
      while (fPos < fEnd && IsSpace(*fPos)) ++fPos;
    }
  }

  // Exactly `width` decimal digits.
  bool Digits(int width, int* value) {
    // A text that is too short, or a non-digit, fails without moving fPos, so the reader stays
    // where it was. Widths of 2 and 4 keep v far below the int range.
    if (fEnd - fPos < width) return false;
    int v = 0;
    for (int i = 0; i < width; ++i) {
      const char c = fPos[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    fPos += width;
    *value = v;
    return true;
  }

  bool Literal(char c) {
    if (fPos == fEnd || *fPos != c) return false;
    ++fPos;
    return true;
  }

  bool DateTimeSeparator() { return Literal(' ') || Literal('T'); }

  // An optional '.' and up to three digits, ending at the third digit or at
  // the end of the text; any non-digit before that fails.
  bool Fraction(int* msecs) {
    *msecs = 0;
    if (!Literal('.')) return true;
    // ".5" gives 500 and ".05" gives 50; ".1234" reads 123 and leaves the 4 for the caller, and a
    // '.' at the very end gives 0.
    int scale = 100;
    for (int i = 0; i < 3 && fPos < fEnd; ++i, ++fPos) {
      const char c = *fPos;
      if (c < '0' || c > '9') return false;
      *msecs += (c - '0') * scale;
      scale /= 10;
    }
    return true;
  }

  // An optional '.' followed by at least one digit, and every digit after
  // those; the first three give the milliseconds.
  bool WholeFraction(int* msecs) {
    *msecs = 0;
    if (!Literal('.')) return true;
    const char* first = fPos;
    int scale = 100;
    // After the third digit scale reaches 0, so later digits are consumed but add nothing:
    // ".12345" gives 123. A '.' with no digit after it fails.
    for (; fPos < fEnd && *fPos >= '0' && *fPos <= '9'; ++fPos) {
      *msecs += (*fPos - '0') * scale;
      scale /= 10;
    }
    return fPos != first;
  }

  bool AtEnd() const { return fPos == fEnd; }

 private:
  const char* fPos;
  const char* fEnd;
};

bool DateInRange(const CL_ClockFields& f) {
  // Plain bounds: year 0000 is rejected, the month must lie in 1–12 and the day in 1–31, whatever
  // the month.
  return f.fYear > 0 && f.fMonth >= 1 && f.fMonth <= 12 && f.fDay >= 1 && f.fDay <= 31;
}

// YYYY-MM-DD
bool ReadIsoDate(TextReader* r, CL_ClockFields* f) {
  // Fields are stored as they are read, so a failed read can leave some of them set.
  return r->Digits(4, &f->fYear) && r->Literal('-') && r->Digits(2, &f->fMonth) &&
         r->Literal('-') && r->Digits(2, &f->fDay) && DateInRange(*f);
}

// YYYYMMDD
bool ReadCompactDate(TextReader* r, CL_ClockFields* f) {
  return r->Digits(4, &f->fYear) && r->Digits(2, &f->fMonth) && r->Digits(2, &f->fDay) &&
         DateInRange(*f);
}

// HH:MM:SS, then a fraction as the parsers of the classes read it or, for
// a whole-text read, as WholeFraction reads it.
enum FractionRule { FRACTION_UP_TO_THREE, FRACTION_WHOLE };
bool ReadIsoTime(TextReader* r, CL_ClockFields* f, FractionRule rule = FRACTION_UP_TO_THREE) {
  // The range checks come after the fraction, so 24:00:00 and a 60th second both fail.
  return r->Digits(2, &f->fHour) && r->Literal(':') && r->Digits(2, &f->fMinute) &&
         r->Literal(':') && r->Digits(2, &f->fSecond) &&
         (rule == FRACTION_WHOLE ? r->WholeFraction(&f->fMSecs) : r->Fraction(&f->fMSecs)) &&
         f->fHour <= 23 && f->fMinute < 60 && f->fSecond < 60;
}

// HHMM
bool ReadCompactTime(TextReader* r, CL_ClockFields* f) {
  // Two fields with no separator and no seconds: "0930" is 09:30.
  return r->Digits(2, &f->fHour) && r->Digits(2, &f->fMinute) && f->fHour <= 23 &&
         f->fMinute < 60;
}

// Wide text to UTF-8; values that are not Unicode scalar values become
// U+FFFD.
std::string ToUTF8(const std::wstring& text) {
  std::string out;
  // Reserves one byte per wide character, which is enough for ASCII text; longer sequences grow
  // the string.
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Each wide unit is handled on its own, so with a 16-bit wchar_t a surrogate pair becomes two
    // U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 gives 0xC3 0xA9, because 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int32_t ClampToInt32(int64_t v) {
  // Saturates instead of wrapping.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Seconds from the Unix epoch of a raw count, truncated towards zero. The
// difference is taken in 128 bits so that no count overflows.
time_t RawToTimeT(int64_t raw) {
  // Division truncates toward zero, so a raw count 1 millisecond before UNIX_EPOCH gives 0, not
  // -1.
  return static_cast<time_t>((static_cast<__int128>(raw) - CL_Date::UNIX_EPOCH) / 1000);
}

}  // namespace

// ---------------------------------------------------------------- CL_Date

void CL_Date::GetFields(int* day, int* month, int* year, int* hour, int* minute, int* second,
                        int* msecs) const {
  if (day || month || year) {
    // Only a request for a date field pays for the calendar conversion.
    const CivilDate date = FromJulianDayNumber(fTS / MS_PER_DAY);
    if (day) *day = date.day;
    if (month) *month = date.month;
    if (year) *year = date.year;
  }
  // A day is a whole number of hours, minutes and seconds in milliseconds, so these fields come
  // straight from fTS: whole days plus 13:05:09 gives hour 13, minute 5, second 9.
  if (hour) *hour = static_cast<int>((fTS / MS_PER_HOUR) % 24);
  if (minute) *minute = static_cast<int>((fTS / MS_PER_MINUTE) % 60);
  if (second) *second = static_cast<int>((fTS / 1000) % 60);
  if (msecs) *msecs = static_cast<int>(fTS % 1000);
}

void CL_Date::SetFields(int day, int month, int year, int hour, int minute, int second,
                        int msecs) {
  // No field is range-checked, and the time of day simply adds on, so hour 25 gives 01:00 on the
  // next day.
  const int64_t timeOfDay = int64_t{hour} * MS_PER_HOUR + int64_t{minute} * MS_PER_MINUTE +
                            int64_t{second} * 1000 + msecs;
  fTS = DayCount(JulianDayNumber(day, month, year), timeOfDay);
}

void CL_Date::Set(int day, int month, int year) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  // A negative argument keeps that field, so Set(-1, 3, -1) changes only the month and keeps the
  // time of day.
  SetFields(day < 0 ? d : day, month < 0 ? m : month, year < 0 ? y : year, hh, mm, ss, ms);
}

int CL_Date::GetDay() const {
  int day;
  GetFields(&day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return day;
}

int CL_Date::GetMonth() const {
  int month;
  GetFields(nullptr, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
  return month;
}

int CL_Date::GetYear() const {
  int year;
  GetFields(nullptr, nullptr, &year, nullptr, nullptr, nullptr, nullptr);
  return year;
}

// The day number mod 7, plus 1. For 1 January 2000, day 2451545, this leaves 5 and gives 6, a
// Saturday, which makes Monday 1.
int CL_Date::GetWDay() const {
  // Floor modulo keeps the result in 1..7 even for counts before day 0.
  return static_cast<int>(FloorMod(fTS / MS_PER_DAY, 7)) + 1;
}

void CL_Date::SetDay(int day) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  // The day goes in unchecked, and the day number grows by one per day, so an out-of-month day
  // rolls over: SetDay(31) on a February 2023 date gives 3 March 2023.
  SetFields(day, m, y, hh, mm, ss, ms);
}

void CL_Date::SetMonth(int month) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, month, y, hh, mm, ss, ms);
}

void CL_Date::SetYear(int year) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, m, year, hh, mm, ss, ms);
}

int CL_Date::MonthRange(int month, int year) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1–12 gives 0.
  if (month < 1 || month > 12) return 0;
  if (month != 2) return DAYS[month - 1];
  const int64_t y = year < 0 ? int64_t{year} + 1 : int64_t{year};  // astronomical year
  // Years before 1582 follow the Julian rule, and 1582 on the Gregorian one: February has 29 days
  // in 1500, 28 in 1900, and 29 in 1 BC, which is astronomical year 0.
  const bool leap = y < 1582 ? y % 4 == 0 : (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

// The date part of Now(), with its time of day dropped.
CL_Date CL_Date::Today() { return CL_TimeStamp::Now().Date(); }

CL_Date CL_Date::FromTimeT(time_t t) {
  // Flooring puts t = -1 on the day before the epoch day, with UNIX_EPOCH / MS_PER_DAY taken as
  // that epoch day's number; the time of day is dropped.
  const int64_t days = FloorDiv(static_cast<int64_t>(t), 86400);
  return CL_Date(DayCount(days + UNIX_EPOCH / MS_PER_DAY, 0));
}

time_t CL_Date::ToTimeT() const { return RawToTimeT(fTS); }

// Leading blanks are skipped, and text after the date is ignored because the end is never checked;
// a failed read makes the date invalid.
void CL_Date::FromString(std::string_view text) {
  TextReader r(text, TextReader::SKIP_BLANKS);
  CL_ClockFields f;
  if (!ReadIsoDate(&r, &f)) {
    fTS = 0;
    return;
  }
  SetFields(f.fDay, f.fMonth, f.fYear, 0, 0, 0, 0);
}

void CL_Date::FromString(const std::wstring& text) { FromString(ToUTF8(text)); }

// An invalid date gives "NULL". CL_DATE_ITA_FORMAT writes DD-MM-YYYY, and any other code except
// the locale one gives YYYY-MM-DD.
std::string CL_Date::ToString(int format) const {
  if (!IsValid()) return "NULL";
  int day, month, year;
  GetFields(&day, &month, &year, nullptr, nullptr, nullptr, nullptr);
  if (format == CL_DATE_LOCALE_FORMAT) {
    return LocaleDateText(GetLocalePatterns().fDateFormat, day, month, year);
  }
  TextWriter w;
  if (format == CL_DATE_ITA_FORMAT) {
    w.Number(day, 2);
    w.Char('-');
    w.Number(month, 2);
    w.Char('-');
    w.Number(year, 4);
  } else {
    WriteIsoDate(&w, year, month, day);
  }
  return w.Str();
}

// Only lowercase dd, mm and yyyy are fields, and other characters are skipped. With "dd/mm/yyyy"
// and 5 March 2024 the result is 05/03/2024.
std::string CL_Date::LocaleDateText(std::string_view pattern, int day, int month, int year) {
  std::string out;
  bool haveSep = false;
  bool first = true;
  char sep = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    int64_t value;
    int width;
    if (rest.starts_with("dd")) {
      value = day;
      width = 2;
    } else if (rest.starts_with("mm")) {
      value = month;
      width = 2;
    } else if (rest.starts_with("yyyy")) {
      value = year;
      width = 4;
    } else {
      ++i;
      continue;
    }
    if (!first && haveSep) out += sep;
    first = false;
    AppendNumber(&out, value, width);
    i += static_cast<size_t>(width);
    // The character after a field is its separator; the first one found is
    // the one written between fields.
    if (i < pattern.size()) {
      if (!haveSep) {
        sep = pattern[i];
        haveSep = true;
      }
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------- CL_Time

void CL_Time::Set(int hour, int minute, int second, int msecs) {
  const int64_t total = int64_t{hour} * MS_PER_HOUR + int64_t{minute} * MS_PER_MINUTE +
                        int64_t{second} * 1000 + msecs;
  // Floor modulo wraps around midnight in both directions: hour 25 gives 01:00, and minute -1
  // gives 23:59.
  fTS = static_cast<int32_t>(FloorMod(total, MSECS_PER_DAY));
}

CL_Time CL_Time::FromTimeT(time_t t) {
  // Keeps the seconds of the day, so t = -1 gives 23:59:59.
  return CL_Time(static_cast<int32_t>(FloorMod(static_cast<int64_t>(t), 86400) * 1000));
}

void CL_Time::FromString(std::string_view text) {
  TextReader r(text, TextReader::SKIP_BLANKS);
  CL_ClockFields f;
  // On a failed read fTS becomes -1.
  if (!ReadIsoTime(&r, &f)) {
    fTS = -1;
    return;
  }
  Set(f.fHour, f.fMinute, f.fSecond, f.fMSecs);
}

void CL_Time::FromString(const std::wstring& text) { FromString(ToUTF8(text)); }

std::string CL_Time::ToString() const {
  if (!IsValid()) return "NULL";
  TextWriter w;
  WriteClock(&w, GetHour(), GetMin(), GetSec(), ':');
  // Milliseconds appear only when nonzero: 12:30:05, or 12:30:05.250.
  if (GetMSecs() != 0) {
    w.Char('.');
    w.Number(GetMSecs(), 3);
  }
  return w.Str();
}

// ---------------------------------------------------------------- CL_TimeStamp

CL_TimeStamp::CL_TimeStamp(const CL_Date& date, const CL_Time& time)
    : CL_Date(AddOrInvalid(date.ToRaw(), time.ToRaw())) {}

void CL_TimeStamp::Set(int day, int month, int year, int hour, int minute, int second,
                       int msecs) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  // As in CL_Date::Set, each negative argument keeps the present field.
  SetFields(day < 0 ? d : day, month < 0 ? m : month, year < 0 ? y : year, hour < 0 ? hh : hour,
            minute < 0 ? mm : minute, second < 0 ? ss : second, msecs < 0 ? ms : msecs);
}

// No calendar conversion is needed, for the same reason as for the time fields in GetFields.
int CL_TimeStamp::GetHour() const { return static_cast<int>((fTS / MS_PER_HOUR) % 24); }
int CL_TimeStamp::GetMin() const { return static_cast<int>((fTS / MS_PER_MINUTE) % 60); }
int CL_TimeStamp::GetSec() const { return static_cast<int>((fTS / 1000) % 60); }
int CL_TimeStamp::GetMSecs() const { return static_cast<int>(fTS % 1000); }

void CL_TimeStamp::SetHour(int hour) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, m, y, hour, mm, ss, ms);
}

void CL_TimeStamp::SetMin(int minute) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, m, y, hh, minute, ss, ms);
}

void CL_TimeStamp::SetSec(int second) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, m, y, hh, mm, second, ms);
}

void CL_TimeStamp::SetMSecs(int msecs) {
  int d, m, y, hh, mm, ss, ms;
  GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
  SetFields(d, m, y, hh, mm, ss, msecs);
}

// Date keeps whole days and Time keeps the remainder, so for a valid count their raw values add
// back up to fTS.
CL_Date CL_TimeStamp::Date() const { return CL_Date(fTS / MS_PER_DAY * MS_PER_DAY); }

CL_Time CL_TimeStamp::Time() const { return CL_Time(static_cast<int32_t>(fTS % MS_PER_DAY)); }

CL_TimeStamp CL_TimeStamp::FromTimeT(time_t t) {
  int64_t ts;
  // Both t * 1000 and the shift by UNIX_EPOCH are checked, and an overflow gives Invalid().
  if (__builtin_mul_overflow(static_cast<int64_t>(t), int64_t{1000}, &ts)) return Invalid();
  return CL_TimeStamp(AddOrInvalid(ts, UNIX_EPOCH));
}

CL_TimeStamp CL_TimeStamp::FromTimeVal(const timeval& tv, const struct timezone* tz) {
  int64_t ts;
  if (__builtin_mul_overflow(static_cast<int64_t>(tv.tv_sec), int64_t{1000}, &ts)) {
    return Invalid();
  }
  // Microseconds truncate to whole milliseconds, so 999999 gives 999.
  int64_t shift = static_cast<int64_t>(tv.tv_usec) / 1000 + UNIX_EPOCH;
  // With tz_minuteswest of 60 the count drops by 3600000, and a set tz_dsttime adds that hour
  // back.
  if (tz) {
    // Minutes west are behind UTC; daylight saving moves the clock forward.
    shift -= int64_t{tz->tz_minuteswest} * MS_PER_MINUTE;
    if (tz->tz_dsttime) shift += MS_PER_HOUR;
  }
  return CL_TimeStamp(AddOrInvalid(ts, shift));
}

// The invalid value stays invalid rather than becoming an instant near
// Julian Day 0.
CL_TimeStamp CL_TimeStamp::ToLocal() const {
  if (!IsValid()) return Invalid();
  // ToLocal subtracts GetTimeZoneOffset and ToUTC adds it, so with the same offset and no overflow
  // each one undoes the other.
  return CL_TimeStamp(AddOrInvalid(fTS, -GetTimeZoneOffset()));
}

CL_TimeStamp CL_TimeStamp::ToUTC() const {
  if (!IsValid()) return Invalid();
  return CL_TimeStamp(AddOrInvalid(fTS, GetTimeZoneOffset()));
}

int64_t CL_TimeStamp::GetTimeZoneMinutesFromUTC() const {
  // Turns the millisecond offset into minutes with the sign flipped: -3600000 gives 60.
  return -(GetTimeZoneOffset() / MS_PER_MINUTE);
}

void CL_TimeStamp::FromString(std::string_view text, int format) {
  TextReader r(text, TextReader::SKIP_BLANKS);
  CL_ClockFields f;
  bool ok;
  // Codes not listed here read the full ISO form: YYYY-MM-DD, then ' ' or 'T', then HH:MM:SS with
  // an optional fraction. The compact timestamp is YYYYMMDD, the separator, then HHMM. Trailing
  // text is ignored in every case.
  switch (format) {
    case CL_TIME_ISO_FORMAT:
      ok = ReadIsoTime(&r, &f);
      break;
    case CL_DATE_ISO_FORMAT:
      ok = ReadIsoDate(&r, &f);
      break;
    case CL_TIME_COMPACT_FORMAT:
      ok = ReadCompactTime(&r, &f);
      break;
    case CL_DATE_COMPACT_FORMAT:
      ok = ReadCompactDate(&r, &f);
      break;
    case CL_TIMESTAMP_COMPACT_FORMAT:
      ok = ReadCompactDate(&r, &f) && r.DateTimeSeparator() && ReadCompactTime(&r, &f);
      break;
    default:
      ok = ReadIsoDate(&r, &f) && r.DateTimeSeparator() && ReadIsoTime(&r, &f);
      break;
  }
  if (!ok) {
    // Any failed read makes the value invalid.
    fTS = 0;
    return;
  }
  // Time-only formats leave the date fields 0/0/0.
  SetFields(f.fDay, f.fMonth, f.fYear, f.fHour, f.fMinute, f.fSecond, f.fMSecs);
}

void CL_TimeStamp::FromString(const std::wstring& text, int format) {
  FromString(ToUTF8(text), format);
}

std::string CL_TimeStamp::ToString(int format) const {
  if (!IsValid()) return "NULL";
  int day, month, year, hour, minute, second, msecs;
  GetFields(&day, &month, &year, &hour, &minute, &second, &msecs);
  TextWriter w;
  // For 5 March 2024 13:07:09.000, ISO time gives 13:07:09, compact date 20240305, compact
  // timestamp 20240305T1307, and the default 2024-03-05 13:07:09.000, which always writes the
  // milliseconds.
  switch (format) {
    case CL_TIME_ISO_FORMAT:
      WriteClock(&w, hour, minute, second, ':');
      if (msecs != 0) {
        w.Char('.');
        w.Number(msecs, 3);
      }
      break;
    case CL_DATE_ISO_FORMAT:
      WriteIsoDate(&w, year, month, day);
      break;
    case CL_TIME_LOCALE_FORMAT:
      WriteClock(&w, hour, minute, second, GetLocalePatterns().fTimeSep);
      break;
    case CL_DATE_LOCALE_FORMAT:
      return LocaleDateText(GetLocalePatterns().fDateFormat, day, month, year);
    case CL_TIMESTAMP_LOCALE_FORMAT: {
      const LocalePatterns& locale = GetLocalePatterns();
      std::string text = LocaleDateText(locale.fDateFormat, day, month, year);
      text += ' ';
      WriteClock(&w, hour, minute, second, locale.fTimeSep);
      return text + w.Str();
    }
    case CL_TIME_COMPACT_FORMAT:
      w.Number(hour, 2);
      w.Number(minute, 2);
      break;
    case CL_DATE_COMPACT_FORMAT:
      w.Number(year, 4);
      w.Number(month, 2);
      w.Number(day, 2);
      break;
    case CL_TIMESTAMP_COMPACT_FORMAT:
      w.Number(year, 4);
      w.Number(month, 2);
      w.Number(day, 2);
      w.Char('T');
      w.Number(hour, 2);
      w.Number(minute, 2);
      break;
    default:  // 2, 6 and unknown codes
      WriteIsoDate(&w, year, month, day);
      w.Char(' ');
      WriteClock(&w, hour, minute, second, ':');
      w.Char('.');
      w.Number(msecs, 3);
      break;
  }
  return w.Str();
}

// Reads the whole text, with no blanks skipped and no trailing text allowed, as a date, as a date
// and time joined by ' ' or 'T', or as a time alone. fields is written only when one of these
// forms matches.
CL_CLOCK_TEXT CL_ReadClockText(std::string_view text, CL_ClockFields* fields) {
  CL_ClockFields f;
  CL_CLOCK_TEXT form = CL_CLOCK_TEXT_NONE;
  TextReader stamp(text, TextReader::AT_FIRST_BYTE);
  if (ReadIsoDate(&stamp, &f)) {
    if (stamp.AtEnd()) {
      form = CL_CLOCK_TEXT_DATE;
    } else if (stamp.DateTimeSeparator() && ReadIsoTime(&stamp, &f, FRACTION_WHOLE) &&
               stamp.AtEnd()) {
      form = CL_CLOCK_TEXT_TIMESTAMP;
    }
  } else {
    // The failed date read may have filled some fields, so they start over before the time is
    // read.
    f = CL_ClockFields();
    TextReader time(text, TextReader::AT_FIRST_BYTE);
    if (ReadIsoTime(&time, &f, FRACTION_WHOLE) && time.AtEnd()) form = CL_CLOCK_TEXT_TIME;
  }
  if (form != CL_CLOCK_TEXT_NONE) *fields = f;
  return form;
}

char CL_TimeStamp::LocaleTimeSeparator(std::string_view pattern) {
  // Takes the character right after the first HH, so "HH.mm" gives '.'; a pattern without HH, or
  // one ending in it, gives ':'.
  const size_t at = pattern.find("HH");
  if (at == std::string_view::npos || at + 2 >= pattern.size()) return ':';
  return pattern[at + 2];
}

// ---------------------------------------------------------------- CL_TimeDelta

int32_t CL_TimeDelta::ToSeconds() const { return ClampToInt32(fTS / 1000); }
// Counts whole units, truncated toward zero and then clamped to the int32 range, so -90000 ms is
// -1 minute.
int32_t CL_TimeDelta::ToMinutes() const { return ClampToInt32(fTS / MS_PER_MINUTE); }
int32_t CL_TimeDelta::ToHours() const { return ClampToInt32(fTS / MS_PER_HOUR); }
int32_t CL_TimeDelta::ToDays() const { return ClampToInt32(fTS / MS_PER_DAY); }
