#include "table/base/base.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "textkit/utf8.h"
#include "textwidth/textwidth.h"

namespace table {

std::string_view StateString(State s) {
  switch (s) {
    case State::On:
      return "on";
    case State::Off:
      return "off";
    default:
      return "undefined";
  }
}

namespace {

// Drawings under way on this thread (see DrawingScope).
thread_local int drawings = 0;

}  // namespace

DrawingScope::DrawingScope() {
  ++drawings;
}
DrawingScope::~DrawingScope() {
  --drawings;
}

int FullWidth(std::string_view s) {
  if (drawings == 0) return textwidth::Width(s);
  // As textwidth::Width gives it, single bytes included, but measured.
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    return s[0] == '\t' ? textwidth::TabWidth() : 1;
  }
  return textwidth::Measure(s, textwidth::CurrentMode());
}

int MeasuredWidth(std::string_view s) {
  const int quick = QuickWidth(s);
  return quick >= 0 ? quick : FullWidth(s);
}

int QuickWidth(std::string_view s) {
  // Rate tables are mostly ASCII and ideographs. A character of the wide
  // class (three bytes led by E3 to E9: U+3000 to U+9FFF, above the box
  // drawing characters that a mode may narrow) is two columns in every mode,
  // and such texts measure as the sum of their characters, without the
  // cache and its lock. Any other text is for the full measure.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // No wider than it is long: a text of up to INT_MAX bytes cannot overflow
  // the count.
  if (n > static_cast<size_t>(INT_MAX)) return -1;
  int width = 0;
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c - 0x20u < 0x5fu) {  // printable ASCII
      ++width;
      ++i;
      continue;
    }
    if (c - 0xe3u > 0xe9u - 0xe3u || n - i < 3) return -1;
    std::uint16_t tail;  // the two bytes after the lead, which must continue it
    std::memcpy(&tail, p + i + 1, sizeof tail);
    if ((tail & 0xc0c0u) != 0x8080u) return -1;
    // Led by E5 to E9: U+5000 to U+9FFF, unified ideographs all of the wide
    // class; so are those of U+4E00 up.
    if (c < 0xe5) {
      const char32_t cp = textkit::Decode(p + i, p + n).cp;
      if (cp < 0x4e00 && !textwidth::AlwaysWide(cp)) return -1;
    }
    width += 2;
    i += 3;
  }
  return width;
}

}  // namespace table
