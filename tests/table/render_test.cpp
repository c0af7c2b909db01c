// Cell layout, rule lines and the render sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/draw/draw.h"
#include "table/table.h"
#include "table/table_peer.h"
#include "tests/support/recorder.h"
#include "textwidth/textwidth.h"

namespace {

namespace draw = table::draw;
using testing_support::Recorder;
using V = std::vector<std::string>;

table::Padding pad(std::string l, std::string r) {
  return table::Padding{std::move(l), std::move(r), "", "", false};
}

TEST(FormatCell, Layouts) {
  const table::Padding blank = table::DefaultPadding();
  struct Case {
    std::string text;
    int width;
    std::string align;
    table::Padding pad;
    std::string want;
  } cases[] = {
      {"币种", 10, "center", blank, "   币种   "},
      {"发布时间", 21, "center", blank, "      发布时间       "},
      {"USD", 6, "left", blank, " USD  "},
      {"", 12, "left", blank, "            "},
      {"abcdefghij", 6, "left", blank, " abcd "},
      {"1.5", 8, "right", blank, "    1.5 "},
      {"x", 0, "left", blank, ""},
      {"x", -3, "right", blank, ""},
      {"x", 5, "left", pad("<", ">"), "<x>>>"},
      {"x", 5, "right", pad("<", ">"), "<<<x>"},
      {"x", 5, "center", pad("<", ">"), "<<x>>"},
      {"x", 3, "left", pad("", ""), "x  "},
      {"x", 3, "bogus", blank, " x "},
      {"美元汇率", 7, "left", blank, " 美元  "},  // cut to 5 columns: two ideographs fit
      {"x", 1, "left", pad("美", ""), " "},       // a too-wide pad is cut, then filled
  };
  for (const Case& c : cases) {
    const std::string got = draw::FormatCell(c.text, c.width, c.align, c.pad);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.width << " " << c.align;
    if (c.width > 0) {
      EXPECT_EQ(textwidth::Width(got), c.width) << c.text;
    }
  }
  // The width a caller already knows is not measured again.
  std::string out;
  draw::AppendCell(out, "USD", 3, 6, "left", blank);
  EXPECT_EQ(out, " USD  ");
}

// The drawer of plain lines lays each line out as `Row` does, under every
// switch that changes a content line: borders, column bars, alignments,
// paddings, a hidden column and columns past the line's texts; a text that
// leaves its column no room for its padding is left to `Row`, unwritten.
TEST(PlainRows, DrawLinesAsRowDoes) {
  struct Layout {
    std::string name;
    draw::Rendition rendition;
  };
  std::vector<Layout> layouts(5);
  layouts[0].name = "all on";
  layouts[1].name = "no borders";
  layouts[1].rendition.Borders = {table::Off, table::Off, table::Off, table::Off, false};
  layouts[2].name = "no column bars";
  layouts[2].rendition.Settings.Separators.BetweenColumns = table::Off;
  layouts[3].name = "left border only, no bars";
  layouts[3].rendition.Borders.Right = table::Off;
  layouts[3].rendition.Settings.Separators.BetweenColumns = table::Off;
  layouts[4].name = "box drawing bars";
  layouts[4].rendition.Symbols = draw::NewSymbols(draw::StyleLight);
  const table::Padding pads[] = {table::DefaultPadding(), pad("<", ">"), pad("", ""), pad("", "."),
                                 table::DefaultPadding(), pad(":", "")};
  const std::string_view aligns[] = {table::AlignLeft, table::AlignRight, table::AlignCenter, "",
                                     table::AlignNone, table::AlignCenter};
  const std::vector<int> widths = {8, 9, 0, 7, 12, 6};
  const std::vector<std::string_view> texts[] = {
      {"USD", "712.35", "hidden", "美元", "a b", ""},
      {"", "1", "", "x", "", "wide"},
      {"ab", "美"},  // the others empty
      {},
  };
  for (Layout& layout : layouts) {
    if (!layout.rendition.Symbols) layout.rendition.Symbols = draw::NewSymbols(draw::StyleASCII);
    std::vector<draw::CellContext> cells(widths.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].Align = aligns[i];
      cells[i].Padding = &pads[i];
      cells[i].Width = widths[i];
    }
    draw::Formatting f;
    f.Row.Position = table::Position::Row;
    f.Row.Location = table::Location::Middle;
    f.Row.Widths = widths;
    f.Row.Current = cells;
    f.Level = table::Level::Body;

    Recorder byRow, byDrawer;
    auto renderer = draw::NewBlueprint(layout.rendition);
    ASSERT_TRUE(renderer->Start(byDrawer));
    const std::unique_ptr<draw::PlainRows> drawer = renderer->PlainRowDrawer(f);
    ASSERT_NE(drawer, nullptr) << layout.name;
    ASSERT_TRUE(renderer->Start(byRow));
    for (const auto& line : texts) {
      std::vector<std::uint8_t> w;
      for (size_t i = 0; i < cells.size(); ++i) {
        const std::string_view text = i < line.size() ? line[i] : std::string_view();
        cells[i].Data = text;
        cells[i].DataWidth = textwidth::Width(text);
        if (i < line.size()) w.push_back(static_cast<std::uint8_t>(cells[i].DataWidth));
      }
      renderer->Row(line, f);
      EXPECT_TRUE(drawer->Row(line, w)) << layout.name;
    }
    EXPECT_EQ(byDrawer.writes, byRow.writes) << layout.name;

    // Eight columns in a column of nine leave no room for "<" and ">".
    const std::vector<std::string_view> tooWide = {"USD", "12345678", "", "", "", ""};
    const std::vector<std::uint8_t> w = {3, 8, 0, 0, 0, 0};
    EXPECT_FALSE(drawer->Row(tooWide, w)) << layout.name;
    EXPECT_EQ(byDrawer.writes.size(), std::size(texts)) << layout.name;
  }

