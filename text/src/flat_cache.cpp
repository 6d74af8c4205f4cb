#include "flat_cache.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>

#include "base/fatal.h"

namespace tamsel::text {
namespace {

void* checked_malloc(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) base::allocation_failed(bytes);
  return p;
}

constexpr size_t kChunk = size_t{256} << 10;
// New blocks stream through the window: kept small, it stays in the processor's cache.
constexpr size_t kMaxWindow = size_t{256} << 10;

// Chunks of dropped caches, kept for the next cache (up to 64 MiB): an engine made after another
// one was dropped writes into memory that is already mapped instead of faulting in fresh pages.
class ChunkReserve {
 public:
  static ChunkReserve& get() {
    static ChunkReserve* const reserve = new ChunkReserve;  // outlives every engine
    return *reserve;
  }
  void* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!chunks_.empty()) {
        void* chunk = chunks_.back();
        chunks_.pop_back();
        return chunk;
      }
    }
    return checked_malloc(kChunk);
  }
  void give_back(std::vector<void*>& chunks) {
    const std::lock_guard lock(mutex_);
    for (void* chunk : chunks) {
      if (chunks_.size() < kKept) {
        chunks_.push_back(chunk);
      } else {
        std::free(chunk);
      }
    }
  }

 private:
  static constexpr size_t kKept = (size_t{64} << 20) / kChunk;
  std::mutex mutex_;
  std::vector<void*> chunks_;
};

}  // namespace

void* BlockPool::allocate(size_t bytes) {
  const size_t size = rounded(std::max<size_t>(bytes, 1));
  if (size > kMaxPooled) return checked_malloc(size);
  void*& free = free_[size / kGranule];
  if (free != nullptr) {
    void* block = free;
    free = *static_cast<void**>(block);
    return block;
  }
  if (left_ < size) {
    if (left_ != 0) release(bump_, left_);  // the chunk's tail serves a smaller size later
    chunks_.reserve(chunks_.size() + 1);
    bump_ = static_cast<char*>(ChunkReserve::get().take());
    chunks_.push_back(bump_);
    left_ = kChunk;
  }
  void* block = bump_;
  bump_ += size;
  left_ -= size;
  return block;
}

void BlockPool::release(void* block, size_t bytes) {
  const size_t size = rounded(std::max<size_t>(bytes, 1));
  if (size > kMaxPooled) {
    std::free(block);
    return;
  }
  void*& free = free_[size / kGranule];
  *static_cast<void**>(block) = free;
  free = block;
}

void BlockPool::clear() {
  if (!chunks_.empty()) ChunkReserve::get().give_back(chunks_);
  chunks_.clear();
  bump_ = nullptr;
  left_ = 0;
  free_.fill(nullptr);
}

void FrequencySketch::reserve(size_t entries) {
  const size_t wanted = std::bit_ceil(std::max<size_t>(entries, 128) * 8);  // a multiple of 64
  if (counts_.size() >= wanted) return;
  counts_.assign(wanted, 0);  // history is lost once per doubling
  entries_ = wanted / 8;
  additions_ = 0;
}

size_t FrequencySketch::index(uint64_t hash, int k) const {
  // The four counters of a hash share one 64-byte line: one cache miss per access, not four.
  const uint64_t h = hash * 0x9E3779B97F4A7C15u;
  const size_t line = static_cast<size_t>(h >> 40) & (counts_.size() / 64 - 1);
  return line * 64 + (static_cast<size_t>(hash >> (16 * k)) & 15) + 16 * static_cast<size_t>(k);
}

void FrequencySketch::add(uint64_t hash) {
  const unsigned current = estimate(hash);
  if (current < 15) {
    for (int k = 0; k < 4; ++k) {
      uint8_t& c = counts_[index(hash, k)];
      if (c == current) ++c;  // conservative update: only the counters at the minimum
    }
  }
  if (++additions_ >= entries_ * 10) {
    for (uint8_t& c : counts_) c >>= 1;
    additions_ /= 2;
  }
}

