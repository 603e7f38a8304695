#include "nupr/runtime/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "nupr/init.h"
#include "nupr/runtime/clock.h"
#include "test_util.h"

namespace {

// A job that runs until the test opens its gate.
class GatedJob : public CL_Job {
 public:
  explicit GatedJob(std::atomic<bool>* gate) : fGate(gate) {}
  int Run() override {
    fStarted = true;
    while (!fGate->load()) CL_Thread::Sleep(1);
    fFinished = true;
    return 0;
  }
  std::atomic<bool>* fGate;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fFinished{false};
};

class FlagJob : public CL_Job {
 public:
  FlagJob(std::atomic<bool>* ran, std::atomic<bool>* deleted) : fRan(ran), fDeleted(deleted) {}
  ~FlagJob() override {
    if (fDeleted) *fDeleted = true;
  }
  int Run() override {
    *fRan = true;
    return 0;
  }
  std::atomic<bool>* fRan;
  std::atomic<bool>* fDeleted;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(DispatcherTest, RunsJobsAndDeletesThoseItWasGiven) {
  CL_Dispatcher dispatcher(2, 4);
  std::atomic<bool> ran{false}, deleted{false};
  FlagJob kept(&ran, nullptr);
  dispatcher.AddJob(&kept, false);
  EXPECT_TRUE(dispatcher.WaitForJob(&kept, 10000));
  EXPECT_TRUE(ran);

  std::atomic<bool> ran2{false};
  dispatcher.AddJob(new FlagJob(&ran2, &deleted), true);
  EXPECT_TRUE(dispatcher.WaitForJobs(10000));
  EXPECT_TRUE(ran2);
  EXPECT_TRUE(deleted);
}

TEST_F(DispatcherTest, WaitForJobTimesOutWhileTheJobRuns) {
  CL_Dispatcher dispatcher(1, 1);
  std::atomic<bool> gate{false};
  GatedJob job(&gate);
  dispatcher.AddJob(&job, false);
  EXPECT_FALSE(dispatcher.WaitForJob(&job, 20));
  EXPECT_FALSE(dispatcher.WaitForJobs(20));
  gate = true;
  EXPECT_TRUE(dispatcher.WaitForJob(&job, 10000));
}

// A worker that finishes a job takes the next queued one itself, without
// waiting for the controller: with a controller that never ticks, the second
// job still runs.
TEST_F(DispatcherTest, FinishingWorkerTakesTheNextQueuedJob) {
  CL_Dispatcher dispatcher(1, 1);
  dispatcher.SetControllerTick(CL_INFINITE - 1);
  std::atomic<bool> gate{false};
  GatedJob first(&gate), second(&gate);
  dispatcher.AddJob(&first, false);
  dispatcher.AddJob(&second, false);
  ASSERT_TRUE(Eventually([&] { return first.fStarted.load(); }));
  gate = true;
  EXPECT_TRUE(dispatcher.WaitForJob(&second, 10000));
}

// Workers that sit idle are woken by AddJob itself.
TEST_F(DispatcherTest, AddJobWakesAnIdleWorker) {
  CL_Dispatcher dispatcher(2, 2);
  dispatcher.SetControllerTick(CL_INFINITE - 1);
  // Let the controller settle into its (now endless) wait.
  std::atomic<bool> ran{false};
  FlagJob warmUp(&ran, nullptr);
  dispatcher.AddJob(&warmUp, false);
  ASSERT_TRUE(dispatcher.WaitForJob(&warmUp, 10000));
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> flag{false};
    FlagJob job(&flag, nullptr);
    dispatcher.AddJob(&job, false);
    ASSERT_TRUE(dispatcher.WaitForJob(&job, 10000)) << "job " << i;
  }
}

TEST_F(DispatcherTest, GrowsOneWorkerAtATimeUpToItsMaximum) {
  struct Case {
    uint32_t base, max, jobs, expectedWorkers;
  } cases[] = {
      {1, 32, 3, 3},  // grows until every job runs
      {1, 2, 3, 2},   // but never past the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base << " max " << c.max);
    CL_Dispatcher dispatcher(c.base, c.max);
    std::atomic<bool> gate{false};
    std::vector<std::unique_ptr<GatedJob>> jobs;
    for (uint32_t i = 0; i < c.jobs; ++i) {
      jobs.push_back(std::make_unique<GatedJob>(&gate));
      dispatcher.AddJob(jobs.back().get(), false);
    }
    ASSERT_TRUE(Eventually([&] { return dispatcher.GetRunningJobs() == int(c.expectedWorkers); }));
    // Give the controller more cycles: it must not add workers nobody needs.
    CL_Thread::Sleep(350);
    EXPECT_EQ(dispatcher.GetWorkerCount(), c.expectedWorkers);
    EXPECT_EQ(dispatcher.GetRunningJobs(), int(c.expectedWorkers));
    gate = true;
    EXPECT_TRUE(dispatcher.WaitForJobs(10000));
    for (auto& job : jobs) EXPECT_TRUE(job->fFinished);
  }
}

TEST_F(DispatcherTest, RetiresIdleWorkersDownToItsBase) {
  CL_Dispatcher dispatcher(2, 8);
  dispatcher.SetIdleRetirement(300);
  std::atomic<bool> gate{false};
  std::vector<std::unique_ptr<GatedJob>> jobs;
  for (int i = 0; i < 5; ++i) {
    jobs.push_back(std::make_unique<GatedJob>(&gate));
    dispatcher.AddJob(jobs.back().get(), false);
  }
  ASSERT_TRUE(Eventually([&] { return dispatcher.GetWorkerCount() == 5; }));
  gate = true;
  ASSERT_TRUE(dispatcher.WaitForJobs(10000));
  ASSERT_TRUE(Eventually([&] { return dispatcher.GetWorkerCount() == 2; }));
  CL_Thread::Sleep(800);
  EXPECT_EQ(dispatcher.GetWorkerCount(), 2u);

  // The pool left behind still works.
  std::atomic<bool> ran{false};
  FlagJob job(&ran, nullptr);
  dispatcher.AddJob(&job, false);
  EXPECT_TRUE(dispatcher.WaitForJob(&job, 10000));
}

// A worker busy with a job is not idle, however long the job runs: of a pool
// above its base, the idle worker leaves and the busy ones stay.
TEST_F(DispatcherTest, ABusyWorkerIsNeverRetired) {
  CL_Dispatcher dispatcher(1, 3);
  dispatcher.SetControllerTick(5);
  dispatcher.SetIdleRetirement(50);
  std::atomic<bool> gate{false};
  GatedJob first(&gate), second(&gate);
  dispatcher.AddJob(&first, false);
  dispatcher.AddJob(&second, false);
  ASSERT_TRUE(Eventually([&] { return dispatcher.GetRunningJobs() == 2; }));
  // A third worker for a short job, idle afterwards: the one to retire.
  std::atomic<bool> ran{false};
  FlagJob quick(&ran, nullptr);
  dispatcher.AddJob(&quick, false);
  ASSERT_TRUE(dispatcher.WaitForJob(&quick, 10000));
  EXPECT_TRUE(Eventually([&] { return dispatcher.GetWorkerCount() == 2; }));
  EXPECT_EQ(dispatcher.GetRunningJobs(), 2);
  EXPECT_FALSE(first.fFinished || second.fFinished);

  // Once their jobs are done they count as idle from then on, and go too.
  gate = true;
  ASSERT_TRUE(dispatcher.WaitForJobs(10000));
  EXPECT_TRUE(Eventually([&] { return dispatcher.GetWorkerCount() == 1; }));
}

// A delayed job starts no earlier than its delay, counts as queued until
// then, and is dropped at shutdown like a queued job.
TEST_F(DispatcherTest, DelayedJobsWaitTheirTurn) {
  struct StampJob : CL_Job {
    std::atomic<uint32_t>* fStamp;
    int Run() override {
      *fStamp = CL_GetTime();
      return 0;
    }
  };
  std::atomic<uint32_t> stamp{0};
  {
    CL_Dispatcher dispatcher(1, 2);
    dispatcher.SetControllerTick(5);
    auto* job = new StampJob;
    job->fStamp = &stamp;
    const uint32_t added = CL_GetTime();
    ASSERT_TRUE(dispatcher.AddJobAfter(job, 60, true));
    EXPECT_TRUE(dispatcher.WaitForJobs(10000));
    ASSERT_NE(stamp.load(), 0u);
    EXPECT_GE(stamp.load() - added, 60u);
  }
  std::atomic<bool> ran{false}, deleted{false};
  auto* late = new FlagJob(&ran, &deleted);
  {
    CL_Dispatcher dispatcher(1, 1);
    ASSERT_TRUE(dispatcher.AddJobAfter(late, 3600000, true));
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(deleted);
  delete late;
}

// Destruction waits for the running job; a job added meanwhile is neither
// run nor deleted.
TEST_F(DispatcherTest, ShutdownWaitsForTheRunningJobAndIgnoresNewOnes) {
  auto* dispatcher = new CL_Dispatcher(1, 4);
  std::atomic<bool> lateRan{false}, lateDeleted{false}, blockerDone{false};
  auto* late = new FlagJob(&lateRan, &lateDeleted);

  struct Blocker : CL_Job {
    CL_Dispatcher* fDispatcher;
    CL_Job* fLate;
    std::atomic<bool>* fDone;
    std::atomic<bool> fStarted{false};
    int Run() override {
      fStarted = true;
      while (!fDispatcher->IsShuttingDown()) CL_Thread::Sleep(1);
      fDispatcher->AddJob(fLate, true);
      CL_Thread::Sleep(50);
      *fDone = true;
      return 0;
    }
  } blocker;
  blocker.fDispatcher = dispatcher;
  blocker.fLate = late;
  blocker.fDone = &blockerDone;
  dispatcher->AddJob(&blocker, false);
  ASSERT_TRUE(Eventually([&] { return blocker.fStarted.load(); }));

  delete dispatcher;
  EXPECT_TRUE(blockerDone);
  EXPECT_FALSE(lateRan);
  EXPECT_FALSE(lateDeleted);
  delete late;
}

TEST_F(DispatcherTest, QueuedJobsAreDroppedAtShutdown) {
  std::atomic<bool> gate{false}, ran{false}, deleted{false};
  GatedJob running(&gate);
  auto* queued = new FlagJob(&ran, &deleted);
  std::thread opener;
  {
    CL_Dispatcher dispatcher(1, 1);
    dispatcher.AddJob(&running, false);
    ASSERT_TRUE(Eventually([&] { return running.fStarted.load(); }));
    dispatcher.AddJob(queued, true);
    opener = std::thread([&] {
      CL_Thread::Sleep(50);
      gate = true;
    });
  }
  opener.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(deleted);
  delete queued;
}

TEST_F(DispatcherTest, HooksRunOnEveryWorker) {
  static std::atomic<int> created{0}, destroyed{0};
  created = destroyed = 0;
  auto onCreate = [](CL_ThreadID id, void* context) {
    EXPECT_EQ(id, CL_Thread::CurrentID());
    EXPECT_EQ(context, &created);
    ++created;
  };
  auto onDestroy = [](CL_ThreadID, void*) { ++destroyed; };
  {
    CL_Dispatcher dispatcher(3, 3, onCreate, onDestroy, &created);
    EXPECT_EQ(created, 3);
  }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
