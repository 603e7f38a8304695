/*
 * Sets up the runtime once per process, and registers CleanUp so that the SIGPIPE, decimal and
 * regex setup is undone at exit.
 */
#include "nupr/init.h"

#include <atomic>
#include <cstdlib>

#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"
#include "nupr/text/regex.h"
#include "nupr/values/decimal.h"
#include "nupr/values/entry.h"
#include "unix/os.h"

namespace {

std::atomic<bool> sStarted{false};

void CleanUp() {
  CL_RestoreSigPipe();
  CL_Decimal::Cleanup();
  CL_RegEx::Cleanup();
}

}  // namespace

int CL_Init() {
  bool expected = false;
  // Only the first caller from any thread sees false and goes on. Every later call returns 0 at
  // once.
  if (!sStarted.compare_exchange_strong(expected, true)) return 0;

  CL_LimitAllocatorArenas();
  CL_IgnoreSigPipe();
  CL_StartClock();

  CLU_Entry::SetFlattenedVersion(0);

  CL_Thread::Initialize();
  CL_Thread::GetLocalStorageEntry();

  CL_Decimal::Init();
  CL_RegEx::Init();

  std::atexit(CleanUp);
  return 0;
}
