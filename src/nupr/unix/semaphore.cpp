/*
 * Provides a counting semaphore inside one process, built on a mutex and a condition variable, and
 * a system-wide one over POSIX named semaphores. CL_Semaphore::Acquire takes several units at
 * once; Release adds units and wakes every waiter, and each waiter then rechecks the count under
 * the mutex. CL_NamedSemaphore creates or opens its semaphore in the constructor; on failure it
 * records fStatus and keeps a null handle, which every later call rejects.
 */
#include "nupr/runtime/semaphore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"

CL_Semaphore::CL_Semaphore(int32_t count) : fCount(count) {}

CL_Status CL_Semaphore::Acquire(int32_t count, uint32_t timeout) {
  CL_AutoLocker locker(fMutex);
  if (fCount >= count) {
    fCount -= count;
    return CL_OK;
  }
  if (timeout == CL_INFINITE) {
    while (fCount < count) fCond.Wait(&fMutex, CL_INFINITE);
    fCount -= count;
    return CL_OK;
  }
  // The timed path waits before it checks. Time is counted from the first wait, so an early
  // wake-up shortens the rest; for example, with a timeout of 100 and a wake-up at 40 with too few
  // units, the next wait lasts 60.
  uint32_t start = CL_GetTime();
  uint32_t remaining = timeout;
  for (;;) {
    CL_Status status = fCond.Wait(&fMutex, remaining);
    if (status != CL_OK) return status;
    uint32_t elapsed = CL_GetTime() - start;
    if (elapsed >= timeout) return CL_ERROR_TIMEOUT;
    if (fCount >= count) {
      fCount -= count;
      return CL_OK;
    }
    remaining = timeout - elapsed;
  }
}

void CL_Semaphore::Release(int32_t count) {
  CL_AutoLocker locker(fMutex);
  fCount += count;
  // Waiters may want different counts, so all of them are woken and each checks its own count.
  fCond.Broadcast();
}

int32_t CL_Semaphore::GetCount() {
  CL_AutoLocker locker(fMutex);
  return fCount;
}

namespace {

CL_Status OpenStatus(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return CL_ERROR_ACCESS_DENIED;
    case EEXIST:
      return CL_ERROR_NOT_AVAILABLE;
    default:
      return CL_ERROR_IO;
  }
}

}  // namespace

// sem_open names must begin with a slash. chmod uses the path under which Linux exposes a named
// semaphore.
CL_NamedSemaphore::CL_NamedSemaphore(const std::string& name, uint32_t count)
    : fName("/" + name) {
  // Created exclusively first, so that only a semaphore made here gets its
  // permissions widened; the process umask is left alone because other
  // threads may be creating files meanwhile.
  fSemID = sem_open(fName.c_str(), O_CREAT | O_EXCL, 0666, count);
  if (fSemID != SEM_FAILED) {
    std::string path = "/dev/shm/sem." + name;
    chmod(path.c_str(), 0666);
  } else if (errno == EEXIST) {
    // Opening an existing semaphore ignores count and keeps that semaphore's current value.
    fSemID = sem_open(fName.c_str(), 0);
  }
  if (fSemID == SEM_FAILED) {
    fStatus = OpenStatus(errno);
    fSemID = nullptr;
  }
}

CL_NamedSemaphore::~CL_NamedSemaphore() {
  if (fSemID) sem_close(fSemID);
}

// Unlinking removes the name only; handles that are already open stay usable.
CL_Status CL_NamedSemaphore::Remove(const std::string& name) {
  const std::string path = "/" + name;
  if (sem_unlink(path.c_str()) == 0) return CL_OK;
  return errno == ENOENT ? CL_ERROR_NOT_FOUND : OpenStatus(errno);
}

CL_Status CL_NamedSemaphore::Acquire(uint32_t timeout) {
  if (!fSemID) return CL_ERROR_INVALID_RESOURCE;
  if (timeout == CL_INFINITE) {
    while (sem_wait(fSemID) != 0) {
      if (errno != EINTR) return CL_ERROR_INVALID_RESOURCE;
    }
    return CL_OK;
  }
  // Polls with sem_trywait every 10 ms; a timeout of 0 tries once. Running out of time gives
  // CL_ERROR_WOULD_BLOCK, not a timeout.
  uint32_t start = CL_GetTime();
  for (;;) {
    if (sem_trywait(fSemID) == 0) return CL_OK;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return CL_ERROR_INVALID_RESOURCE;
    if (CL_GetTime() - start >= timeout) return CL_ERROR_WOULD_BLOCK;
    CL_Thread::Sleep(10);
  }
}

CL_Status CL_NamedSemaphore::Release() {
  if (!fSemID) return CL_ERROR_INVALID_RESOURCE;
  return sem_post(fSemID) == 0 ? CL_OK : CL_ERROR_INVALID_RESOURCE;
}
