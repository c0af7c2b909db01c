// A size-bounded map that forgets its least recently used entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace textwidth {

/// Least-recently-used cache from `K` to `V`, safe for concurrent callers.
///
/// A capacity of 0 or less disables the cache: every lookup misses and nothing
/// is stored. `Get` accepts any key form that `Hash` and `KeyEqual` accept
/// (such as a view of the key), so a lookup need not build a key. Once full,
/// the cache reuses the evicted entry's storage for the new one.
///
/// Entries are found by open addressing, so keys whose hashes share their
/// low bits make every lookup walk past one another. A cache of keys that
/// come from outside needs a `Hash` keyed with a secret (see siphash.h and
/// the width cache's hash), never std::hash.
///
///     textwidth::LRU<std::string, int> cache(2);
///     cache.Add("a", 1);
///     if (auto v = cache.Get("a")) use(*v);
template <typename K, typename V, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<>>
class LRU {
 public:
  /// Called with the key and value of each entry pushed out by `Add`, after
  /// the cache's lock is released (so it may use the cache).
  using EvictCallback = std::function<void(const K&, const V&)>;

  explicit LRU(int size, EvictCallback onEvict = nullptr)
      : size_(size), onEvict_(std::move(onEvict)) {}
  LRU(const LRU&) = delete;
  LRU& operator=(const LRU&) = delete;

  /// The value stored under `key`, which becomes the most recently used.
  template <typename Q>
  std::optional<V> Get(const Q& key) {
    if constexpr (!std::is_invocable_v<const Hash&, const Q&>) {
      return Get(K(key));
    } else {
      if (size_ <= 0) return std::nullopt;
      const std::uint64_t h = hashOf(key);
      std::lock_guard lock(mu_);
      const std::uint32_t i = find(key, h);
      if (i == kNone) {
        misses_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
      }
      hits_.fetch_add(1, std::memory_order_relaxed);
      moveToFront(i);
      return entries_[i].value;
    }
  }

  /// Stores `value` under `key` as the most recently used entry. Returns true
  /// when the least recently used entry had to go to make room. `key` may be
  /// any form that `K` can be built from; when `K` can also be assigned from
  /// it, a reused entry takes the key by assignment (keeping its storage).
  template <typename Q>
  bool Add(Q&& key, V value) {
    if constexpr (!std::is_invocable_v<const Hash&, const std::remove_cvref_t<Q>&>) {
      return Add(K(std::forward<Q>(key)), std::move(value));
    } else {
      if (size_ <= 0) return false;
      const std::uint64_t h = hashOf(key);
      std::optional<std::pair<K, V>> evicted;
      {
        std::lock_guard lock(mu_);
        if (const std::uint32_t i = find(key, h); i != kNone) {
          entries_[i].value = std::move(value);
          moveToFront(i);
          return false;
        }
        if (entries_.size() < static_cast<std::size_t>(size_)) {
          const auto i = static_cast<std::uint32_t>(entries_.size());
          entries_.push_back(Entry{K(std::forward<Q>(key)), std::move(value), h, kNone, kNone});
          if (entries_.size() * 2 > slots_.size()) {
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
          } else {
            insertSlot(i, h);
          }
          addToFront(i);
          return false;
        }
        const std::uint32_t i = removeOldest();
        Entry& e = entries_[i];
        if (onEvict_) evicted.emplace(std::move(e.key), std::move(e.value));
        if constexpr (std::is_assignable_v<K&, Q&&>) {
          e.key = std::forward<Q>(key);
        } else {
          e.key = K(std::forward<Q>(key));
        }
        e.value = std::move(value);
        e.hash = h;
        insertSlot(i, h);
        addToFront(i);
      }
      if (evicted) onEvict_(evicted->first, evicted->second);
      return true;
    }
  }

  /// Number of entries.
  int Len() const {
    if (size_ <= 0) return 0;
    std::lock_guard lock(mu_);
    return static_cast<int>(entries_.size());
  }

  std::uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t Misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // A list node; the list runs from head_ (most recent) to tail_ through
  // entry indices.
  struct Entry {
    K key;
    V value;
    std::uint64_t hash;
    std::uint32_t prev;
    std::uint32_t next;
  };

  // One cell of the open-addressing index: an entry and the low bits of its
  // hash, so that most mismatches are rejected without touching the entry.
  struct Slot {
    std::uint32_t index = kNone;
    std::uint32_t tag = 0;
  };

  template <typename Q>
  std::uint64_t hashOf(const Q& key) const {
    // Spread the bits: the index uses the low ones, and std::hash of an
    // integer is the integer itself.
    auto x = static_cast<std::uint64_t>(hash_(key));
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    return x;
  }

  template <typename Q>
  std::uint32_t find(const Q& key, std::uint64_t h) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.index == kNone) return kNone;
      if (s.tag == static_cast<std::uint32_t>(h) && equal_(entries_[s.index].key, key)) {
        return s.index;
      }
    }
  }

  void insertSlot(std::uint32_t index, std::uint64_t h) {
    std::size_t i = h & mask_;
    while (slots_[i].index != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{index, static_cast<std::uint32_t>(h)};
  }

  // Removes the slot of entry `index`, shifting later slots of the same probe
  // run back so that every lookup still finds its entry.
  void eraseSlot(std::uint32_t index) {
    std::size_t i = entries_[index].hash & mask_;
    while (slots_[i].index != index) i = (i + 1) & mask_;
    for (std::size_t j = (i + 1) & mask_; slots_[j].index != kNone; j = (j + 1) & mask_) {
      const std::size_t home = slots_[j].tag & mask_;
      // The slot at j may move to i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }

  void rehash(std::size_t count) {
    slots_.assign(count, Slot{});
    mask_ = count - 1;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) insertSlot(i, entries_[i].hash);
  }

  void addToFront(std::uint32_t i) {
    entries_[i].prev = kNone;
    entries_[i].next = head_;
    if (head_ != kNone) entries_[head_].prev = i;
    head_ = i;
    if (tail_ == kNone) tail_ = i;
  }

  void removeNode(std::uint32_t i) {
    Entry& e = entries_[i];
    (e.prev != kNone ? entries_[e.prev].next : head_) = e.next;
    (e.next != kNone ? entries_[e.next].prev : tail_) = e.prev;
    e.prev = e.next = kNone;
  }

  void moveToFront(std::uint32_t i) {
    if (head_ == i) return;
    removeNode(i);
    addToFront(i);
  }

  // Unlinks the least recently used entry and drops it from the index;
  // returns its position for reuse.
  std::uint32_t removeOldest() {
    const std::uint32_t i = tail_;
    removeNode(i);
    eraseSlot(i);
    return i;
  }

  const int size_;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] KeyEqual equal_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t mask_ = 0;
  std::uint32_t head_ = kNone;
  std::uint32_t tail_ = kNone;
  EvictCallback onEvict_;
  mutable std::mutex mu_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
};

/// A cache of `size` entries (0 or less: a cache that stores nothing).
template <typename K, typename V, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<>>
std::unique_ptr<LRU<K, V, Hash, KeyEqual>> NewLRU(int size) {
  return std::make_unique<LRU<K, V, Hash, KeyEqual>>(size);
}

/// Like `NewLRU`, with `onEvict` called for every entry that `Add` pushes out.
template <typename K, typename V, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<>>
std::unique_ptr<LRU<K, V, Hash, KeyEqual>> NewLRUEvict(
    int size, typename LRU<K, V, Hash, KeyEqual>::EvictCallback onEvict) {
  return std::make_unique<LRU<K, V, Hash, KeyEqual>>(size, std::move(onEvict));
}

}  // namespace textwidth
