// The wall clock and the local time zone, as the C library reports them.
#include <sys/time.h>

#include <ctime>

#include "nupr/values/timestamp.h"

CL_TimeStamp CL_TimeStamp::Now() {
  timeval tv;
  struct timezone tz = {};
  gettimeofday(&tv, &tz);
  return FromTimeVal(tv, &tz);
}

CL_TimeStamp CL_TimeStamp::NowUTC() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return FromTimeVal(tv);
}

int64_t CL_TimeStamp::GetTimeZoneOffset() const {
  const time_t t = ToTimeT();
  tm local;
  if (!localtime_r(&t, &local)) return 0;  // beyond what the C library can place
  return -static_cast<int64_t>(local.tm_gmtoff) * 1000;
}
