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
  std::uint32_t keep;  // bit c set: C0 control c passes unchanged
  bool keepCrLf;       // a carriage return directly before a line feed passes
  bool strictUtf8;     // each byte of no well-formed sequence becomes U+FFFD;
                       // otherwise such bytes pass unchanged
};

/// The set of C0 controls among `controls`, for `VisibleRules::keep`.
constexpr std::uint32_t Controls(std::string_view controls) {
  std::uint32_t mask = 0;
  for (char c : controls) {
    if (static_cast<unsigned char>(c) < 0x20) mask |= std::uint32_t{1} << c;
  }
  return mask;
}

/// The error line's rules: tab, line feed and CR LF pass, so that a quoted
/// reply keeps its lines; anything else that could drive a terminal, and
/// every byte outside UTF-8, is shown.
inline constexpr VisibleRules kErrorText{Controls("\t\n"), true, true};
/// An argument quoted in a one-line message: as `kErrorText`, but line feeds
/// and carriage returns are shown too.
inline constexpr VisibleRules kOneLineText{Controls("\t"), false, true};

/// Index of the first byte of `text` that `rules` change, or its size.
std::size_t FirstVisibleChange(std::string_view text, const VisibleRules& rules);

/// `text` made visible by `rules`, appended to `out`. The result holds no C0
/// control outside `keep` (and CR LF), no DEL and no C1 control; under
/// `strictUtf8` it is well-formed UTF-8.
void AppendVisible(std::string& out, std::string_view text, const VisibleRules& rules);

/// `text` itself when `rules` change nothing in it, else its visible form,
/// kept in `scratch`.
std::string_view Visible(std::string_view text, std::string& scratch, const VisibleRules& rules);

}  // namespace textkit
