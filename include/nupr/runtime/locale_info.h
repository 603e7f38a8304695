// A language's conventions as the runtime uses them: day and month names, a
// date-and-time pattern, and the numeric and monetary separators.
//
// CL_GetLocaleInfo fills a description for a language code; the empty code
// means the environment's language. Descriptions are computed once per code
// and copied out afterwards; every function here may be called from any
// thread.
#pragma once

#include <string>

struct CL_LocaleInfo {
  std::string fISOName;
  std::string fName;
  // Made of "dd", "mm", "yyyy" joined by one separator character, then
  // " HH%cMM%cSS" with the time separator, e.g. "dd/mm/yyyy HH:MM:SS".
  std::string fDateFormat;
  std::string fFullWeekdayName[7];  // Sunday first
  std::string fAbbrWeekdayName[7];
  std::string fFullMonthName[12];  // January first
  std::string fAbbrMonthName[12];
  std::string fDecimalSep;
  std::string fThousandSep;
  std::string fMonDecimalSep;
  std::string fMonThousandSep;
};

// Fills `info` with the conventions of `langCode` ("" = the environment's).
void CL_GetLocaleInfo(CL_LocaleInfo* info, const std::string& langCode);
