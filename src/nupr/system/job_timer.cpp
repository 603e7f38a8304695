/*
 * Hands jobs to a dispatcher after a delay in milliseconds. Add pushes entries under fLock onto a
 * heap ordered by due time, then by insertion order. A dedicated thread in Run sleeps on fChanged
 * until the earliest deadline, then pops every due entry and passes it to the dispatcher. Expedite
 * makes matching entries due at once. The destructor stops the thread and deletes waiting jobs
 * marked for deletion.
 */
#include "nupr/system/job_timer.h"

#include <algorithm>

#include "nupr/runtime/clock.h"

namespace {

uint64_t NowMs() { return CL_GetTimeNanoseconds() / 1000000u; }

}  // namespace

CL_JobTimer::CL_JobTimer(CL_Dispatcher* dispatcher) : fDispatcher(dispatcher) {
  fThreadID = CL_Thread::Spawn("job timer", 1, 0, ThreadMain, this);
}

CL_JobTimer::~CL_JobTimer() {
  {
    CL_AutoLocker locker(fLock);
    fQuit = true;
    fChanged.Signal();
  }
  // The thread is joined before the entries are freed, so Run no longer touches fEntries.
  if (fThreadID != 0) CL_Thread::Wait(fThreadID);
  for (const Entry& entry : fEntries) {
    if (entry.fDelete) delete entry.fJob;
  }
}

bool CL_JobTimer::Later(const Entry& a, const Entry& b) {
  // The reversed comparison turns the std max-heap into a min-heap with the earliest entry at the
  // front. Equal due times leave in Add order: orders 3 and 4 both due at 500 run 3 first.
  return a.fDue != b.fDue ? a.fDue > b.fDue : a.fOrder > b.fOrder;
}

CL_Status CL_JobTimer::Add(CL_Job* job, uint32_t delay, bool deleteAfterDispatch,
                           const void* key) {
  // A failed Spawn leaves fThreadID at 0, and nothing would ever run the entries.
  if (fThreadID == 0) return CL_ERROR_NOT_INITIALIZED;
  CL_AutoLocker locker(fLock);
  if (fQuit) return CL_ERROR_NOT_INITIALIZED;
  fEntries.push_back(Entry{NowMs() + delay, fNextOrder++, job, deleteAfterDispatch, key});
  std::push_heap(fEntries.begin(), fEntries.end(), Later);
  // Only a new earliest deadline changes how long the thread must sleep.
  if (fEntries.front().fJob == job) fChanged.Signal();
  return CL_OK;
}

size_t CL_JobTimer::Expedite(const void* key) {
  CL_AutoLocker locker(fLock);
  size_t count = 0;
  for (Entry& entry : fEntries) {
    // A fDue of 0 marks an entry already expedited, so each entry counts once.
    if (entry.fKey == key && entry.fDue != 0) {
      entry.fDue = 0;
      ++count;
    }
  }
  if (count) {
    // Changing due times in place breaks heap order, so the heap is rebuilt.
    std::make_heap(fEntries.begin(), fEntries.end(), Later);
    fChanged.Signal();
  }
  return count;
}

size_t CL_JobTimer::ExpediteAll() {
  CL_AutoLocker locker(fLock);
  for (Entry& entry : fEntries) entry.fDue = 0;
  std::make_heap(fEntries.begin(), fEntries.end(), Later);
  fChanged.Signal();
  // The count covers every waiting entry, including those already expedited.
  return fEntries.size();
}

size_t CL_JobTimer::GetWaiting() {
  CL_AutoLocker locker(fLock);
  return fEntries.size();
}

int CL_JobTimer::ThreadMain(void* param) {
  static_cast<CL_JobTimer*>(param)->Run();
  return 0;
}

void CL_JobTimer::Run() {
  std::vector<Entry> due;
  fLock.Lock();
  while (!fQuit) {
    const uint64_t now = NowMs();
    // Drains every entry due by now, in heap order, in one pass.
    while (!fEntries.empty() && fEntries.front().fDue <= now) {
      std::pop_heap(fEntries.begin(), fEntries.end(), Later);
      due.push_back(fEntries.back());
      fEntries.pop_back();
    }
    if (!due.empty()) {
      // Queued outside the lock: the dispatcher has a lock of its own.
      fLock.Unlock();
      for (const Entry& entry : due) fDispatcher->AddJob(entry.fJob, entry.fDelete);
      due.clear();
      fLock.Lock();
      // The loop reads the clock again, since dispatching took time and Add may have run
      // meanwhile.
      continue;
    }
    if (fEntries.empty()) {
      fChanged.Wait(&fLock);
    } else {
      // If the earliest is due at 1500 and now is 1200, the wait is 300 ms. The clamp keeps a far
      // deadline from being read as an endless wait. Signal from Add, Expedite or the destructor
      // ends the wait early.
      const uint64_t wait = std::min<uint64_t>(fEntries.front().fDue - now, CL_INFINITE - 1);
      fChanged.Wait(&fLock, uint32_t(wait));
    }
  }
  fLock.Unlock();
}
