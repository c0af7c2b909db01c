// SipHash, a keyed hash of byte strings, for hash tables whose keys come
// from outside (J.-P. Aumasson and D. J. Bernstein, "SipHash: a fast
// short-input PRF", 2012). Unlike an unkeyed hash, texts that land in one
// slot of a table cannot be computed in advance without the key, so a
// service cannot send thousands of them to make every lookup walk them all.
//
// SipHash-c-d takes a 128-bit key, compresses the message a little-endian
// 64-bit word at a time with c rounds each, the last word holding the
// remaining bytes and the length modulo 256 in its top byte, then runs d
// finalisation rounds. The tables here use SipHash-1-3 (fewer rounds, still
// keyed); SipHash-2-4 is the paper's own, and both are checked against the
// reference vectors in tests/textwidth/siphash_test.cpp. Words are read
// byte by byte in little-endian order, so the result is the same on every
// machine, whatever its byte order and whether char is signed.
//
//     const textwidth::HashKey& key = textwidth::ProcessHashKey();
//     std::uint64_t h = textwidth::SipHash13(key, text);
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace textwidth {

/// A 128-bit key as two words: k0 from key bytes 0 to 7, k1 from bytes 8 to
/// 15, each read little-endian.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  bool operator==(const HashKey&) const = default;
};

/// The little-endian 64-bit word at `p`.
inline std::uint64_t LoadLittleEndian64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

/// SipHash-c-d of `data` under `key`: `kCompressionRounds` rounds a word,
/// `kFinalRounds` at the end.
template <int kCompressionRounds, int kFinalRounds>
std::uint64_t SipHash(const HashKey& key, std::string_view data) noexcept {
  std::uint64_t v0 = 0x736F6D6570736575ULL ^ key.k0;
  std::uint64_t v1 = 0x646F72616E646F6DULL ^ key.k1;
  std::uint64_t v2 = 0x6C7967656E657261ULL ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < kCompressionRounds; ++i) round();
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) compress(LoadLittleEndian64(p));
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = 0; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  compress(last);
  v2 ^= 0xFF;
  for (int i = 0; i < kFinalRounds; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

inline std::uint64_t SipHash13(const HashKey& key, std::string_view data) noexcept {
  return SipHash<1, 3>(key, data);
}
inline std::uint64_t SipHash24(const HashKey& key, std::string_view data) noexcept {
  return SipHash<2, 4>(key, data);
}

/// The key of this process's hash tables: drawn once, on first use, from
/// the kernel's random source (see DrawHashKey). Safe for concurrent
/// callers.
const HashKey& ProcessHashKey();

/// Fills a buffer with random bytes as getrandom(2) does: returns how many
/// it wrote, or -1 with errno set.
using RandomSource = long (*)(void* buffer, std::size_t size);

/// A key from `source`, read until 16 bytes came (a read cut short by a
/// signal, EINTR, is tried again). Should the source fail, or give nothing
/// at all, a key is made of what differs between runs and between calls:
/// the clocks, the process id, the addresses the system laid the program
/// out at, and a count of the calls; weaker than a random key, but never a
/// failure. `source` defaults to getrandom without blocking, so that a
/// system whose random pool is not ready yet falls back instead of waiting.
HashKey DrawHashKey(RandomSource source = nullptr);

}  // namespace textwidth
