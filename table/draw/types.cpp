#include "table/draw/types.h"

#include "textwidth/textwidth.h"
#include "textwidth/width_table.h"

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

int MeasuredWidth(std::string_view s) {
  const int quick = QuickWidth(s);
  return quick >= 0 ? quick : textwidth::Width(s);
}

int QuickWidth(std::string_view s) {
  // Rate tables are mostly ASCII and ideographs. A character of the wide
  // class (three bytes led by E3 to E9: U+3000 to U+9FFF, above the box
  // drawing characters that a mode may narrow) is two columns in every mode,
  // and such texts measure as the sum of their characters, without the
  // cache and its lock. Any other text is for the full measure.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  int width = 0;
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c >= 0x20 && c < 0x7f) {
      ++width;
      ++i;
      continue;
    }
    if (c >= 0xe3 && c <= 0xe9 && n - i >= 3 && (p[i + 1] & 0xc0) == 0x80 &&
        (p[i + 2] & 0xc0) == 0x80) {
      const char32_t cp = ((c & 0x0fu) << 12) | ((p[i + 1] & 0x3fu) << 6) | (p[i + 2] & 0x3fu);
      // U+4E00 to U+9FFF, the unified ideographs, are all of the wide class.
      if (cp >= 0x4e00 || textwidth::ClassOf(cp) == textwidth::Class::kWide) {
        width += 2;
        i += 3;
        continue;
      }
    }
    return -1;
  }
  return width;
}

}  // namespace table
