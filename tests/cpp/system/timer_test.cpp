/*
 * Exercises CL_Timer, which once started calls a procedure with a running tick number from its own
 * thread at a fixed period. The tests cover in-order ticks, stopping and restarting, Reset and
 * Set, a null procedure, and destruction while a long period is pending. Calls records the ticks
 * it is given under a mutex, because the timer thread writes while the test thread reads.
 */
#include "nupr/system/timer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "nupr/init.h"
#include "test_util.h"

namespace {

struct Calls {
  std::mutex fLock;
  std::vector<uint32_t> fTicks;

  // Static so it fits the timer's plain procedure signature; the param pointer carries the Calls
  // object.
  static void Record(uint32_t tick, void* param) {
    Calls* calls = static_cast<Calls*>(param);
    std::lock_guard<std::mutex> guard(calls->fLock);
    calls->fTicks.push_back(tick);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(fLock);
    return fTicks.size();
  }
  // Returns a copy so the caller can inspect it without holding the lock.
  std::vector<uint32_t> Ticks() {
    std::lock_guard<std::mutex> guard(fLock);
    return fTicks;
  }
};

TEST(TimerTest, RunningTimerCallsWithTicksInOrder) {
  CL_Init();
  Calls calls;
  CL_Timer timer(5, Calls::Record, &calls);
  ASSERT_TRUE(timer.IsValid());
  EXPECT_EQ(timer.GetState(), CL_Timer::STOP);
  timer.Start();
  ASSERT_TRUE(Eventually([&] { return calls.Count() >= 4; }));
  timer.Stop();
  const std::vector<uint32_t> ticks = calls.Ticks();
  // Tick i must arrive as call i: numbering starts at 0 with no gaps or repeats.
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], i);
}

TEST(TimerTest, StoppedTimerDoesNotCall) {
  CL_Init();
  Calls calls;
  {
    CL_Timer timer(1, Calls::Record, &calls);
    ASSERT_TRUE(timer.IsValid());
    // Never started; destroying it ends its thread.
  }
  EXPECT_EQ(calls.Count(), 0u);

  CL_Timer timer(2, Calls::Record, &calls);
  timer.Start();
  ASSERT_TRUE(Eventually([&] { return calls.Count() >= 2; }));
  timer.Stop();
  // At most the call whose period had begun still comes.
  ASSERT_TRUE(Eventually([&] { return timer.GetTick() == calls.Count(); }));
  const size_t settled = calls.Count();
  timer.Start();
  ASSERT_TRUE(Eventually([&] { return calls.Count() > settled; }));
  // Restarting goes on with the tick numbering.
  EXPECT_EQ(calls.Ticks()[settled], settled);
}

TEST(TimerTest, ResetAndSetRestartTheTickNumbering) {
  CL_Init();
  Calls calls;
  CL_Timer timer(2, Calls::Record, &calls);
  timer.Start();
  ASSERT_TRUE(Eventually([&] { return calls.Count() >= 3; }));
  timer.Reset();
  const size_t atReset = calls.Count();
  ASSERT_TRUE(Eventually([&] { return calls.Count() >= atReset + 3; }));
  // After the reset the ticks start again from 0 (the call in progress
  // at the reset may still carry the old number).
  const std::vector<uint32_t> ticks = calls.Ticks();
  // Scanning from atReset for the first 0 allows one old-numbered call that was in progress at the
  // reset.
  size_t zero = atReset;
  while (zero < ticks.size() && ticks[zero] != 0) ++zero;
  ASSERT_LT(zero + 1, ticks.size());
  EXPECT_LE(zero, atReset + 1);
  EXPECT_EQ(ticks[zero + 1], 1u);

  Calls other;
  // Set swaps the period, procedure and parameter of the running timer; the first call to other
  // may carry tick 0 or 1.
  timer.Set(2, Calls::Record, &other);
  ASSERT_TRUE(Eventually([&] { return other.Count() >= 2; }));
  EXPECT_LE(other.Ticks()[0], 1u);
}

TEST(TimerTest, NullProcedureOnlyAdvancesTheTick) {
  CL_Init();
  CL_Timer timer(1, nullptr, nullptr);
  timer.Start();
  EXPECT_TRUE(Eventually([&] { return timer.GetTick() >= 3; }));
}

TEST(TimerTest, DestroyingARunningTimerDropsThePendingCall) {
  CL_Init();
  Calls calls;
  {
    // With a 3600000 period, tick 1 means the first period has begun while its call is still far
    // off.
    CL_Timer timer(3600000, Calls::Record, &calls);
    timer.Start();
    ASSERT_TRUE(Eventually([&] { return timer.GetTick() == 1; }));
    // The destructor does not wait out the hour.
  }
  EXPECT_EQ(calls.Count(), 0u);
}

}  // namespace
