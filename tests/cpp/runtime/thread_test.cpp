/*
 * Tests CL_Thread. Names over 15 characters are shortened, and Wait returns the thread procedure's
 * result. CL_ThreadVar keeps a separate value per thread and leaves the thread's map when deleted.
 * A spawned thread's local storage is released and the exit hook runs, and Sleep(0) returns
 * promptly.
 */
#include "nupr/runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nupr/init.h"
#include "nupr/runtime/clock.h"

namespace {

struct NameCase {
  const char* given;
  const char* applied;
};

TEST(ThreadTest, NamesLongerThanFifteenCharactersAreShortened) {
  CL_Init();
  const NameCase cases[] = {
      {"worker", "worker"},
      {"exactly15chars_", "exactly15chars_"},
      {"sixteen_chars_16", "sixteen.hars_16"},
      {"dispatch controller", "dispatc.troller"},
  };
  // Over-long names keep their first 7 and last 7 characters joined by a dot, 15 in all:
  // "sixteen_chars_16" becomes "sixteen" + "." + "hars_16".
  for (const NameCase& c : cases) {
    struct Result {
      std::string name;
    } result;
    CL_ThreadID id = CL_Thread::Spawn(
        c.given, 1, 1,
        [](void* param) {
          // The name is read inside the spawned thread, so it is the one applied to the running
          // thread.
          static_cast<Result*>(param)->name = CL_Thread::GetName(CL_Thread::CurrentID());
          return 0;
        },
        &result);
    ASSERT_NE(id, 0u);
    CL_Thread::Wait(id);
    EXPECT_EQ(result.name, c.applied) << c.given;
  }
}

TEST(ThreadTest, WaitReturnsTheProcedureResult) {
  CL_ThreadID id = CL_Thread::Spawn("result", 1, 1, [](void*) { return 42; }, nullptr);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(CL_Thread::Wait(id), 42);
}

TEST(ThreadTest, ThreadVarKeepsOneValuePerThread) {
  CL_Init();
  auto* var = new CL_ThreadVar<int32_t>;
  // A thread that never assigned the variable reads 0.
  EXPECT_EQ(int32_t(*var), 0);
  *var = 7;
  EXPECT_EQ(int32_t(*var), 7);

  std::atomic<int32_t> seenInThread{-1};
  std::thread other([&] {
    seenInThread = *var;
    *var = 99;
  });
  other.join();
  // The other thread started from 0, and its 99 did not reach this thread.
  EXPECT_EQ(seenInThread, 0);
  EXPECT_EQ(int32_t(*var), 7);

  const void* key = var;
  delete var;
  // Destroying the variable removed it from this thread's map too.
  EXPECT_EQ(CL_Thread::GetLocalValue(key), 0);
}

TEST(ThreadTest, SpawnedThreadsReleaseTheirStorage) {
  CL_Init();
  static std::atomic<int> exits{0};
  exits = 0;
  CL_Thread::SetThreadExitHook([] { ++exits; });
  CL_ThreadID id = CL_Thread::Spawn(
      "storage", 1, 1,
      [](void*) {
        // Forces this thread's local storage to exist so that thread exit has storage to release;
        // the hook must then run exactly once.
        CL_Thread::GetLocalStorage();
        return CL_Thread::HasLocalStorage() ? 0 : 1;
      },
      nullptr);
  EXPECT_EQ(CL_Thread::Wait(id), 0);
  EXPECT_EQ(exits, 1);
  CL_Thread::SetThreadExitHook(nullptr);
}

TEST(ThreadTest, SleepZeroReturns) {
  CL_Init();
  uint32_t start = CL_GetTime();
  for (int i = 0; i < 1000; ++i) CL_Thread::Sleep(0);
  // A thousand zero sleeps must together take under 1000 units, so Sleep(0) does not wait a full
  // unit each time.
  EXPECT_LT(CL_GetTime() - start, 1000u);
}

}  // namespace
