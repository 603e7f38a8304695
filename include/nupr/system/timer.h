// CL_Timer: a periodic timer with a thread of its own.
//
// While the timer runs, its thread calls the procedure once per period with
// the number of the call (0, 1, 2, ...): the first call comes one period
// after Start(), the next ones a period plus the procedure's run time apart.
// Between calls the thread sleeps until the deadline on the monotonic clock.
// The procedure runs without the timer's lock held; the control operations
// may be called from any thread, the procedure included (but not the
// destructor). Stop() does not cancel a call whose period has already
// begun; changes of period apply from the next period; Reset() makes the
// next period's call tick 0.
#pragma once

#include <cstdint>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/thread.h"

class CL_Timer : public CL_Object {
 public:
  typedef void (*Proc)(uint32_t tick, void* userData);

  enum State : uint32_t { STOP = 0, RUN = 1, QUIT = 2 };

  // Stopped, with no procedure; starts the timer thread.
  CL_Timer();
  // As above, then Set(frequency, proc, userData).
  CL_Timer(uint32_t frequency, Proc proc, void* userData);
  // Ends and joins the thread: a pending call is dropped, a running one
  // finishes first. REQUIRES: not called from the procedure.
  ~CL_Timer();
  CL_Timer(const CL_Timer&) = delete;
  CL_Timer& operator=(const CL_Timer&) = delete;

  // Period in ms, procedure (may be null: the tick still advances) and its
  // argument; the tick restarts from 0. The state does not change.
  void Set(uint32_t frequency, Proc proc, void* userData);
  void Start();
  void Stop();
  void Reset();

  // False when the thread could not be started (the timer never calls).
  bool IsValid() const { return fThreadID != 0; }
  uint32_t GetTick();
  State GetState();

 private:
  static int ThreadMain(void* param);
  void Run();

  Proc fProc = nullptr;
  void* fUserData = nullptr;
  uint32_t fFrequency = 0;
  uint32_t fTick = 0;
  CL_ThreadID fThreadID = 0;
  CL_Mutex fMutex;
  CL_Condition fChanged;  // signalled on every change of state or settings
  State fState = STOP;
};
