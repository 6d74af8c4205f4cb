#include "flat_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

namespace tamsel::text {
namespace {

// Blocks hold their key: an 8-byte number.
void* put(FlatCache& cache, uint64_t hash, uint64_t key, size_t bytes = 64) {
  void* block = cache.insert(hash, bytes);
  std::memcpy(block, &key, sizeof key);
  return block;
}
bool has(FlatCache& cache, uint64_t hash, uint64_t key) {
  return cache.find(hash, [&](const void* b) { return std::memcmp(b, &key, sizeof key) == 0; }) !=
         nullptr;
}

TEST(FlatCache, FindsEveryBlockThroughCollisionsAndRemovals) {
  // Few distinct hashes: long probe runs, many equal hashes, and removals in their middle.
  FlatCache cache(size_t{1} << 20, size_t{1} << 20);
  std::mt19937_64 random(7);
  std::map<uint64_t, uint64_t> expected;  // key -> hash
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = random() % 4000;
    const uint64_t hash = (key % 97) * 0x10001;
    if (!has(cache, hash, key)) {
      put(cache, hash, key);
      expected[key] = hash;
    }
  }
  ASSERT_LE(cache.cost(), size_t{1} << 20);
  size_t present = 0;
  for (const auto& [key, hash] : expected) present += has(cache, hash, key);
  EXPECT_EQ(present, cache.size());
  EXPECT_FALSE(has(cache, 5 * 0x10001, 100005));  // never inserted
}

TEST(FlatCache, AWalkInTheLastOnesOrderFindsExactlyWhatTheIndexFinds) {
  // The same walk again and again, with hashes shared by many keys, keys never inserted asked
  // for in between, and blocks removed and added under hashes the walk expects next.
  FlatCache cache(size_t{1} << 20, size_t{1} << 20);
  constexpr uint64_t kKeys = 500;
  const auto hash_of = [](uint64_t key) { return key % 7; };
  for (uint64_t key = 0; key < kKeys; ++key) put(cache, hash_of(key), key);
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    for (uint64_t key = 0; key < kKeys; ++key) {  // the walk alone
      ASSERT_TRUE(has(cache, hash_of(key), key)) << key;
    }
    for (uint64_t key = 0; key < kKeys; ++key) {
      ASSERT_TRUE(has(cache, hash_of(key), key)) << key;
      // Same hash as the block the walk asks for next, other key: must not be taken for it.
      if (key % 2 == 0) {
        ASSERT_FALSE(has(cache, hash_of(key + 1), kKeys + key)) << key;
      }
    }
    // A fresh block under the next key's hash between two steps of the walk.
    put(cache, hash_of(1), 10 * kKeys + static_cast<uint64_t>(pass));
    ASSERT_TRUE(has(cache, hash_of(0), 0));
    ASSERT_TRUE(has(cache, hash_of(1), 1));
    ASSERT_TRUE(has(cache, hash_of(1), 10 * kKeys + static_cast<uint64_t>(pass)));
  }
  cache.clear();
  EXPECT_FALSE(has(cache, hash_of(0), 0));
  put(cache, hash_of(3), 3);
  EXPECT_TRUE(has(cache, hash_of(3), 3));
  EXPECT_FALSE(has(cache, hash_of(4), 4));
}

TEST(FlatCache, ACyclicWalkLargerThanTheBudgetKeepsAStablePartCached) {
  // About 1,000 blocks fit; walk 4,000 in the same order again and again. A plain least-recently
  // used cache evicts every block just before its next use and never hits.
  constexpr size_t kBlock = 1000;
  FlatCache cache(1000 * (kBlock + 128), 1000 * (kBlock + 128));  // never grows
  constexpr uint64_t kKeys = 4000;
  size_t hits_last_pass = 0;
  for (int pass = 0; pass < 6; ++pass) {
    hits_last_pass = 0;
    for (uint64_t key = 0; key < kKeys; ++key) {
      const uint64_t hash = key * 0x9E3779B97F4A7C15u;
      if (has(cache, hash, key)) {
        ++hits_last_pass;
      } else {
        put(cache, hash, key, kBlock);
      }
    }
    EXPECT_LE(cache.cost(), 1000 * (kBlock + 128));
  }
  EXPECT_GT(hits_last_pass, 600u);
}

