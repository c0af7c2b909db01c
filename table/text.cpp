/*
 * Trims, splits, wraps, cuts and pads UTF-8 cell texts, measuring them in display columns.
 * Characters are read through decodeAt, which turns an invalid byte into a one-byte character, so
 * a walk over damaged text still moves forward. WrapLine chooses by mode: normal wrapping goes
 * through WrapString or WrapStringWithSpaces, which split the text into words and let WrapWords
 * pick the breaks, while break mode cuts pieces sized by BreakPoint. The trims and SplitWords
 * return views into the caller's text, which must outlive them; wrapping and padding build new
 * strings.
 */
#include "table/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>

#include "table/config.h"
#include "textkit/utf8.h"
#include "textwidth/textwidth.h"

namespace table {
namespace {

// One decoded character: its code point (-1 for an invalid byte) and length.
struct Rune {
  int32_t cp;
  size_t len;
};

Rune decodeAt(std::string_view s, size_t i) {
  const textkit::Rune r = textkit::Decode(s, i);
  // Length 1 even on failure: the loops add len to their index and would stand still on 0.
  if (!r.Valid()) return {-1, 1};
  return {static_cast<int32_t>(r.cp), static_cast<size_t>(r.len)};
}

// The last character of a non-empty `s`.
Rune decodeLast(std::string_view s) {
  size_t start = s.size() - 1;
  // A UTF-8 character has at most four bytes, so the search for its first byte goes back three at
  // most.
  const size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > stop && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
  const Rune r = decodeAt(s, start);
  // The character found must end exactly where the text ends. Otherwise the last byte is a stray
  // or cut-off one and is reported as a single invalid byte.
  if (r.cp < 0 || start + r.len != s.size()) return {-1, 1};
  return r;
}

// Cuts characters that satisfy `cut` from the front, then from the back, and stops at an invalid
// byte on either side. The result always points into `s`, which WrapStringWithSpaces needs to work
// out the length of the leading white space.
template <class Pred>
std::string_view trimBoth(std::string_view s, Pred cut) {
  while (!s.empty()) {
    const Rune r = decodeAt(s, 0);
    if (r.cp < 0 || !cut(static_cast<char32_t>(r.cp))) break;
    s.remove_prefix(r.len);
  }
  while (!s.empty()) {
    const Rune r = decodeLast(s);
    if (r.cp < 0 || !cut(static_cast<char32_t>(r.cp))) break;
    s.remove_suffix(r.len);
  }
  return s;
}

// True for an empty text too, so WrapStringWithSpaces deals with that case first. An invalid byte
// makes it false.
bool isWhiteSpaceOnly(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeAt(s, i);
    if (r.cp < 0 || !IsWhiteSpace(static_cast<char32_t>(r.cp))) return false;
    i += r.len;
  }
  return true;
}

std::string joinWords(std::span<const std::string_view> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

int widestWord(const std::vector<std::string_view>& words) {
  int widest = 0;
  for (std::string_view w : words) widest = std::max(widest, DisplayWidth(w));
  return widest;
}

constexpr int kWrapPenalty = 100000;

}  // namespace

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view TrimWhiteSpace(std::string_view s) {
  return trimBoth(s, IsWhiteSpace);
}

std::string_view TrimSpaceNotTab(std::string_view s) {
  return trimBoth(s, [](char32_t c) { return c != '\t' && IsWhiteSpace(c); });
}

std::string_view TrimTabs(std::string_view s) {
  return trimBoth(s, [](char32_t c) { return c == '\t'; });
}

std::string ExpandTabs(std::string_view s, int tabWidth) {
  std::string out;
  AppendExpandedTabs(out, s, tabWidth);
  return out;
}

// A tab becomes a fixed number of blanks whatever column it stands in; a width of 0 or less just
// removes it. `s` must not view `out`, whose buffer may move when it grows.
void AppendExpandedTabs(std::string& out, std::string_view s, int tabWidth) {
  const auto blanks = static_cast<size_t>(std::max(tabWidth, 0));
  const auto tabs = static_cast<size_t>(std::ranges::count(s, '\t'));
  // The final size: "a\tb" with a width of 4 needs 3 - 1 + 1 * 4 = 6 bytes more.
  out.reserve(out.size() + s.size() - tabs + tabs * blanks);
  for (size_t tab = s.find('\t'); tab != std::string_view::npos; tab = s.find('\t')) {
    out.append(s.substr(0, tab)).append(blanks, ' ');
    s.remove_prefix(tab + 1);
  }
  out.append(s);
}

std::vector<std::string> SplitCamelCase(std::string_view s) {
  enum Class { kLower, kUpper, kDigit, kOther };
  std::vector<std::vector<int32_t>> runs;
  int last = -1;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeAt(s, i);
    // Text with an invalid byte is not split at all but returned whole as one word.
    if (r.cp < 0) return {std::string(s)};
    Class c = kOther;
    switch (utf8proc_category(r.cp)) {
      case UTF8PROC_CATEGORY_LL:
        c = kLower;
        break;
      case UTF8PROC_CATEGORY_LU:
        c = kUpper;
        break;
      case UTF8PROC_CATEGORY_ND:
        c = kDigit;
        break;
      default:
        break;
    }
    // `last` starts at -1, which is no class, so the first character opens a run and back() below
    // has one to refer to.
    if (c != last) runs.emplace_back();
    runs.back().push_back(r.cp);
    last = c;
    i += r.len;
  }
  auto isUpper = [](int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_LU; };
  auto isLower = [](int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_LL; };
  // A capital before small letters belongs to their word: "PDFLoader" falls into "PDFL" and
  // "oader", and moving the L gives "PDF" and "Loader". For "Hello" the first run is left empty,
  // which is why empty runs are skipped below.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (!runs[i].empty() && !runs[i + 1].empty() && isUpper(runs[i].front()) &&
        isLower(runs[i + 1].front())) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  std::vector<std::string> out;
  for (const auto& run : runs) {
    if (run.empty()) continue;
    std::string text;
    bool blank = true;
    for (int32_t cp : run) {
      textkit::AppendUtf8(text, static_cast<char32_t>(cp));
      if (!IsWhiteSpace(static_cast<char32_t>(cp))) blank = false;
    }
    // Only a single underscore is dropped; "a__b" keeps "__" as a word of its own.
    if (blank || text == "_") continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::string Title(std::string_view s) {
  std::string text(s);
  std::replace(text.begin(), text.end(), '_', ' ');

  std::vector<Rune> runes;
  for (size_t i = 0; i < text.size();) {
    runes.push_back(decodeAt(text, i));
    i += runes.back().len;
  }
  // An ASCII digit or the blank; other white space does not keep a dot.
  auto digitOrSpace = [](const Rune& r) { return (r.cp >= '0' && r.cp <= '9') || r.cp == ' '; };
  std::string dotted;
  dotted.reserve(text.size());
  size_t at = 0;
  for (size_t i = 0; i < runes.size(); ++i) {
    const Rune& r = runes[i];
    if (r.cp == '.') {
      // A dot stays only if each side is a digit, a blank or the end of the text: "1.5" keeps it,
      // "No.1" becomes "NO 1". Underscores are blanks by now and count as such.
      const bool before = i == 0 || digitOrSpace(runes[i - 1]);
      const bool after = i + 1 == runes.size() || digitOrSpace(runes[i + 1]);
      dotted.push_back(before && after ? '.' : ' ');
    } else {
      dotted.append(text, at, r.len);
    }
    at += r.len;
  }

  std::string_view trimmed = TrimWhiteSpace(dotted);
  // A text such as "_" trims to nothing but still yields one blank, which WrapString passes
  // through unchanged. An empty text stays empty.
  if (trimmed.empty() && !s.empty()) return " ";
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    const Rune r = decodeAt(trimmed, i);
    if (r.cp < 0) {
      // An invalid byte is copied as it is, since it has no code point to map.
      out.push_back(trimmed[i]);
    } else {
      textkit::AppendUtf8(out, textkit::SimpleUpper(static_cast<char32_t>(r.cp)));
    }
    i += r.len;
  }
  return out;
}

