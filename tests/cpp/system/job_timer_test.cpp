/*
 * Tests CL_JobTimer, which holds jobs until their delay passes and then queues them on a
 * CL_Dispatcher. Log records the ids of jobs that ran under a mutex, and counts deleted jobs
 * atomically, because jobs run on dispatcher worker threads while the test thread reads. LogJob
 * adds its id in Run and bumps the count in its destructor. This lets each test see both which
 * jobs ran and which jobs the timer deleted.
 */
#include "nupr/system/job_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "nupr/init.h"
#include "test_util.h"

namespace {

struct Log {
  std::mutex fLock;
  std::vector<int> fRan;
  std::atomic<int> fDeleted{0};
  void Add(int id) {
    std::lock_guard<std::mutex> guard(fLock);
    fRan.push_back(id);
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> guard(fLock);
    return fRan;
  }
};

class LogJob : public CL_Job {
 public:
  LogJob(Log* log, int id) : fLog(log), fID(id) {}
  ~LogJob() override { ++fLog->fDeleted; }
  int Run() override {
    fLog->Add(fID);
    return 0;
  }

 private:
  Log* fLog;
  int fID;
};

TEST(JobTimerTest, JobsRunInTheOrderOfTheirDeadlines) {
  CL_Init();
  // One worker: the order of queuing is the order of running.
  CL_Dispatcher dispatcher(1, 1);
  Log log;
  {
    CL_JobTimer timer(&dispatcher);
    // Equal delays keep their order of adding: 2 and 6 at 0, then 3 and 4 at 30, then 1 at 60 and
    // 5 at 90, giving 2, 6, 3, 4, 1, 5.
    const struct {
      int id;
      uint32_t delay;
    } jobs[] = {{1, 60}, {2, 0}, {3, 30}, {4, 30}, {5, 90}, {6, 0}};
    for (const auto& job : jobs) {
      ASSERT_EQ(timer.Add(new LogJob(&log, job.id), job.delay, true), CL_OK);
    }
    ASSERT_TRUE(Eventually([&] { return log.Ran().size() == 6; }));
    EXPECT_EQ(timer.GetWaiting(), 0u);
  }
  // Checked after the closing brace has destroyed the timer. The deleted count may still lag
  // behind the runs, hence the Eventually below.
  EXPECT_EQ(log.Ran(), (std::vector<int>{2, 6, 3, 4, 1, 5}));
  EXPECT_TRUE(Eventually([&] { return log.fDeleted.load() == 6; }));
}

TEST(JobTimerTest, ManyJobsWaitWithoutHoldingWorkers) {
  CL_Init();
  // Far more waiting jobs than workers: each is still queued when due.
  CL_Dispatcher dispatcher(2, 2);
  Log log;
  CL_JobTimer timer(&dispatcher);
  constexpr int COUNT = 1000;
  for (int i = 0; i < COUNT; ++i) ASSERT_EQ(timer.Add(new LogJob(&log, i), 50, true), CL_OK);
  // Right after adding, no worker is busy: the waiting jobs are held by the timer, not by the
  // dispatcher.
  EXPECT_EQ(dispatcher.GetRunningJobs(), 0);
  ASSERT_TRUE(Eventually([&] { return log.Ran().size() == COUNT; }));
  std::vector<int> ran = log.Ran();
  // Two workers may finish out of order, so the ids are sorted before checking that each ran
  // exactly once.
  std::sort(ran.begin(), ran.end());
  for (int i = 0; i < COUNT; ++i) EXPECT_EQ(ran[size_t(i)], i);
}

TEST(JobTimerTest, ExpediteMakesOnlyTheKeyedJobsDue) {
  CL_Init();
  CL_Dispatcher dispatcher(1, 1);
  Log log;
  CL_JobTimer timer(&dispatcher);
  // Only the addresses of keyA and keyB are passed, as grouping keys. Their values are never read.
  int keyA, keyB;
  ASSERT_EQ(timer.Add(new LogJob(&log, 1), 3600000, true, &keyA), CL_OK);
  ASSERT_EQ(timer.Add(new LogJob(&log, 2), 3600000, true, &keyB), CL_OK);
  ASSERT_EQ(timer.Add(new LogJob(&log, 3), 3600000, true, &keyA), CL_OK);
  // Expedite returns how many jobs it made due. Jobs 1 and 3 share keyA, so the count is 2, and a
  // second call finds none still waiting under that key.
  EXPECT_EQ(timer.Expedite(&keyA), 2u);
  EXPECT_EQ(timer.Expedite(&keyA), 0u);  // already due
  ASSERT_TRUE(Eventually([&] { return log.Ran().size() == 2; }));
  EXPECT_EQ(log.Ran(), (std::vector<int>{1, 3}));
  EXPECT_EQ(timer.GetWaiting(), 1u);
  // Only job 2 is still waiting, so ExpediteAll returns 1.
  EXPECT_EQ(timer.ExpediteAll(), 1u);
  ASSERT_TRUE(Eventually([&] { return log.Ran().size() == 3; }));
}

TEST(JobTimerTest, DestructorDropsWaitingJobsWithoutRunningThem) {
  CL_Init();
  CL_Dispatcher dispatcher(1, 1);
  Log log;
  LogJob kept(&log, 2);
  {
    CL_JobTimer timer(&dispatcher);
    ASSERT_EQ(timer.Add(new LogJob(&log, 1), 3600000, true), CL_OK);
    // With false as the third argument the timer does not delete the job, so a stack object can be
    // passed.
    ASSERT_EQ(timer.Add(&kept, 3600000, false), CL_OK);
  }
  EXPECT_TRUE(log.Ran().empty());
  EXPECT_EQ(log.fDeleted.load(), 1);  // the owned one; `kept` is ours
}

}  // namespace
