/*
 * Sets up the runtime once per process and measures time from a monotonic base. CL_Init ignores
 * SIGPIPE, records the base time, and starts the thread and decimal support. It registers an exit
 * handler that restores the earlier SIGPIPE action and cleans up decimals.
 */
#include "nupr/system.h"

#include <malloc.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdlib>

#include "nupr/decimal.h"
#include "nupr/entry.h"
#include "nupr/thread.h"

namespace {

std::atomic<bool> sStarted{false};
uint64_t sTimerBase = 0;
struct sigaction sPreviousSigPipe;

uint64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void CleanUp() {
  sigaction(SIGPIPE, &sPreviousSigPipe, nullptr);
  CL_Decimal::Cleanup();
}

}  // namespace

int CL_Init() {
  bool expected = false;
  // Only the first call does the work; any later call, even a concurrent one, returns 0 at once
  // without waiting for it to finish.
  if (!sStarted.compare_exchange_strong(expected, true)) return 0;

  mallopt(M_ARENA_MAX, 8);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &sPreviousSigPipe);

  sTimerBase = MonotonicNanoseconds();

  CLU_Entry::SetFlattenedVersion(0);

  CL_Thread::Initialize();
  CL_Thread::GetLocalStorageEntry();

  CL_Decimal::Init();

  std::atexit(CleanUp);
  return 0;
}

uint64_t CL_GetTimeNanoseconds() {
  return MonotonicNanoseconds() - sTimerBase;
}

uint32_t CL_GetTime() {
  // Milliseconds since CL_Init truncated to 32 bits, so the value wraps after about 49.7 days
  // (2^32 ms).
  return uint32_t(CL_GetTimeNanoseconds() / 1000000u);
}
