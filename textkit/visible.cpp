#include "textkit/visible.h"

#include <utf8proc.h>

#include <array>
#include <cstring>

#include "textkit/utf8.h"
#include "textkit/words.h"

namespace textkit {

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

void AppendControlSymbol(std::string& out, unsigned char c) {
  // U+2400 + code; DEL is U+2421. All are E2 90 xx in UTF-8.
  const char symbol[3] = {'\xE2', '\x90', static_cast<char>(0x80 + (c == 0x7f ? 0x21 : c & 0x1F))};
  out.append(symbol, 3);
}

namespace {

// Bytes at which a change can start: C0 controls, DEL, and the bytes from
// 0x80 on (strict, or format characters shown) or only 0xC2, the lead byte of
// the C1 controls (loose). Every other byte passes whatever follows it.
constexpr std::array<bool, 256> mayChange(bool strict) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t[0x7f] = true;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = strict || c == 0xC2;
  return t;
}
constexpr std::array<bool, 256> kMayChangeStrict = mayChange(true);
constexpr std::array<bool, 256> kMayChangeLoose = mayChange(false);

// Characters that change how the text around them is shown without being
// seen themselves: the format characters (the bidirectional controls, which
// can reorder a line, the zero-width ones, U+FEFF, U+00AD, the tags, ...), and
// the line and paragraph separators, which some terminals break lines at.
bool isFormat(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Bytes from `i` that pass unchanged as one piece (a whole character), or 0
// when the byte at `i` starts a change.
std::size_t passing(std::string_view text, std::size_t i, const VisibleRules& rules) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) {
    if (c == '\n' && rules.crLfShown && i > 0 && text[i - 1] == '\r') return 0;
    return (rules.keep >> c) & 1;
  }
  if (c == 0x7f) return 0;
  if (c < 0x80) return 1;
  const Rune r = Decode(text, i);
  if (!r.Valid()) return rules.strictUtf8 ? 0 : 1;
  if (r.cp <= 0x9f || (rules.formatShown && isFormat(r.cp))) return 0;
  return static_cast<std::size_t>(r.len);
}

// From `i` on, the index of the first byte that `rules` change, or the size.
std::size_t nextChange(std::string_view text, std::size_t i, const VisibleRules& rules) {
  const bool everyHighByte = rules.strictUtf8 || rules.formatShown;
  const auto& table = everyHighByte ? kMayChangeStrict : kMayChangeLoose;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Whole words while none of their bytes may start a change.
  const std::uint64_t extra = everyHighByte ? kHighs : 0;
  auto flagged = [extra](std::uint64_t w) { return LooseChangeBytes(w) | (w & extra); };
  while (text.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (flagged(w) != 0) break;
    i += 8;
  }
  while (i < text.size()) {
    if (!table[p[i]]) {
      ++i;
      continue;
    }
    const std::size_t n = passing(text, i, rules);
    if (n == 0) return i;
    i += n;
  }
  return text.size();
}

// The changed form of `text` from `i` on, where a change starts.
void appendFrom(std::string& out, std::string_view text, std::size_t i, const VisibleRules& rules) {
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendControlSymbol(out, c);
      ++i;
    } else {
      // A C1 control (two bytes), a format character, or a byte of no
      // well-formed sequence.
      out += kReplacement;
      i += static_cast<std::size_t>(Decode(text, i).len);
    }
    const std::size_t next = nextChange(text, i, rules);
    out.append(text.substr(i, next - i));
    i = next;
  }
}

}  // namespace

std::size_t FirstVisibleChange(std::string_view text, const VisibleRules& rules) {
  return nextChange(text, 0, rules);
}

void detail::AppendVisibleFrom(std::string& out, std::string_view text, const VisibleRules& rules) {
  const std::size_t i = nextChange(text, 0, rules);
  out.append(text.substr(0, i));
  appendFrom(out, text, i, rules);
}

std::string_view detail::VisibleFrom(std::string_view text, std::string& scratch,
                                     const VisibleRules& rules) {
  const std::size_t i = nextChange(text, 0, rules);
  if (i == text.size()) return text;
  scratch.assign(text.substr(0, i));
  appendFrom(scratch, text, i, rules);
  return scratch;
}

}  // namespace textkit
