#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsel::text {

// Blocks of up to kMaxPooled bytes carved from a few large chunks, reused by size: releasing a
// block is a push on a free list and dropping everything hands a few chunks back.
class BlockPool {
 public:
  static constexpr size_t kGranule = 16;
  static constexpr size_t kMaxPooled = 4096;

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() { clear(); }

  static size_t rounded(size_t bytes) { return (bytes + kGranule - 1) / kGranule * kGranule; }
  // A block of rounded(bytes) bytes, 16-byte aligned; larger blocks come from malloc.
  void* allocate(size_t bytes);
  void release(void* block, size_t bytes);
  // Gives every chunk back; blocks from malloc are the caller's to release.
  void clear();

 private:
  std::vector<void*> chunks_;
  char* bump_ = nullptr;
  size_t left_ = 0;
  std::array<void*, kMaxPooled / kGranule + 1> free_{};
};

// Conservative-update count-min sketch of counters up to 15: how often a hash was asked for lately.
// Counters halve every ten accesses per tracked entry, so old popularity fades.
class FrequencySketch {
 public:
  void reserve(size_t entries);
  void add(uint64_t hash);
  unsigned estimate(uint64_t hash) const;
  bool active() const { return !counts_.empty(); }
  void clear();

 private:
  size_t index(uint64_t hash, int k) const;
  std::vector<uint8_t> counts_;
  size_t entries_ = 0;
  size_t additions_ = 0;
};

// A cache of variable-sized blocks, bounded by their summed cost (bytes, with bookkeeping). Blocks
// live in a BlockPool; an open-addressing table over the hashes finds them. The caller matches a
// block against its key on a hash match, so keys live inside the blocks and are never copied.
//
// Scan resistant: a new block enters a small window (least recently used leaves first); leaving
// it, the block takes the place of the main area's least recently used block only if its hash has
// been asked for more often lately. A cyclic walk over more blocks than fit keeps a stable part
// cached instead of evicting every block just before its next use.
//
// The budget grows with the reuse the cache is shown: a block asked for again after it left for
// lack of room (it is remembered for a while) raises the budget by twice its cost, up to `ceiling`.
// A corpus bigger than the budget is then held whole after one walk instead of being redone on
// every walk, while blocks that are never asked for again keep costing the first budget only.
//
// A block costlier than the whole budget is kept as the one oversized block until the next one.
class FlatCache {
 public:
  // Both are taken as at most 4 GiB.
  FlatCache(size_t budget, size_t ceiling);
  FlatCache(const FlatCache&) = delete;
  FlatCache& operator=(const FlatCache&) = delete;
  ~FlatCache() { clear(); }

