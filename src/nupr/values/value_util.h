// Helpers shared by the value model's sources (entry, list, table,
// conversions, binary form); not part of the runtime's interface.
#pragma once

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "nupr/values/entry.h"

// The "C" locale, for number texts that must not follow the environment.
locale_t CLU_CLocale();

// True when `text` is a whole base-10 int64: optional '-', then digits, no
// leading '0' followed by another digit.
bool CLU_IsIntegerText(std::string_view text);

// `value` truncated towards zero; NaN gives 0 and values outside the int64
// range saturate.
int64_t CLU_TruncateToInt64(double value);

// Appends the diagnostic rendering of `entry` to `out`: each line indented
// by `indent` blanks; `depth` counts the containers already entered.
void CLU_DumpEntry(const CLU_Entry& entry, uint32_t indent, int depth, std::string* out);

// Owns a heap entry until a container takes it (release()), so that running
// out of memory on the way frees it.
struct CLU_EntryRelease {
  void operator()(CLU_Entry* entry) const { CLU_Entry::Deallocate(entry); }
};
using CLU_EntryOwner = std::unique_ptr<CLU_Entry, CLU_EntryRelease>;

// A block of entries made together by one container (reading the binary
// form, copying a storage). Each entry records its slot; the block lives
// while any of its entries does, or while a CLU_EntryBatch still fills it,
// and CLU_Entry's operator delete frees it after the last one.
struct alignas(alignof(CLU_Entry)) CLU_EntryChunk {
  uint32_t fLive;  // entries alive, plus 1 while a batch fills the block
  uint32_t fSize;
  CLU_Entry* Slot(uint32_t index) {
    return reinterpret_cast<CLU_Entry*>(reinterpret_cast<unsigned char*>(this + 1) +
                                        size_t(index) * sizeof(CLU_Entry));
  }
  static CLU_EntryChunk* Of(CLU_Entry* entry, uint16_t slot) {
    return reinterpret_cast<CLU_EntryChunk*>(reinterpret_cast<unsigned char*>(entry) -
                                             size_t(slot - 1) * sizeof(CLU_Entry)) -
           1;
  }
  void Release() {
    if (--fLive == 0) std::free(this);
  }
};

// Makes up to `count` entries in blocks, then single heap entries. The
// blocks grow from FIRST_CHUNK to MAX_CHUNK entries, so a count that the
// data does not bear out costs at most one small block. When a block cannot
// be allocated the batch goes on with single heap entries.
class CLU_EntryBatch {
 public:
  static constexpr uint32_t FIRST_CHUNK = 16;
  static constexpr uint32_t MAX_CHUNK = 256;

  explicit CLU_EntryBatch(uint32_t count) : fLeft(count) {}
  CLU_EntryBatch(const CLU_EntryBatch&) = delete;
  CLU_EntryBatch& operator=(const CLU_EntryBatch&) = delete;
  ~CLU_EntryBatch() {
    if (fChunk) fChunk->Release();
  }

  template <typename... Args>
  CLU_Entry* Make(Args&&... args) {
    if (fNext == fSize && !NextChunk()) return new CLU_Entry(std::forward<Args>(args)...);
    CLU_Entry* entry = new (fChunk->Slot(fNext)) CLU_Entry(std::forward<Args>(args)...);
    entry->fChunkSlot = uint16_t(++fNext);
    ++fChunk->fLive;
    return entry;
  }

 private:
  // False when the planned count is used up or no block could be had.
  bool NextChunk() {
    if (fLeft == 0) return false;
    const uint32_t size = fLeft < fChunkSize ? fLeft : fChunkSize;
    if (fChunkSize < MAX_CHUNK) fChunkSize *= 2;
    void* block = std::malloc(sizeof(CLU_EntryChunk) + size_t(size) * sizeof(CLU_Entry));
    if (!block) {
      // No block: the remaining entries are made one by one.
      fLeft = 0;
      return false;
    }
    if (fChunk) fChunk->Release();
    fChunk = static_cast<CLU_EntryChunk*>(block);
    fChunk->fLive = 1;
    fChunk->fSize = size;
    fLeft -= size;
    fNext = 0;
    fSize = size;
    return true;
  }

  CLU_EntryChunk* fChunk = nullptr;
  uint32_t fNext = 0;
  uint32_t fSize = 0;
  uint32_t fLeft;
  uint32_t fChunkSize = FIRST_CHUNK;
};
