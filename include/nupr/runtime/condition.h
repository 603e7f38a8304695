// CL_Condition: a condition variable with millisecond time-outs.
//
// Wait() is called with the given mutex held and returns with it held.
// Deadlines are measured on the monotonic clock, so a change of the wall
// clock neither shortens nor stretches a wait.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "nupr/runtime/lock.h"

class CL_Condition : public CL_Object {
 public:
  CL_Condition();
  ~CL_Condition();
  CL_Condition(const CL_Condition&) = delete;
  CL_Condition& operator=(const CL_Condition&) = delete;

  void Signal();
  void Broadcast();
  // 0 when woken (spurious wake-ups included), CL_ERROR_TIMEOUT when
  // `timeout` ms passed, CL_ERROR_INVALID_RESOURCE when the wait failed.
  // A null mutex selects the condition's own, created locked on first use.
  CL_Status Wait(CL_Mutex* mutex, uint32_t timeout = CL_INFINITE);

 private:
  pthread_cond_t fData;
  CL_Mutex* fMutex = nullptr;
};
