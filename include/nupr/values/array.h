// CL_Array<T>: a growable array of trivially copyable T whose first
// STATIC_SIZE elements live inside the object (the element array of
// CLU_List).
//
// Growth: while the count fits in 3/4 of the capacity nothing moves;
// otherwise the capacity becomes the larger of count + 1 and 3/2 of the old
// capacity. Memory: Reserve asks for a size a caller or the data chose and
// reports failure (false, the array unchanged); growing by one element in
// Append and Insert takes memory from the standard allocator like the
// std containers, so running out there raises std::bad_alloc from the
// allocator, the array unchanged. Shrinking never fails: without memory for
// the smaller block the array keeps its old one.
//
// Not copyable, not synchronised: its owner copies the elements and uses it
// from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

template <typename T>
class CL_Array {
 public:
  static constexpr uint32_t STATIC_SIZE = 4;

  CL_Array() = default;
  CL_Array(const CL_Array&) = delete;
  CL_Array& operator=(const CL_Array&) = delete;
  ~CL_Array() {
    if (fOnHeap) ::operator delete(fArray);
  }

  uint32_t Count() const { return fCount; }
  uint32_t Capacity() const { return fSize; }
  T* Data() { return fArray; }
  const T* Data() const { return fArray; }
  T& operator[](uint32_t index) { return fArray[index]; }
  const T& operator[](uint32_t index) const { return fArray[index]; }

  // Room for `size` elements; never shrinks. False when the memory could not
  // be had (the array unchanged).
  bool Reserve(uint32_t size) { return size <= fSize || Reallocate(size, REPORT); }
  // Room for one more element, so that the next Append or Insert does not
  // move the elements. Raises std::bad_alloc from the allocator when memory
  // is out (the array unchanged).
  void Grow() {
    if (uint64_t(fCount) * 4 <= uint64_t(fSize) * 3) return;
    uint64_t grown = uint64_t(fSize) * 3 / 2;
    if (grown < uint64_t(fCount) + 1) grown = uint64_t(fCount) + 1;
    Reallocate(uint32_t(grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : grown), RAISE);
  }
  void Append(T value) {
    Grow();
    fArray[fCount++] = value;
  }
  // REQUIRES: index <= Count().
  void Insert(uint32_t index, T value);
  // REQUIRES: index < Count().
  void Remove(uint32_t index);
  void Clear(bool shrink) {
    fCount = 0;
    if (shrink) Reallocate(0, REPORT);
  }
  // Capacity down to the count (back inside the object when it fits).
  void Shrink() { Reallocate(fCount, REPORT); }

 private:
  // How a failed allocation shows: a false result, or std::bad_alloc from
  // the standard allocator.
  enum Failure { REPORT, RAISE };

  // Moves the elements into a block of `size` (at least the count); false
  // when a REPORT allocation failed (nothing changed).
  bool Reallocate(uint32_t size, Failure failure);

  T* fArray = fStaticArray;
  T fStaticArray[STATIC_SIZE];
  uint32_t fCount = 0;
  uint32_t fSize = STATIC_SIZE;
  bool fOnHeap = false;
};

template <typename T>
void CL_Array<T>::Insert(uint32_t index, T value) {
  Grow();
  for (uint32_t i = fCount; i > index; --i) fArray[i] = fArray[i - 1];
  fArray[index] = value;
  ++fCount;
}

template <typename T>
void CL_Array<T>::Remove(uint32_t index) {
  for (uint32_t i = index + 1; i < fCount; ++i) fArray[i - 1] = fArray[i];
  --fCount;
}

template <typename T>
bool CL_Array<T>::Reallocate(uint32_t size, Failure failure) {
  if (size < fCount) size = fCount;
  if (size <= STATIC_SIZE) {
    if (fOnHeap) {
      for (uint32_t i = 0; i < fCount; ++i) fStaticArray[i] = fArray[i];
      ::operator delete(fArray);
      fArray = fStaticArray;
      fOnHeap = false;
    }
    fSize = STATIC_SIZE;
    return true;
  }
  if (size == fSize) return true;
  const size_t bytes = size_t(size) * sizeof(T);
  void* block = failure == RAISE ? ::operator new(bytes) : ::operator new(bytes, std::nothrow);
  if (!block) return false;
  T* array = static_cast<T*>(block);
  for (uint32_t i = 0; i < fCount; ++i) array[i] = fArray[i];
  if (fOnHeap) ::operator delete(fArray);
  fArray = array;
  fSize = size;
  fOnHeap = true;
  return true;
}
