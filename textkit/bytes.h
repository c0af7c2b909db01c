// Runs of bytes: copying the short texts a table is made of, and telling
// printable ASCII, eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textkit/words.h"

namespace textkit {

/// Copies `s` to `out` and returns the end of the copy. Short texts, the
/// bulk of table cells, take a move or two of a word and no call.
inline char* CopyBytes(char* out, std::string_view s) {
  const std::size_t n = s.size();
  const char* from = s.data();
  if (n >= 8 && n <= 16) {
    std::memcpy(out, from, 8);
    std::memcpy(out + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, from, 4);
    std::memcpy(out + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    out[0] = from[0];
    out[n / 2] = from[n / 2];
    out[n - 1] = from[n - 1];
  } else if (n > 0) {
    std::memcpy(out, from, n);
  }
  return out + n;
}

/// Whether `text` is all printable ASCII (0x20 to 0x7e).
inline bool PrintableASCII(std::string_view text) {
  return !AnyByte(text, [](std::uint64_t w) { return NotPrintableBytes(w); });
}

}  // namespace textkit
