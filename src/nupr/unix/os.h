// The operating-system calls behind the clock and the start-up.
#pragma once

#include <cstdint>

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t CL_MonotonicNanoseconds();

// Caps the allocator's arenas so that many short-lived threads do not each
// keep one.
void CL_LimitAllocatorArenas();

// Ignores SIGPIPE (a write to a closed socket then fails with EPIPE), and
// puts back what was there before.
void CL_IgnoreSigPipe();
void CL_RestoreSigPipe();
