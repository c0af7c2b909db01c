// The small pieces of text handling that the program's layers share: UTF-8
// decoding and encoding, hex digits, the simple upper-case mapping, and the
// rules by which control characters from outside are made visible.
//
//   for (const auto* p = begin; p < end;) {
//     const textkit::Rune r = textkit::Decode(p, end);
//     if (!r.Valid()) ...  // one byte of no well-formed sequence, read as U+FFFD
//     p += r.len;
//   }
//
// Nothing here allocates except the functions that write to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// Lower-case hex digits by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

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
/// Whether `text` has no byte that `LooseChangeBytes` flags: then, under any
/// loose rules, it is its own visible form.
inline bool NoLooseChange(std::string_view text) {
  return !AnyByte(text, [](std::uint64_t w) {
    // A word of printable ASCII, the usual one, is told by the cheaper test.
    if (NotPrintableBytes(w) == 0) return false;
    return LooseChangeBytes(w) != 0;
  });
}

/// Whether `text` is all printable ASCII (0x20 to 0x7e).
inline bool PrintableASCII(std::string_view text) {
  return !AnyByte(text, [](std::uint64_t w) { return NotPrintableBytes(w); });
}

/// Appends the low `digits` hex digits of `value`, most significant first.
void AppendHex(std::string& out, std::uint32_t value, int digits);

/// The C escape of a control character that has one (\a \b \f \n \r \t
/// \v), else the empty text.
constexpr std::string_view CEscape(char32_t c) noexcept {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

/// The simple upper-case mapping of the Unicode data (UnicodeData.txt field
/// 12): `cp` itself when it has none, as for ß, the ligatures and ideographs.
char32_t SimpleUpper(char32_t cp);

// --- visible controls ---------------------------------------------------

/// Appends the visible symbol of a C0 control or DEL: U+2400 + code (ESC
/// "␛", CR "␍"), and "␡" for DEL.
void AppendControlSymbol(std::string& out, unsigned char c);

/// How a text from outside is made safe for a terminal. Every C0 control not
/// kept becomes its symbol (`AppendControlSymbol`), DEL becomes "␡" and every
/// C1 control (U+0080 to U+009F) becomes U+FFFD.
struct VisibleRules {
  /// Bit c set: C0 control c passes unchanged.
  std::uint32_t keep;
  /// A line feed directly after a carriage return is shown ("␊") even when
  /// line feeds are kept.
  bool crLfShown;
  /// Each byte of no well-formed sequence becomes U+FFFD; otherwise such
  /// bytes pass unchanged.
  bool strictUtf8;
  /// Each format character (general category Cf: the bidirectional
  /// embeddings, overrides, isolates and marks, U+FEFF, the zero-width
  /// characters, ...) and U+2028, U+2029 become U+FFFD.
  bool formatShown = false;
};

/// The set of C0 controls among `controls`, for `VisibleRules::keep`.
constexpr std::uint32_t Controls(std::string_view controls) {
  std::uint32_t mask = 0;
  for (char c : controls) {
    if (static_cast<unsigned char>(c) < 0x20) mask |= std::uint32_t{1} << c;
  }
  return mask;
}

/// The error line's rules: tab and line feed pass, so that a quoted reply
/// keeps its lines; a CR LF is shown ("␍␊"), so that the one CR LF that ends
/// the line is the program's own; format characters, which could reorder
/// what is shown or hide part of it, become U+FFFD; anything else that could
/// drive a terminal, and every byte outside UTF-8, is shown.
inline constexpr VisibleRules kErrorText{Controls("\t\n"), true, true, true};
/// An argument quoted in a one-line message: as `kErrorText`, but line feeds
/// and carriage returns are shown too.
inline constexpr VisibleRules kOneLineText{Controls("\t"), true, true, true};

/// Index of the first byte of `text` that `rules` change, or its size.
std::size_t FirstVisibleChange(std::string_view text, const VisibleRules& rules);

namespace detail {
void AppendVisibleFrom(std::string& out, std::string_view text, const VisibleRules& rules);
std::string_view VisibleFrom(std::string_view text, std::string& scratch,
                             const VisibleRules& rules);
}  // namespace detail

/// `text` made visible by `rules`, appended to `out`. The result holds no C0
/// control outside `keep`, no DEL and no C1 control; under `crLfShown` no CR
/// LF, under `formatShown` no format character, under `strictUtf8` it is
/// well-formed UTF-8.
inline void AppendVisible(std::string& out, std::string_view text, const VisibleRules& rules) {
  // Under loose rules most texts hold nothing to change, which is told here
  // without a call.
  if (!rules.strictUtf8 && !rules.formatShown && NoLooseChange(text)) {
    out.append(text);
    return;
  }
  detail::AppendVisibleFrom(out, text, rules);
}

/// `text` itself when `rules` change nothing in it, else its visible form,
/// kept in `scratch`.
inline std::string_view Visible(std::string_view text, std::string& scratch,
                                const VisibleRules& rules) {
  if (!rules.strictUtf8 && !rules.formatShown && NoLooseChange(text)) return text;
  return detail::VisibleFrom(text, scratch, rules);
}

/// `n` in decimal with a comma between groups of three digits: "1,209,208".
std::string GroupedDigits(std::uint64_t n);

/// How `SizeText` writes a size that is no whole number of mebibytes.
struct SizeForm {
  bool kibibytes = true;     // whole kibibytes as such: "64 KiB"
  bool groupDigits = false;  // bytes as "1,000 bytes" rather than "1000 bytes"
};

/// A size as the limit it is: "16 MiB" for whole mebibytes, else as `form`
/// says ("64 KiB", "1000 bytes", "1,000 bytes"); "0 bytes" for none.
std::string SizeText(std::uint64_t bytes, SizeForm form = {});

}  // namespace textkit
