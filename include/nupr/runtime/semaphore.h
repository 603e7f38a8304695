// Counting semaphores: CL_Semaphore inside the process, CL_NamedSemaphore
// shared system-wide by name.
//
// Both are lockables (Lock() acquires one unit without limit, Unlock()
// releases one). CL_NamedSemaphore opens or creates "/<name>" with
// permissions 0666 so that every local user can share it; its destructor
// closes the handle only. The semaphore stays in the system, with its
// count, for every process that opens the name later: removing the name
// while another process holds the semaphore would let a third one create a
// fresh semaphore beside it. Remove() deletes a name whose users are known
// to be done with it.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"

class CL_Semaphore : public CL_Lockable {
 public:
  explicit CL_Semaphore(int32_t count = 0);
  // 0, or CL_ERROR_TIMEOUT when `count` units did not become free in time.
  CL_Status Acquire(int32_t count = 1, uint32_t timeout = CL_INFINITE);
  void Release(int32_t count = 1);
  int32_t GetCount();
  CL_Status Lock() override { return Acquire(1, CL_INFINITE); }
  CL_Status Unlock() override {
    Release(1);
    return CL_OK;
  }

 private:
  CL_Mutex fMutex;
  CL_Condition fCond;
  int32_t fCount;
};

class CL_NamedSemaphore : public CL_Lockable {
 public:
  CL_NamedSemaphore(const std::string& name, uint32_t count);
  ~CL_NamedSemaphore() override;

  // 0, CL_ERROR_WOULD_BLOCK when `timeout` ms passed without a unit,
  // CL_ERROR_INVALID_RESOURCE when the semaphore failed or never opened.
  CL_Status Acquire(uint32_t timeout = CL_INFINITE);
  CL_Status Release();
  // Status of the open: 0, CL_ERROR_ACCESS_DENIED, CL_ERROR_NOT_AVAILABLE
  // or CL_ERROR_IO.
  CL_Status GetStatus() const { return fStatus; }
  // Deletes the system's semaphore "/<name>" (processes that have it open
  // keep using it). 0, or CL_ERROR_NOT_FOUND when there is none.
  static CL_Status Remove(const std::string& name);
  const std::string& GetName() const { return fName; }
  CL_Status Lock() override { return Acquire(CL_INFINITE); }
  CL_Status Unlock() override { return Release(); }

 private:
  std::string fName;
  sem_t* fSemID = nullptr;
  CL_Status fStatus = CL_OK;
};