  // A padding of more than one byte a side: no drawer.
  const table::Padding wide = pad("«", "»");
  draw::CellContext cell;
  cell.Padding = &wide;
  const std::vector<int> one = {5};
  draw::Formatting f;
  f.Row.Position = table::Position::Row;
  f.Row.Widths = one;
  f.Row.Current = std::span(&cell, 1);
  Recorder out;
  auto renderer = draw::NewBlueprint();
  ASSERT_TRUE(renderer->Start(out));
  EXPECT_EQ(renderer->PlainRowDrawer(f), nullptr);
}

draw::Formatting rule(table::Level level, table::Location loc, std::span<const int> widths) {
  draw::Formatting f;
  f.Level = level;
  f.Row.Location = loc;
  f.Row.Widths = widths;
  return f;
}

TEST(RuleLine, JunctionsAndBorders) {
  const std::vector<int> widths = {2, 3};
  using table::Level;
  using table::Location;
  struct Case {
    Level level;
    Location loc;
    std::string want;
  } cases[] = {
      {Level::Header, Location::First, "┌──┬───┐\n"},  // top border
      {Level::Body, Location::Middle, "├──┼───┤\n"},   // under the header, between rows
      {Level::Footer, Location::End, "└──┴───┘\n"},    // bottom border
      {Level::Body, Location::End, "└──┴───┘\n"},      // body end without footer
      {Level::Body, Location::First, "┌──┬───┐\n"},    // body start with nothing above
      {Level::Footer, Location::Middle, "├──┼───┤\n"},
  };
  for (const Case& c : cases) {
    Recorder out;
    auto bp = draw::NewBlueprint();
    ASSERT_TRUE(bp->Start(out));
    bp->Line(rule(c.level, c.loc, widths));
    EXPECT_EQ(out.Text(), c.want);
    EXPECT_EQ(out.writes.size(), 1u);
  }
}

TEST(RuleLine, SwitchesAndGlyphSets) {
  const std::vector<int> widths = {2, 3};
  auto draw1 = [&](const draw::Rendition& r, std::span<const int> w) {
    Recorder out;
    auto bp = draw::NewBlueprint(r);
    EXPECT_TRUE(bp->Start(out));
    bp->Line(rule(table::Level::Header, table::Location::First, w));
    return out.Text();
  };
  draw::Rendition ascii;
  ascii.Symbols = draw::NewSymbols(draw::StyleASCII);
  EXPECT_EQ(draw1(ascii, widths), "+--+---+\n");
  EXPECT_EQ(draw1(ascii, {}), "++\n");
  draw::Rendition open = ascii;
  open.Borders.Left = table::Off;
  open.Borders.Right = table::Off;
  EXPECT_EQ(draw1(open, {}), "");
  EXPECT_EQ(draw1(open, widths), "--+---\n");
  draw::Rendition noColumns = ascii;
  noColumns.Settings.Separators.BetweenColumns = table::Off;
  EXPECT_EQ(draw1(noColumns, widths), "+-----+\n");
  draw::Rendition nothing;
  nothing.Symbols = draw::NewSymbols(99);
  EXPECT_EQ(nothing.Symbols->Name(), "nothing");
  EXPECT_EQ(draw1(nothing, widths), "     \n");
  EXPECT_EQ(draw::NewSymbols(14)->Name(), "light");
  EXPECT_EQ(draw::NewSymbols(1)->Name(), "ascii");
  // Hidden (zero-width) columns are left out.
  const std::vector<int> hidden = {2, 0, 3};
  EXPECT_EQ(draw1(ascii, hidden), "+--+---+\n");
}

TEST(RuleLine, FillWiderThanItsColumnStillSpansIt) {
  // A fill glyph two columns wide: none of it fits a column one wide, whose
  // rule is then a blank; three columns take one glyph and a blank.
  auto wide = std::make_shared<draw::Glyphs>();
  wide->name = "wide";
  wide->row = "币";
  wide->column = "|";
  wide->center = "+";
  for (std::string& c : wide->corners) c = "+";
  draw::Rendition r;
  r.Symbols = wide;
  auto bp = draw::NewBlueprint(r);
  Recorder out;
  ASSERT_TRUE(bp->Start(out));
  const std::vector<int> widths = {1, 3};
  bp->Line(rule(table::Level::Header, table::Location::First, widths));
  const table::Padding none;
  const std::vector<draw::CellContext> cells = {{"a", "left", &none, 1}, {"b", "left", &none, 3}};
  draw::Formatting f = rule(table::Level::Body, table::Location::Middle, widths);
  f.Row.Current = cells;
  bp->Row({}, f);
  ASSERT_EQ(out.writes, (V{"+ +币 +\n", "|a|b  |\n"}));
  EXPECT_EQ(textwidth::Width(out.writes[0]), textwidth::Width(out.writes[1]));
}

