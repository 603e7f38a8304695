// CL_Dispatcher: the pool of worker threads on which network operations,
// timers and asynchronous callbacks run; CL_Job: one unit of work for it.
//
// A dispatcher starts `baseThreads` workers and a controller thread. Jobs run
// in the order they were added, each on one worker. An idle worker takes a
// new job at once; when every worker is busy and work is waiting, the
// controller adds one worker per 100 ms cycle, up to `maxThreads`, and
// retires workers that stayed idle for 5 minutes while more than
// `baseThreads` exist (a worker busy with a job is never idle, however long
// the job runs). The destructor stops the pool: running jobs finish,
// queued jobs are dropped without being run or deleted.
//
// Ownership: a job added with deleteAfterDispatch is deleted by the worker
// after Run(); any other job stays its creator's, who must keep it alive
// until it has run or the dispatcher is gone. The hooks run on each worker
// thread as it starts and as it ends, with no dispatcher lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/thread.h"

class CL_Job : public CL_Object {
 public:
  virtual ~CL_Job() = default;
  // The work itself; the dispatcher ignores the result.
  virtual int Run() { return 0; }

  bool IsDispatched() const { return fDispatched.load(std::memory_order_acquire); }

 private:
  friend class CL_Dispatcher;
  bool fDelete = false;
  std::atomic<bool> fDispatched{false};
};

typedef void (*CL_WorkerProc)(CL_ThreadID id, void* context);

class CL_Dispatcher : public CL_Lockable {
 public:
  CL_Dispatcher(uint32_t baseThreads, uint32_t maxThreads, CL_WorkerProc onCreateProc = nullptr,
                CL_WorkerProc onDestroyProc = nullptr, void* context = nullptr);
  ~CL_Dispatcher() override;

  // Queues `job` and returns true; once shutdown has begun the job is
  // ignored (not run, not deleted) and the result is false.
  bool AddJob(CL_Job* job, bool deleteAfterDispatch);
  // As AddJob, but the job is queued only once `delay` ms have passed (by
  // the controller, at its first cycle after that). Until then it counts as
  // queued for WaitForJobs(); at shutdown it is dropped like a queued job.
  bool AddJobAfter(CL_Job* job, uint32_t delay, bool deleteAfterDispatch);
  // True once `job` has run, false when `timeout` ms pass first.
  // REQUIRES: `job` was not added with deleteAfterDispatch.
  bool WaitForJob(CL_Job* job, uint32_t timeout = CL_INFINITE);
  // True once the queue (delayed jobs included) is empty and no job runs;
  // after `timeout` ms, whether no job is running.
  bool WaitForJobs(uint32_t timeout = CL_INFINITE);

  CL_Status Lock() override { return fLock.Lock(); }
  CL_Status Unlock() override { return fLock.Unlock(); }

  // Observers, for monitoring and tests.
  uint32_t GetWorkerCount();
  int32_t GetRunningJobs() const { return fRunningJobs.Get(); }
  bool IsShuttingDown();
  // How long a worker may stay without a job before it can be retired
  // (default 5 minutes).
  void SetIdleRetirement(uint32_t ms) { fIdleRetirement.store(ms); }
  // The controller's cycle (default 100 ms): at most one worker is added
  // per cycle.
  void SetControllerTick(uint32_t ms) { fControllerTick.store(ms); }

 private:
  struct Worker : public CL_Object {
    CL_ThreadID fID = 0;
    CL_Dispatcher* fDispatcher = nullptr;
    std::atomic<bool> fReady{false};
    bool fQuit = false;
    bool fBusy = false;          // running a job
    uint32_t fActivityTime = 0;  // when it last took or finished a job
  };

  static int WorkerMain(void* param);
  static int ControllerMain(void* param);
  bool AddWorker();
  void RunWorker(Worker* worker);
  void RunController();

  CL_ThreadID fControllerID = 0;
  std::vector<Worker*> fWorkers;
  std::deque<CL_Job*> fJobs;
  // Jobs added with a delay: when each is due (CL_GetTime()), and the job.
  std::vector<std::pair<uint32_t, CL_Job*>> fDelayed;
  CL_Mutex fLock;
  CL_Condition fDispatchCond;
  CL_Condition fAddedJobCond;
  CL_AtomicVar fRunningJobs;
  uint32_t fIdleWorkers = 0;  // workers waiting on fDispatchCond
  bool fQuit = false;
  uint32_t fBaseThreads;
  uint32_t fMaxThreads;
  CL_WorkerProc fOnCreateProc;
  CL_WorkerProc fOnDestroyProc;
  void* fContext;
  std::atomic<uint32_t> fIdleRetirement{300000};
  std::atomic<uint32_t> fControllerTick{100};
};
