#include "nupr/runtime/locale_info.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nupr/runtime/lock.h"

namespace {

const char* const WEEKDAYS[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November",
                                "December"};
const char DEFAULT_DATE_FORMAT[] = "dd/mm/yyyy HH:MM:SS";

// Descriptions by the code they were asked for. Never destroyed, so threads
// still formatting at process exit can use them.
struct LocaleCache {
  CL_Mutex fLock;
  std::unordered_map<std::string, CL_LocaleInfo> fInfos;
};

LocaleCache& Cache() {
  static LocaleCache* const cache = new LocaleCache();
  return *cache;
}

// Opens the locale `name` names, trying the usual spellings of a language
// code: it-IT as it_IT, a bare language it as it_IT, and each with the UTF-8
// character set, which is often the only one a system has generated. The
// process's own locale when none can be opened. `name` ends as the last
// spelling tried before the character-set suffix. Each attempt builds a
// private locale object: the process's locale is never changed, so other
// threads parsing or formatting numbers meanwhile are not disturbed.
locale_t OpenLocale(std::string* name) {
  auto open = [](const std::string& text) {
    locale_t locale = newlocale(LC_ALL_MASK, text.c_str(), locale_t(0));
    if (!locale && !text.empty() && text.find('.') == std::string::npos) {
      locale = newlocale(LC_ALL_MASK, (text + ".UTF-8").c_str(), locale_t(0));
    }
    return locale;
  };
  if (locale_t locale = open(*name)) return locale;
  for (char& c : *name) {
    if (c == '-') c = '_';
  }
  if (locale_t locale = open(*name)) return locale;
  if (name->size() == 2) {
    const char lower[2] = {char(std::tolower(uint8_t((*name)[0]))),
                           char(std::tolower(uint8_t((*name)[1])))};
    const char upper[2] = {char(std::toupper(uint8_t(lower[0]))),
                           char(std::toupper(uint8_t(lower[1])))};
    *name = std::string(lower, 2) + "_" + std::string(upper, 2);
    if (locale_t locale = open(*name)) return locale;
  }
  return duplocale(LC_GLOBAL_LOCALE);
}

std::string Item(locale_t locale, nl_item item) {
  const char* text = nl_langinfo_l(item, locale);
  return text ? std::string(text) : std::string();
}

// A byte that can stand as a separator in the pattern: a single-byte
// character that is not a digit.
char SeparatorOr(std::string_view text, size_t at, char fallback) {
  if (at == 0 || at == std::string_view::npos) return fallback;
  const uint8_t c = uint8_t(text[at - 1]);
  return c >= 0x20 && c < 0x7F && !std::isdigit(c) ? char(c) : fallback;
}

// The date-and-time pattern of `locale`, read off its short date and its
// time for 31 December 1999, 23:59:00; "" when the short date does not show
// the day, month and year as numbers.
std::string DatePattern(locale_t locale) {
  std::tm moment = {};
  moment.tm_year = 99;
  moment.tm_mon = 11;
  moment.tm_mday = 31;
  moment.tm_hour = 23;
  moment.tm_min = 59;
  moment.tm_wday = 5;
  moment.tm_yday = 364;
  char buffer[128];

  const size_t dateLength = strftime_l(buffer, sizeof buffer, "%x", &moment, locale);
  const std::string date(buffer, dateLength);
  struct Part {
    size_t fAt;
    const char* fText;
  } parts[3] = {{date.find("31"), "dd"}, {date.find("12"), "mm"}, {date.find("99"), "yyyy"}};
  for (const Part& part : parts) {
    if (part.fAt == std::string::npos) return std::string();
  }
  const bool dayFirst = parts[0].fAt < parts[1].fAt && parts[0].fAt < parts[2].fAt;
  const char dateSep = SeparatorOr(date, dayFirst ? parts[1].fAt : parts[0].fAt, '/');
  for (int i = 1; i < 3; ++i) {  // three parts: an insertion sort by position
    for (int j = i; j > 0 && parts[j].fAt < parts[j - 1].fAt; --j) std::swap(parts[j], parts[j - 1]);
  }

  const size_t timeLength = strftime_l(buffer, sizeof buffer, "%X", &moment, locale);
  const std::string time(buffer, timeLength);
  const char timeSep = SeparatorOr(time, time.find("59"), ':');

  std::string pattern = std::string(parts[0].fText) + dateSep + parts[1].fText + dateSep +
                        parts[2].fText;
  pattern += " HH";
  pattern += timeSep;
  pattern += "MM";
  pattern += timeSep;
  pattern += "SS";
  return pattern;
}

void SetDefault(std::string* field, const std::string& fallback) {
  if (field->empty()) *field = fallback;
}

CL_LocaleInfo Describe(const std::string& langCode) {
  std::string name = langCode;
  if (name.empty()) {
    const char* lang = std::getenv("LANG");
    name = lang ? lang : "";
  }
  const locale_t locale = OpenLocale(&name);
  // No name at all: the environment chose through LC_ALL or LC_*; say which.
  if (name.empty() && locale) name = Item(locale, _NL_LOCALE_NAME(LC_CTYPE));

  CL_LocaleInfo info;
  info.fISOName = name.substr(0, name.find('.'));
  if (locale) {
    info.fName = Item(locale, _NL_IDENTIFICATION_LANGUAGE);
    info.fDateFormat = DatePattern(locale);
    for (int i = 0; i < 7; ++i) {
      info.fFullWeekdayName[i] = Item(locale, DAY_1 + i);
      info.fAbbrWeekdayName[i] = Item(locale, ABDAY_1 + i);
    }
    for (int i = 0; i < 12; ++i) {
      info.fFullMonthName[i] = Item(locale, MON_1 + i);
      info.fAbbrMonthName[i] = Item(locale, ABMON_1 + i);
    }
    info.fDecimalSep = Item(locale, RADIXCHAR);
    info.fThousandSep = Item(locale, THOUSEP);
    info.fMonDecimalSep = Item(locale, MON_DECIMAL_POINT);
    info.fMonThousandSep = Item(locale, MON_THOUSANDS_SEP);
    freelocale(locale);
  }

  SetDefault(&info.fName, "Unknown");
  SetDefault(&info.fDateFormat, DEFAULT_DATE_FORMAT);
  for (int i = 0; i < 7; ++i) {
    SetDefault(&info.fFullWeekdayName[i], WEEKDAYS[i]);
    SetDefault(&info.fAbbrWeekdayName[i], std::string(WEEKDAYS[i], 3));
  }
  for (int i = 0; i < 12; ++i) {
    SetDefault(&info.fFullMonthName[i], MONTHS[i]);
    SetDefault(&info.fAbbrMonthName[i], std::string(MONTHS[i], 3));
  }
  SetDefault(&info.fDecimalSep, ",");
  SetDefault(&info.fThousandSep, ".");
  SetDefault(&info.fMonDecimalSep, info.fDecimalSep);
  SetDefault(&info.fMonThousandSep, info.fThousandSep);
  return info;
}

}  // namespace

void CL_GetLocaleInfo(CL_LocaleInfo* info, const std::string& langCode) {
  LocaleCache& cache = Cache();
  CL_AutoLocker locker(cache.fLock);
  auto found = cache.fInfos.find(langCode);
  if (found == cache.fInfos.end()) found = cache.fInfos.emplace(langCode, Describe(langCode)).first;
  *info = found->second;
}
