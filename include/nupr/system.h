// Runtime start-up and the monotonic millisecond clock.
//
// CL_Init() prepares the process for the runtime: allocator arenas, SIGPIPE
// ignored (socket writes then fail with a status instead of ending the
// process), the clock base, thread storage and the process-wide state of the
// value and text services. It runs once per process whoever calls it first;
// a clean-up registered with atexit() undoes what needs undoing.
#pragma once

#include <cstdint>

// Performs the start-up once per process; later and concurrent calls return
// at once. Always returns 0.
int CL_Init();

// Milliseconds since CL_Init(), low 32 bits. The value wraps after about 49.7
// days: compare two readings by their unsigned difference.
uint32_t CL_GetTime();

// Nanoseconds of the monotonic clock since CL_Init(), for code that needs
// finer steps than CL_GetTime().
uint64_t CL_GetTimeNanoseconds();
