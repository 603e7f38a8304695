// The runtime's monotonic clock.
//
// Readings count from the clock base, which CL_Init() sets once per process;
// before that they count from an unspecified origin. Both functions are safe
// on any thread.
#pragma once

#include <cstdint>

// Milliseconds since CL_Init(), low 32 bits. The value wraps after about 49.7
// days: compare two readings by their unsigned difference.
uint32_t CL_GetTime();

// Nanoseconds of the monotonic clock since CL_Init(), for code that needs
// finer steps than CL_GetTime().
uint64_t CL_GetTimeNanoseconds();

// Sets the clock base to now. Called by CL_Init(); not for other callers.
void CL_StartClock();
