#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "textwidth/cache.h"
#include "textwidth/runes.h"
#include "textwidth/textwidth.h"

namespace textwidth {
namespace {

#define ESC "\x1b"
#define BEL "\x07"

constexpr Mode kPlain{false, false};
constexpr Mode kEastAsian{true, false};
constexpr Mode kEastAsianNarrowBox{true, true};

struct WidthCase {
  const char* name;
  std::string text;
  int plain;      // without East Asian mode
  int eastAsian;  // with it
};

// Widths that the tab width does not influence.
const std::vector<WidthCase> kCases = {
    {"empty", "", 0, 0},
    {"letter", "a", 1, 1},
    {"number", "712.35", 6, 6},
    {"date-time", "2025-11-04 10:30:00", 19, 19},
    {"long ascii", "The quick brown fox jumps over the lazy dog", 43, 43},
    {"ideographs", "美元", 4, 4},
    {"header word", "现汇买入价", 10, 10},
    {"fullwidth parenthesis", "\uFF08", 2, 2},
    {"ascii and ideographs", "USD美元", 7, 7},
    {"middle dot", "\u00B7", 1, 2},
    {"e acute", "\u00E9", 1, 2},
    {"em dash", "\u2014", 1, 2},
    {"greek", "\u03B1\u03B2", 2, 4},
    {"ellipsis", "\u2026", 1, 2},
    {"private use", "\uE000", 1, 2},
    {"replacement character", "\uFFFD", 1, 1},
    {"box drawing", "\u2500", 1, 2},
    {"control inside text", "a" BEL, 1, 1},
    {"newline inside text", "a\nb", 2, 2},
    {"DEL inside text", "a\x7f", 1, 1},
    {"C1 control", "a\u0085", 1, 1},
    {"soft hyphen", "a\u00AD", 1, 1},
    {"zero width space", "a\u200Bb", 2, 2},
    {"combining acute", "e\u0301", 1, 1},
    {"combining grave is zero, not ambiguous", "\u0300", 0, 0},
    {"wide combining mark", "\u302A", 0, 0},
    {"kana voicing mark", "\u3099", 0, 0},
    {"variation selector", "\u2764\uFE0F", 1, 1},
    {"supplementary variation selector", "\u8FBB\U000E0100", 2, 2},
    {"thumbs up with skin tone", "\U0001F44D\U0001F3FD", 4, 4},
    {"emoji", "\U0001F600", 2, 2},
    {"copyright sign", "\u00A9", 1, 1},
    {"ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 6, 6},
    {"flag", "\U0001F1E8\U0001F1F3", 4, 4},
    {"hangul jamo medial", "\u1160", 1, 1},
    {"hangul syllable", "\uAC00", 2, 2},
    {"ideograph extension B", "\U00020000", 2, 2},
    {"plane 2 unassigned", "\U0002FFFD", 2, 2},
    {"plane 2 last two", "\U0002FFFE\U0002FFFF", 2, 2},
    {"plane 3 unassigned", "\U0003FFFD", 2, 2},
    {"noncharacter FFFE", "a\uFFFE", 1, 1},
    {"mark newer than the category data", "\u0897", 1, 1},
    {"mark in the category data", "\U0001171E", 0, 0},
    // Invalid UTF-8: one column per bad byte.
    {"lone continuation byte", "\x80", 1, 1},
    {"truncated sequence", "\xe7\xbe", 2, 2},
    {"overlong slash", "\xc0\xaf", 2, 2},
    {"encoded surrogate", "\xed\xa0\x80", 3, 3},
    {"above U+10FFFF", "\xf4\x90\x80\x80", 4, 4},
    {"bad byte then ideograph", "\xff美", 3, 3},
    // Escape sequences.
    {"SGR colour", ESC "[31mred" ESC "[0m", 3, 3},
    {"OSC 8 hyperlink", ESC "]8;;https://example.org" ESC "\\text" ESC "]8;;" ESC "\\", 4, 4},
    {"OSC ended by BEL", ESC "]0;title" BEL "ab", 2, 2},
    {"OSC with a newline is not removed", ESC "]0;a\nb" BEL "c", 6, 6},
    {"unknown escape", ESC "x", 1, 1},
    {"charset escape", ESC "(Bab", 4, 4},
    {"CSI with intermediates", ESC "[1 qab", 2, 2},
    {"unfinished CSI counts as text", ESC "[31", 3, 3},
    {"escape around ideographs", ESC "[1m美元" ESC "[0m", 4, 4},
};

void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

class WidthTable : public ::testing::TestWithParam<WidthCase> {};

TEST_P(WidthTable, BothModes) {
  const WidthCase& c = GetParam();
  EXPECT_EQ(Measure(c.text, kPlain), c.plain);
  EXPECT_EQ(Measure(c.text, kEastAsian), c.eastAsian);
  const Mode process = CurrentMode();
  EXPECT_EQ(Width(c.text), process.eastAsian ? c.eastAsian : c.plain);
  // Twice: the second answer comes from the cache.
  EXPECT_EQ(Width(c.text), process.eastAsian ? c.eastAsian : c.plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidthTable, ::testing::ValuesIn(kCases), [](const auto& test) {
  std::string name;
  for (char c : std::string_view(test.param.name)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
});

// A plain one-code-point-at-a-time measure to check the fast one against.
int referenceMeasure(std::string_view s, Mode mode) {
  int w = 0;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      const char32_t c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) cp = c, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const char32_t c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                         (s[i + 3] & 0x3F);
      if (c >= 0x10000 && c <= 0x10FFFF) cp = c, len = 4;
    }
    w += RuneWidth(cp, mode);
    i += len;
  }
  return w;
}

TEST(Width, AgreesWithACodePointByCodePointMeasure) {
  // Pieces that stress the decoder: every sequence length, truncated and
  // overlong forms, surrogates, controls, tabs, box drawing; texts of up to
  // some 40 bytes, so that sequences cross the vector count's 16- and
  // 32-byte steps.
  const std::vector<std::string> pieces = {
      "a",
      "Z",
      " ",
      "~",
      "\t",
      "\n",
      "\x01",
      "\x7f",
      "\xc2\x80",
      "\xc3\xa9",
      "\xcc\x81",
      "\xdf\xbf",
      "\xe2\x80\x94",
      "\xe2\x94\x80",
      "\xe4\xb8\x80",
      "\xef\xbf\xbd",
      "\xef\xbf\xbe",
      "\xed\x9f\xbf",
      "\xed\xa0\x80",
      "\xe0\x9f\xbf",
      "\xe0\xa0\x80",
      "\xf0\x9f\x98\x80",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xc0\xaf",
      "\xc1\xbf",
      "\x80",
      "\xbf",
      "\xfe",
      "\xff",
      "\xe4\xb8",
      "\xf0\x9f\x98",
      "\xc3",
      "1234567890",
      "美元汇率",
  };
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int parts = static_cast<int>(next() % 12);
    for (int k = 0; k < parts; ++k) s += pieces[next() % pieces.size()];
    for (Mode mode : {kPlain, kEastAsian, kEastAsianNarrowBox}) {
      ASSERT_EQ(Measure(s, mode), referenceMeasure(s, mode))
          << "round " << round << " length " << s.size();
      // The plain count too, which x86-64 does not use but checks its
      // vector count against.
      ASSERT_EQ(MeasureRunesPlain(s, mode, true), referenceMeasure(s, mode))
          << "round " << round << " length " << s.size();
    }
  }
}

TEST(Width, SingleAsciiByteIsOneColumnEvenForControls) {
  using namespace std::string_view_literals;
  for (std::string_view s : {"\n"sv, "\x07"sv, "\x1b"sv, "\x7f"sv, "\0"sv}) {
    EXPECT_EQ(Width(std::string(s)), 1) << static_cast<int>(s[0]);
  }
  EXPECT_EQ(Measure("\n", kPlain), 0);  // the shortcut belongs to Width only
}

TEST(Width, TabsCountTheTabWidth) {
  const int tab = TabWidth();
  EXPECT_GE(tab, 1);
  EXPECT_LE(tab, 32);
  EXPECT_EQ(Width("\t"), tab);
  EXPECT_EQ(Width("a\tb"), 2 + tab);
  EXPECT_EQ(Measure("\t\t", kPlain), 2 * tab);
  EXPECT_EQ(RuneWidth(U'\t', kPlain), tab);
}

TEST(Width, BoxDrawingFollowsTheNarrowFlag) {
  EXPECT_EQ(Measure("\u2500\u2502", kPlain), 2);
  EXPECT_EQ(Measure("\u2500\u2502", kEastAsian), 4);
  EXPECT_EQ(Measure("\u2500\u2502", kEastAsianNarrowBox), 2);
  // Rounded corners and diagonals, wide in East Asian mode, narrow under the flag.
  EXPECT_EQ(Measure("\u256D\u256E\u256F\u2570\u2571\u2572\u2573", kEastAsian), 14);
  EXPECT_EQ(Measure("\u256D\u256E\u256F\u2570\u2571\u2572\u2573", kEastAsianNarrowBox), 7);
  EXPECT_EQ(Measure("\u2574\u257F", kEastAsianNarrowBox), 2);
  for (char32_t c = 0x2500; c <= 0x257F; ++c) {
    EXPECT_EQ(RuneWidth(c, true, true), 1) << std::hex << static_cast<unsigned>(c);
  }
  // Outside U+2500..U+257F the flag changes nothing.
  EXPECT_EQ(Measure("\u2580\u00B7", kEastAsianNarrowBox), 4);
}

TEST(Width, RuneWidthAppliesModeAndClass) {
  EXPECT_EQ(RuneWidth(U'a', false, false), 1);
  EXPECT_EQ(RuneWidth(U'\u4E00', false, false), 2);
  EXPECT_EQ(RuneWidth(U'\u00B7', false, false), 1);
  EXPECT_EQ(RuneWidth(U'\u00B7', true, false), 2);
  EXPECT_EQ(RuneWidth(U'\u2502', true, true), 1);
  EXPECT_EQ(RuneWidth(U'\u0301', true, false), 0);
  EXPECT_EQ(RuneWidth(0xD800, false, false), 0);
  EXPECT_EQ(RuneWidth(0x110000, true, false), 1);
}

TEST(Width, StripRemovesOnlyCsiAndOsc) {
  EXPECT_EQ(Strip(ESC "[1;31mred" ESC "[0m"), "red");
  EXPECT_EQ(Strip(ESC "]8;;u" ESC "\\t" ESC "]8;;" BEL), "t");
  EXPECT_EQ(Strip(ESC "(B" ESC "7x"), ESC "(B" ESC "7x");
  EXPECT_EQ(Strip("plain"), "plain");
  // Invalid UTF-8 inside an OSC does not stop the match.
  EXPECT_EQ(Strip(ESC "]0;\xff" BEL "a"), "a");
}

// The pattern's matches one after the other, found the plain way: from
// each ESC, a CSI (ESC [, parameters, intermediates, a final byte) or an
// OSC (ESC ], anything but a line feed, up to the first BEL or ESC \).
std::string naiveStrip(std::string_view s) {
  auto in = [](char c, int lo, int hi) {
    return static_cast<unsigned char>(c) >= lo && static_cast<unsigned char>(c) <= hi;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = 0;
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && in(s[j], 0x30, 0x3f)) ++j;
      while (j < s.size() && in(s[j], 0x20, 0x2f)) ++j;
      if (j < s.size() && in(s[j], 0x40, 0x7e)) end = j + 1;
    } else if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
      for (std::size_t j = i + 2; j < s.size() && s[j] != '\n' && end == 0; ++j) {
        if (s[j] == '\x07') end = j + 1;
        if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') end = j + 2;
      }
    }
    if (end > 0) {
      i = end;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Texts of the bytes that make and break escape sequences, every one of
// length 5 and then random longer ones, stripped as the plain way says; and
// the texts whose every OSC never ends, which a search from every ESC read
// to the end of the text again.
TEST(Width, StripFindsThePatternsMatchesOneAfterTheOther) {
  const std::string_view alphabet("\x1b[]\\\x07\n0; m\x80", 11);
  std::string s(5, ' ');
  for (std::size_t n = 0; n < 161'051; ++n) {  // 11^5
    for (std::size_t i = 0, k = n; i < 5; ++i, k /= 11) s[i] = alphabet[k % 11];
    ASSERT_EQ(Strip(s), naiveStrip(s)) << ::testing::PrintToString(s);
  }
  std::uint64_t seed = 7;
  for (int round = 0; round < 2000; ++round) {
    std::string t(1 + round % 200, ' ');
    for (char& c : t) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      c = alphabet[(seed >> 33) % alphabet.size()];
    }
    ASSERT_EQ(Strip(t), naiveStrip(t)) << ::testing::PrintToString(t);
  }
  std::string endless, kept;
  for (int i = 0; i < 20'000; ++i) {
    endless += ESC "]" ESC "[m";
    kept += ESC "]";
  }
  EXPECT_EQ(Strip(endless), kept);
}

