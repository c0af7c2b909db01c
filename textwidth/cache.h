// The process-wide width cache behind Width: its key, hash and capacity.
// Internal to textwidth/; tests reach the cache through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "textwidth/lru.h"
#include "textwidth/siphash.h"

namespace textwidth {

/// Key of the width cache: the mode flag and the text as passed to Width.
struct CacheKeyView {
  bool eastAsian = false;
  std::string_view str;
};
struct CacheKey {
  bool eastAsian = false;
  std::string str;

  CacheKey() = default;
  CacheKey(bool ea, std::string s) : eastAsian(ea), str(std::move(s)) {}
  explicit CacheKey(const CacheKeyView& v) : eastAsian(v.eastAsian), str(v.str) {}
  // Reuses the text's storage when the cache recycles an entry.
  CacheKey& operator=(const CacheKeyView& v) {
    eastAsian = v.eastAsian;
    str.assign(v.str);
    return *this;
  }
};
/// Hash of a cache key: SipHash-1-3 of the text under the process's key,
/// one bit of which the mode flips, so that a service cannot choose texts
/// that crowd one slot of the cache.
struct CacheKeyHash {
  using is_transparent = void;
  CacheKeyHash() : key(ProcessHashKey()) {}
  explicit CacheKeyHash(const HashKey& k) : key(k) {}
  std::size_t operator()(const CacheKeyView& k) const noexcept { return Hash(k.str, k.eastAsian); }
  std::size_t operator()(const CacheKey& k) const noexcept { return Hash(k.str, k.eastAsian); }
  std::size_t Hash(std::string_view s, bool eastAsian) const noexcept {
    return static_cast<std::size_t>(SipHash13({key.k0 ^ (eastAsian ? 1 : 0), key.k1}, s));
  }
  HashKey key;
};
struct CacheKeyEqual {
  using is_transparent = void;
  static CacheKeyView View(const CacheKey& k) { return {k.eastAsian, k.str}; }
  static CacheKeyView View(const CacheKeyView& k) { return k; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    const CacheKeyView x = View(a), y = View(b);
    return x.eastAsian == y.eastAsian && x.str == y.str;
  }
};
using WidthCache = LRU<CacheKey, int, CacheKeyHash, CacheKeyEqual>;

/// Capacity of the process-wide width cache.
inline constexpr int kWidthCacheSize = 8192;
/// Texts longer than this are not cached, so that the cache holds at most
/// kWidthCacheSize times this many bytes of texts (8 MiB).
inline constexpr std::size_t kCachedTextBytes = 1024;

/// The process-wide width cache (created by Init).
WidthCache& Cache();

}  // namespace textwidth
