// Values to cell texts, and cell texts to display lines.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "table/table.h"
#include "table/table_peer.h"
#include "table/text.h"
#include "tests/support/recorder.h"
#include "textwidth/textwidth.h"

namespace {

using table::CellLines;
using testing_support::Recorder;

struct Money {
  std::string Format() const { return "¥5"; }
};
struct Named {
  std::string String() const { return "named"; }
};

TEST(CellsOf, Conversions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(table::CellsOf(V{"a", "b"}), (V{"a", "b"}));
  EXPECT_EQ(table::CellsOf("a", 7, -3, true, 1.5), (V{"a", "7", "-3", "true", "1.5"}));
  EXPECT_EQ(table::CellsOf(std::vector<int>{1, -2}), (V{"1", "-2"}));
  EXPECT_EQ(table::CellsOf(std::vector<bool>{true, false}), (V{"true", "false"}));
  EXPECT_EQ(table::CellsOf(std::vector<unsigned char>{7, 200}), (V{"7", "200"}));
  EXPECT_EQ(table::CellsOf(std::vector<double>{0.1, 1e21, 100}),
            (V{"0.1", "1000000000000000000000", "100"}));
  EXPECT_EQ(table::CellsOf(std::vector<float>{0.1f}), (V{"0.1"}));
  EXPECT_EQ(table::CellsOf(Money{}), (V{"¥5"}));
  EXPECT_EQ(table::CellsOf(std::vector<Named>{{}, {}}), (V{"named", "named"}));
  EXPECT_EQ(table::CellsOf(nullptr), (V{""}));
  EXPECT_EQ(table::CellsOf(std::optional<int>{}, std::optional<int>{4}), (V{"", "4"}));
  EXPECT_EQ(table::CellsOf(), V{});
  EXPECT_EQ(table::ConvertToString(std::vector<unsigned char>{'h', 'i'}), "hi");
  EXPECT_EQ(table::ConvertToString(std::vector<int>{1, 2}), "[1 2]");
  EXPECT_EQ(table::ConvertToString(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

TEST(Append, StoresTheListsTextsOrOneCellPerValue) {
  using V = std::vector<std::string_view>;
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer peer(t);
  {
    std::vector<std::string> row = {"a", "", "a long text past the short-string size"};
    ASSERT_TRUE(t.Append(row));
  }  // the table keeps copies
  ASSERT_TRUE(t.Append("x", 1, 2.5));
  ASSERT_TRUE(t.Append());
  ASSERT_TRUE(t.Append(V{"美元", "USD"}));
  ASSERT_EQ(peer.Rows().size(), 4u);
  EXPECT_EQ(peer.Rows().Row(0), (V{"a", "", "a long text past the short-string size"}));
  EXPECT_EQ(peer.Rows().Cell(0, 2), "a long text past the short-string size");
  EXPECT_EQ(peer.Rows().Row(1), (V{"x", "1", "2.5"}));
  EXPECT_TRUE(peer.Rows().Row(2).empty());
  EXPECT_EQ(peer.Rows().Row(3), (V{"美元", "USD"}));
  EXPECT_EQ(peer.MaxColumns(), 3);
}

// Rows fill blocks of 64 KiB and never straddle two: rows read in order, at
// random and after more were added must all come back, the one larger than
// a block included.
TEST(Append, ManyRowsOverSeveralBlocks) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer peer(t);
  auto row = [](size_t r) {
    return std::vector<std::string>{std::to_string(r), std::string(r % 300, 'x'),
                                    r == 700 ? std::string(100'000, 'y') : ""};
  };
  const size_t count = 2000;
  for (size_t r = 0; r < count / 2; ++r) ASSERT_TRUE(t.Append(row(r)));
  auto same = [&](size_t r) {
    const std::vector<std::string> want = row(r);
    return peer.Rows().Row(r) == std::vector<std::string_view>(want.begin(), want.end());
  };
  for (size_t r = 0; r < count / 2; ++r) ASSERT_TRUE(same(r)) << r;
  for (size_t r = count / 2; r < count; ++r) ASSERT_TRUE(t.Append(row(r)));
  ASSERT_EQ(peer.Rows().size(), count);
  for (size_t r = 0; r < count; ++r) ASSERT_TRUE(same(r)) << r;
  for (size_t r : {1999u, 0u, 701u, 700u, 699u, 1000u, 17u}) EXPECT_TRUE(same(r)) << r;
}

TEST(Append, RowFiltersSeeTheTextsOfEveryForm) {
  using V = std::vector<std::string_view>;
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer peer(t);
  table::Config c;
  c.Row.Filter.Global = [](std::vector<std::string> cells) {
    cells.push_back("+");
    return cells;
  };
  c.Row.Filter.PerColumn = {[](const std::string& s) { return "<" + s + ">"; }};
  t.Options(table::WithConfig(c));
  ASSERT_TRUE(t.Append(std::vector<std::string>{"a"}));
  ASSERT_TRUE(t.Append(V{"b", "c"}));
  ASSERT_TRUE(t.Append({"d"}));
  EXPECT_EQ(peer.Rows().Row(0), (V{"<a>", "+"}));
  EXPECT_EQ(peer.Rows().Row(1), (V{"<b>", "c", "+"}));
  EXPECT_EQ(peer.Rows().Row(2), (V{"<d>", "+"}));
}

// The quick measure of ASCII and ideographs takes only what it measures
// right: every character from U+3000 to U+9FFF, alone and between letters,
// is either measured as the full measure does or left to it.
TEST(QuickWidth, AgreesWithTheFullMeasureOrDeclines) {
  int quick = 0;
  for (char32_t cp = 0x3000; cp <= 0x9fff; ++cp) {
    std::string text = "a";
    text += static_cast<char>(0xe0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (cp & 0x3f));
    text += "b";
    for (const std::string_view s : {std::string_view(text), std::string_view(text).substr(1, 3)}) {
      const int w = table::QuickWidth(s);
      if (w < 0) continue;
      ++quick;
      ASSERT_EQ(w, textwidth::Width(s)) << std::hex << static_cast<unsigned>(cp);
    }
  }
  EXPECT_GT(quick, 2 * (0x9fff - 0x4e00));  // the unified ideographs at least
  EXPECT_EQ(table::QuickWidth("美元 USD"), 8);
  EXPECT_EQ(table::QuickWidth("tab\there"), -1);
  EXPECT_EQ(table::QuickWidth("\xe7\xbe"), -1);  // cut short
}

TEST(Header, OneListOrSeveralTextsGiveTheSameColumns) {
  Recorder out;
  table::Table a = table::NewWriter(out);
  const table::TablePeer aPeer(a);
  table::Table b = table::NewWriter(out);
  a.Header(std::vector<std::string>{"币种", "缩写", "发布时间"});
  b.Header("币种", "缩写", "发布时间");
  EXPECT_EQ(aPeer.Headers(), table::TablePeer(b).Headers());
  EXPECT_EQ(aPeer.Headers(), (CellLines{{"币种", "缩写", "发布时间"}}));
}

// A cell is trimmed as the settings say, and drawn so, also where the table
// would take it as stored.
TEST(Trimmer, ByTrimSpaceAndTrimTab) {
  const std::string text = "\t\u3000 a\u00a0b \t\u00a0";
  struct Case {
    std::string text;
    table::State space, tab;
    std::string want;
  } cases[] = {
      {text, table::On, table::On, "a\u00a0b"},
      {text, table::On, table::Off, "\t\u3000 a\u00a0b \t"},
      {text, table::Off, table::On, "\u3000 a\u00a0b \t\u00a0"},
      {text, table::Undefined, table::Undefined, text},
      // a character of two bytes, U+0080 to U+00BF, first
      {"\u00a0x", table::On, table::Off, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " " + std::string(table::StateString(c.space)) +
                 " " + std::string(table::StateString(c.tab)));
    Recorder out;
    table::Config cfg;
    cfg.Behavior.TrimSpace = c.space;
    cfg.Behavior.TrimTab = c.tab;
    table::Table t = table::NewTable(out, table::WithConfig(cfg));
    EXPECT_EQ(t.Trimmer(c.text), c.want);
    ASSERT_TRUE(t.Append({c.text}));
    ASSERT_TRUE(t.Render());
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[1], "│ " + table::ExpandTabs(c.want, textwidth::TabWidth()) + " │\n");
  }
  // "removal stops at a tab" when tabs are kept.
  EXPECT_EQ(table::TrimSpaceNotTab(" \t x"), "\t x");
}

// The program's settings: header prepared under the defaults, rows under the
// merged record with only the row alignment set.
table::Table programTable(Recorder& out) {
  table::Table t = table::NewWriter(out);
  table::Config c;
  c.Row.Alignment.Global = "left";
  t.Options(table::WithConfig(c));
  return t;
}

TEST(PrepareContent, RowTextsUnderTheProgramSettings) {
  Recorder out;
  table::Table t = programTable(out);
  const table::TablePeer peer(t);
  const table::CellConfig row = peer.Settings().Row;
  const std::string tab(static_cast<size_t>(textwidth::TabWidth()), ' ');
  struct Case {
    std::vector<std::string> cells;
    CellLines want;
  } cases[] = {
      {{"  712.35 "}, {{"  712.35 "}}},                      // not trimmed
      {{"a\tb"}, {{"a" + tab + "b"}}},                       // tabs expanded
      {{"x\ny", "z", ""}, {{"x", "z", ""}, {"y", "", ""}}},  // split at line feeds
      {{"x\n", "z"}, {{"x", "z"}, {"", ""}}},                // trailing line feed
      {{"a\r\nb"}, {{"a\r"}, {"b"}}},                        // only \n separates
      {{""}, {{""}}},                                        // an empty cell is a line
      {{}, {}},                                              // no cells, no lines
      {{"user_id"}, {{"user_id"}}},                          // rows are not formatted
      {{std::string(200, 'x')}, {{std::string(200, 'x')}}},  // no limit, no wrapping
  };
  for (const Case& c : cases)
    EXPECT_EQ(peer.PrepareContent(c.cells, row), c.want) << c.cells.size();
}

TEST(PrepareContent, HeaderTextsUnderTheDefaults) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer peer(t);
  const table::CellConfig header = peer.Settings().Header;
  EXPECT_EQ(peer.PrepareContent({" 币种 ", "__", "   ", "rate 1.5"}, header),
            (CellLines{{"币种", " ", "", "RATE 1 . 5"}}));
}

TEST(AutoFormat, SplitCamelCaseAndTitle) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"PublishDate", "PUBLISH DATE"},
      {"user_id", "USER ID"},
      {"userID", "USER ID"},
      {"GL11Version", "GL 11 VERSION"},
      {"rate 1.5", "RATE 1 . 5"},
      {"币种", "币种"},
      {"币种(CNY)", "币种( CNY )"},
      {"a  b", "A B"},
      {"__", " "},
      {"a_b", "A B"},
      {"PDFLoader", "PDF LOADER"},
      {"v1.2.x", "V 1 . 2 . X"},
      {"ärger", "ÄRGER"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& part : table::SplitCamelCase(c.in)) {
      if (!joined.empty()) joined += ' ';
      joined += part;
    }
    EXPECT_EQ(table::Title(joined), c.want) << c.in;
  }
  EXPECT_EQ(table::SplitCamelCase("PDFLoader"), (std::vector<std::string>{"PDF", "Loader"}));
  EXPECT_EQ(table::SplitCamelCase("bad\xff"), (std::vector<std::string>{"bad\xff"}));
  EXPECT_EQ(table::Title(""), "");
  // Title alone: a dot stays only between digits, blanks and the ends.
  EXPECT_EQ(table::Title("a.b"), "A B");
  EXPECT_EQ(table::Title("x.5"), "X 5");
  EXPECT_EQ(table::Title(".5"), ".5");
  EXPECT_EQ(table::Title("1."), "1.");
  EXPECT_EQ(table::Title(" 3.14 "), "3.14");
  EXPECT_EQ(table::Title("1.\u00a02"), "1 \u00a02");  // only the blank counts as a space here
}