TEST(NewBlueprint, MergesOnlyWhatIsSet) {
  draw::Rendition r;
  r.Borders.Top = table::Off;
  r.Settings.Separators.BetweenRows = table::On;
  r.Streaming = false;
  r.Borders.Overwrite = true;
  const draw::Rendition c = draw::NewBlueprint(r)->Config();
  EXPECT_EQ(c.Borders.Top, table::Off);
  EXPECT_EQ(c.Borders.Left, table::On);
  EXPECT_EQ(c.Settings.Separators.BetweenRows, table::On);
  EXPECT_EQ(c.Settings.Separators.BetweenColumns, table::On);
  EXPECT_EQ(c.Settings.Lines.ShowHeaderLine, table::On);
  EXPECT_EQ(c.Settings.CompactMode, table::Off);
  EXPECT_EQ(c.Symbols->Name(), "light");
  EXPECT_TRUE(c.Streaming);
  EXPECT_FALSE(c.Borders.Overwrite);
}

// A table on the "ascii" glyph set with `config` merged in, then filled.
struct Fixture {
  Recorder out;
  table::Table t;
  explicit Fixture(table::Config config = {}, draw::Rendition r = {}) : t(table::NewWriter(out)) {
    if (!r.Symbols) r.Symbols = draw::NewSymbols(draw::StyleASCII);
    t.Options(table::WithRenderer(draw::NewBlueprint(r)), table::WithConfig(std::move(config)));
  }
  V Render() {
    out.writes.clear();
    EXPECT_TRUE(t.Render());
    return out.writes;
  }
};

TEST(Render, Shapes) {
  {
    Fixture f;
    EXPECT_EQ(f.Render(), V{});  // neither header nor rows: nothing
  }
  {
    Fixture f;
    ASSERT_TRUE(f.t.Append({"a", "bb"}));
    ASSERT_TRUE(f.t.Append({"ccc", "d"}));
    EXPECT_EQ(f.Render(),
              (V{"+-----+----+\n", "| a   | bb |\n", "| ccc | d  |\n", "+-----+----+\n"}));
  }
  {
    draw::Rendition r;
    r.Settings.Separators.BetweenRows = table::On;
    Fixture f({}, r);
    f.t.Header({"h"});
    ASSERT_TRUE(f.t.Append({"a"}));
    ASSERT_TRUE(f.t.Append({"b"}));
    EXPECT_EQ(f.Render(),
              (V{"+---+\n", "| H |\n", "+---+\n", "| a |\n", "+---+\n", "| b |\n", "+---+\n"}));
  }
  {
    draw::Rendition r;
    r.Borders.Top = table::Off;
    r.Settings.Lines.ShowHeaderLine = table::Off;
    r.Borders.Bottom = table::Off;
    Fixture f({}, r);
    f.t.Header({"h"});
    ASSERT_TRUE(f.t.Append({"a"}));
    EXPECT_EQ(f.Render(), (V{"| H |\n", "| a |\n"}));
  }
}

TEST(Render, MultiLineRowsAndTrimLine) {
  Fixture f;
  f.t.Header({"k", "v"});
  ASSERT_TRUE(f.t.Append({"x\ny", "1"}));
  ASSERT_TRUE(f.t.Append({"z\n", "2"}));     // the empty second line is not drawn
  ASSERT_TRUE(f.t.Append({"w", "3\n\n4"}));  // an empty line between two lines is skipped too
  EXPECT_EQ(f.Render(),
            (V{"+---+---+\n", "| K | V |\n", "+---+---+\n", "| x | 1 |\n", "| y |   |\n",
               "| z | 2 |\n", "| w | 3 |\n", "|   | 4 |\n", "+---+---+\n"}));
}

// Runs of empty lines, of other lengths in each cell, are passed over
// together; a line is drawn wherever any cell has text.
TEST(Render, RunsOfEmptyLinesInSeveralCells) {
  Fixture f;
  ASSERT_TRUE(f.t.Append({"a\n\n\n\nb\n\n", "\n\n1\n\n\n\n\n2", "x"}));
  ASSERT_TRUE(f.t.Append({"\n\n\n", "\n\n\nc", ""}));
  EXPECT_EQ(f.Render(), (V{"+---+---+---+\n", "| a |   | x |\n", "|   | 1 |   |\n",
                           "| b |   |   |\n", "|   | 2 |   |\n",
                           "|   |   |   |\n",  // a row's first line is drawn even when empty
                           "|   | c |   |\n", "+---+---+---+\n"}));
}

// The same when a width limit splits the cells into pieces: the last cell
// has fewer lines than the row, and its run ends where its pieces do.
TEST(Render, RunsOfEmptyLinesInWrappedCells) {
  table::Config config;
  config.Row.ColMaxWidths.Global = 4;
  Fixture f(config);
  ASSERT_TRUE(f.t.Append({"x\n\n\n\n\nb", "a\n\n"}));
  EXPECT_EQ(f.Render(), (V{"+---+---+\n", "| x | a |\n", "| b |   |\n", "+---+---+\n"}));
}

