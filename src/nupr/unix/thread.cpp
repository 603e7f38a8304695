/*
 * Runs threads on POSIX threads and gives each thread a lazily created map from an address key to
 * an integer value. Spawn hands a heap start record to ThreadMain. ThreadMain applies the name and
 * priority, arms a second thread key whose destructor calls PutLocalStorage at thread exit, and
 * then runs the procedure. Every storage is linked into a global list under sStorageLock, so
 * RemoveThreadVar can erase one key from all threads. EnsureKeys must run before a key is used,
 * and the entry points that touch keys call it first.
 */
#include "nupr/runtime/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "nupr/runtime/errors.h"

// Values of one thread. fMap is guarded by fLock, while fPrev and fNext link the storage into the
// global list and change only under sStorageLock.
class CL_LocalStorage : public CL_Object {
 public:
  std::unordered_map<const void*, intptr_t> fMap;
  CL_SpinLock fLock;
  CL_LocalStorage* fPrev = nullptr;
  CL_LocalStorage* fNext = nullptr;
};

namespace {

// Stack size given to every spawned thread: 4 MiB.
constexpr size_t STACK_SIZE = 0x400000;

// Holds the thread's CL_LocalStorage; it is created without a destructor, so cleanup at thread
// exit goes through sPutLocalStoragekey.
pthread_key_t sStorageKey;
pthread_key_t sPutLocalStoragekey;
std::atomic<int> sKeysState{0};  // 0 none, 1 being created, 2 ready
CL_SpinLock sStorageLock;
CL_LocalStorage* sLocalStorages = nullptr;  // intrusive list of live storages
// Run by PutLocalStorage first, whether or not the thread has storage.
std::atomic<void (*)()> sThreadExitHook{nullptr};

void ReleaseStorageAtExit(void*) { CL_Thread::PutLocalStorage(); }

// Creates both keys once: the caller that moves the state from 0 to 1 creates them and publishes 2
// with release order, and any concurrent caller yields until it sees 2, so no key is used before
// it exists.
void EnsureKeys() {
  if (sKeysState.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (sKeysState.compare_exchange_strong(expected, 1)) {
    pthread_key_create(&sStorageKey, nullptr);
    pthread_key_create(&sPutLocalStoragekey, ReleaseStorageAtExit);
    sKeysState.store(2, std::memory_order_release);
    return;
  }
  while (sKeysState.load(std::memory_order_acquire) != 2) sched_yield();
}

// Owned by the new thread once pthread_create succeeds; ThreadMain deletes it after the procedure
// returns.
struct StartRecord {
  std::string fName;
  int fPriority;
  CL_ThreadProc fProc;
  void* fParam;
};

void* ThreadMain(void* arg) {
  StartRecord* start = static_cast<StartRecord*>(arg);
  CL_ThreadID self = CL_Thread::CurrentID();
  CL_Thread::SetName(self, start->fName);
  CL_Thread::SetPriority(self, start->fPriority);
  // Any non-null value makes the key's destructor release the storage at
  // thread exit; a static marker outlives the start record.
  static int marker;
  pthread_setspecific(sPutLocalStoragekey, &marker);
  // The int result leaves as the thread's pointer-sized exit value, which Wait turns back into an
  // integer.
  int result = start->fProc(start->fParam);
  delete start;
  return reinterpret_cast<void*>(intptr_t(result));
}

}  // namespace

void CL_Thread::Initialize() { EnsureKeys(); }

// Returns 0 when the thread cannot be created, after freeing the start record; flags is ignored.
CL_ThreadID CL_Thread::Spawn(const std::string& name, int priority, uint32_t /*flags*/,
                             CL_ThreadProc proc, void* param) {
  EnsureKeys();
  StartRecord* start = new StartRecord{name, priority, proc, param};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, STACK_SIZE);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return 0;
  }
  return CL_ThreadID(thread);
}

CL_ThreadID CL_Thread::CurrentID() { return CL_ThreadID(pthread_self()); }

intptr_t CL_Thread::Wait(CL_ThreadID id) {
  void* result = nullptr;
  // -1 when the join fails, otherwise the value ThreadMain returned.
  if (pthread_join(pthread_t(id), &result) != 0) return -1;
  return reinterpret_cast<intptr_t>(result);
}

