// CL_RefCounted<T>: copy-on-write shared storage.
//
// Copies share one T (the use count is atomic, so copies may live in
// different threads). Readers look at the shared T; a writer first calls
// ModifyRefData(), which gives it a private copy when the T is shared. An
// empty holder creates a default T on first use.
#pragma once

#include <memory>
#include <utility>

template <typename T>
class CL_RefCounted {
 public:
  bool IsValid() const { return fPtr != nullptr; }

  void EnsureRef() const {
    if (!fPtr) fPtr = std::make_shared<T>();
  }

  void CopyOnWrite() {
    if (!fPtr) fPtr = std::make_shared<T>();
    else if (fPtr.use_count() > 1) fPtr = std::make_shared<T>(*fPtr);
  }

  const T* GetRefData() const {
    EnsureRef();
    return fPtr.get();
  }

  T* ModifyRefData() {
    CopyOnWrite();
    return fPtr.get();
  }

  // Replaces the held T by a new one built from `args`; returns it.
  template <typename... Args>
  T* Emplace(Args&&... args) {
    fPtr = std::make_shared<T>(std::forward<Args>(args)...);
    return fPtr.get();
  }

  // True when both holders share one T.
  bool SharesWith(const CL_RefCounted& other) const { return fPtr == other.fPtr; }
  long UseCount() const { return fPtr.use_count(); }
  void Reset() { fPtr.reset(); }

 private:
  mutable std::shared_ptr<T> fPtr;
};
