#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace tamsel::text {

// A cache bounded by the summed cost (approximate bytes) of its entries; the least recently used
// leave first. An entry costlier than the whole budget is not kept. `Hash` and `Equal` must be
// transparent: lookups take any probe type they accept besides `Key`.
template <typename Key, typename Value, typename Hash, typename Equal>
class LruCache {
 public:
  explicit LruCache(std::size_t budget) : budget_(budget) {}

  // The cached value for `probe`, marked as most recently used; nullptr when absent.
  template <typename Probe>
  const Value* find(const Probe& probe) {
    const auto it = index_.find(probe);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->value;
  }

  void insert(Key key, Value value, std::size_t cost) {
    if (cost > budget_) return;
    while (!entries_.empty() && used_ + cost > budget_) {
      used_ -= entries_.back().cost;
      index_.erase(&entries_.back().key);
      entries_.pop_back();
    }
    entries_.push_front(Entry{std::move(key), std::move(value), cost});
    if (!index_.emplace(&entries_.front().key, entries_.begin()).second) {
      used_ -= entries_.front().cost;  // already cached: keep the older entry
      entries_.pop_front();
      return;
    }
    used_ += cost;
  }

  void clear() {
    index_.clear();
    entries_.clear();
    used_ = 0;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t cost;
  };
  // The index points at the keys inside the list nodes, which never move.
  struct IndexHash {
    using is_transparent = void;
    std::size_t operator()(const Key* key) const { return Hash{}(*key); }
    template <typename Probe>
    std::size_t operator()(const Probe& probe) const {
      return Hash{}(probe);
    }
  };
  struct IndexEqual {
    using is_transparent = void;
    bool operator()(const Key* a, const Key* b) const { return Equal{}(*a, *b); }
    template <typename Probe>
    bool operator()(const Probe& a, const Key* b) const {
      return Equal{}(a, *b);
    }
    template <typename Probe>
    bool operator()(const Key* a, const Probe& b) const {
      return Equal{}(*a, b);
    }
  };

  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<const Key*, typename std::list<Entry>::iterator, IndexHash, IndexEqual> index_;
};

}  // namespace tamsel::text
