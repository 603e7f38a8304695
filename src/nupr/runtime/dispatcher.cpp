#include "nupr/runtime/dispatcher.h"

#include <algorithm>
#include <string>

#include "nupr/runtime/clock.h"

CL_Dispatcher::CL_Dispatcher(uint32_t baseThreads, uint32_t maxThreads,
                             CL_WorkerProc onCreateProc, CL_WorkerProc onDestroyProc,
                             void* context)
    : fBaseThreads(baseThreads),
      fMaxThreads(std::max(baseThreads, maxThreads)),
      fOnCreateProc(onCreateProc),
      fOnDestroyProc(onDestroyProc),
      fContext(context) {
  for (uint32_t i = 0; i < baseThreads; ++i) AddWorker();
  fControllerID = CL_Thread::Spawn("dispatch controller", 1, 1, ControllerMain, this);
}

CL_Dispatcher::~CL_Dispatcher() {
  fLock.Lock();
  fQuit = true;
  fAddedJobCond.Signal();
  for (Worker* worker : fWorkers) worker->fQuit = true;
  fDispatchCond.Broadcast();
  fLock.Unlock();
  if (fControllerID) CL_Thread::Wait(fControllerID);

  for (;;) {
    fLock.Lock();
    if (fWorkers.empty()) {
      fLock.Unlock();
      break;
    }
    Worker* worker = fWorkers.back();
    fWorkers.pop_back();
    fLock.Unlock();
    CL_Thread::Wait(worker->fID);
    delete worker;
  }
  // Queued jobs are dropped: they were never run, so they are not deleted.
  fJobs.clear();
  fDelayed.clear();
}

bool CL_Dispatcher::AddJob(CL_Job* job, bool deleteAfterDispatch) {
  CL_AutoLocker locker(fLock);
  if (fQuit) return false;
  job->fDelete = deleteAfterDispatch;
  job->fDispatched.store(false);
  fJobs.push_back(job);
  // An idle worker takes the job now rather than at the next controller
  // tick. The controller is woken only when the idle workers may not be
  // enough, to see whether the pool must grow: waking it for every job
  // would cost a thread switch per job.
  fDispatchCond.Signal();
  if (fJobs.size() > fIdleWorkers) fAddedJobCond.Signal();
  return true;
}

bool CL_Dispatcher::AddJobAfter(CL_Job* job, uint32_t delay, bool deleteAfterDispatch) {
  CL_AutoLocker locker(fLock);
  if (fQuit) return false;
  job->fDelete = deleteAfterDispatch;
  job->fDispatched.store(false);
  fDelayed.emplace_back(CL_GetTime() + delay, job);
  return true;
}

bool CL_Dispatcher::WaitForJob(CL_Job* job, uint32_t timeout) {
  uint32_t start = CL_GetTime();
  while (!job->IsDispatched()) {
    if (timeout != CL_INFINITE && CL_GetTime() - start >= timeout) return false;
    CL_Thread::Sleep(1);
  }
  return true;
}

bool CL_Dispatcher::WaitForJobs(uint32_t timeout) {
  uint32_t start = CL_GetTime();
  for (;;) {
    {
      CL_AutoLocker locker(fLock);
      if (fJobs.empty() && fDelayed.empty() && fRunningJobs.Get() <= 0) return true;
    }
    if (timeout != CL_INFINITE && CL_GetTime() - start >= timeout) {
      return fRunningJobs.Get() == 0;
    }
    CL_Thread::Sleep(1);
  }
}

bool CL_Dispatcher::IsShuttingDown() {
  CL_AutoLocker locker(fLock);
  return fQuit;
}

uint32_t CL_Dispatcher::GetWorkerCount() {
  CL_AutoLocker locker(fLock);
  return uint32_t(fWorkers.size());
}

bool CL_Dispatcher::AddWorker() {
  Worker* worker;
  {
    CL_AutoLocker locker(fLock);
    if (fQuit) return false;
    worker = new Worker;
    worker->fDispatcher = this;
    worker->fActivityTime = CL_GetTime();
    std::string name = "dispatch worker " + std::to_string(fWorkers.size() + 1);
    worker->fID = CL_Thread::Spawn(name, 1, 1, WorkerMain, worker);
    if (worker->fID) fWorkers.push_back(worker);
  }
  if (!worker->fID) {
    delete worker;
    return false;
  }
  while (!worker->fReady.load()) CL_Thread::Sleep(1);
  return true;
}

