// The process's hash key.
#include "textwidth/siphash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace textwidth {
namespace {

long getrandomNow(void* buffer, std::size_t size) {
  return static_cast<long>(getrandom(buffer, size, GRND_NONBLOCK));
}

std::uint64_t clockNs(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// A key from what differs between runs and between calls, for when no
// random bytes can be had: each piece is hashed in turn under the key so
// far, so that every bit of each reaches every bit of the key.
HashKey fallbackKey() {
  static std::atomic<std::uint64_t> calls{0};
  const int local = 0;
  const std::uint64_t pieces[] = {
      clockNs(CLOCK_REALTIME),
      clockNs(CLOCK_MONOTONIC),
      clockNs(CLOCK_PROCESS_CPUTIME_ID),
      static_cast<std::uint64_t>(getpid()),
      reinterpret_cast<std::uintptr_t>(&local),          // the stack
      reinterpret_cast<std::uintptr_t>(&fallbackKey),    // the program
      reinterpret_cast<std::uintptr_t>(&clock_gettime),  // the C library
      calls.fetch_add(1, std::memory_order_relaxed),
  };
  HashKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  for (const std::uint64_t piece : pieces) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(piece >> (8 * i));
    const std::string_view text(reinterpret_cast<const char*>(bytes), sizeof bytes);
    key = HashKey{SipHash24(key, text), SipHash24({key.k1, key.k0}, text)};
  }
  return key;
}

}  // namespace

HashKey DrawHashKey(RandomSource source) {
  if (source == nullptr) source = getrandomNow;
  unsigned char bytes[16];
  std::size_t got = 0;
  // Reads cut short by signals are tried again, though not without end.
  for (int interrupted = 0; got < sizeof bytes;) {
    const long n = source(bytes + got, sizeof bytes - got);
    if (n > 0) {
      got += std::min(static_cast<std::size_t>(n), sizeof bytes - got);
    } else if (n < 0 && errno == EINTR && ++interrupted < 100) {
      continue;
    } else {
      // No such call (ENOSYS), no random pool yet (EAGAIN), or nothing at
      // all: reading on would not help.
      return fallbackKey();
    }
  }
  return HashKey{LoadLittleEndian64(bytes), LoadLittleEndian64(bytes + 8)};
}

const HashKey& ProcessHashKey() {
  static const HashKey key = DrawHashKey();
  return key;
}

}  // namespace textwidth
