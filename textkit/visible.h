// The rules by which text from outside is made safe for a terminal: control
// characters shown as symbols, C1 controls and malformed bytes as U+FFFD, and
// the C and hex escapes that quoted texts are written with.
//
// Nothing here allocates except the functions that write to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textkit/words.h"

namespace textkit {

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

/// Whether `text` has no byte that `LooseChangeBytes` flags: then, under any
/// loose rules, it is its own visible form.
inline bool NoLooseChange(std::string_view text) {
  return !AnyByte(text, [](std::uint64_t w) {
    // A word of printable ASCII, the usual one, is told by the cheaper test.
    if (NotPrintableBytes(w) == 0) return false;
    return LooseChangeBytes(w) != 0;
  });
}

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

}  // namespace textkit