TEST(Width, CacheKeepsTheTextAsPassed) {
  const std::string text = ESC "[32mcache-key-probe" ESC "[0m";
  const int w = Width(text);
  EXPECT_EQ(w, 15);
  auto hit = Cache().Get(CacheKeyView{CurrentMode().eastAsian, text});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit.value_or(-1), w);
  EXPECT_FALSE(Cache().Get(CacheKeyView{!CurrentMode().eastAsian, text}).has_value());
  // Single ASCII bytes never reach the cache.
  Width("Q");
  EXPECT_FALSE(Cache().Get(CacheKeyView{CurrentMode().eastAsian, "Q"}).has_value());
}

// The cache holds texts up to kCachedTextBytes; a longer one is measured
// each time, to the same width.
TEST(Width, CacheKeepsNoLongText) {
  const bool ea = CurrentMode().eastAsian;
  const std::string atBound = "é" + std::string(kCachedTextBytes - 2, 'x');
  const std::string over = atBound + "x";
  EXPECT_EQ(Width(atBound), static_cast<int>(kCachedTextBytes) - 1);
  EXPECT_EQ(Width(over), static_cast<int>(kCachedTextBytes));
  EXPECT_TRUE(Cache().Get(CacheKeyView{ea, atBound}).has_value());
  EXPECT_FALSE(Cache().Get(CacheKeyView{ea, over}).has_value());
}

TEST(Width, CacheEvictsTheLeastRecentlyUsedText) {
  const bool ea = CurrentMode().eastAsian;
  auto key = [](int i) { return "evict-" + std::to_string(i); };
  for (int i = 0; i < kWidthCacheSize; ++i) Width(key(i));
  EXPECT_EQ(Cache().Len(), kWidthCacheSize);
  Width(key(0));  // now the most recent
  Width("one more text");
  EXPECT_EQ(Cache().Len(), kWidthCacheSize);
  EXPECT_TRUE(Cache().Get(CacheKeyView{ea, key(0)}).has_value());
  EXPECT_FALSE(Cache().Get(CacheKeyView{ea, key(1)}).has_value());
  EXPECT_TRUE(Cache().Get(CacheKeyView{ea, key(2)}).has_value());
}

TEST(Width, InitIsIdempotent) {
  Init();
  const Mode before = CurrentMode();
  Init();
  EXPECT_EQ(CurrentMode(), before);
  EXPECT_EQ(CurrentMode().eastAsian, EastAsianDetect());
  if (!before.eastAsian) {
    EXPECT_FALSE(before.narrowBoxDrawing);
  }
}

}  // namespace
}  // namespace textwidth
