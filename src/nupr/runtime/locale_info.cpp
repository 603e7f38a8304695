#include "nupr/runtime/locale_info.h"

namespace {

const char* const WEEKDAYS[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November",
                                "December"};

CL_LocaleInfo MakeCLocale() {
  CL_LocaleInfo c;
  c.fISOName.assign(1, 'C');
  c.fName.append("Unknown");
  c.fDateFormat.append("mm/dd/yyyy HH:MM:SS");
  for (int i = 0; i < 7; ++i) {
    c.fFullWeekdayName[i] = std::string(WEEKDAYS[i]);
    c.fAbbrWeekdayName[i] = c.fFullWeekdayName[i].substr(0, 3);
  }
  for (int i = 0; i < 12; ++i) {
    c.fFullMonthName[i] = std::string(MONTHS[i]);
    c.fAbbrMonthName[i] = c.fFullMonthName[i].substr(0, 3);
  }
  // The "C" locale has no thousands separator; the runtime's default for
  // a missing one is ".", like its decimal point.
  c.fDecimalSep = c.fThousandSep = c.fMonDecimalSep = c.fMonThousandSep = std::string(1, '.');
  return c;
}

}  // namespace

// The conventions of the "C" locale, with the defaults the runtime applies
// where that locale states nothing.
void CL_GetLocaleInfo(CL_LocaleInfo* info, const std::string& /*langCode*/) {
  static const CL_LocaleInfo cLocale = MakeCLocale();
  *info = cLocale;
}