// Title upper-cases by the simple mapping of the Unicode data: a character
// whose upper case is longer than one (ß, the ligatures) or that has none
// stays as it is.
TEST(Title, SimpleUpperCaseMappingOnly) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ASCII", "a", "A"},
      {"just past the ASCII letters", "{", "{"},
      {"Latin-1", "\u00e9", "\u00c9"},
      {"division sign between two runs", "\u00f7", "\u00f7"},
      {"Greek", "\u03c9", "\u03a9"},
      {"sharp s has no simple mapping", "\u00df", "\u00df"},
      {"capital sharp s stays", "\u1e9e", "\u1e9e"},
      {"titlecase digraph", "\u01c5", "\u01c4"},
      {"lowercase digraph", "\u01c6", "\u01c4"},
      {"ligature ff", "\ufb00", "\ufb00"},
      {"j with caron", "\u01f0", "\u01f0"},
      {"dotless i", "\u0131", "I"},
      {"micro sign", "\u00b5", "\u039c"},
      {"y with diaeresis", "\u00ff", "\u0178"},
      {"small of an alternating pair", "\u0101", "\u0100"},
      {"capital between the pairs", "\u0102", "\u0102"},
      {"Georgian", "\u10d0", "\u1c90"},
      {"fullwidth", "\uff5a", "\uff3a"},
      {"outside the BMP", "\U00010428", "\U00010400"},
      {"ideograph", "\u5e01", "\u5e01"},
      {"mixed", "stra\u00dfe \u01c6", "STRA\u00dfE \u01c4"},
  };
  for (const Case& c : cases) EXPECT_EQ(table::Title(c.in), c.want) << c.name;
}

