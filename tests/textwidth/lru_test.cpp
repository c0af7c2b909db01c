/*
 * Checks the least-recently-used cache through what callers can observe: returned values, the
 * eviction flag from Add, the length, the counters and the order of evict callbacks. Fixed
 * sequences pin single rules, and a seeded random run compares every step with a list kept in
 * recency order. Callbacks capture locals by reference, so those locals are declared before the
 * cache.
 */
#include "textwidth/lru.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "textwidth/cache.h"

namespace textwidth {
namespace {

using Evicted = std::vector<std::pair<std::string, int>>;

TEST(LRU, EvictsTheLeastRecentlyUsedEntry) {
  Evicted evicted;
  auto cache = NewLRUEvict<std::string, int>(
      3, [&](const std::string& k, const int& v) { evicted.emplace_back(k, v); });
  EXPECT_FALSE(cache->Add("a", 1));
  EXPECT_FALSE(cache->Add("b", 2));
  EXPECT_FALSE(cache->Add("c", 3));
  EXPECT_EQ(cache->Len(), 3);

  EXPECT_EQ(cache->Get(std::string("a")), 1);  // a is now the most recent
  EXPECT_TRUE(cache->Add("d", 4));             // so b goes
  EXPECT_EQ(evicted, (Evicted{{"b", 2}}));
  EXPECT_FALSE(cache->Get(std::string("b")).has_value());

  EXPECT_FALSE(cache->Add("c", 30));  // replacing refreshes c and evicts nothing
  EXPECT_TRUE(cache->Add("e", 5));    // a is the oldest now
  EXPECT_EQ(evicted, (Evicted{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(cache->Get(std::string("c")), 30);
  EXPECT_EQ(cache->Get(std::string("d")), 4);
  EXPECT_EQ(cache->Get(std::string("e")), 5);
  EXPECT_EQ(cache->Len(), 3);
}

// The cache against a plain list-and-map model, over random operations.
TEST(LRU, MatchesASimpleModel) {
  for (int capacity : {1, 2, 5, 17, 64}) {
    Evicted evicted;
    LRU<int, int> cache(
        capacity, [&](const int& k, const int& v) { evicted.emplace_back(std::to_string(k), v); });
    std::list<std::pair<int, int>> model;  // most recent first
    Evicted modelEvicted;
    std::uint32_t seed = static_cast<std::uint32_t>(capacity);
    // A linear congruential generator seeded with the capacity, so a failing run repeats exactly.
    // Unsigned overflow wraps by definition, and the shift drops the low bits, which have short
    // periods in such a generator.
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    for (int step = 0; step < 20000; ++step) {
      // Drawing from about three times as many keys as fit keeps hits, misses and evictions all
      // common: capacity 5 draws keys 0 to 17.
      const int key = static_cast<int>(next() % static_cast<std::uint32_t>(3 * capacity + 3));
      auto it = std::find_if(model.begin(), model.end(), [key](auto& e) { return e.first == key; });
      if (next() % 2 == 0) {
        const auto got = cache.Get(key);
        if (it == model.end()) {
          ASSERT_FALSE(got.has_value()) << "step " << step;
        } else {
          ASSERT_EQ(got, it->second) << "step " << step;
          model.splice(model.begin(), model, it);
        }
      } else {
        const int value = step;
        bool modelEvict = false;
        if (it != model.end()) {
          it->second = value;
          model.splice(model.begin(), model, it);
        } else {
          // Only a new key in a full model evicts, and the back goes before the new entry is
          // added, so the model never exceeds the capacity.
          if (static_cast<int>(model.size()) == capacity) {
            modelEvicted.emplace_back(std::to_string(model.back().first), model.back().second);
            model.pop_back();
            modelEvict = true;
          }
          model.emplace_front(key, value);
        }
        ASSERT_EQ(cache.Add(key, value), modelEvict) << "step " << step;
      }
      ASSERT_EQ(cache.Len(), static_cast<int>(model.size()));
    }
    EXPECT_EQ(evicted, modelEvicted) << "capacity " << capacity;
  }
}

TEST(LRU, CountsHitsAndMisses) {
  LRU<int, int> cache(2);
  cache.Add(1, 10);
  cache.Get(1);
  cache.Get(1);
  cache.Get(2);
  EXPECT_EQ(cache.Hits(), 2u);
  EXPECT_EQ(cache.Misses(), 1u);
}

TEST(LRU, NoCapacityStoresNothing) {
  for (int size : {0, -5}) {
    auto cache = NewLRU<int, int>(size);
    EXPECT_FALSE(cache->Add(1, 1));
    EXPECT_FALSE(cache->Get(1).has_value());
    EXPECT_EQ(cache->Len(), 0);
    // A lookup in a cache without capacity is not counted as a miss, although it finds nothing.
    EXPECT_EQ(cache->Misses(), 0u);
  }
}

TEST(LRU, CapacityOneKeepsTheLatest) {
  LRU<int, std::string> cache(1);
  cache.Add(1, "one");
  EXPECT_TRUE(cache.Add(2, "two"));
  EXPECT_FALSE(cache.Get(1).has_value());
  EXPECT_EQ(cache.Get(2), "two");
  EXPECT_EQ(cache.Len(), 1);
}

TEST(LRU, EvictCallbackMayUseTheCache) {
  LRU<int, int>* self = nullptr;
  int lenSeen = -1;
  // The callback re-enters the cache, so Add must not run it while holding a non-recursive lock
  // that Len needs. A length of 1 shows the cache is back within its bound by then; -1 would mean
  // the callback never ran.
  LRU<int, int> cache(1, [&](const int&, const int&) { lenSeen = self->Len(); });
  self = &cache;
  cache.Add(1, 1);
  cache.Add(2, 2);
  EXPECT_EQ(lenSeen, 1);
}

TEST(LRU, LooksUpByKeyViewWithoutAKeyCopy) {
  WidthCache cache(4);
  cache.Add(CacheKey{true, "美元"}, 4);
  EXPECT_EQ(cache.Get(CacheKeyView{true, "美元"}), 4);
  EXPECT_FALSE(cache.Get(CacheKeyView{false, "美元"}).has_value());
}

TEST(LRU, ConcurrentUseKeepsTheBound) {
  LRU<int, int> cache(64);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 5000; ++i) {
        // 7 and 200 share no factor, so each thread meets all 200 keys in every 200 steps, enough
        // to fill the 64 places.
        const int key = (i * 7 + t) % 200;
        if (auto v = cache.Get(key)) {
          EXPECT_EQ(*v, key * 2);
        } else {
          // Two threads may miss the same key and both add it; the value depends on the key alone,
          // so either order leaves the same entry.
          cache.Add(key, key * 2);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.Len(), 64);
}

}  // namespace
}  // namespace textwidth
