// UTF-8 decoding and encoding, and the simple upper-case mapping: what the
// program's layers share about characters.
//
//   for (const auto* p = begin; p < end;) {
//     const textkit::Rune r = textkit::Decode(p, end);
//     if (!r.Valid()) ...  // one byte of no well-formed sequence, read as U+FFFD
//     p += r.len;
//   }
//
// Nothing here allocates except AppendUtf8, which writes to a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textkit {

inline constexpr char32_t kReplacementChar = 0xFFFD;
/// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// One decoded character.
struct Rune {
  char32_t cp;  // U+FFFD for a byte that starts no well-formed sequence
  int len;      // bytes taken, 1 to 4

  /// False for a byte of no well-formed sequence. A U+FFFD that stood in the
  /// text takes three bytes, so it is told apart by its length.
  constexpr bool Valid() const { return cp < 0x80 || len > 1; }
};

/// Decodes the character at `p` (`p` < `end`). A byte that starts no
/// well-formed sequence (a stray continuation byte, an overlong form, a
/// surrogate, a value past U+10FFFF, a sequence cut off by `end`) gives
/// U+FFFD and a length of 1, so that decoding goes on at the next byte.
inline Rune Decode(const unsigned char* p, const unsigned char* end) {
  constexpr Rune kBad{kReplacementChar, 1};
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const auto avail = end - p;
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xC2) return kBad;
  if (b0 < 0xE0) {
    if (avail < 2 || !cont(p[1])) return kBad;
    return {((b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
  }
  // The second byte's range excludes overlong forms, surrogates and values
  // past U+10FFFF.
  if (b0 < 0xF0) {
    if (avail < 3) return kBad;
    const unsigned b1 = p[1];
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(p[2])) return kBad;
    return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F), 3};
  }
  if (b0 < 0xF5) {
    if (avail < 4) return kBad;
    const unsigned b1 = p[1];
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(p[2]) || !cont(p[3])) return kBad;
    return {((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F), 4};
  }
  return kBad;
}

/// The character at byte `i` of `s` (`i` < `s.size()`).
inline Rune Decode(std::string_view s, std::size_t i = 0) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return Decode(p + i, p + s.size());
}

/// Appends `cp` in UTF-8; a surrogate or a value past U+10FFFF, which no
/// UTF-8 can hold, as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

/// The simple upper-case mapping of the Unicode data (UnicodeData.txt field
/// 12): `cp` itself when it has none, as for ß, the ligatures and ideographs.
char32_t SimpleUpper(char32_t cp);

}  // namespace textkit
