/*
 * Calls proc from its own thread with an incrementing tick once every fFrequency milliseconds
 * while in RUN state. Set, Start, Stop and the destructor change the shared fields under fMutex
 * and broadcast fChanged to wake the thread. proc runs with the mutex released, so it can call
 * Set, Stop or GetTick without deadlocking.
 */
#include "nupr/system/timer.h"

#include "nupr/runtime/clock.h"

CL_Timer::CL_Timer() {
  fThreadID = CL_Thread::Spawn("timer", 1, 0, ThreadMain, this);
}

CL_Timer::CL_Timer(uint32_t frequency, Proc proc, void* userData) : CL_Timer() {
  Set(frequency, proc, userData);
}

CL_Timer::~CL_Timer() {
  // A failed Spawn leaves no thread to stop.
  if (fThreadID == 0) return;
  {
    CL_AutoLocker locker(fMutex);
    fState = QUIT;
    fChanged.Broadcast();
  }
  CL_Thread::Wait(fThreadID);
}

void CL_Timer::Set(uint32_t frequency, Proc proc, void* userData) {
  CL_AutoLocker locker(fMutex);
  fFrequency = frequency;
  fProc = proc;
  fUserData = userData;
  // Tick numbering restarts at 0. A period already waiting keeps the proc, userData and frequency
  // it captured when it began.
  fTick = 0;
  fChanged.Broadcast();
}

void CL_Timer::Start() {
  CL_AutoLocker locker(fMutex);
  fState = RUN;
  fChanged.Broadcast();
}

void CL_Timer::Stop() {
  CL_AutoLocker locker(fMutex);
  fState = STOP;
  fChanged.Broadcast();
}

void CL_Timer::Reset() {
  CL_AutoLocker locker(fMutex);
  fTick = 0;
}

uint32_t CL_Timer::GetTick() {
  CL_AutoLocker locker(fMutex);
  return fTick;
}

CL_Timer::State CL_Timer::GetState() {
  CL_AutoLocker locker(fMutex);
  return fState;
}

int CL_Timer::ThreadMain(void* param) {
  static_cast<CL_Timer*>(param)->Run();
  return 0;
}

void CL_Timer::Run() {
  fMutex.Lock();
  for (;;) {
    if (fState == QUIT) break;
    // STOP, or any state other than RUN and QUIT, blocks until a broadcast.
    if (fState != RUN) {
      fChanged.Wait(&fMutex);
      continue;
    }
    const Proc proc = fProc;
    void* const userData = fUserData;
    // Each period starts after the previous call returns, so proc time adds drift. With frequency
    // 100, starting at 5000 ms and proc taking 10 ms, calls come near 5100, 5210 and 5320.
    const uint32_t tick = fTick++;
    const uint64_t due = CL_GetTimeNanoseconds() / 1000000u + fFrequency;
    // Sleep until the deadline. Changes of state or settings wake the wait
    // but, apart from the end of the timer, do not cancel this period's call.
    bool quit = false;
    for (;;) {
      const uint64_t now = CL_GetTimeNanoseconds() / 1000000u;
      if (fState == QUIT) {
        quit = true;
        break;
      }
      if (now >= due) break;
      fChanged.Wait(&fMutex, uint32_t(due - now));
    }
    if (quit) break;
    fMutex.Unlock();
    if (proc) proc(tick, userData);
    fMutex.Lock();
  }
  fMutex.Unlock();
}
