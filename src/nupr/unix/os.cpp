/*
 * Thin wrappers over the monotonic clock, the glibc arena limit, and the SIGPIPE disposition saved
 * and restored around ignoring it.
 */
#include "os.h"

#include <malloc.h>
#include <signal.h>
#include <time.h>

namespace {

// The disposition CL_IgnoreSigPipe replaced, which CL_RestoreSigPipe puts back.
struct sigaction sPreviousSigPipe;

}  // namespace

uint64_t CL_MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Allows at most 8 malloc arenas.
void CL_LimitAllocatorArenas() { mallopt(M_ARENA_MAX, 8); }

void CL_IgnoreSigPipe() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &sPreviousSigPipe);
}

void CL_RestoreSigPipe() { sigaction(SIGPIPE, &sPreviousSigPipe, nullptr); }