// Cells of 254 columns and more keep their widths apart from the rest; a
// row that turns out to need preparing after such a cell drops them.
TEST(Render, WideCellsBesideNarrowOnes) {
  const std::string wide(300, 'w'), wider(254, 'v');
  Fixture f;
  ASSERT_TRUE(f.t.Append({wide, "a", wider}));
  ASSERT_TRUE(f.t.Append({wider, "b\nc"}));
  ASSERT_TRUE(f.t.Append({"d", wide, "e"}));
  const std::string bar = "+" + std::string(302, '-') + "+" + std::string(302, '-') + "+" +
                          std::string(256, '-') + "+\n";
  auto line = [](std::string_view a, std::string_view b, std::string_view c) {
    auto cell = [](std::string_view t, size_t w) {
      return " " + std::string(t) + std::string(w - t.size(), ' ') + " |";
    };
    return "|" + cell(a, 300) + cell(b, 300) + cell(c, 254) + "\n";
  };
  EXPECT_EQ(f.Render(), (V{bar, line(wide, "a", wider), line(wider, "b", ""), line("", "c", ""),
                           line("d", wide, "e"), bar}));
}

// Rows measured as stored after a shorter row measured line by line (one of
// no cells, one of two lines): each reads its own texts, never past the
// shorter row's (a hardened standard library stops there).
TEST(Render, StoredRowsAfterShorterRowsOfLines) {
  Fixture f;
  ASSERT_TRUE(f.t.Append(std::vector<std::string>{}));
  ASSERT_TRUE(f.t.Append({"ab", "c"}));
  ASSERT_TRUE(f.t.Append({"x\ny"}));
  ASSERT_TRUE(f.t.Append({"d", "ef"}));
  EXPECT_EQ(f.Render(), (V{"+----+----+\n", "| ab | c  |\n", "| x  |    |\n", "| y  |    |\n",
                           "| d  | ef |\n", "+----+----+\n"}));
}

TEST(Render, FooterAndPaddingLines) {
  {
    Fixture f;
    f.t.Header({"name", "n"});
    ASSERT_TRUE(f.t.Append({"a", "1"}));
    f.t.Footer({"total", "1"});
    EXPECT_EQ(f.Render(),
              (V{"+-------+---+\n", "| NAME  | N |\n", "+-------+---+\n", "| a     | 1 |\n",
                 "+-------+---+\n", "| total | 1 |\n", "+-------+---+\n"}));
  }
  {
    table::Config c;
    c.Row.Padding.Global = table::Padding{" ", " ", "~", "", false};
    Fixture f(c);
    f.t.Header({"h"});
    ASSERT_TRUE(f.t.Append({"ab"}));
    ASSERT_TRUE(f.t.Append({"c"}));
    EXPECT_EQ(f.Render(), (V{"+----+\n", "| H  |\n", "+----+\n", "| ~~ |\n", "| ab |\n", "| ~~ |\n",
                             "| c  |\n", "+----+\n"}));
  }
}

TEST(Render, SecondRenderDrawsAgainAndWidthsNeverShrink) {
  Fixture f;
  f.t.Header({"a wide header"});
  ASSERT_TRUE(f.t.Append({"x"}));
  const V first = f.Render();
  EXPECT_EQ(f.Render(), first);
  f.t.Header({"h"});
  const V third = f.Render();
  EXPECT_EQ(third[0], first[0]);  // the header's earlier maximum still counts
  EXPECT_EQ(third[1], "|       H       |\n");
  EXPECT_EQ(table::TablePeer(f.t).HeaderWidths().Get(0), 15);
}

TEST(Render, Widths) {
  {
    Fixture f;  // short rows leave other columns alone; long rows add columns
    f.t.Header({"a", "bbbb"});
    ASSERT_TRUE(f.t.Append({"c"}));
    ASSERT_TRUE(f.t.Append({"d", "e", "ffff"}));
    EXPECT_EQ(f.Render(),
              (V{"+---+------+------+\n", "| A | BBBB |      |\n", "+---+------+------+\n",
                 "| c |      |      |\n", "| d | e    | ffff |\n", "+---+------+------+\n"}));
  }
  {
    Fixture f;  // an empty column is two padding blanks wide
    ASSERT_TRUE(f.t.Append({"", "x"}));
    EXPECT_EQ(f.Render()[1], "|  | x |\n");
  }
  {
    table::Config c;
    c.Row.Padding.Global = table::Padding{"", "", "", "", true};
    Fixture f(c);  // ... and one column wide without padding
    ASSERT_TRUE(f.t.Append({"", "x"}));
    EXPECT_EQ(f.Render()[1], "| |x|\n");
    EXPECT_EQ(table::TablePeer(f.t).RowWidths().Get(0), 1);
  }
  {
    table::Config c;
    c.Header.Padding.Global = c.Row.Padding.Global = c.Footer.Padding.Global =
        table::Padding{"", "", "", "", true};
    Fixture f(c);  // every width map counts an empty cell as one column
    const table::TablePeer peer(f.t);
    f.t.Header({"", "h"});
    ASSERT_TRUE(f.t.Append({"", "x"}));
    f.t.Footer({"", "f"});
    EXPECT_EQ(f.Render(),
              (V{"+-+-+\n", "| |H|\n", "+-+-+\n", "| |x|\n", "+-+-+\n", "| |f|\n", "+-+-+\n"}));
    EXPECT_EQ(peer.HeaderWidths().Get(0), 1);
    EXPECT_EQ(peer.RowWidths().Get(0), 1);
    EXPECT_EQ(peer.FooterWidths().Get(0), 1);
  }
  {
    table::Config c;
    c.Widths.PerColumn = {{0, 7}};
    Fixture f(c);  // a fixed width, and content limited to 5 inside it
    ASSERT_TRUE(f.t.Append({"abcdefghij", "x"}));
    ASSERT_TRUE(f.t.Append({"ab cd efg", "y"}));
    EXPECT_EQ(f.Render(), (V{"+-------+---+\n", "| abcde | x |\n", "| ab cd | y |\n",
                             "| efg   |   |\n", "+-------+---+\n"}));
  }
  {
    Fixture f;  // blanks around a row text are kept and counted
    f.t.Header({"v"});
    ASSERT_TRUE(f.t.Append({"  712.35 "}));
    EXPECT_EQ(f.Render()[3], "|   712.35  |\n");
  }
}