  // The block whose hash is `hash` and that `match(const void*)` accepts, marked as used;
  // nullptr when absent.
  template <typename Match>
  void* find(uint64_t hash, Match&& match) {
    hash = spread(hash);
    // A walk in the order of the last one (each pass of a sweep) asks next for the block used
    // right after this one last time: its more recent neighbour in the recency list. Checked
    // first, it spares the index's cache miss, the costliest part of a hit in a large cache.
    if (predicted_ != kNone) {
      const uint32_t e = predicted_;
      if (entries_[e].hash == hash && entries_[e].list != 2 &&
          match(static_cast<const void*>(entries_[e].block))) {
        return found(e);
      }
    }
    if (!index_.empty()) {
      const uint32_t tag = static_cast<uint32_t>(hash);
      for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot slot = index_[i];
        if (slot.entry == 0) break;
        if (slot.tag != tag) continue;
        const uint32_t e = slot.entry - 1;
        if (entries_[e].hash == hash && match(static_cast<const void*>(entries_[e].block))) {
          return found(e);
        }
      }
    }
    predicted_ = kNone;
    if (sketch_.active()) sketch_.add(hash);
    if (oversized_ != nullptr && oversized_hash_ == hash &&
        match(static_cast<const void*>(oversized_))) {
      return oversized_;
    }
    return nullptr;
  }

  // Whether a block of `hash` left for lack of room lately (and has not come back).
  bool evicted_lately(uint64_t hash) const {
    if (ghosts_.empty()) return false;
    hash = spread(hash);
    return ghosts_[hash & ghost_mask_] == fingerprint(hash);
  }

  // A new block of `bytes` for `hash`, for the caller to fill before the next call. Other blocks
  // may leave to make room; blocks found earlier must not be used afterwards. A block that left
  // lately grows the budget unless `may_grow` is false.
  void* insert(uint64_t hash, size_t bytes, bool may_grow = true);

  // Drops every block; the budget stays as grown.
  void clear();
  size_t size() const { return entries_.size() - free_entries_.size(); }
  size_t cost() const { return window_.cost + main_.cost; }
  size_t budget() const { return budget_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Entry {
    uint64_t hash;
    void* block;
    uint32_t bytes;  // below the ceiling's 2^32: costlier blocks are the oversized one
    uint32_t prev, next;
    uint8_t list;  // 0 window, 1 main, 2 free
    size_t cost() const { return cost_of(bytes); }
  };
  static_assert(sizeof(Entry) == 32);
  struct Slot {
    uint32_t entry;  // index + 1; 0: empty
    uint32_t tag;    // low bits of the hash
  };
  struct List {
    uint32_t head = kNone, tail = kNone;  // most recently used first
    size_t cost = 0;
  };

  // Every bit of the caller's hash moves the slot: callers' hashes may vary in few bits only.
  static uint64_t spread(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 33);
  }
  // The hash's top 16 bits, never 0 (an empty ghost slot); the slot comes from its low bits. A
  // block taken for one that left by mistake (1 in 32,768) only grows the budget a little.
  static uint16_t fingerprint(uint64_t hash) { return static_cast<uint16_t>(hash >> 48) | 1; }
  static size_t cost_of(size_t bytes) {
    return BlockPool::rounded(bytes) + sizeof(Entry) + 2 * sizeof(Slot) + 8;
  }
  List& list_of(const Entry& e) { return e.list == 0 ? window_ : main_; }
  void link_front(List& list, uint32_t e);
  void unlink(List& list, uint32_t e);
  void touch(uint32_t e);
  // Marks entry `e`, just found, as used and returns its block.
  void* found(uint32_t e) {
    Entry& entry = entries_[e];
    // Below the ceiling a main-area block that loses its place comes back as a relapse and grows
    // the budget, so only the window's blocks and misses need counting; that spares the sketch's
    // cache miss on most hits of a large cache.
    if (sketch_.active() && (entry.list == 0 || budget_ == ceiling_)) sketch_.add(entry.hash);
    predicted_ = entry.prev;
    touch(e);
    return entry.block;
  }
  void remove(uint32_t e);
  void index_insert(uint32_t e);
  void index_erase(uint32_t e);
  void grow_index();
  void admit_from_window(uint32_t keep);
  void remember_eviction(uint64_t hash);

  size_t budget_;
  size_t ceiling_;
  size_t window_budget_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_entries_;
  std::vector<Slot> index_;
  size_t mask_ = 0;
  List window_, main_;
  uint32_t predicted_ = kNone;  // the entry a walk in the last one's order asks for next
  BlockPool pool_;
  FrequencySketch sketch_;
  // Fingerprints of blocks that left for lack of room, one per slot (a newer one overwrites):
  // enough to tell a block asked for again from a new one without keeping the block.
  std::vector<uint16_t> ghosts_;
  size_t ghost_mask_ = 0;
  size_t ghosts_recorded_ = 0;  // since the table last doubled
  void* oversized_ = nullptr;
  size_t oversized_bytes_ = 0;  // its allocation's size
  uint64_t oversized_hash_ = 0;
};

}  // namespace tamsel::text
