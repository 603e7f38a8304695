// CL_LRUCache: a map from text keys to values that keeps at most `capacity`
// entries, dropping the least recently used one to make room.
//
// Nodes sit in a list, most recently used first; the map finds them by a
// view of the key stored in the node (list nodes never move). Not
// synchronised: the owner locks.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <typename Value>
class CL_LRUCache {
 public:
  explicit CL_LRUCache(uint32_t capacity) : fCapacity(capacity) {}
  CL_LRUCache(const CL_LRUCache&) = delete;
  CL_LRUCache& operator=(const CL_LRUCache&) = delete;

  // The value of `key`, now the most recently used; null when absent.
  Value* Use(std::string_view key) {
    const auto found = fMap.find(key);
    if (found == fMap.end()) return nullptr;
    fRecent.splice(fRecent.begin(), fRecent, found->second);
    return &found->second->fValue;
  }

  // The value of `key` without counting it as a use; null when absent.
  const Value* Peek(std::string_view key) const {
    const auto found = fMap.find(key);
    return found == fMap.end() ? nullptr : &found->second->fValue;
  }

  // Adds `key` as the most recently used entry, then drops the least
  // recently used one when there are more than `capacity`.
  // REQUIRES: `key` is absent.
  void Insert(std::string key, Value value) {
    fRecent.push_front(Node{std::move(key), std::move(value)});
    fMap.emplace(std::string_view(fRecent.front().fKey), fRecent.begin());
    if (fRecent.size() > fCapacity) {
      fMap.erase(std::string_view(fRecent.back().fKey));
      fRecent.pop_back();
    }
  }

  uint32_t Size() const { return uint32_t(fRecent.size()); }

 private:
  struct Node {
    std::string fKey;
    Value fValue;
  };

  uint32_t fCapacity;
  std::list<Node> fRecent;
  std::unordered_map<std::string_view, typename std::list<Node>::iterator> fMap;
};