unsigned FrequencySketch::estimate(uint64_t hash) const {
  unsigned m = 15;
  for (int k = 0; k < 4; ++k) m = std::min<unsigned>(m, counts_[index(hash, k)]);
  return m;
}

void FrequencySketch::clear() {
  counts_.clear();
  counts_.shrink_to_fit();
  entries_ = 0;
  additions_ = 0;
}

FlatCache::FlatCache(size_t budget, size_t ceiling)
    : budget_(std::min(budget, size_t{UINT32_MAX})),
      ceiling_(std::clamp(ceiling, budget_, size_t{UINT32_MAX})),
      window_budget_(std::min(budget_ / 64, kMaxWindow)) {}

void FlatCache::link_front(List& list, uint32_t e) {
  Entry& entry = entries_[e];
  entry.prev = kNone;
  entry.next = list.head;
  if (list.head != kNone) entries_[list.head].prev = e;
  list.head = e;
  if (list.tail == kNone) list.tail = e;
  list.cost += entry.cost();
}

void FlatCache::unlink(List& list, uint32_t e) {
  Entry& entry = entries_[e];
  (entry.prev != kNone ? entries_[entry.prev].next : list.head) = entry.next;
  (entry.next != kNone ? entries_[entry.next].prev : list.tail) = entry.prev;
  list.cost -= entry.cost();
}

void FlatCache::touch(uint32_t e) {
  List& list = list_of(entries_[e]);
  if (list.head == e) return;
  unlink(list, e);
  link_front(list, e);
}

void FlatCache::index_insert(uint32_t e) {
  const uint64_t hash = entries_[e].hash;
  size_t i = hash & mask_;
  while (index_[i].entry != 0) i = (i + 1) & mask_;
  index_[i] = Slot{e + 1, static_cast<uint32_t>(hash)};
}

void FlatCache::index_erase(uint32_t e) {
  size_t i = entries_[e].hash & mask_;
  while (index_[i].entry != e + 1) i = (i + 1) & mask_;
  // Backward-shift deletion: later slots of the probe run move up so no tombstone is left.
  for (size_t j = (i + 1) & mask_; index_[j].entry != 0; j = (j + 1) & mask_) {
    const size_t home = index_[j].tag & mask_;
    const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (between) continue;
    index_[i] = index_[j];
    i = j;
  }
  index_[i] = Slot{0, 0};
}

void FlatCache::grow_index() {
  const size_t capacity = std::max<size_t>(64, index_.size() * 2);
  index_.assign(capacity, Slot{0, 0});
  mask_ = capacity - 1;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    if (entries_[e].list == 2) continue;
    size_t i = entries_[e].hash & mask_;
    while (index_[i].entry != 0) i = (i + 1) & mask_;
    index_[i] = Slot{e + 1, static_cast<uint32_t>(entries_[e].hash)};
  }
}

void FlatCache::remove(uint32_t e) {
  Entry& entry = entries_[e];
  if (entry.list != 2) unlink(list_of(entry), e);
  index_erase(e);
  pool_.release(entry.block, entry.bytes);
  entry.list = 2;
  entry.block = nullptr;
  free_entries_.push_back(e);
}

void FlatCache::admit_from_window(uint32_t keep) {
  while (window_.cost > window_budget_ && window_.tail != keep) {
    const uint32_t candidate = window_.tail;
    unlink(window_, candidate);
    entries_[candidate].list = 1;
    const size_t main_budget = budget_ - window_budget_;
    // The candidate replaces main blocks only while it has been asked for more often than each.
    while (main_.cost + entries_[candidate].cost() > main_budget) {
      if (!sketch_.active()) sketch_.reserve(size());
      const uint32_t victim = main_.tail;
      if (victim == kNone ||
          sketch_.estimate(entries_[candidate].hash) <= sketch_.estimate(entries_[victim].hash)) {
        entries_[candidate].list = 2;  // not linked anywhere now
        remember_eviction(entries_[candidate].hash);
        remove(candidate);
        break;
      }
      remember_eviction(entries_[victim].hash);
      remove(victim);
    }
    if (entries_[candidate].list == 1) link_front(main_, candidate);
  }
}