void CL_Thread::Detach(CL_ThreadID id) { pthread_detach(pthread_t(id)); }

// Only the policy is chosen: 0 selects SCHED_BATCH and any other value SCHED_OTHER; both policies
// take a static priority of 0, so the number itself is not applied.
void CL_Thread::SetPriority(CL_ThreadID id, int priority) {
  sched_param param = {};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_t(id), priority == 0 ? SCHED_BATCH : SCHED_OTHER, &param);
}

void CL_Thread::Sleep(uint32_t ms) {
  // A zero delay does not sleep: it issues a CPU pause hint on x86 and returns at once, and on
  // other CPUs it simply returns.
  if (ms == 0) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  usleep(useconds_t(ms) * 1000u);
}

void CL_Thread::SetName(CL_ThreadID id, const std::string& name) {
  std::string applied = name;
  // Names of 16 or more characters exceed the 15-character thread name limit, so they keep their
  // first and last seven characters around a dot: "WorkerPoolThread" becomes "WorkerP.lThread".
  if (name.size() >= 16) applied = name.substr(0, 7) + "." + name.substr(name.size() - 7);
  pthread_setname_np(pthread_t(id), applied.c_str());
}

std::string CL_Thread::GetName(CL_ThreadID id) {
  char buffer[256] = {};
  // Empty when the name cannot be read.
  if (pthread_getname_np(pthread_t(id), buffer, sizeof buffer) != 0) return std::string();
  return buffer;
}

// Created on the first call in each thread, stored under the key, then pushed at the head of the
// global list so RemoveThreadVar reaches it.
CL_LocalStorage* CL_Thread::GetLocalStorage() {
  EnsureKeys();
  auto* storage = static_cast<CL_LocalStorage*>(pthread_getspecific(sStorageKey));
  if (storage) return storage;
  storage = new CL_LocalStorage;
  pthread_setspecific(sStorageKey, storage);
  CL_AutoLocker locker(sStorageLock);
  storage->fNext = sLocalStorages;
  if (sLocalStorages) sLocalStorages->fPrev = storage;
  sLocalStorages = storage;
  return storage;
}

// Checks without creating, so readers can avoid allocating storage.
bool CL_Thread::HasLocalStorage() {
  EnsureKeys();
  return pthread_getspecific(sStorageKey) != nullptr;
}

void CL_Thread::SetThreadExitHook(void (*hook)()) { sThreadExitHook.store(hook); }

void CL_Thread::PutLocalStorage() {
  if (auto hook = sThreadExitHook.load()) hook();
  if (!HasLocalStorage()) return;
  CL_LocalStorage* storage;
  {
    // Unlinking happens under the global lock, so RemoveThreadVar never walks into a storage being
    // freed; the delete waits until the lock is released.
    CL_AutoLocker locker(sStorageLock);
    storage = static_cast<CL_LocalStorage*>(pthread_getspecific(sStorageKey));
    pthread_setspecific(sStorageKey, nullptr);
    if (storage->fPrev) storage->fPrev->fNext = storage->fNext;
    else sLocalStorages = storage->fNext;
    if (storage->fNext) storage->fNext->fPrev = storage->fPrev;
  }
  delete storage;
}

// Takes the global lock first and then each storage's own lock, erasing var from every live
// thread's map.
void CL_Thread::RemoveThreadVar(const void* var) {
  CL_AutoLocker locker(sStorageLock);
  for (CL_LocalStorage* s = sLocalStorages; s; s = s->fNext) {
    CL_AutoLocker entry(s->fLock);
    s->fMap.erase(var);
  }
}

// 0 both when the thread has no storage, which is not created here, and when var has no entry.
intptr_t CL_Thread::GetLocalValue(const void* var) {
  if (!HasLocalStorage()) return 0;
  CL_LocalStorage* storage = GetLocalStorage();
  CL_AutoLocker locker(storage->fLock);
  auto it = storage->fMap.find(var);
  return it == storage->fMap.end() ? 0 : it->second;
}

void CL_Thread::SetLocalValue(const void* var, intptr_t value) {
  CL_LocalStorage* storage = GetLocalStorage();
  CL_AutoLocker locker(storage->fLock);
  storage->fMap[var] = value;
}
