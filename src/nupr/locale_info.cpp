#include "nupr/locale_info.h"

// The conventions of the "C" locale, with the defaults the runtime applies
// where that locale states nothing (it has no thousands separator, so both
// separators are "."). The description of other languages comes from the
// system's locale data.
void CL_GetLocaleInfo(CL_LocaleInfo* info, const std::string& /*langCode*/) {
  static const char* const kWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[12] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
  CL_LocaleInfo c;
  c.fISOName = "C";
  c.fName = "Unknown";
  c.fDateFormat = "mm/dd/yyyy HH:MM:SS";
  for (int i = 0; i < 7; ++i) {
    c.fFullWeekdayName[i] = kWeekdays[i];
    c.fAbbrWeekdayName[i] = std::string(kWeekdays[i], 3);
  }
  for (int i = 0; i < 12; ++i) {
    c.fFullMonthName[i] = kMonths[i];
    c.fAbbrMonthName[i] = std::string(kMonths[i], 3);
  }
  c.fDecimalSep = c.fThousandSep = c.fMonDecimalSep = c.fMonThousandSep = ".";
  *info = c;
}
