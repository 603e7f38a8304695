// CL_Object: the root of the runtime's class hierarchy.
//
// It carries no data. Its class-level allocation operators route every runtime
// object through the one standard allocator, so objects created inside the
// runtime can be freed by any part of it (and by the extension module) alike.
//
// Running out of memory: the runtime raises no exception of its own. Objects,
// texts and the std containers take memory from the standard allocator, which
// raises std::bad_alloc when it has none; the Python boundary turns that into
// MemoryError. Where a size comes from a caller or from data (a reservation, a
// block sized by a count), the runtime asks without raising and reports the
// failure as CL_ERROR_NO_MEMORY or a false or null result instead.
#pragma once

#include <cstddef>
#include <new>

class CL_Object {
 public:
  static void* operator new(std::size_t size) { return ::operator new(size); }
  // Null when the memory could not be had.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
  }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
  static void operator delete(void*, void*) noexcept {}
  static void* operator new[](std::size_t size) { return ::operator new[](size); }
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }
};
