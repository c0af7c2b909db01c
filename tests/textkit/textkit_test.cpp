#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "textkit/bytes.h"
#include "textkit/utf8.h"
#include "textkit/visible.h"

namespace {

constexpr char32_t kBad = textkit::kReplacementChar;

// Every caller relies on the same split: well-formed sequences give their
// code point, and any other byte gives U+FFFD alone, so that the next byte
// is read afresh.
TEST(Decode, WellFormedSequencesOnly) {
  struct Case {
    const char* name;
    std::string_view in;
    char32_t cp;
    int len;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "a", 'a', 1, true},
      {"NUL", std::string_view("\0x", 2), 0, 1, true},
      {"smallest two bytes", "\xC2\x80", 0x80, 2, true},
      {"largest two bytes", "\xDF\xBF", 0x7FF, 2, true},
      {"smallest three bytes", "\xE0\xA0\x80", 0x800, 3, true},
      {"ideograph", "\xE5\xB8\x81", 0x5E01, 3, true},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"U+FFFD as written", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"smallest four bytes", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"stray continuation byte", "\x80", kBad, 1, false},
      {"overlong two bytes", "\xC0\xAF", kBad, 1, false},
      {"overlong two bytes, C1", "\xC1\xBF", kBad, 1, false},
      {"overlong three bytes", "\xE0\x9F\xBF", kBad, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kBad, 1, false},
      {"high surrogate", "\xED\xA0\x80", kBad, 1, false},
      {"low surrogate", "\xED\xBF\xBF", kBad, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kBad, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", kBad, 1, false},
      {"lead byte FF", "\xFF", kBad, 1, false},
      {"two bytes cut off", "\xC3", kBad, 1, false},
      {"three bytes cut off", "\xE5\xB8", kBad, 1, false},
      {"four bytes cut off", "\xF0\x9F\x98", kBad, 1, false},
      {"second byte no continuation", "\xE5xy", kBad, 1, false},
      {"third byte no continuation", "\xE5\xB8z", kBad, 1, false},
      {"fourth byte no continuation", "\xF0\x9F\x98z", kBad, 1, false},
  };
  for (const Case& c : cases) {
    const textkit::Rune r = textkit::Decode(c.in);
    EXPECT_EQ(std::uint32_t{r.cp}, std::uint32_t{c.cp}) << c.name;
    EXPECT_EQ(r.len, c.len) << c.name;
    EXPECT_EQ(r.Valid(), c.valid) << c.name;
  }
}

// The end given is respected, also where the bytes beyond it would complete
// the sequence.
TEST(Decode, StopsAtTheEndGiven) {
  const std::string_view ideograph = "\xE5\xB8\x81";
  const auto* p = reinterpret_cast<const unsigned char*>(ideograph.data());
  EXPECT_FALSE(textkit::Decode(p, p + 2).Valid());
  EXPECT_EQ(textkit::Decode(ideograph, 1).len, 1);  // from a continuation byte
}

TEST(AppendUtf8, ScalarValuesRoundTripOthersBecomeReplacement) {
  struct Case {
    char32_t cp;
    std::string_view want;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    textkit::AppendUtf8(out, c.cp);
    EXPECT_EQ(out.substr(1), c.want) << std::hex << std::uint32_t{c.cp};
    const textkit::Rune back = textkit::Decode(c.want);
    if (c.want != textkit::kReplacement) {
      EXPECT_EQ(std::uint32_t{back.cp}, std::uint32_t{c.cp});
    }
  }
}

}  // namespace

// The whole-word checks against a byte-by-byte reference: every length up
// to three words, with one telling byte at every place (the last word of a
// text overlaps the one before it) or none.
TEST(WordChecks, AgreeWithTheBytesAtEveryLengthAndPlace) {
  auto printable = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e;
    });
  };
  auto noChange = [](std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b < 0x20 || b == 0x7f || b == 0xC2;
    });
  };
  const unsigned char telling[] = {0x00, 0x09, 0x1b, 0x1f, 0x20, 0x7e, 0x7f,
                                   0x80, 0xC1, 0xC2, 0xC3, 0xE4, 0xff};
  for (size_t n = 0; n <= 24; ++n) {
    const std::string plain(n, 'a');
    EXPECT_TRUE(textkit::PrintableASCII(plain)) << n;
    EXPECT_TRUE(textkit::NoLooseChange(plain)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (const unsigned char b : telling) {
        std::string s = plain;
        s[at] = static_cast<char>(b);
        EXPECT_EQ(textkit::PrintableASCII(s), printable(s)) << n << " " << at << " " << int{b};
        EXPECT_EQ(textkit::NoLooseChange(s), noChange(s)) << n << " " << at << " " << int{b};
        // Its neighbours in a word are a byte that a carry could disturb.
        std::string next = std::string(n, '\x7e');
        next[at] = static_cast<char>(b);
        EXPECT_EQ(textkit::PrintableASCII(next), printable(next))
            << n << " " << at << " " << int{b};
        EXPECT_EQ(textkit::NoLooseChange(next), noChange(next)) << n << " " << at << " " << int{b};
      }
    }
  }
}

// Each of the visible-control rules acts alone: the cells' loose rules pass
// format characters and bytes outside UTF-8; showing CR LF leaves lone line
// feeds be; format characters are found under loose rules too, in a text long
// enough to be read in whole words.
TEST(VisibleRules, EachRuleActsAlone) {
  const std::string fffd = "\xEF\xBF\xBD";
  const auto tabLf = textkit::Controls("\t\n");
  struct {
    const char* name;
    textkit::VisibleRules rules;
    std::string in, want;
  } cases[] = {
      {"loose", {tabLf, false, false}, "a\r\nb\u202E\xFF\n", "a␍\nb\u202E\xFF\n"},
      {"CR LF shown", {tabLf, true, false}, "a\r\nb\nc\r", "a␍␊b\nc␍"},
      {"format shown, loose otherwise",
       {tabLf, false, false, true},
       "abcdefgh\u202E\xFF\u00ADabcdefgh",
       "abcdefgh" + fffd + "\xFF" + fffd + "abcdefgh"},
      {"format shown, strict", {tabLf, false, true, true}, "\u2067\xFF", fffd + fffd},
  };
  for (const auto& c : cases) {
    std::string out = "=";
    textkit::AppendVisible(out, c.in, c.rules);
    EXPECT_EQ(out, "=" + c.want) << c.name;
    std::string scratch;
    EXPECT_EQ(textkit::Visible(c.in, scratch, c.rules), c.want) << c.name;
  }
}
