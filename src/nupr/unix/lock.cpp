/*
 * Implements the mutex, recursive mutex, spin lock and read-write lock over pthreads and an atomic
 * flag. Read-write locks with CL_INFINITE block inside pthread. Finite timeouts poll the try-lock
 * calls through PollLock, waking every 10 ms and checking the elapsed time against CL_GetTime.
 */
#include "nupr/runtime/lock.h"

#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"

CL_Mutex::CL_Mutex(bool locked) {
  pthread_mutex_init(&fMutex, nullptr);
  if (locked) Lock();
}

// Used by CL_RecursiveMutex through the Recursive tag. The owning thread may lock again and must
// unlock as many times as it locked.
CL_Mutex::CL_Mutex(Recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&fMutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CL_Mutex::~CL_Mutex() { pthread_mutex_destroy(&fMutex); }

CL_Status CL_Mutex::Lock() {
  pthread_mutex_lock(&fMutex);
  return CL_OK;
}

CL_Status CL_Mutex::Unlock() {
  return pthread_mutex_unlock(&fMutex) == 0 ? CL_OK : CL_ERROR_INVALID_RESOURCE;
}

CL_Status CL_Mutex::TryLock() {
  return pthread_mutex_trylock(&fMutex) == 0 ? CL_OK : CL_ERROR_WOULD_BLOCK;
}

// With `locked`, the constructing thread starts out as the owner.
CL_RecursiveMutex::CL_RecursiveMutex(bool locked) : CL_Mutex(Recursive{}) {
  if (locked) Lock();
}

CL_Status CL_SpinLock::Lock() {
  bool expected = false;
  // On failure, compare_exchange_weak writes the current value into `expected` and may also fail
  // spuriously, so `expected` is reset each round. The acquire order pairs with Unlock's release
  // store.
  while (!fLocked.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    expected = false;
  }
  return CL_OK;
}

CL_Status CL_SpinLock::Unlock() {
  fLocked.store(false, std::memory_order_release);
  return CL_OK;
}

CL_RWLock::CL_RWLock() { pthread_rwlock_init(&fRWLock, nullptr); }
CL_RWLock::~CL_RWLock() { pthread_rwlock_destroy(&fRWLock); }

namespace {

// Polls `tryLock` every 10 ms until it succeeds or `timeout` ms have passed,
// then makes one last attempt.
template <typename TryLock>
CL_Status PollLock(uint32_t timeout, TryLock tryLock) {
  // Unsigned subtraction keeps the elapsed time right across a wrap of CL_GetTime. A timeout of 0
  // still gives two attempts, 10 ms apart.
  uint32_t start = CL_GetTime();
  for (;;) {
    // The pthread try calls return 0 on success and an error number, such as EBUSY, otherwise.
    if (tryLock() == 0) return CL_OK;
    CL_Thread::Sleep(10);
    if (CL_GetTime() - start >= timeout) return tryLock() == 0 ? CL_OK : CL_ERROR_TIMEOUT;
  }
}

}  // namespace

CL_Status CL_RWLock::ReadLock(uint32_t timeout) {
  if (timeout == CL_INFINITE) {
    pthread_rwlock_rdlock(&fRWLock);
    return CL_OK;
  }
  return PollLock(timeout, [this] { return pthread_rwlock_tryrdlock(&fRWLock); });
}

CL_Status CL_RWLock::WriteLock(uint32_t timeout) {
  if (timeout == CL_INFINITE) {
    pthread_rwlock_wrlock(&fRWLock);
    return CL_OK;
  }
  return PollLock(timeout, [this] { return pthread_rwlock_trywrlock(&fRWLock); });
}

CL_Status CL_RWLock::TryReadLock() {
  return pthread_rwlock_tryrdlock(&fRWLock) == 0 ? CL_OK : CL_ERROR_WOULD_BLOCK;
}

CL_Status CL_RWLock::TryWriteLock() {
  return pthread_rwlock_trywrlock(&fRWLock) == 0 ? CL_OK : CL_ERROR_WOULD_BLOCK;
}

CL_Status CL_RWLock::ReadUnlock() {
  pthread_rwlock_unlock(&fRWLock);
  return CL_OK;
}

CL_Status CL_RWLock::WriteUnlock() {
  pthread_rwlock_unlock(&fRWLock);
  return CL_OK;
}