TEST(Render, AutoHideHidesColumnsEmptyInEveryRow) {
  table::Config c;
  c.Behavior.AutoHide = table::On;
  Fixture f(c);
  f.t.Header({"a", "hidden", "b"});
  ASSERT_TRUE(f.t.Append({"1", "", "2"}));
  const V lines = f.Render();
  EXPECT_EQ(lines, (V{"+---+---+\n", "| A | B |\n", "+---+---+\n", "| 1 | 2 |\n", "+---+---+\n"}));
}

// With every column hidden a row is its borders alone, left and right.
TEST(Render, AutoHideOfEveryColumnKeepsTheBorders) {
  table::Config c;
  c.Behavior.AutoHide = table::On;
  Fixture f(c);
  ASSERT_TRUE(f.t.Append({"", ""}));
  ASSERT_TRUE(f.t.Append({""}));
  EXPECT_EQ(f.Render(), (V{"+\n", "||\n", "||\n", "+\n"}));
}

TEST(Render, SectionAlignmentAndPaddingPerColumn) {
  table::Config c;
  c.Row.Formatting.Alignment = "right";
  c.Row.Alignment.Global = "left";
  c.Header.Alignment.PerColumn = {"", "right"};
  c.Header.Padding.PerColumn = {table::Padding{}, table::Padding{"[", "]", "", "", false}};
  Fixture f(c);
  f.t.Header({"aaa", "b", "ccc"});
  ASSERT_TRUE(f.t.Append({"x", "yyyyy", "z"}));
  const V lines = f.Render();
  EXPECT_EQ(lines[1], "| AAA |[[[[[B]| CCC |\n");  // centre, right with its own padding, centre
  EXPECT_EQ(lines[3], "|   x | yyyyy |   z |\n");  // Formatting.Alignment wins
}

// A column only the header makes wide can be narrower than the rows'
// padding: rows too short to reach it draw it cut, as any cell too narrow
// for its padding, whichever way it is aligned.
TEST(Render, ColumnPastARowNarrowerThanItsPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {table::AlignLeft, "|<x>|<|\n"},
      {table::AlignRight, "|<x>|>|\n"},
      {table::AlignCenter, "|<x>|<|\n"},
  };
  for (const auto& [align, line] : cases) {
    table::Config c;
    c.Header.Padding.Global = table::Padding{"", "", "", "", true};
    c.Row.Padding.Global = table::Padding{"<", ">", "", "", false};
    c.Row.Alignment.Global = std::string(align);
    Fixture f(c);
    f.t.Header({"a", "b"});
    ASSERT_TRUE(f.t.Append({"x"}));
    EXPECT_EQ(f.Render(),
              (V{"+---+-+\n", "| A |B|\n", "+---+-+\n", std::string(line), "+---+-+\n"}))
        << align;
  }
}

// Draws with the renderer it wraps; a test overrides what it changes.
struct Forwarding : draw::Renderer {
  explicit Forwarding(std::shared_ptr<draw::Renderer> wrapped) : inner(std::move(wrapped)) {}
  std::shared_ptr<draw::Renderer> inner;
  std::expected<void, table::Error> Close() override { return inner->Close(); }
  draw::Rendition Config() const override { return inner->Config(); }
  void Footer(std::span<const std::string_view> l, const draw::Formatting& f) override {
    inner->Footer(l, f);
  }
  void Header(std::span<const std::string_view> l, const draw::Formatting& f) override {
    inner->Header(l, f);
  }
  void Line(const draw::Formatting& f) override { inner->Line(f); }
  void Logger(std::shared_ptr<table::Trace> trace) override { inner->Logger(std::move(trace)); }
  void Row(std::span<const std::string_view> l, const draw::Formatting& f) override {
    inner->Row(l, f);
  }
  std::expected<void, table::Error> Start(table::Writer& w) override { return inner->Start(w); }
};