TEST(ContentLimit, WrapModes) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  const table::TablePeer tPeer(t);
  table::CellConfig section = tPeer.Settings().Row;
  section.ColMaxWidths.Global = 7;  // content limit 5 after the two padding blanks
  auto prep = [&](int mode, std::string text) {
    section.Formatting.AutoWrap = mode;
    CellLines lines = tPeer.PrepareContent({std::move(text)}, section);
    std::vector<std::string> column;
    for (auto& l : lines) column.push_back(l[0]);
    return column;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(prep(table::WrapTruncate, "abcdefgh"), (V{"abc…"}));
  EXPECT_EQ(prep(table::WrapTruncate, "abcde"), (V{"abcde"}));
  EXPECT_EQ(prep(table::WrapNone, "abcdefgh"), (V{"abcdefgh"}));
  EXPECT_EQ(prep(9, "abcdefgh"), (V{"abcdefgh"}));
  EXPECT_EQ(prep(table::WrapBreak, "abcdefghij"), (V{"abcd↩", "efgh↩", "ij"}));
  // A rest of no width adds no line; a cell still has one line at least.
  EXPECT_EQ(prep(table::WrapBreak, "ab\n\ncd"), (V{"ab", "cd"}));
  EXPECT_EQ(prep(table::WrapBreak, ""), (V{""}));
  EXPECT_EQ(prep(table::WrapNormal, "aa bb cc dd"), (V{"aa bb", "cc dd"}));
  EXPECT_EQ(prep(table::WrapNormal, "abcdefgh x"),
            (V{"abcdefgh", "x"}));  // limit raised to the widest word

  // With trimming off, WrapNormal keeps the blanks around the words.
  table::Config c;
  Recorder out2;
  table::Table u = table::NewTable(out2, table::WithConfig(c));
  section.Formatting.AutoWrap = table::WrapNormal;
  CellLines lines = table::TablePeer(u).PrepareContent({"  aa bb cc  "}, section);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], "  aa bb");
  EXPECT_EQ(lines[1][0], "  cc  ");
}

