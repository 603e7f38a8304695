// A language's conventions as the runtime uses them: day and month names, a
// date-and-time pattern, and the numeric and monetary separators.
//
// CL_GetLocaleInfo fills a description for a language code; the empty code
// means the environment's language ("LANG"). Descriptions are read from the
// system's locale data once per code (as asked: it-IT and it_IT are two
// entries) and copied out afterwards. Reading them never changes the
// process's locale. Every function here may be called from any thread.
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
// The code may be spelt it_IT.UTF-8, it_IT, it-IT or it; a code the system
// has no locale for describes the process's current locale. Anything the
// locale leaves empty takes a default: "Unknown" for the name, the English
// day and month names, "dd/mm/yyyy HH:MM:SS", "," and "." for the decimal and
// thousands separators, and the numeric separators for the monetary ones.
void CL_GetLocaleInfo(CL_LocaleInfo* info, const std::string& langCode);
