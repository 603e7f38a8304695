// Threads: starting, naming and joining them, and per-thread variables.
//
// CL_Thread::Spawn starts a joinable thread with a 4 MiB stack; its result is
// the thread's ID (0 when the platform refused). Every thread may own a
// storage map, created on its first use, in which CL_ThreadVar objects keep
// one value per thread. Threads started by Spawn release their storage when
// they end; other threads keep it until the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/runtime/lock.h"

typedef uint64_t CL_ThreadID;  // 0: no thread

typedef int (*CL_ThreadProc)(void* param);

class CL_LocalStorage;

class CL_Thread {
 public:
  // Called once by CL_Init().
  static void Initialize();

  // Starts `proc(param)` on a new joinable thread named `name`. Priority 0
  // selects the batch scheduling class, anything else the normal one.
  // `flags` is accepted for callers that pass it and has no effect.
  // Returns the new thread's ID, or 0 when it could not be started.
  static CL_ThreadID Spawn(const std::string& name, int priority, uint32_t flags,
                           CL_ThreadProc proc, void* param);
  static CL_ThreadID CurrentID();
  // Joins `id` and returns the value its procedure returned.
  static intptr_t Wait(CL_ThreadID id);
  static void Detach(CL_ThreadID id);
  static void SetPriority(CL_ThreadID id, int priority);
  // ms > 0 sleeps; 0 executes one spin-wait hint and returns at once.
  static void Sleep(uint32_t ms);
  // Names of up to 15 characters are applied as given; longer ones become
  // their first 7 characters, ".", and their last 7.
  static void SetName(CL_ThreadID id, const std::string& name);
  static std::string GetName(CL_ThreadID id);

  // The calling thread's storage, created on first use.
  static CL_LocalStorage* GetLocalStorage();
  static bool HasLocalStorage();
  // Releases the calling thread's storage (run at the end of Spawn threads).
  static void PutLocalStorage();
  // Removes the variable whose key is `var` from every thread's storage.
  static void RemoveThreadVar(const void* var);
  static CL_LocalStorage* GetLocalStorageEntry() { return GetLocalStorage(); }

  // Per-thread map access behind CL_ThreadVar.
  static intptr_t GetLocalValue(const void* var);
  static void SetLocalValue(const void* var, intptr_t value);

  // The value-model's per-thread free list is cleared when a thread's
  // storage goes; the value model installs its clean-up here.
  static void SetThreadExitHook(void (*hook)());
};

// One value of type T per thread; a thread that never assigned reads 0.
// T is a 32-bit integer type (or anything no wider than a pointer).
template <typename T>
class CL_ThreadVar {
 public:
  CL_ThreadVar() = default;
  CL_ThreadVar(const CL_ThreadVar&) = delete;
  CL_ThreadVar& operator=(const CL_ThreadVar&) = delete;
  ~CL_ThreadVar() { CL_Thread::RemoveThreadVar(this); }

  operator T() const { return T(CL_Thread::GetLocalValue(this)); }
  CL_ThreadVar& operator=(T value) {
    CL_Thread::SetLocalValue(this, intptr_t(value));
    return *this;
  }
};