TEST(ContentLimit, Sources) {
  Recorder out;
  table::Config c;
  c.Widths.PerColumn = {{1, 7}};
  table::Table t = table::NewTable(out, table::WithConfig(c));
  const table::TablePeer tPeer(t);
  const table::CellConfig& row = tPeer.Settings().Row;
  EXPECT_EQ(tPeer.CalculateContentMaxWidth(1, 1, 1, false, row), 5);
  EXPECT_EQ(tPeer.CalculateContentMaxWidth(0, 1, 1, false, row), 0);
  table::CellConfig limited = row;
  limited.ColMaxWidths.Global = 2;  // no wider than the padding: no limit
  EXPECT_EQ(tPeer.CalculateContentMaxWidth(0, 1, 1, false, limited), 0);

  table::Config m;
  m.MaxWidth = 20;
  Recorder out2;
  table::Table u = table::NewTable(out2, table::WithConfig(m));
  const table::TablePeer uPeer(u);
  EXPECT_EQ(uPeer.CalculateContentMaxWidth(3, 1, 1, false, uPeer.Settings().Row), 18);
  // prepareContent splits MaxWidth among the cells: 20 / 2 = 10, content 8.
  CellLines lines = uPeer.PrepareContent({"aaaa bbb ccc", "x"}, uPeer.Settings().Row);
  EXPECT_EQ(lines, (CellLines{{"aaaa bbb", "x"}, {"ccc", ""}}));
}