TEST(Render, HeaderCallbacksAndErrors) {
  int global = 0, perColumn = 0;
  table::Config c;
  c.Header.Formatting.AutoFormat = table::Off;  // formatting would join the two lines
  c.Header.Callbacks.Global = [&] { ++global; };
  c.Header.Callbacks.PerColumn = {[&] { ++perColumn; }, nullptr, [&] { ++perColumn; },
                                  [&] { ++perColumn; }};
  Fixture f(c);
  f.t.Header({"a\nb", "c", "d"});
  f.Render();
  EXPECT_EQ(global, 2);     // once per header line
  EXPECT_EQ(perColumn, 4);  // columns 0 and 2, twice; column 3 does not exist

  table::Config s;
  s.Stream.Enable = true;
  Fixture g(s);
  ASSERT_TRUE(g.t.Append({"a"}));
  const auto result = g.t.Render();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "render called in streaming mode; use Start/Append/Close");
  EXPECT_TRUE(g.out.writes.empty());

  // A renderer that draws as the default one but refuses to start or close:
  // the texts are fixed, the renderer's own cause is not passed on.
  struct Refusing final : Forwarding {
    Refusing()
        : Forwarding(
              draw::NewBlueprint(draw::Rendition{.Symbols = draw::NewSymbols(draw::StyleASCII)})) {}
    bool refuseStart = false;
    std::uint64_t Measure(draw::Request r, std::span<const std::string_view> line,
                          const draw::Formatting& f) override {
      return inner->Measure(r, line, f);
    }
    std::expected<void, table::Error> Close() override {
      if (!refuseStart) return std::unexpected(table::Error{"cause of close"});
      return inner->Close();
    }
    std::expected<void, table::Error> Start(table::Writer& w) override {
      if (refuseStart) return std::unexpected(table::Error{"cause of start"});
      return inner->Start(w);
    }
  };
  for (bool refuseStart : {true, false}) {
    Recorder out;
    table::Table t = table::NewWriter(out);
    auto renderer = std::make_shared<Refusing>();
    renderer->refuseStart = refuseStart;
    t.Options(table::WithRenderer(renderer));
    ASSERT_TRUE(t.Append({"a"}));
    const auto got = t.Render();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, refuseStart ? "renderer start failed" : "renderer close failed");
  }
}

TEST(Render, DefaultRendererDrawsLightBoxes) {
  Recorder out;
  table::Table t = table::NewWriter(out);
  t.Header({"h"});
  ASSERT_TRUE(t.Append({"美元"}));
  ASSERT_TRUE(t.Render());
  EXPECT_EQ(out.Text(), "┌──────┐\n│  H   │\n├──────┤\n│ 美元 │\n└──────┘\n");
}

TEST(Render, EveryLineHasTheSameWidth) {
  Fixture f;
  f.t.Header({"币种", "code", "rate"});
  ASSERT_TRUE(f.t.Append({"美元", "USD", "712.35"}));
  ASSERT_TRUE(f.t.Append({"新西兰元\n新", "NZD", ""}));
  ASSERT_TRUE(f.t.Append({"€uro", "EUR\x1b[0m", "\t1"}));
  const V lines = f.Render();
  ASSERT_FALSE(lines.empty());
  const int width = textwidth::Width(lines[0]);
  for (const auto& line : lines) {
    EXPECT_EQ(textwidth::Width(line), width) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

namespace limit {

// Tables of every kind of line: rules, multi-byte and wide texts, tabs,
// multi-line cells, cut cells, padding lines of several bytes, a footer, a
// fill of a multi-byte glyph.
struct Shape {
  const char* name;
  table::Config config{};
  draw::Rendition rendition{};
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"plain"});
  Shape between{"separators between rows"};
  between.rendition.Settings.Separators.BetweenRows = table::On;
  out.push_back(between);
  Shape cut{"cut and padded"};
  cut.config.Widths.PerColumn[0] = 4;
  cut.config.Row.Padding.Global = table::Padding{"«", "»", "·", "~", false};
  out.push_back(cut);
  Shape light{"light glyphs"};
  light.rendition.Symbols = draw::NewSymbols(draw::StyleLight);
  out.push_back(light);
  return out;
}

void fill(table::Table& t) {
  t.Header({"名称", "value"});
  ASSERT_TRUE(t.Append({"美元", "712.35"}));
  ASSERT_TRUE(t.Append({"a\tb", "x\ny\n\nz"}));
  ASSERT_TRUE(t.Append({"", ""}));
  ASSERT_TRUE(t.Append({"a long text", "\x1b[31mred\x1b[0m"}));
  t.Footer({"合计", "3"});
}

// The limit is checked against the size measured without drawing; that size
// must be what drawing writes, to the byte.
TEST(OutputLimit, AtTheDrawnSizeDrawsOneByteLessRefuses) {
  for (Shape& shape : shapes()) {
    Fixture free(shape.config, shape.rendition);
    fill(free.t);
    const V drawn = free.Render();
    std::uint64_t size = 0;
    for (const auto& line : drawn) size += line.size();

    Fixture exact(shape.config, shape.rendition);
    exact.t.Options(table::WithOutputLimit(size));
    fill(exact.t);
    EXPECT_EQ(exact.Render(), drawn) << shape.name;

    Fixture over(shape.config, shape.rendition);
    over.t.Options(table::WithOutputLimit(size - 1));
    fill(over.t);
    auto refused = over.t.Render();
    ASSERT_FALSE(refused) << shape.name;
    EXPECT_EQ(refused.error().text, "table of " + std::to_string(size) + " bytes exceeds the " +
                                        std::to_string(size - 1) + " bytes limit")
        << shape.name;
    EXPECT_TRUE(over.out.writes.empty()) << shape.name;
  }
}

TEST(OutputLimit, SizesAreGroupedAndWholeMebibytesNamed) {
  // 2,000 rows in a column of 601: 2,002 lines of 604 bytes with the borders.
  Fixture f;
  f.t.Options(table::WithOutputLimit(std::uint64_t{1} << 20));
  const std::string wide(599, 'x');
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(f.t.Append({std::string_view(wide)}));
  auto refused = f.t.Render();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "table of 1,209,208 bytes exceeds the 1 MiB limit");
  EXPECT_TRUE(f.out.writes.empty());
}

