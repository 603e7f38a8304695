// CL_StringMap: the insertion-ordered hash map behind CLU_Table.
//
// Keys are byte strings compared exactly. The map keeps an array of nodes in
// insertion order (key, value pointer, the key's hash, and flags: the top bit
// marks a removed node, the low 7 bits hold a tag of the hash) and an
// open-addressing index of node numbers: a power-of-two number of slots
// (8 at least), each 1, 2 or 4 bytes wide as the index size requires, probed
// quadratically (hash + i(i+1)/2). Keys are hashed with FNV-1. The index
// doubles when the nodes in use (removed ones included) would pass 80 % of
// its slots; rebuilding it drops removed nodes, which renumbers the nodes.
// Small indexes live inside the map object.
//
// Memory: Reserve reports a failed reservation (false, the map unchanged);
// copying, inserting and shrinking take memory from the standard allocator,
// which raises std::bad_alloc when it has none (the map unchanged).
//
// The map does not own its values: it stores CLU_Entry pointers for its
// owner (CLU_Table::Storage), which allocates and frees them. A copy has the
// same nodes, numbers and index, and the same raw value pointers. Not
// synchronised: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nupr/runtime/object.h"

class CLU_Entry;

class CL_StringMap : public CL_Object {
 public:
  static constexpr uint8_t REMOVED = 0x80;
  static constexpr uint8_t TAG_MASK = 0x7F;
  static constexpr uint32_t MIN_INDEX_SIZE = 8;
  static constexpr uint32_t NOT_FOUND = 0xFFFFFFFFu;
  // Nodes in use may fill up to LOAD_NUMERATOR / LOAD_DENOMINATOR of the slots.
  static constexpr uint32_t LOAD_NUMERATOR = 4;
  static constexpr uint32_t LOAD_DENOMINATOR = 5;

  struct Node {
    CLU_Entry* fValue;
    std::string fKey;
    uint32_t fHash;
    uint8_t fFlags;
    bool IsRemoved() const { return fFlags & REMOVED; }
  };

  CL_StringMap() = default;
  CL_StringMap(const CL_StringMap& other);
  CL_StringMap& operator=(const CL_StringMap&) = delete;
  ~CL_StringMap();

  // FNV-1 of the key's bytes: start 0x811c9dc5; for each byte multiply by
  // 16777619, then XOR the byte sign-extended.
  static uint32_t Hash(std::string_view key) {
    uint32_t hash = 0x811c9dc5u;
    for (char c : key) hash = (hash * 16777619u) ^ uint32_t(int32_t(static_cast<signed char>(c)));
    return hash;
  }

  // Live keys.
  uint32_t Count() const { return fCount; }
  // Nodes in use, removed ones included: valid node numbers are below this.
  uint32_t NodeCount() const { return uint32_t(fNodes.size()); }
  Node& GetNode(uint32_t node) { return fNodes[node]; }
  const Node& GetNode(uint32_t node) const { return fNodes[node]; }
  uint32_t IndexSize() const { return fIndexSize; }

  // The number of the live node holding `key`, or NOT_FOUND.
  uint32_t Find(std::string_view key) const { return Find(key, Hash(key)); }
  uint32_t Find(std::string_view key, uint32_t hash) const;
  // The node of `key`; when absent, a new node with a null value is added at
  // the end (sets *inserted). May rebuild the index, renumbering nodes.
  uint32_t Insert(std::string_view key, bool* inserted) { return Insert(key, Hash(key), inserted); }
  uint32_t Insert(std::string_view key, uint32_t hash, bool* inserted);
  // Marks a live node removed and returns its value, which the caller frees.
  CLU_Entry* Remove(uint32_t node);
  // Forgets every node (the caller has freed the values); with `shrink` the
  // node array and a heap index are released too.
  void Clear(bool shrink);
  // Makes room for `count` keys without rebuilding on the way. False when
  // the index could not be allocated (the map unchanged).
  bool Reserve(uint32_t count);
  // Drops removed nodes and spare node room; the index becomes the smallest
  // that holds the live keys.
  void Shrink();
  // True when the live nodes are in ascending byte order of their keys.
  bool KeysSorted() const;
  uint64_t GetMemoryUsage() const;

 private:
  static constexpr uint32_t INLINE_INDEX_BYTES = 16;

  // How a failed allocation shows: a null or false result, or
  // std::bad_alloc from the standard allocator.
  enum Failure { REPORT, RAISE };

  // The smallest index size (power of two, >= 8) for `count` nodes.
  static uint32_t IndexSizeFor(uint64_t count);
  static uint8_t SlotWidth(uint32_t indexSize) {
    return indexSize <= 256 ? 1 : indexSize <= 65536 ? 2 : 4;
  }
  uint32_t ReadSlot(uint32_t slot) const {
    switch (fIndexBytes) {
      case 1:
        return fIndex[slot];
      case 2:
        return reinterpret_cast<const uint16_t*>(fIndex)[slot];
      default:
        return reinterpret_cast<const uint32_t*>(fIndex)[slot];
    }
  }
  void WriteSlot(uint32_t slot, uint32_t value);
  // Stores node `node` in the first empty slot of `hash`'s probe sequence.
  void Place(uint32_t hash, uint32_t node);
  // A heap index block of `bytes`.
  static uint8_t* NewIndex(size_t bytes, Failure failure);
  // A fresh index of `indexSize` slots over the live nodes, compacted; false
  // when a REPORT allocation failed (nothing changed).
  bool Rebuild(uint32_t indexSize, Failure failure);
  void FreeIndex();

  std::vector<Node> fNodes;
  uint32_t fCount = 0;
  uint32_t fIndexSize = 0;  // 0: no index yet
  uint8_t fIndexBytes = 1;
  uint8_t* fIndex = nullptr;  // fInlineIndex or a heap block
  alignas(4) uint8_t fInlineIndex[INLINE_INDEX_BYTES];
};
