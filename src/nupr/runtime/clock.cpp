/*
 * Measures the time since CL_StartClock stored a monotonic base. CL_GetTime truncates the count to
 * 32-bit milliseconds, so it wraps after about 49.7 days.
 */
#include "nupr/runtime/clock.h"

#include <atomic>

#include "../unix/os.h"

namespace {

std::atomic<uint64_t> sClockBase{0};

}  // namespace

void CL_StartClock() { sClockBase.store(CL_MonotonicNanoseconds(), std::memory_order_relaxed); }

uint64_t CL_GetTimeNanoseconds() {
  return CL_MonotonicNanoseconds() - sClockBase.load(std::memory_order_relaxed);
}

uint32_t CL_GetTime() { return uint32_t(CL_GetTimeNanoseconds() / 1000000u); }