void FlatCache::remember_eviction(uint64_t hash) {
  // The table doubles while blocks keep leaving, up to one 2-byte slot per 512 bytes of the
  // ceiling (1 Mi slots for 512 MiB): a walk over about as many blocks as the ceiling holds is
  // still mostly remembered when it comes round again.
  const size_t most = std::bit_ceil(std::max<size_t>(ceiling_ / 512, 1024));
  if (ghosts_.empty() || (++ghosts_recorded_ > ghosts_.size() / 2 && ghosts_.size() < most)) {
    // An old fingerprint's new slot depends on one more bit of its hash than the old slot tells:
    // it goes to both candidates.
    std::vector<uint16_t> old = std::move(ghosts_);
    ghosts_.assign(std::max<size_t>(1024, 2 * old.size()), 0);
    ghost_mask_ = ghosts_.size() - 1;
    if (!old.empty()) {
      std::copy(old.begin(), old.end(), ghosts_.begin());
      std::copy(old.begin(), old.end(), ghosts_.begin() + static_cast<std::ptrdiff_t>(old.size()));
    }
    ghosts_recorded_ = 0;
  }
  ghosts_[hash & ghost_mask_] = fingerprint(hash);
}

void* FlatCache::insert(uint64_t hash, size_t bytes, bool may_grow) {
  hash = spread(hash);
  const size_t cost = cost_of(bytes);
  if (!ghosts_.empty() && ghosts_[hash & ghost_mask_] == fingerprint(hash)) {
    ghosts_[hash & ghost_mask_] = 0;
    // Back after leaving for lack of room: a bigger main area would have kept it. The window keeps
    // its size, so the room goes where proven blocks live. Twice its cost, since a slot remembers
    // only the latest of the blocks that left through it: each relapse seen stands for more.
    if (may_grow) budget_ = std::min(ceiling_, budget_ + 2 * cost);
  }
  if (cost > budget_) {
    // A huge request seen at a new scale gives a block of about the same size: writing it over
    // the last one spares the kernel handing out (and zeroing) as many fresh pages again.
    if (bytes > oversized_bytes_ || bytes < oversized_bytes_ / 2) {
      std::free(oversized_);
      oversized_ = nullptr;  // the malloc below may not return
      oversized_bytes_ = 0;
      oversized_ = checked_malloc(std::max<size_t>(bytes, 1));
      oversized_bytes_ = bytes;
    }
    oversized_hash_ = hash;
    return oversized_;
  }
  // Grown before the new entry is live: a rebuilt index already holding it would get it twice,
  // and the copy left behind when it goes would lead a later find to a block given back.
  if ((size() + 1) * 2 > index_.size()) grow_index();
  uint32_t e;
  if (!free_entries_.empty()) {
    e = free_entries_.back();
    free_entries_.pop_back();
  } else {
    e = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  entries_[e] = Entry{hash, pool_.allocate(bytes), static_cast<uint32_t>(bytes), kNone, kNone, 0};
  index_insert(e);
  link_front(window_, e);
  if (sketch_.active()) sketch_.reserve(size());
  admit_from_window(e);
  return entries_[e].block;
}

void FlatCache::clear() {
  for (const Entry& e : entries_) {
    if (e.list != 2 && BlockPool::rounded(e.bytes) > BlockPool::kMaxPooled) std::free(e.block);
  }
  pool_.clear();
  entries_.clear();
  free_entries_.clear();
  index_.clear();
  mask_ = 0;
  window_ = List{};
  main_ = List{};
  predicted_ = kNone;
  sketch_.clear();
  ghosts_.clear();
  ghosts_.shrink_to_fit();
  ghost_mask_ = 0;
  ghosts_recorded_ = 0;
  std::free(oversized_);
  oversized_ = nullptr;
  oversized_bytes_ = 0;
}

}  // namespace tamsel::text
