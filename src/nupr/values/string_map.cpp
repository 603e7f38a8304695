#include "nupr/values/string_map.h"

#include <algorithm>
#include <cstring>
#include <new>

CL_StringMap::CL_StringMap(const CL_StringMap& other)
    : fNodes(other.fNodes), fCount(other.fCount), fIndexSize(other.fIndexSize),
      fIndexBytes(other.fIndexBytes) {
  if (!fIndexSize) return;
  const size_t bytes = size_t(fIndexSize) * fIndexBytes;
  fIndex = bytes <= INLINE_INDEX_BYTES ? fInlineIndex : NewIndex(bytes, RAISE);
  std::memcpy(fIndex, other.fIndex, bytes);
}

CL_StringMap::~CL_StringMap() { FreeIndex(); }

uint8_t* CL_StringMap::NewIndex(size_t bytes, Failure failure) {
  void* block = failure == RAISE ? ::operator new(bytes) : ::operator new(bytes, std::nothrow);
  return static_cast<uint8_t*>(block);
}

void CL_StringMap::FreeIndex() {
  if (fIndex && fIndex != fInlineIndex) ::operator delete(fIndex);
  fIndex = nullptr;
  fIndexSize = 0;
}

uint32_t CL_StringMap::IndexSizeFor(uint64_t count) {
  uint64_t size = MIN_INDEX_SIZE;
  while (count * LOAD_DENOMINATOR > size * LOAD_NUMERATOR) size <<= 1;
  // Past 2^31 slots the node count itself (an int32 on the wire, memory
  // anywhere) is the limit long before the index.
  return size > 0x80000000u ? 0x80000000u : uint32_t(size);
}

void CL_StringMap::WriteSlot(uint32_t slot, uint32_t value) {
  switch (fIndexBytes) {
    case 1:
      fIndex[slot] = uint8_t(value);
      break;
    case 2:
      reinterpret_cast<uint16_t*>(fIndex)[slot] = uint16_t(value);
      break;
    default:
      reinterpret_cast<uint32_t*>(fIndex)[slot] = value;
  }
}

void CL_StringMap::Place(uint32_t hash, uint32_t node) {
  const uint32_t mask = fIndexSize - 1;
  uint32_t slot = hash & mask;
  for (uint32_t i = 1; ReadSlot(slot) != 0; ++i) slot = (slot + i) & mask;
  WriteSlot(slot, node + 1);
}

uint32_t CL_StringMap::Find(std::string_view key, uint32_t hash) const {
  if (!fIndexSize) return NOT_FOUND;
  const uint32_t mask = fIndexSize - 1;
  const uint8_t tag = uint8_t(hash & TAG_MASK);
  uint32_t slot = hash & mask;
  // The load limit keeps empty slots in the index, and the triangular
  // probe sequence visits every slot of a power-of-two index, so the loop
  // ends.
  for (uint32_t i = 1;; ++i) {
    const uint32_t number = ReadSlot(slot);
    if (number == 0) return NOT_FOUND;
    const Node& node = fNodes[number - 1];
    // A removed node has its top flag bit set, so it never matches a tag.
    if (node.fFlags == tag && node.fHash == hash && node.fKey == key) return number - 1;
    slot = (slot + i) & mask;
  }
}

bool CL_StringMap::Rebuild(uint32_t indexSize, Failure failure) {
  // The new index comes first: without it the map must stay as it is.
  const uint8_t width = SlotWidth(indexSize);
  const size_t bytes = size_t(indexSize) * width;
  uint8_t* index = fInlineIndex;
  if (bytes > INLINE_INDEX_BYTES) {
    index = NewIndex(bytes, failure);
    if (!index) return false;
  }
  if (fCount != fNodes.size()) {
    size_t out = 0;
    for (size_t in = 0; in < fNodes.size(); ++in) {
      if (fNodes[in].IsRemoved()) continue;
      if (out != in) fNodes[out] = std::move(fNodes[in]);
      ++out;
    }
    fNodes.resize(out);
  }
  FreeIndex();
  fIndex = index;
  fIndexSize = indexSize;
  fIndexBytes = width;
  std::memset(fIndex, 0, bytes);
  for (uint32_t i = 0; i < fNodes.size(); ++i) Place(fNodes[i].fHash, i);
  return true;
}

uint32_t CL_StringMap::Insert(std::string_view key, uint32_t hash, bool* inserted) {
  const uint32_t found = Find(key, hash);
  if (found != NOT_FOUND) {
    *inserted = false;
    return found;
  }
  const uint64_t used = uint64_t(fNodes.size()) + 1;
  if (used * LOAD_DENOMINATOR > uint64_t(fIndexSize) * LOAD_NUMERATOR) {
    // Removed nodes go at the rebuild. When they make up half the nodes or
    // more, dropping them leaves enough room at the same size; otherwise the
    // index doubles. Either way the next rebuild is many inserts away.
    const uint64_t removed = used - 1 - fCount;
    uint64_t size = fIndexSize;
    if (removed * 2 < used) size *= 2;
    const uint32_t needed = IndexSizeFor(uint64_t(fCount) + 1);
    Rebuild(size > needed ? uint32_t(std::min<uint64_t>(size, 0x80000000u)) : needed, RAISE);
  }
  const uint32_t node = uint32_t(fNodes.size());
  fNodes.push_back(Node{nullptr, std::string(key), hash, uint8_t(hash & TAG_MASK)});
  Place(hash, node);
  ++fCount;
  *inserted = true;
  return node;
}

CLU_Entry* CL_StringMap::Remove(uint32_t node) {
  Node& n = fNodes[node];
  CLU_Entry* value = n.fValue;
  n.fValue = nullptr;
  n.fFlags |= REMOVED;
  std::string().swap(n.fKey);
  --fCount;
  return value;
}

void CL_StringMap::Clear(bool shrink) {
  fNodes.clear();
  fCount = 0;
  if (shrink) {
    std::vector<Node>().swap(fNodes);
    FreeIndex();
  } else if (fIndexSize) {
    std::memset(fIndex, 0, size_t(fIndexSize) * fIndexBytes);
  }
}

bool CL_StringMap::Reserve(uint32_t count) {
  const uint32_t size = IndexSizeFor(count);
  if (size > fIndexSize && !Rebuild(size, REPORT)) return false;
  if (count > fNodes.capacity()) fNodes.reserve(count);
  return true;
}

void CL_StringMap::Shrink() {
  if (fCount == 0) {
    Clear(true);
    return;
  }
  // Without memory for the smaller index the map keeps its present one.
  Rebuild(IndexSizeFor(fCount), REPORT);
  fNodes.shrink_to_fit();
}

bool CL_StringMap::KeysSorted() const {
  const std::string* previous = nullptr;
  for (const Node& node : fNodes) {
    if (node.IsRemoved()) continue;
    if (previous && !(*previous < node.fKey)) return false;
    previous = &node.fKey;
  }
  return true;
}

uint64_t CL_StringMap::GetMemoryUsage() const {
  uint64_t bytes = sizeof(*this) + uint64_t(fNodes.capacity()) * sizeof(Node);
  if (fIndex && fIndex != fInlineIndex) bytes += uint64_t(fIndexSize) * fIndexBytes;
  for (const Node& node : fNodes) {
    if (node.fKey.capacity() > 15) bytes += node.fKey.capacity() + 1;
  }
  return bytes;
}
