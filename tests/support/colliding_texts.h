// Texts crafted against the width cache's hash as it was before the cache
// was keyed: unkeyed, that hash let anyone compute in advance texts that
// crowd the first slots of the cache's index, so that every lookup walked
// past all of them. The tests send such texts to show that they cost what
// any others cost now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The cache's hash as it was (East Asian mode off), 8-byte words read on a
// little-endian machine.
inline std::uint64_t OldWidthCacheMix(std::uint64_t x) {
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 31);
}
inline std::uint64_t OldWidthCacheHash(std::string_view s) {
  auto word = [](const char* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
      w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return w;
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (s.size() << 1);
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) h = OldWidthCacheMix(h ^ word(p, 8));
  if (n > 0) h = OldWidthCacheMix(h ^ word(p, n) ^ 0xFF);
  return OldWidthCacheMix(h);
}

// The slot of hash `h` in the index of the full cache (8192 entries in
// 16,384 slots), after the cache spreads its bits, as it still does.
inline std::size_t WidthCacheSlot(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h & (16384 - 1));
}

// `count` distinct texts of 16 bytes, "é" and fourteen ASCII letters and
// digits, whose slot under the old hash is below `slots`. With `slots`
// small against the cache's 8,192 entries, the texts the cache holds fill
// one run of slots from the start of its index, and looking up any other of
// them walks the whole run. About one text in 16,384 / `slots` qualifies.
inline std::vector<std::string> OldHashCollisions(std::size_t count, std::size_t slots) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::string> texts;
  texts.reserve(count);
  std::string text = "\xC3\xA9" + std::string(14, 'A');
  for (std::uint64_t n = 0; texts.size() < count; ++n) {
    std::uint64_t digits = n;
    for (std::size_t i = 2; i < text.size(); ++i, digits /= kLetters.size()) {
      text[i] = kLetters[digits % kLetters.size()];
    }
    if (WidthCacheSlot(OldWidthCacheHash(text)) < slots) texts.push_back(text);
  }
  return texts;
}

}  // namespace testing_support
