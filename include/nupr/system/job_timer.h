// CL_JobTimer: hands jobs to a dispatcher once their delay has passed.
//
// All waits share one thread, which sleeps until the earliest deadline on
// the monotonic clock and then queues every due job on the dispatcher, so a
// waiting job holds no worker and a thousand jobs due together are queued
// together. Jobs due at the same millisecond are queued in the order they
// were added.
//
// Ownership follows CL_Dispatcher::AddJob: a job added with
// deleteAfterDispatch belongs to the timer until it is queued, then to the
// dispatcher; other jobs stay their creator's. The destructor ends the
// thread and drops the jobs still waiting (deleting those it owns) without
// queuing them. REQUIRES: the dispatcher outlives the timer. All operations
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/dispatcher.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/thread.h"

class CL_JobTimer : public CL_Object {
 public:
  explicit CL_JobTimer(CL_Dispatcher* dispatcher);
  ~CL_JobTimer();
  CL_JobTimer(const CL_JobTimer&) = delete;
  CL_JobTimer& operator=(const CL_JobTimer&) = delete;

  // Queues `job` on the dispatcher `delay` ms from now. `key` (any pointer,
  // may be null) lets Expedite() find it. Returns 0, or
  // CL_ERROR_NOT_INITIALIZED when the thread could not be started (the job
  // is then neither kept nor deleted).
  CL_Status Add(CL_Job* job, uint32_t delay, bool deleteAfterDispatch, const void* key = nullptr);
  // Makes the waiting jobs added with `key` due now; returns their number.
  size_t Expedite(const void* key);
  // Makes every waiting job due now; returns their number.
  size_t ExpediteAll();
  // The number of jobs not yet queued.
  size_t GetWaiting();

 private:
  struct Entry {
    uint64_t fDue;   // ms on the monotonic clock
    uint64_t fOrder; // ties go in the order of Add()
    CL_Job* fJob;
    bool fDelete;
    const void* fKey;
  };
  static bool Later(const Entry& a, const Entry& b);
  static int ThreadMain(void* param);
  void Run();

  CL_Dispatcher* fDispatcher;
  CL_Mutex fLock;
  CL_Condition fChanged;
  std::vector<Entry> fEntries;  // a heap, earliest deadline on top
  uint64_t fNextOrder = 0;
  bool fQuit = false;
  CL_ThreadID fThreadID = 0;
};