// A renderer that only knows how to draw: its sizes are found by drawing
// each line to a counter, and the header callbacks still run once a line.
TEST(OutputLimit, RendererWithoutItsOwnMeasure) {
  struct Plain final : Forwarding {
    Plain() : Forwarding(draw::NewBlueprint()) {}
  };
  int calls = 0;
  table::Config config;
  config.Header.Callbacks.Global = [&] { ++calls; };
  Recorder out;
  table::Table t = table::NewTable(out, table::WithRenderer(std::make_shared<Plain>()),
                                   table::WithConfig(config), table::WithOutputLimit(1000));
  t.Header({"h"});
  ASSERT_TRUE(t.Append({"a"}));
  ASSERT_TRUE(t.Render());
  EXPECT_EQ(out.Text(), "┌───┐\n│ H │\n├───┤\n│ a │\n└───┘\n");
  EXPECT_EQ(calls, 1);
}

// Rows whose tabs, in every place a line can hold one, the table keeps as
// they are while it measures and sizes, where the settings allow, and lays
// out as blanks only to draw.
std::vector<Shape> tabShapes() {
  std::vector<Shape> out;
  out.push_back({"neither trim"});
  Shape both{"both trims"};
  both.config.Behavior.TrimSpace = table::On;
  both.config.Behavior.TrimTab = table::On;
  out.push_back(both);
  Shape spaces{"spaces trimmed"};
  spaces.config.Behavior.TrimSpace = table::On;
  out.push_back(spaces);
  Shape tabs{"tabs trimmed"};
  tabs.config.Behavior.TrimTab = table::On;
  out.push_back(tabs);
  Shape right{"right-aligned"};
  right.config.Row.Alignment.Global = std::string(table::AlignRight);
  out.push_back(right);
  Shape centred{"centred"};
  centred.config.Row.Alignment.Global = std::string(table::AlignCenter);
  out.push_back(centred);
  Shape bare{"no padding"};
  bare.config.Row.Padding.Global = table::Padding{"", "", "", "", true};
  out.push_back(bare);
  Shape marks{"one-character padding"};
  marks.config.Row.Padding.PerColumn = {table::Padding{"<", ">", "", "", false}};
  out.push_back(marks);
  Shape wide{"padding of several bytes"};
  wide.config.Row.Padding.PerColumn = {{}, table::Padding{"«", "»", "", "", false}};
  out.push_back(wide);
  Shape fixed{"a fixed width that cuts"};
  fixed.config.Widths.PerColumn[0] = 6;
  out.push_back(fixed);
  Shape hidden{"an empty column hidden, separators between rows"};
  hidden.config.Behavior.AutoHide = table::On;
  hidden.rendition.Settings.Separators.BetweenRows = table::On;
  out.push_back(hidden);
  return out;
}

void fillTabs(table::Table& t) {
  t.Header({"名称", "value", "n", "e"});
  ASSERT_TRUE(t.Append({"a\tb", "\t", "1\t2\t3", ""}));
  ASSERT_TRUE(t.Append({"\tlead\n\t\nmid\t\tdle\n\t", "x\n\n\t", "美元\t元", ""}));
  ASSERT_TRUE(t.Append({"p\n\t\nq", "\t\t\n\t", "r", ""}));
  ASSERT_TRUE(t.Append({"", "\x1b[31m\tred\x1b[0m \x1b[\tm", "\xff\t\xe3", ""}));
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3;) digits.insert(at -= 3, 1, ',');
  return digits;
}

// Rows of one line each and no tab, which the table measures as stored and,
// where every text adds up, sizes in one sum: wide, invalid and lone control
// bytes, escape sequences (which do not add up), blanks for the trims, rows
// shorter than the header and a row of no cells.
void fillPlain(table::Table& t) {
  t.Header({"名称", "value", "n", "e"});
  ASSERT_TRUE(t.Append({"美元", "712.35", "1", ""}));
  ASSERT_TRUE(t.Append({" lead", "trail ", "ÿ", ""}));
  ASSERT_TRUE(t.Append({"", "x", "ã", ""}));
  ASSERT_TRUE(t.Append({"[31mred[0m", "", "ok", ""}));
  ASSERT_TRUE(t.Append({"short"}));
  ASSERT_TRUE(t.Append(std::vector<std::string>{}));
  ASSERT_TRUE(t.Append({"　全角　", "ß", "a b", ""}));
}

