// CL_Object: the root of the runtime's class hierarchy.
//
// It carries no data. Its class-level allocation operators route every runtime
// object through the C allocator, so objects created inside the runtime can be
// freed by any part of it (and by the extension module) alike.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

class CL_Object {
 public:
  static void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
  }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { std::free(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
  static void operator delete(void*, void*) noexcept {}
  static void* operator new[](std::size_t size) { return operator new(size); }
  static void operator delete[](void* p) noexcept { std::free(p); }
};
