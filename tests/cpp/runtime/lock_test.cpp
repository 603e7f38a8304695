/*
 * Tests the locking primitives. Timed waits on a condition, a semaphore, a read-locked rwlock and
 * a named semaphore each end with their own status, and not before the time-out. Try-locks report
 * CL_ERROR_WOULD_BLOCK, a recursive mutex needs one unlock per lock, and semaphores count units.
 * CL_AutoLocker unlocks only after a successful lock. Named semaphores are shared by name, outlive
 * their handles until removed, and report an invalid name through their status.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/semaphore.h"
#include "nupr/init.h"
#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"

namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

// Every timed wait that cannot succeed ends with its own status, and not
// before its time-out.
TEST_F(LockTest, TimedWaitsEndWithTheirStatus) {
  struct Case {
    const char* name;
    uint32_t timeout;
    CL_Status expected;
    std::function<CL_Status(uint32_t)> wait;
  };
  CL_Mutex conditionMutex;
  CL_Condition condition;
  CL_Semaphore semaphore(0);
  CL_RWLock rwlock;
  // The read lock is held through the whole loop so that the WriteLock case has to wait; it is
  // released after the loop.
  ASSERT_EQ(rwlock.ReadLock(), CL_OK);
  // Count 0 makes every Acquire fail; the pid keeps concurrent runs apart, and the name is removed
  // right away while this handle is still waited on below.
  CL_NamedSemaphore named("tovralib-test-" + std::to_string(getpid()), 0);
  ASSERT_EQ(named.GetStatus(), CL_OK);
  CL_NamedSemaphore::Remove("tovralib-test-" + std::to_string(getpid()));

  const Case cases[] = {
      {"condition", 50, CL_ERROR_TIMEOUT,
       [&](uint32_t t) {
         CL_AutoLocker locker(conditionMutex);
         return condition.Wait(&conditionMutex, t);
       }},
      {"semaphore", 100, CL_ERROR_TIMEOUT, [&](uint32_t t) { return semaphore.Acquire(1, t); }},
      {"rwlock write on read-locked", 50, CL_ERROR_TIMEOUT,
       [&](uint32_t t) { return rwlock.WriteLock(t); }},
      {"named semaphore", 50, CL_ERROR_WOULD_BLOCK, [&](uint32_t t) { return named.Acquire(t); }},
  };
  for (const Case& c : cases) {
    uint32_t start = CL_GetTime();
    EXPECT_EQ(c.wait(c.timeout), c.expected) << c.name;
    // One unit of slack for rounding: a time-out of 50 must measure at least 49.
    EXPECT_GE(CL_GetTime() - start, c.timeout - 1) << c.name;
  }
  rwlock.ReadUnlock();
}

TEST_F(LockTest, TryLocksReportWouldBlock) {
  CL_Mutex mutex;
  ASSERT_EQ(mutex.Lock(), CL_OK);
  std::atomic<CL_Status> fromOther{-100};
  // Tried from a second thread, since the point is that the holder excludes other threads.
  std::thread([&] { fromOther = mutex.TryLock(); }).join();
  EXPECT_EQ(fromOther, CL_ERROR_WOULD_BLOCK);
  mutex.Unlock();
  EXPECT_EQ(mutex.TryLock(), CL_OK);
  mutex.Unlock();

  CL_RWLock rwlock;
  ASSERT_EQ(rwlock.TryReadLock(), CL_OK);
  // Read locks are shared, so a second one succeeds while a writer is refused until both are
  // released.
  EXPECT_EQ(rwlock.TryReadLock(), CL_OK);
  EXPECT_EQ(rwlock.TryWriteLock(), CL_ERROR_WOULD_BLOCK);
  rwlock.ReadUnlock();
  rwlock.ReadUnlock();
  EXPECT_EQ(rwlock.TryWriteLock(), CL_OK);
  rwlock.WriteUnlock();
}

TEST_F(LockTest, RecursiveMutexNeedsOneUnlockPerLock) {
  CL_RecursiveMutex mutex;
  mutex.Lock();
  mutex.Lock();
  // After two locks and one unlock the mutex is still held once, so another thread's TryLock must
  // fail.
  mutex.Unlock();
  std::atomic<CL_Status> whileHeld{-100};
  std::thread([&] { whileHeld = mutex.TryLock(); }).join();
  EXPECT_EQ(whileHeld, CL_ERROR_WOULD_BLOCK);
  mutex.Unlock();
  std::atomic<CL_Status> afterRelease{-100};
  std::thread([&] {
    afterRelease = mutex.TryLock();
    // The mutex is unlocked on the same thread that took it, leaving it free.
    if (afterRelease == CL_OK) mutex.Unlock();
  }).join();
  EXPECT_EQ(afterRelease, CL_OK);
}

TEST_F(LockTest, SemaphoreCountsUnits) {
  CL_Semaphore semaphore(0);
  semaphore.Release(2);
  EXPECT_EQ(semaphore.Acquire(1, 100), CL_OK);
  EXPECT_EQ(semaphore.Acquire(1, 100), CL_OK);
  // Release(2) followed by two single acquires leaves the count at 0.
  EXPECT_EQ(semaphore.GetCount(), 0);

  std::thread releaser([&] {
    CL_Thread::Sleep(20);
    semaphore.Release(3);
  });
  // Asks for 3 units at once; it can only succeed after the releaser adds them about 20 units of
  // time later.
  EXPECT_EQ(semaphore.Acquire(3, 10000), CL_OK);
  releaser.join();
}

TEST_F(LockTest, AutoLockerUnlocksOnlyWhatItLocked) {
  struct Counting : CL_Lockable {
    CL_Status fLockResult = CL_OK;
    int fUnlocks = 0;
    CL_Status Lock() override { return fLockResult; }
    CL_Status Unlock() override {
      ++fUnlocks;
      return CL_OK;
    }
  } lockable;
  { CL_AutoLocker locker(lockable); }
  // A successful Lock is paired with exactly one Unlock when the locker leaves scope.
  EXPECT_EQ(lockable.fUnlocks, 1);
  lockable.fLockResult = CL_ERROR_TIMEOUT;
  {
    CL_AutoLocker locker(lockable);
    EXPECT_EQ(locker.GetStatus(), CL_ERROR_TIMEOUT);
  }
  // When Lock fails, the locker reports that status and its destructor makes no Unlock call, so
  // the count stays at 1.
  EXPECT_EQ(lockable.fUnlocks, 1);
}

TEST_F(LockTest, NamedSemaphoreIsSharedByName) {
  const std::string name = "tovralib-shared-" + std::to_string(getpid());
  CL_NamedSemaphore first(name, 1);
  CL_NamedSemaphore second(name, 5);  // opens the existing one; count stays 1
  ASSERT_EQ(first.GetStatus(), CL_OK);
  ASSERT_EQ(second.GetStatus(), CL_OK);
  // Acquire(0) does not wait: second takes the only unit, so first is refused until second
  // releases it.
  EXPECT_EQ(second.Acquire(0), CL_OK);
  EXPECT_EQ(first.Acquire(0), CL_ERROR_WOULD_BLOCK);
  EXPECT_EQ(second.Release(), CL_OK);
  EXPECT_EQ(first.Acquire(0), CL_OK);
  EXPECT_EQ(CL_NamedSemaphore::Remove(name), CL_OK);
  // Removing a name that is already gone reports CL_ERROR_NOT_FOUND.
  EXPECT_EQ(CL_NamedSemaphore::Remove(name), CL_ERROR_NOT_FOUND);
}

TEST_F(LockTest, NamedSemaphoreOutlivesItsHandles) {
  // A holder that goes away must not take the name with it: another
  // process may still wait on that semaphore, and a new one made under the
  // same name would not exclude it.
  const std::string name = "tovralib-kept-" + std::to_string(getpid());
  {
    CL_NamedSemaphore holder(name, 1);
    ASSERT_EQ(holder.GetStatus(), CL_OK);
    ASSERT_EQ(holder.Acquire(0), CL_OK);
  }
  CL_NamedSemaphore later(name, 1);
  ASSERT_EQ(later.GetStatus(), CL_OK);
  // The holder's destruction neither returned its unit nor removed the name, so the new handle
  // opens the same semaphore at count 0.
  EXPECT_EQ(later.Acquire(0), CL_ERROR_WOULD_BLOCK);
  EXPECT_EQ(later.Release(), CL_OK);
  EXPECT_EQ(later.Acquire(0), CL_OK);
  EXPECT_EQ(CL_NamedSemaphore::Remove(name), CL_OK);
}

TEST_F(LockTest, NamedSemaphoreWithAnInvalidNameReportsItsStatus) {
  CL_NamedSemaphore bad("a/b", 1);
  EXPECT_NE(bad.GetStatus(), CL_OK);
  // The object exists despite the bad name, and Acquire reports CL_ERROR_INVALID_RESOURCE instead
  // of waiting.
  EXPECT_EQ(bad.Acquire(0), CL_ERROR_INVALID_RESOURCE);
}

}  // namespace