TEST(FlatCache, GrowsToHoldACycleItIsAskedForAgainUpToItsCeiling) {
  // About 1,000 blocks fit the budget; a walk over 4,000 is asked for again and again.
  constexpr size_t kBlock = 1000;
  constexpr uint64_t kKeys = 4000;
  const auto walk = [&](FlatCache& cache, bool may_grow) {
    size_t hits = 0;
    for (uint64_t key = 0; key < kKeys; ++key) {
      const uint64_t hash = key * 0x9E3779B97F4A7C15u;
      if (has(cache, hash, key)) {
        ++hits;
      } else {
        void* block = cache.insert(hash, kBlock, may_grow);
        std::memcpy(block, &key, sizeof key);
      }
    }
    return hits;
  };
  const size_t budget = 1000 * (kBlock + 128);
  struct Case {
    const char* name;
    size_t ceiling;
    bool may_grow;
    size_t least_hits, most_hits;  // in the last of six walks
  };
  for (const Case& c :
       {Case{"room for all", 8 * budget, true, kKeys, kKeys},
        Case{"room for half", 2 * budget, true, 1700, 2 * budget / 1064},  // 1064: a block's cost
        Case{"not allowed to grow", 8 * budget, false, 600, 1100}}) {
    SCOPED_TRACE(c.name);
    FlatCache cache(budget, c.ceiling);
    size_t hits = 0;
    for (int pass = 0; pass < 6; ++pass) hits = walk(cache, c.may_grow);
    EXPECT_GE(hits, c.least_hits);
    EXPECT_LE(hits, c.most_hits);
    EXPECT_LE(cache.budget(), c.ceiling);
    EXPECT_LE(cache.cost(), cache.budget());
    if (!c.may_grow) {
      EXPECT_EQ(cache.budget(), budget);
    }
  }
}

TEST(FlatCache, NewBlocksThatAreNeverAskedForAgainDoNotGrowIt) {
  const size_t budget = 100 * (1000 + 128);
  FlatCache cache(budget, 100 * budget);
  size_t taken_for_returning = 0;  // short fingerprints mistake about 1 in 32,768 new blocks
  for (uint64_t key = 0; key < 20000; ++key) {
    taken_for_returning += cache.evicted_lately(key * 0x9E3779B97F4A7C15u);
    put(cache, key * 0x9E3779B97F4A7C15u, key, 1000);
  }
  EXPECT_LE(taken_for_returning, 4u);
  EXPECT_LE(cache.budget(), budget + taken_for_returning * 2 * 1200);
  EXPECT_TRUE(cache.evicted_lately(19000 * 0x9E3779B97F4A7C15u));   // left, and remembered
  EXPECT_FALSE(cache.evicted_lately(19999 * 0x9E3779B97F4A7C15u));  // still there
}

TEST(FlatCache, KeepsTheLatestBlockCostlierThanTheBudget) {
  FlatCache cache(4096, 4096);
  put(cache, 1, 1, 100000);
  EXPECT_TRUE(has(cache, 1, 1));
  put(cache, 2, 2, 100);
  EXPECT_TRUE(has(cache, 1, 1));  // small blocks leave it alone
  put(cache, 3, 3, 200000);
  EXPECT_TRUE(has(cache, 3, 3));
  EXPECT_FALSE(has(cache, 1, 1));  // only the latest one is kept
  // Larger, smaller and far smaller successors (the sanitizers see every byte written).
  for (const size_t bytes : {size_t{300000}, size_t{250000}, size_t{90000}}) {
    SCOPED_TRACE(bytes);
    void* block = cache.insert(4 + bytes, bytes);
    std::memset(block, 0x5A, bytes);
    const uint64_t key = 4 + bytes;
    std::memcpy(block, &key, sizeof key);
    EXPECT_TRUE(has(cache, 4 + bytes, 4 + bytes));
    EXPECT_FALSE(has(cache, 3, 3));
  }
  cache.clear();
  EXPECT_FALSE(has(cache, 3, 3));
  EXPECT_FALSE(has(cache, 2, 2));
}

}  // namespace
}  // namespace tamsel::text