int CL_Dispatcher::WorkerMain(void* param) {
  Worker* worker = static_cast<Worker*>(param);
  worker->fDispatcher->RunWorker(worker);
  return 0;
}

void CL_Dispatcher::RunWorker(Worker* worker) {
  // The hooks and context are copied now: a retired worker ends after it has
  // left the pool, when the dispatcher may already be gone.
  const CL_ThreadID self = CL_Thread::CurrentID();
  const CL_WorkerProc onDestroy = fOnDestroyProc;
  void* const context = fContext;
  if (fOnCreateProc) fOnCreateProc(self, context);

  fLock.Lock();
  worker->fReady.store(true);
  // A worker looks at the queue before every wait, so a job added while it
  // was running another one is taken without waiting for a wake-up.
  while (!worker->fQuit && !fQuit) {
    if (fJobs.empty()) {
      ++fIdleWorkers;
      fDispatchCond.Wait(&fLock, CL_INFINITE);
      --fIdleWorkers;
      continue;
    }
    CL_Job* job = fJobs.front();
    fJobs.pop_front();
    fRunningJobs.Increment();
    worker->fBusy = true;
    worker->fActivityTime = CL_GetTime();
    fLock.Unlock();

    const bool deleteJob = job->fDelete;
    job->Run();
    job->fDispatched.store(true, std::memory_order_release);
    if (deleteJob) delete job;

    fLock.Lock();
    fRunningJobs.Decrement();
    // Idle from now on, not from when the job began: a long job does not
    // make its worker look idle.
    worker->fBusy = false;
    worker->fActivityTime = CL_GetTime();
  }

  if (!fQuit) {
    // Retired while the pool goes on: leave it for good.
    CL_Thread::Detach(self);
    fWorkers.erase(std::find(fWorkers.begin(), fWorkers.end(), worker));
    delete worker;
  }
  fLock.Unlock();
  if (onDestroy) onDestroy(self, context);
}

int CL_Dispatcher::ControllerMain(void* param) {
  static_cast<CL_Dispatcher*>(param)->RunController();
  return 0;
}

void CL_Dispatcher::RunController() {
  fLock.Lock();
  for (;;) {
    // A shutdown that signalled before this thread first waited is seen
    // here, not only after a whole tick.
    if (fQuit) break;
    fAddedJobCond.Wait(&fLock, fControllerTick.load());
    if (fQuit) break;

    // Delayed jobs that are due join the queue.
    const uint32_t tick = CL_GetTime();
    for (size_t i = 0; i < fDelayed.size();) {
      if (int32_t(tick - fDelayed[i].first) >= 0) {
        fJobs.push_back(fDelayed[i].second);
        fDelayed.erase(fDelayed.begin() + i);
      } else {
        ++i;
      }
    }

    bool broadcast = false;
    if (!fJobs.empty()) {
      const size_t n = fWorkers.size();
      const bool grow = n == size_t(fRunningJobs.Get()) && n < fMaxThreads;
      fLock.Unlock();
      if (grow) AddWorker();
      fLock.Lock();
      if (fQuit) break;
      if (fWorkers.empty()) {
        fDispatchCond.Broadcast();
        continue;
      }
      broadcast = true;
    } else if (fWorkers.empty()) {
      continue;
    }

    // Workers already told to leave (still finishing a job) no longer count
    // towards the pool that must stay above its base.
    size_t staying = 0;
    for (Worker* worker : fWorkers) staying += !worker->fQuit;
    const uint32_t now = CL_GetTime();
    const uint32_t idleLimit = fIdleRetirement.load();
    for (Worker* worker : fWorkers) {
      if (staying <= fBaseThreads) break;
      if (!worker->fQuit && !worker->fBusy && now - worker->fActivityTime > idleLimit) {
        worker->fQuit = true;
        --staying;
        broadcast = true;
      }
    }
    if (broadcast) fDispatchCond.Broadcast();
  }
  fLock.Unlock();
}
