// The lock family: one interface (CL_Lockable) over mutexes, recursive
// mutexes and spin locks, the scoped CL_AutoLocker, the reader/writer lock
// CL_RWLock and the atomic counter CL_AtomicVar.
//
// Every lock may be used from any thread. Time-outs are in milliseconds;
// CL_INFINITE (0xFFFFFFFF) waits without limit. Lock()/Unlock() return a
// status; try-locks return 0 or CL_ERROR_WOULD_BLOCK (14), timed waits 0 or
// CL_ERROR_TIMEOUT (4). Locks are neither copyable nor movable.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"

constexpr uint32_t CL_INFINITE = 0xFFFFFFFFu;

class CL_Lockable : public CL_Object {
 public:
  CL_Lockable() = default;
  CL_Lockable(const CL_Lockable&) = delete;
  CL_Lockable& operator=(const CL_Lockable&) = delete;
  virtual ~CL_Lockable() = default;
  virtual CL_Status Lock() = 0;
  virtual CL_Status Unlock() = 0;
};

// Holds a lock for the lifetime of the guard. Unlock() runs on destruction
// only when Lock() succeeded. A null lockable makes the guard do nothing.
class CL_AutoLocker {
 public:
  explicit CL_AutoLocker(CL_Lockable* lockable)
      : fLockable(lockable), fStatus(lockable ? lockable->Lock() : CL_ERROR_GENERIC) {}
  explicit CL_AutoLocker(CL_Lockable& lockable) : CL_AutoLocker(&lockable) {}
  ~CL_AutoLocker() {
    if (fStatus == CL_OK) fLockable->Unlock();
  }
  CL_AutoLocker(const CL_AutoLocker&) = delete;
  CL_AutoLocker& operator=(const CL_AutoLocker&) = delete;

  CL_Status GetStatus() const { return fStatus; }

 private:
  CL_Lockable* fLockable;
  CL_Status fStatus;
};

// A non-recursive mutex. Lock() always returns 0.
class CL_Mutex : public CL_Lockable {
 public:
  explicit CL_Mutex(bool locked = false);
  ~CL_Mutex() override;
  CL_Status Lock() override;
  CL_Status Unlock() override;
  // 0 when taken, CL_ERROR_WOULD_BLOCK when another holder has it.
  CL_Status TryLock();

  pthread_mutex_t* GetHandle() { return &fMutex; }

 protected:
  struct Recursive {};
  CL_Mutex(Recursive);

  pthread_mutex_t fMutex;
};

// A mutex its owner may lock again; each Lock() needs its Unlock().
class CL_RecursiveMutex : public CL_Mutex {
 public:
  explicit CL_RecursiveMutex(bool locked = false);
};

// Spins (no sleep, no back-off) until taken. For short critical sections only.
class CL_SpinLock : public CL_Lockable {
 public:
  CL_Status Lock() override;
  CL_Status Unlock() override;

 private:
  std::atomic<bool> fLocked{false};
};

class CL_RWLock : public CL_Object {
 public:
  CL_RWLock();
  ~CL_RWLock();
  CL_RWLock(const CL_RWLock&) = delete;
  CL_RWLock& operator=(const CL_RWLock&) = delete;

  // 0, or CL_ERROR_TIMEOUT when the lock stayed unavailable for `timeout` ms.
  CL_Status ReadLock(uint32_t timeout = CL_INFINITE);
  CL_Status WriteLock(uint32_t timeout = CL_INFINITE);
  CL_Status TryReadLock();
  CL_Status TryWriteLock();
  CL_Status ReadUnlock();
  CL_Status WriteUnlock();

 private:
  pthread_rwlock_t fRWLock;
};

class CL_AtomicVar {
 public:
  explicit CL_AtomicVar(int32_t value = 0) : fValue(value) {}
  int32_t Get() const { return fValue.load(); }
  void Set(int32_t value) { fValue.store(value); }
  // Return the new value.
  int32_t Increment() { return fValue.fetch_add(1) + 1; }
  int32_t Decrement() { return fValue.fetch_sub(1) - 1; }

 private:
  std::atomic<int32_t> fValue;
};