// A text of white space alone cut to a width keeps the longest prefix of
// whole grapheme clusters that fits, each prefix as wide as Width says:
// every text of up to four of these characters, the single bytes that
// Width counts apart among them, at limits 0 to 9.
TEST(Wrap, WhiteSpaceAloneCutToFit) {
  const std::vector<std::string> spaces = {
      " ", "\t", "\n", "\r", "\v", "\u0085", "\u00A0", "\u2028", "\u3000", "\u2003", "\u200A"};
  std::vector<std::string> texts = {""};
  for (int length = 0; length < 4; ++length) {
    const size_t from = texts.size() - static_cast<size_t>(std::pow(spaces.size(), length));
    for (size_t t = from, end = texts.size(); t < end; ++t) {
      for (const std::string& c : spaces) texts.push_back(texts[t] + c);
    }
  }
  for (const std::string& text : texts) {
    for (int limit = 0; limit < 10; ++limit) {
      const std::string got = table::WrapStringWithSpaces(text, limit).first.at(0);
      if (textwidth::Width(text) <= limit) {
        EXPECT_EQ(got, text);
        continue;
      }
      // The longest prefix that fits, ending where a character starts.
      std::string want;
      for (size_t end = 1; end < text.size(); ++end) {
        const auto b = static_cast<unsigned char>(text[end]);
        if ((b & 0xc0) != 0x80 && textwidth::Width(text.substr(0, end)) <= limit) {
          want = text.substr(0, end);
        }
      }
      EXPECT_EQ(got, limit < 1 ? "" : want) << ::testing::PrintToString(text) << " " << limit;
    }
  }
}

TEST(Wrap, Helpers) {
  using W = std::vector<std::string_view>;
  const W words = {"aaa", "bb", "cc", "dddd"};
  // Minimum raggedness: "aaa|bb cc|dddd" (cost 9 + 1) beats the greedy
  // "aaa bb|cc|dddd" (0 + 16) at limit 6; the last line costs nothing.
  EXPECT_EQ(table::WrapWords(words, 1, 6, 100000),
            (std::vector<W>{{"aaa"}, {"bb", "cc"}, {"dddd"}}));
  EXPECT_EQ(table::WrapWords({"aa", "bb", "cc"}, 1, 5, 100000),
            (std::vector<W>{{"aa", "bb"}, {"cc"}}));
  EXPECT_TRUE(table::WrapWords({}, 1, 5, 100000).empty());
  EXPECT_EQ(table::WrapString(" ", 3).first, (std::vector<std::string>{" "}));
  EXPECT_EQ(table::WrapString("  ", 3).first, (std::vector<std::string>{""}));
  EXPECT_EQ(table::WrapString("abcdef gh", 3).second, 6);
  EXPECT_EQ(table::WrapStringWithSpaces("", 3).first, (std::vector<std::string>{""}));
  EXPECT_EQ(table::WrapStringWithSpaces("     ", 3).first, (std::vector<std::string>{"   "}));
  EXPECT_EQ(table::WrapStringWithSpaces("     ", 0).first, (std::vector<std::string>{""}));
  EXPECT_EQ(table::BreakPoint("abc", 2), 2);
  EXPECT_EQ(table::BreakPoint("美元", 1), 1);
  EXPECT_EQ(table::BreakPoint("美元", 3), 1);
  EXPECT_EQ(table::BreakPoint("", 3), 0);
  EXPECT_EQ(table::BreakPoint("abc", 0), 0);
  EXPECT_EQ(table::WrapLine("abc", 1, table::WrapBreak, true),
            (std::vector<std::string>{"a↩", "b↩", "c"}));
  EXPECT_EQ(table::WrapLine("abcdef", 0, table::WrapTruncate, true),
            (std::vector<std::string>{""}));
}

TEST(Pad, Functions) {
  EXPECT_EQ(table::PadRight("ab", ".", 5), "ab...");
  EXPECT_EQ(table::PadLeft("ab", ".", 5), "...ab");
  EXPECT_EQ(table::PadCenter("ab", ".", 5), "..ab.");  // the odd column goes left
  EXPECT_EQ(table::PadCenter("美元", ".", 7), "..美元.");
  EXPECT_EQ(table::PadLeft("abcdef", ".", 3), "abcdef");
  EXPECT_EQ(table::Pad("abcdef", ".", 3, "left"), "abc");
  EXPECT_EQ(table::Pad("ab", ".", 4, "right"), "..ab");
  EXPECT_EQ(table::Pad("ab", ".", 4, "center"), ".ab.");
  EXPECT_EQ(table::Pad("ab", ".", 4, "none"), "ab..");
}

}  // namespace