// Under every setting of `tabShapes`, the rows `addRows` adds: the sizes add up
// to the drawn bytes, and the drawing is the one a renderer that can only
// draw (and so is asked line by line, every tab laid out) makes of the same
// rows; a limit of that size draws them, one byte less refuses them.
void checkSizesAgainstTheDrawing(void (*addRows)(table::Table&)) {
  for (Shape& shape : tabShapes()) {
    draw::Rendition r = shape.rendition;
    r.Symbols = draw::NewSymbols(draw::StyleASCII);
    Recorder drawingOnly;
    table::Table plain = table::NewWriter(drawingOnly);
    plain.Options(table::WithRenderer(std::make_shared<Forwarding>(draw::NewBlueprint(r))),
                  table::WithConfig(shape.config), table::WithOutputLimit(1 << 20));
    addRows(plain);
    ASSERT_TRUE(plain.Render()) << shape.name;
    const V drawn = drawingOnly.writes;
    std::uint64_t size = 0;
    for (const auto& line : drawn) size += line.size();
    EXPECT_EQ(drawingOnly.Text().find('\t'), std::string::npos) << shape.name;

    Fixture exact(shape.config, shape.rendition);
    exact.t.Options(table::WithOutputLimit(size));
    addRows(exact.t);
    EXPECT_EQ(exact.Render(), drawn) << shape.name;

    Fixture over(shape.config, shape.rendition);
    over.t.Options(table::WithOutputLimit(size - 1));
    addRows(over.t);
    auto refused = over.t.Render();
    ASSERT_FALSE(refused) << shape.name;
    EXPECT_EQ(refused.error().text, "table of " + grouped(size) + " bytes exceeds the " +
                                        grouped(size - 1) + " bytes limit")
        << shape.name;
  }
}

// Rows whose tabs the table keeps in place while it measures and sizes,
// where the settings allow, and lays out as blanks only to draw.
TEST(OutputLimit, TabsKeptWhileSizingAddUpToTheirBlanks) {
  checkSizesAgainstTheDrawing(fillTabs);
}

TEST(OutputLimit, RowsAsStoredSizedInOneSumAddUpToTheDrawing) {
  checkSizesAgainstTheDrawing(fillPlain);
}

// Rows whose first cells measure as stored, with bytes beyond their widths,
// before a later cell turns the row otherwise: a tab, a line feed, blanks
// for the trims, an escape sequence (stored, but not adding up). Those first
// cells' bytes must not stay in the plain rows' sum.
void fillTurningOtherwise(table::Table& t) {
  t.Header({"名称", "value", "n"});
  ASSERT_TRUE(t.Append({"美元", "712.35", "1"}));
  ASSERT_TRUE(t.Append({"日元", "a\tb", "2"}));
  ASSERT_TRUE(t.Append({"港币", "x\ny", "3"}));
  ASSERT_TRUE(t.Append({"欧元", " lead", "4"}));
  ASSERT_TRUE(t.Append({"英镑", "\x1b[31mred\x1b[0m", "5"}));
  ASSERT_TRUE(t.Append({"瑞士法郎", "新加坡元"}));
}

TEST(OutputLimit, RowsTurningOtherwiseMidwayLeaveThePlainSum) {
  checkSizesAgainstTheDrawing(fillTurningOtherwise);
}

// Rows the same as the row before them, which the table takes from that
// row's widths and line: in runs, after a row drawn otherwise (tabs, lines,
// an escape sequence, blanks for the trims, a cell too wide for a byte), after
// a row of no cells, and a row that differs from its predecessor only in
// where its cells split.
void fillRepeats(table::Table& t) {
  const std::string wide(300, 'w');
  t.Header({"名称", "value", "n"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Append({"美元", "712.35", "1"}));
  for (const std::string_view odd :
       {std::string_view("a\tb"), std::string_view("x\ny"), std::string_view("\x1b[31mred\x1b[0m"),
        std::string_view(" lead"), std::string_view(wide)}) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(t.Append({"美元", odd, "2"}));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(t.Append({"", "", ""}));
  }
  ASSERT_TRUE(t.Append(std::vector<std::string>{}));
  ASSERT_TRUE(t.Append(std::vector<std::string>{}));
  ASSERT_TRUE(t.Append({"ab", "c"}));
  ASSERT_TRUE(t.Append({"a", "bc"}));
  ASSERT_TRUE(t.Append({"a", "bc"}));
}

TEST(OutputLimit, RepeatedRowsAddUpToTheDrawing) {
  checkSizesAgainstTheDrawing(fillRepeats);
}

}  // namespace limit

// The renderer's lines reach the writer in batches, yet one call a line and
// in order: over several batches, with a line longer than a batch among
// them, and around a header callback that writes where the table does.
TEST(Render, LinesReachTheWriterOneCallEachAndInOrder) {
  {
    Recorder out;
    table::Config config;
    config.Header.Callbacks.Global = [&out] { out.Write("<callback>\n"); };
    table::Table t = table::NewTable(out, table::WithRenderer(draw::NewBlueprint({})),
                                     table::WithConfig(config));
    t.Header({"h"});
    ASSERT_TRUE(t.Append({"a"}));
    ASSERT_TRUE(t.Render());
    EXPECT_EQ(out.writes,
              (V{"┌───┐\n", "<callback>\n", "│ H │\n", "├───┤\n", "│ a │\n", "└───┘\n"}));
  }
  Recorder out;
  table::Table t = table::NewTable(out, table::WithRenderer(draw::NewBlueprint({})));
  const std::string longText(100'000, 'L');
  auto text = [&longText](int i) { return i == 1500 ? longText : "row " + std::to_string(i); };
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(t.Append({text(i)}));
  ASSERT_TRUE(t.Render());
  ASSERT_EQ(out.writes.size(), 1u + 3000 + 1);  // rule, rows, rule
  for (int i = 0; i < 3000; ++i) {
    const std::string& line = out.writes[1 + static_cast<size_t>(i)];
    EXPECT_TRUE(line.starts_with("│ " + text(i) + " ")) << i;
    EXPECT_TRUE(line.ends_with("│\n")) << i;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << i;
  }
}
}  // namespace
