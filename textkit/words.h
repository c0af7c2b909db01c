// Word-at-a-time tests behind the byte scans of textkit's headers: eight
// bytes are read as one 64-bit word and told apart by a few operations.
// Internal to textkit: the public headers include it for their inline scans;
// other folders call those scans, not these tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace textkit {

/// Word tests for `AnyByte`. kOnes has every byte 1, kHighs every top bit.
inline constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = kOnes * 0x80;
/// Bytes below `n` (at most 0x80) among eight.
constexpr std::uint64_t BytesBelow(std::uint64_t w, unsigned n) {
  return (w - kOnes * n) & ~w & kHighs;
}
/// Bytes equal to `b` among eight.
constexpr std::uint64_t BytesEqual(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return (x - kOnes) & ~x & kHighs;
}
/// Bytes among eight that are not printable ASCII: from 0x80 up, below
/// 0x20, or 0x7f (which 1 added carries into the top bit; no byte of such
/// a word is 0xff, or the first test holds).
constexpr std::uint64_t NotPrintableBytes(std::uint64_t w) {
  return (w & kHighs) | BytesBelow(w, 0x20) | ((w + kOnes) & kHighs);
}
/// Bytes among eight at which a change of visible controls may start when
/// the rules are loose (see `VisibleRules`: neither `strictUtf8` nor
/// `formatShown`): C0 controls, DEL, and 0xC2, the lead byte of the C1
/// controls.
constexpr std::uint64_t LooseChangeBytes(std::uint64_t w) {
  return BytesBelow(w, 0x20) | BytesEqual(w, 0x7f) | BytesEqual(w, 0xC2);
}
/// Whether any byte of `text` is one that `flagged` marks; `flagged` tells
/// of eight bytes at a time (a 64-bit load, any byte order) whether any of
/// them is such a byte. A text of eight bytes or more is read in whole
/// words, the last one overlapping the one before; a shorter one is made
/// into one word of its own bytes, some twice over.
template <class Word>
inline bool AnyByte(std::string_view text, Word flagged) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    if (n == 0) return false;
    std::uint32_t lo, hi;
    if (n >= 4) {
      std::memcpy(&lo, p, sizeof lo);
      std::memcpy(&hi, p + n - 4, sizeof hi);
    } else {
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      lo = b[0] | std::uint32_t{b[n / 2]} << 8 | std::uint32_t{b[n - 1]} << 16 |
           std::uint32_t{b[0]} << 24;
      hi = lo;
    }
    return flagged(std::uint64_t{lo} | std::uint64_t{hi} << 32) != 0;
  }
  std::uint64_t w;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, sizeof w);
    if (flagged(w)) return true;
  }
  std::memcpy(&w, p + n - 8, sizeof w);
  return flagged(w) != 0;
}

}  // namespace textkit