std::vector<std::string_view> SplitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeAt(s, i);
    // An invalid byte counts as part of a word, so no bytes but white space are lost.
    const bool space = r.cp >= 0 && IsWhiteSpace(static_cast<char32_t>(r.cp));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Works from the last word back: cost[i] is the least cost of setting words i to the end, next[i]
// the first word of the following line. Widths 3, 2, 2, 5 with spacing 1 and limit 6 break as 3 /
// 2 2 / 5 at cost 9 + 1 + 0 = 10; filling the first line with 3 2 would cost 0 + 16 + 0 = 16.
std::vector<std::vector<std::string_view>> WrapWords(const std::vector<std::string_view>& words,
                                                     int spacing, int limit, int penalty) {
  const size_t n = words.size();
  if (n == 0) return {};
  // The widths of the words before each, summed once: a line's length is
  // then a difference, not a sum over its words.
  std::vector<int64_t> before(n + 1, 0);
  for (size_t i = 0; i < n; ++i) before[i + 1] = before[i] + DisplayWidth(words[i]);
  // length(i, j): words i..j with spacing between them.
  auto length = [&](size_t i, size_t j) {
    return before[j + 1] - before[i] + static_cast<int64_t>(j - i) * spacing;
  };
  std::vector<int64_t> cost(n, INT32_MAX);
  std::vector<size_t> next(n, n);
  for (size_t i = n; i-- > 0;) {
    if (length(i, n - 1) <= limit) {
      // The last line is free however short it is, so its slack never pulls words down from the
      // lines above.
      cost[i] = 0;
      next[i] = n;
      continue;
    }
    // `j` is the first word of the next line. It is greater than i, so cost[j] is already final.
    // On equal costs the earlier break stays.
    for (size_t j = i + 1; j < n; ++j) {
      const int64_t len = length(i, j - 1);
      const int64_t d = limit - len;
      int64_t c = d * d + cost[j];
      if (len > limit) c += penalty;
      if (c < cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
    }
  }
  std::vector<std::vector<std::string_view>> lines;
  for (size_t i = 0; i < n; i = next[i]) {
    lines.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(i),
                       words.begin() + static_cast<std::ptrdiff_t>(next[i]));
  }
  return lines;
}

