/*
 * Encodes code points as UTF-8 and finds upper-case forms by binary search in a sorted table of
 * runs.
 */
#include "textkit/utf8.h"

#include <algorithm>
#include <cstdint>

#include "textkit/upper_table.h"

namespace textkit {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && (cp < 0xE000 || cp > 0x10FFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

char32_t SimpleUpper(char32_t cp) {
  using detail::kUpperRuns;
  // Without this, the search below could return the table's start, and the step back would leave
  // the table.
  if (cp < kUpperRuns[0].first) return cp;
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  // The last run that starts at or before `cp`.
  const auto* run =
      std::upper_bound(kUpperRuns, kUpperRuns + detail::kUpperRunCount, cp,
                       [](char32_t c, const detail::UpperRun& r) { return c < r.first; }) -
      1;
  const char32_t offset = cp - run->first;
  // With step 2 and count 3, offsets 0, 2 and 4 are mapped; 3 fails the remainder test and 6 the
  // count.
  if (offset / run->step >= run->count || offset % run->step != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

}  // namespace textkit
