// A size-bounded map that forgets its least recently used entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace textwidth {

/// Least-recently-used cache from `K` to `V`, safe for concurrent callers.
///
/// A capacity of 0 or less disables the cache: every lookup misses and nothing
/// is stored. When `Hash` and `KeyEqual` are transparent (declare
/// `is_transparent`), `Get` accepts any key form they understand, so a lookup
/// by a view of the key allocates nothing.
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
      : size_(size), onEvict_(std::move(onEvict)) {
    if (size_ > 0) items_.reserve(static_cast<std::size_t>(size_));
  }
  LRU(const LRU&) = delete;
  LRU& operator=(const LRU&) = delete;

  /// The value stored under `key`, which becomes the most recently used.
  template <typename Q>
  std::optional<V> Get(const Q& key) {
    if (size_ <= 0) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) {
      misses_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    hits_.fetch_add(1, std::memory_order_relaxed);
    moveToFront(&it->second);
    return it->second.value;
  }

  /// Stores `value` under `key` as the most recently used entry. Returns true
  /// when the least recently used entry had to go to make room.
  bool Add(K key, V value) {
    if (size_ <= 0) return false;
    std::optional<std::pair<K, V>> evicted;
    {
      std::lock_guard lock(mu_);
      if (auto it = items_.find(key); it != items_.end()) {
        it->second.value = std::move(value);
        moveToFront(&it->second);
        return false;
      }
      if (items_.size() >= static_cast<std::size_t>(size_)) {
        // Reuse the oldest node for the new entry: no allocation once full.
        auto node = removeOldest();
        if (onEvict_) evicted.emplace(std::move(node.key()), std::move(node.mapped().value));
        node.key() = std::move(key);
        node.mapped().value = std::move(value);
        insertFront(std::move(node));
      } else {
        auto [it, inserted] = items_.try_emplace(std::move(key), std::move(value));
        it->second.key = &it->first;
        addToFront(&it->second);
        return false;
      }
    }
    if (evicted) onEvict_(evicted->first, evicted->second);
    return true;
  }

  /// Number of entries.
  int Len() const {
    if (size_ <= 0) return 0;
    std::lock_guard lock(mu_);
    return static_cast<int>(items_.size());
  }

  std::uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t Misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  struct entry {
    explicit entry(V v) : value(std::move(v)) {}
    V value;
    const K* key = nullptr;
    entry* prev = nullptr;
    entry* next = nullptr;
  };
  using Map = std::unordered_map<K, entry, Hash, KeyEqual>;

  void addToFront(entry* e) {
    e->prev = nullptr;
    e->next = head_;
    if (head_) head_->prev = e;
    head_ = e;
    if (!tail_) tail_ = e;
  }

  void removeNode(entry* e) {
    (e->prev ? e->prev->next : head_) = e->next;
    (e->next ? e->next->prev : tail_) = e->prev;
    e->prev = e->next = nullptr;
  }

  void moveToFront(entry* e) {
    if (head_ == e) return;
    removeNode(e);
    addToFront(e);
  }

  // Unlinks the least recently used entry and takes its node out of the map.
  typename Map::node_type removeOldest() {
    entry* oldest = tail_;
    removeNode(oldest);
    return items_.extract(*oldest->key);
  }

  void insertFront(typename Map::node_type node) {
    auto result = items_.insert(std::move(node));
    entry* e = &result.position->second;
    e->key = &result.position->first;
    addToFront(e);
  }

  const int size_;
  Map items_;
  entry* head_ = nullptr;
  entry* tail_ = nullptr;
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