std::pair<std::vector<std::string>, int> WrapString(std::string_view s, int limit) {
  // A lone blank holds no words and would otherwise come out as an empty line.
  if (s == " ") return {{std::string(s)}, limit};
  const std::vector<std::string_view> words = SplitWords(s);
  if (words.empty()) return {{std::string()}, limit};
  // Words are never split here, so the limit grows until the widest fits on a line by itself. The
  // raised limit is returned with the lines.
  limit = std::max(limit, widestWord(words));
  std::vector<std::string> lines;
  for (const auto& line : WrapWords(words, 1, limit, kWrapPenalty))
    lines.push_back(joinWords(line));
  return {lines, limit};
}

std::pair<std::vector<std::string>, int> WrapStringWithSpaces(std::string_view s, int limit) {
  if (s.empty()) return {{std::string()}, limit};
  if (isWhiteSpaceOnly(s)) {
    if (DisplayWidth(s) <= limit) return {{std::string(s)}, limit};
    if (limit < 1) return {{std::string()}, limit};
    // Longest prefix of whole grapheme clusters that fits. A text of white
    // space alone is measured as the sum of its characters, but for a
    // single byte measured alone: each prefix's width is the sum so far.
    const textwidth::Mode mode = textwidth::CurrentMode();
    size_t keep = 0, i = 0;
    int64_t sum = 0;
    auto prefixWidth = [&](size_t bytes) {
      return bytes == 1 ? static_cast<int64_t>(DisplayWidth(s.substr(0, 1))) : sum;
    };
    // The break test carries `state` from one pair of characters to the next, so it has to see the
    // pairs in order, starting from 0.
    utf8proc_int32_t state = 0, prev = -1;
    while (i < s.size()) {
      const Rune r = decodeAt(s, i);
      if (prev >= 0 && r.cp >= 0 && !utf8proc_grapheme_break_stateful(prev, r.cp, &state)) {
        // continues the current cluster
      } else if (prefixWidth(i) <= limit) {
        // `i` is a cluster boundary and everything before it fits. Four blanks at limit 2 move
        // `keep` to 0, 1 and 2, then 3 columns are too many.
        keep = i;
      }
      sum += textwidth::RuneWidth(static_cast<char32_t>(r.cp), mode);
      i += r.len;
      prev = r.cp;
    }
    if (DisplayWidth(s) <= limit) keep = s.size();
    return {{std::string(s.substr(0, keep))}, limit};
  }
  const std::string_view middle = TrimWhiteSpace(s);
  // `middle` is a view into `s`, so the distance between the pointers is the length of the leading
  // white space.
  const size_t leadLen = static_cast<size_t>(middle.data() - s.data());
  const std::string_view lead = s.substr(0, leadLen);
  const std::string_view tail = s.substr(leadLen + middle.size());
  const std::vector<std::string_view> words = SplitWords(middle);
  limit = std::max(limit, widestWord(words));
  std::vector<std::string> lines;
  for (const auto& line : WrapWords(words, 1, limit, kWrapPenalty)) {
    // The leading white space is repeated on each line, the trailing one goes on the last only.
    // The limit is applied to the words without either.
    lines.push_back(std::string(lead) + joinWords(line));
  }
  if (!lines.empty()) lines.back().append(tail);
  return {lines, limit};
}

