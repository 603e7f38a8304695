/*
 * Wraps a pthread condition variable whose timed waits are measured on CLOCK_MONOTONIC, so changes
 * to the wall clock do not shorten or stretch a timeout. Wait uses the caller's mutex or, when
 * given none, a CL_Mutex the condition creates on first use and frees in its destructor.
 */
#include "nupr/runtime/condition.h"

#include <errno.h>
#include <time.h>

CL_Condition::CL_Condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&fData, &attr);
  pthread_condattr_destroy(&attr);
}

CL_Condition::~CL_Condition() {
  pthread_cond_destroy(&fData);
  delete fMutex;
}

void CL_Condition::Signal() { pthread_cond_signal(&fData); }

void CL_Condition::Broadcast() { pthread_cond_broadcast(&fData); }

CL_Status CL_Condition::Wait(CL_Mutex* mutex, uint32_t timeout) {
  if (!mutex) {
    if (!fMutex) fMutex = new CL_Mutex(true);
    mutex = fMutex;
  }
  int rc;
  if (timeout == CL_INFINITE) {
    rc = pthread_cond_wait(&fData, mutex->GetHandle());
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // For example, a timeout of 2500 ms adds 2 s and 500000000 ns. The carry below keeps tv_nsec
    // under one second, as pthread_cond_timedwait requires.
    deadline.tv_sec += timeout / 1000;
    deadline.tv_nsec += long(timeout % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_cond_timedwait(&fData, mutex->GetHandle(), &deadline);
  }
  if (rc == 0) return CL_OK;
  // Any pthread error other than ETIMEDOUT is reported as an invalid resource.
  return rc == ETIMEDOUT ? CL_ERROR_TIMEOUT : CL_ERROR_INVALID_RESOURCE;
}
