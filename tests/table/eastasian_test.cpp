// Layout of East Asian ambiguous characters. Built twice: with the mode
// forced on (they take two columns) and forced off (one column). The mode is
// decided once per process, so it is decided here before main runs, from an
// environment that holds only the override.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "table/table.h"
#include "table/text.h"
#include "tests/support/recorder.h"
#include "textwidth/env.h"
#include "textwidth/textwidth.h"

namespace {

constexpr bool kWide = TOLVANE_TEST_EAST_ASIAN;
#if TOLVANE_TEST_EAST_ASIAN
#define EAST_ASIAN_SUITE EastAsianWide
#else
#define EAST_ASIAN_SUITE EastAsianNarrow
#endif

const bool kModeForced = [] {
  textwidth::Init([](std::string_view name) -> std::string {
    if (name == textwidth::kEastAsianOverride) return kWide ? "1" : "0";
    return "";
  });
  return true;
}();

using testing_support::Recorder;
using V = std::vector<std::string>;

TEST(EAST_ASIAN_SUITE, AmbiguousCharactersInTheRateTable) {
  ASSERT_TRUE(kModeForced);
  ASSERT_EQ(textwidth::CurrentMode().eastAsian, kWide);
  Recorder out;
  table::Table t = table::NewWriter(out);
  t.Header({"币种", "缩写"});
  table::draw::Rendition r;
  r.Symbols = table::draw::NewSymbols(table::draw::StyleASCII);
  table::Config c;
  c.Row.Alignment.Global = "left";
  t.Options(table::WithRenderer(table::draw::NewBlueprint(r)), table::WithConfig(c));
  ASSERT_TRUE(t.Append({"·é—", "X"}));
  ASSERT_TRUE(t.Render());
  if (kWide) {
    EXPECT_EQ(out.writes, (V{"+--------+------+\n", "|  币种  | 缩写 |\n", "+--------+------+\n",
                             "| ·é— | X    |\n", "+--------+------+\n"}));
  } else {
    EXPECT_EQ(out.writes, (V{"+------+------+\n", "| 币种 | 缩写 |\n", "+------+------+\n",
                             "| ·é—  | X    |\n", "+------+------+\n"}));
  }
}

TEST(EAST_ASIAN_SUITE, LightBoxesStayAligned) {
  Recorder out;
  table::Table t = table::NewWriter(out);  // default glyphs: box drawing, ambiguous
  t.Header({"a", "bb"});
  ASSERT_TRUE(t.Append({"…", "美元"}));
  ASSERT_TRUE(t.Render());
  const int width = textwidth::Width(out.writes[0]);
  for (const auto& line : out.writes) EXPECT_EQ(textwidth::Width(line), width) << line;
  EXPECT_EQ(width, kWide ? 16 : 12);
}

TEST(EAST_ASIAN_SUITE, TruncationEllipsis) {
  // The ellipsis is itself ambiguous: with a content limit of 5 the kept
  // text is at most 5 - 2 * w("…") columns.
  EXPECT_EQ(table::WrapLine("abcdefgh", 5, table::WrapTruncate, true), (V{kWide ? "a…" : "abc…"}));
  EXPECT_EQ(table::draw::FormatCell("é", 4, "right", table::DefaultPadding()),
            kWide ? " é " : "  é ");
}

// The table adds up the widths of ASCII and of wide characters from U+3000
// to U+9FFF itself; every such code point must measure as the full measure
// says, in both modes, beside ASCII and on its own.
TEST(EAST_ASIAN_SUITE, TheTablesOwnSumAgreesWithTheFullMeasure) {
  for (char32_t cp = 0x3000; cp <= 0x9FFF; ++cp) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    const std::string alone(bytes, 3);
    const std::string beside = std::string("a").append(alone).append("b").append(alone);
    ASSERT_EQ(table::DisplayWidth(alone), textwidth::Width(alone))
        << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(table::DisplayWidth(beside), textwidth::Width(beside))
        << std::hex << static_cast<unsigned>(cp);
  }
  // Cut short, or followed by something else: left to the full measure.
  for (const std::string& text :
       {std::string("\xE4\xB8"), std::string("美\x1b[1m元"), std::string("美\t")}) {
    EXPECT_EQ(table::DisplayWidth(text), textwidth::Width(text));
  }
}

}  // namespace