// Counts characters, not bytes. WrapLine turns the count back into bytes with decodeAt, so both
// must step through the text in the same way.
int BreakPoint(std::string_view s, int limit) {
  if (limit < 1 || s.empty()) return 0;
  int count = 0, used = 0;
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeAt(s, i);
    const int w = DisplayWidth(s.substr(i, r.len));
    if (used + w > limit) return count == 0 ? 1 : count;
    used += w;
    ++count;
    i += r.len;
  }
  return count;
}

std::vector<std::string> WrapLine(std::string_view line, int limit, int mode, bool trimBoth) {
  switch (mode) {
    case WrapNormal:
      return trimBoth ? WrapString(line, limit).first : WrapStringWithSpaces(line, limit).first;
    case WrapTruncate: {
      if (DisplayWidth(line) <= limit) return {std::string(line)};
      const int e = DisplayWidth("…");
      // Too narrow even for the ellipsis: cut without a mark.
      if (limit < e) return {textwidth::Truncate(line, limit, "")};
      return {textwidth::Truncate(line, limit - e, "…")};
    }
    case WrapBreak: {
      // Leaves room for the mark that ends each broken piece. With a mark one column wide,
      // "abcdef" at limit 4 gives "abc↩" and then "def", which needs no mark.
      const int pieceLimit = std::max(limit - DisplayWidth("↩"), 0);
      std::vector<std::string> lines;
      std::string_view rest = line;
      while (DisplayWidth(rest) > limit) {
        // At least one character goes per piece, even if it is wider than the room left; otherwise
        // `rest` would not get shorter.
        const int n = pieceLimit <= 0 ? 1 : std::max(BreakPoint(rest, pieceLimit), 1);
        size_t bytes = 0;
        for (int k = 0; k < n && bytes < rest.size(); ++k) bytes += decodeAt(rest, bytes).len;
        lines.push_back(std::string(rest.substr(0, bytes)) + "↩");
        rest.remove_prefix(bytes);
      }
      if (DisplayWidth(rest) >= 1) lines.emplace_back(rest);
      return lines;  // empty for a line of no width
    }
    default:
      return {std::string(line)};
  }
}

// One `fill` is added per missing column, so the result meets `width` only if `fill` is one column
// wide. The same holds for PadRight and PadCenter. A text already wide enough is returned
// unchanged.
std::string PadLeft(std::string_view s, std::string_view fill, int width) {
  const int gap = width - DisplayWidth(s);
  std::string out;
  for (int i = 0; i < gap; ++i) out.append(fill);
  out.append(s);
  return out;
}

std::string PadRight(std::string_view s, std::string_view fill, int width) {
  const int gap = width - DisplayWidth(s);
  std::string out(s);
  for (int i = 0; i < gap; ++i) out.append(fill);
  return out;
}

std::string PadCenter(std::string_view s, std::string_view fill, int width) {
  const int gap = width - DisplayWidth(s);
  if (gap < 1) return std::string(s);
  // An odd gap puts the extra fill on the left: a gap of 3 gives 2 left and 1 right.
  const int left = (gap + 1) / 2;
  std::string out;
  for (int i = 0; i < left; ++i) out.append(fill);
  out.append(s);
  for (int i = left; i < gap; ++i) out.append(fill);
  return out;
}

std::string Pad(std::string_view s, std::string_view fill, int width, std::string_view align) {
  // Unlike the three functions above, this one also shortens a text that is too wide.
  if (DisplayWidth(s) > width) return textwidth::Truncate(s, width);
  if (align == AlignRight) return PadLeft(s, fill, width);
  if (align == AlignCenter) return PadCenter(s, fill, width);
  // Any other alignment, an empty one included, is set to the left.
  return PadRight(s, fill, width);
}

}  // namespace table
