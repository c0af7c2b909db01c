// Whole tables from arbitrary cells and settings, drawn into memory.
//
// The input picks the renderer settings and glyph set ("ascii", "light",
// "nothing" or a set of its own), a settings record merged into the defaults,
// whether the header comes before or after the options, and the header, rows
// and footer. The table is drawn twice through a renderer that notes the
// column widths of every request before the line-drawing renderer draws it.
//
// Checked on every drawing: every request carries the column widths that
// the width rules give for the table's prepared lines; the second drawing
// writes exactly what the first did; a table with no header, rows or footer writes nothing; with no
// width limit set and fills no wider than a column, every one-line row text appears whole. When the
// texts are tidy (valid UTF-8 without control characters other than tab, and, in cells, line feed,
// which splits them, and whole colour and hyperlink escape sequences where neither header
// formatting nor `WrapBreak` can split them) and the glyphs no wider than the bar: every write is
// one line ending in a line feed, and every line that has a column of positive width is as wide as
// those columns plus the bars between and around them, so all lines of a table have the same width.
// (The drawing of a table whose columns all have no width is not settled, so it is not checked.)
// Widths are measured with `Width` in the process's mode, which is forced narrow or East Asian for
// the whole run (TOLVANE_FUZZ_EAST_ASIAN).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "table/draw/draw.h"
#include "table/table.h"
#include "table/table_peer.h"
#include "textwidth/env.h"
#include "textwidth/textwidth.h"

namespace {

namespace draw = table::draw;
using fuzzcheck::Show;
using table::State;

struct Write {
  std::string bytes;
  std::vector<int> widths;  // of the request that made it
};

class Recorder final : public table::Writer {
 public:
  void Write(std::string_view bytes) override { writes.push_back({std::string(bytes), current}); }
  std::vector<int> current;                // widths of the request being drawn
  std::vector<std::vector<int>> requests;  // widths of every request
  std::vector<::Write> writes;
};

// Passes every request on to the line-drawing renderer, noting its widths
// first so that each write can be checked against them.
class Noting final : public draw::Renderer {
 public:
  Noting(std::shared_ptr<draw::Renderer> inner, Recorder& out)
      : inner_(std::move(inner)), out_(out) {}
  std::expected<void, table::Error> Close() override { return inner_->Close(); }
  draw::Rendition Config() const override { return inner_->Config(); }
  void Footer(std::span<const std::string_view> line, const draw::Formatting& f) override {
    note(f);
    inner_->Footer(line, f);
  }
  void Header(std::span<const std::string_view> line, const draw::Formatting& f) override {
    note(f);
    inner_->Header(line, f);
  }
  void Line(const draw::Formatting& f) override {
    note(f);
    inner_->Line(f);
  }
  void Logger(std::shared_ptr<table::Trace> trace) override { inner_->Logger(std::move(trace)); }
  void Row(std::span<const std::string_view> line, const draw::Formatting& f) override {
    note(f);
    inner_->Row(line, f);
  }
  std::expected<void, table::Error> Start(table::Writer& w) override { return inner_->Start(w); }

 private:
  void note(const draw::Formatting& f) {
    out_.current.assign(f.Row.Widths.begin(), f.Row.Widths.end());
    out_.requests.push_back(out_.current);
  }
  std::shared_ptr<draw::Renderer> inner_;
  Recorder& out_;
};

// Colour and hyperlink sequences, which measure nothing wherever they stand.
constexpr std::string_view kSequences[] = {"\x1b[31m", "\x1b[0m",
                                           "\x1b]8;;https://example.org/\x07"};

// Valid UTF-8 without control characters (tab kept; in cells, `lines`, line
// feed kept, and with `sequences` the bytes 1 to 3 made whole escape
// sequences): bad bytes become "?", other control characters are dropped.
std::string tidy(std::string_view s, bool lines, bool sequences = false) {
  std::string out;
  while (!s.empty()) {
    char32_t cp;
    int n = fuzzcheck::DecodeUtf8(s, cp);
    if (n == 0) {
      out.push_back('?');
      n = 1;
    } else if (sequences && cp >= 1 && cp <= std::size(kSequences)) {
      out += kSequences[cp - 1];
    } else if ((cp >= 0x20 && cp != 0x7f) || cp == '\t' || (cp == '\n' && lines)) {
      out.append(s.substr(0, static_cast<std::size_t>(n)));
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

struct Input {
  FuzzedDataProvider& in;
  bool tidyTexts;

  std::string Text(std::size_t max, bool lines) {
    std::string s = in.ConsumeRandomLengthString(max);
    return tidyTexts ? tidy(s, lines) : s;
  }
  State Switch() {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 1:
        return table::On;
      case 2:
        return table::Off;
      default:
        return table::Undefined;
    }
  }
  table::Align Align() {
    static const char* const kAligns[] = {"", "left", "right", "center", "none", "middle"};
    return kAligns[in.ConsumeIntegralInRange<int>(0, 5)];
  }
  table::Padding Padding() {
    table::Padding p;
    p.Left = Text(3, false);
    p.Right = Text(3, false);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) p.Top = Text(3, false);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) p.Bottom = Text(3, false);
    p.Overwrite = in.ConsumeBool();
    return p;
  }
  void Widths(table::CellWidth& w, int limit) {
    w.Global = in.ConsumeIntegralInRange<int>(-2, limit);
    for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
      w.PerColumn[in.ConsumeIntegralInRange<int>(-1, 6)] =
          in.ConsumeIntegralInRange<int>(-2, limit);
    }
  }
  table::CellConfig Section() {
    table::CellConfig c;
    c.Formatting.AutoWrap = in.ConsumeIntegralInRange<int>(0, 4);
    c.Formatting.AutoFormat = Switch();
    c.Formatting.Alignment = Align();
    c.Alignment.Global = Align();
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
      c.Alignment.PerColumn.push_back(Align());
    if (in.ConsumeBool()) {
      for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
        c.ColumnAligns.push_back(Align());
    }
    if (in.ConsumeBool()) c.Padding.Global = Padding();
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
      c.Padding.PerColumn.push_back(Padding());
    if (in.ConsumeBool()) Widths(c.ColMaxWidths, 30);
    return c;
  }
  table::Config Config() {
    table::Config c;
    c.MaxWidth = in.ConsumeIntegralInRange<int>(-4, 160);
    if (in.ConsumeBool()) c.Header = Section();
    if (in.ConsumeBool()) c.Row = Section();
    if (in.ConsumeBool()) c.Footer = Section();
    c.Debug = in.ConsumeBool();
    c.Behavior.AutoHide = Switch();
    c.Behavior.TrimSpace = Switch();
    c.Behavior.TrimLine = Switch();
    c.Behavior.TrimTab = Switch();
    c.Behavior.Header.Hide = Switch();
    c.Behavior.Footer.Hide = Switch();
    c.Behavior.Compact.Merge = Switch();
    if (in.ConsumeBool()) Widths(c.Widths, 40);
    return c;
  }
  std::shared_ptr<const draw::Symbols> Symbols() {
    const int pick = in.ConsumeIntegralInRange<int>(0, 4);
    if (pick == 4) {
      auto g = std::make_shared<draw::Glyphs>();
      g->name = "own";
      g->row = Text(3, false);
      g->column = Text(3, false);
      g->center = Text(3, false);
      for (std::string& c : g->corners) c = Text(3, false);
      return g;
    }
    static const int kStyles[] = {draw::StyleASCII, draw::StyleLight, draw::StyleLightAlt, 0};
    return draw::NewSymbols(kStyles[pick]);
  }
  draw::Rendition Rendition() {
    draw::Rendition r;
    r.Borders.Left = Switch();
    r.Borders.Right = Switch();
    r.Borders.Top = Switch();
    r.Borders.Bottom = Switch();
    r.Symbols = Symbols();
    auto& s = r.Settings;
    s.Separators.BetweenRows = Switch();
    s.Separators.BetweenColumns = Switch();
    s.Lines.ShowTop = Switch();
    s.Lines.ShowBottom = Switch();
    s.Lines.ShowHeaderLine = Switch();
    s.Lines.ShowFooterLine = Switch();
    return r;
  }
  // Cell texts, made tidy later by `tidyCells`.
  std::vector<std::string> Cells() {
    std::vector<std::string> out(in.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (std::string& c : out) c = in.ConsumeRandomLengthString(14);
    return out;
  }
  // Escape sequences only where the section's preparation keeps them whole:
  // header formatting splits them into words and `WrapBreak` may cut them.
  void TidyCells(std::vector<std::string>& cells, const table::CellConfig& section,
                 bool formatted) {
    if (!tidyTexts) return;
    const bool sequences = !formatted && section.Formatting.AutoWrap != table::WrapBreak;
    for (std::string& c : cells) c = tidy(c, true, sequences);
  }
};

// Glyphs no wider than the bar keep rule lines as wide as content lines.
bool evenGlyphs(const draw::Symbols& s) {
  const int bar = textwidth::Width(s.Column());
  for (std::string_view c :
       {s.TopLeft(), s.TopRight(), s.MidLeft(), s.MidRight(), s.BottomLeft(), s.BottomRight()}) {
    if (textwidth::Width(c) > bar) return false;
  }
  return true;
}

// The renderer settings and every line drawn, for failure reports.
std::string describe(const std::vector<Write>& writes, const draw::Rendition& r) {
  const draw::Symbols& g = *r.Symbols;
  std::string out = "glyphs " + std::string(g.Name()) + " row " + Show(g.Row()) + " column " +
                    Show(g.Column()) + " center " + Show(g.Center()) + " corners";
  for (std::string_view c : {g.TopLeft(), g.TopMid(), g.TopRight(), g.MidLeft(), g.MidRight(),
                             g.BottomLeft(), g.BottomMid(), g.BottomRight()}) {
    out += " " + Show(c);
  }
  out += "; borders";
  for (State s : {r.Borders.Left, r.Borders.Right, r.Borders.Top, r.Borders.Bottom}) {
    out += " " + std::string(table::StateString(s));
  }
  out += "; between columns " +
         std::string(table::StateString(r.Settings.Separators.BetweenColumns)) + "\n";
  for (const Write& w : writes) out += "  " + Show(w.bytes) + "\n";
  return out;
}

// Column widths by the rules, from the prepared lines: per section the
// widest line's text plus its padding (1 at least), the widest section, 1
// for a column with nothing, a set width as it is; columns empty in every
// row hidden when asked.
std::vector<int> expectedWidths(const table::Table& t, const table::CellLines& footer) {
  const table::TablePeer peer(t);
  const table::Config& c = peer.Settings();
  std::vector<table::CellLines> rows;
  for (std::size_t r = 0; r < peer.Rows().size(); ++r) {
    const std::vector<std::string_view> cells = peer.Rows().Row(r);
    rows.push_back(
        peer.PrepareContent(std::vector<std::string>(cells.begin(), cells.end()), c.Row));
  }
  std::size_t n = peer.Headers().empty() ? 0 : peer.Headers().front().size();
  for (std::size_t r = 0; r < peer.Rows().size(); ++r) n = std::max(n, peer.Rows().Cells(r));
  if (!footer.empty()) n = std::max(n, footer.front().size());

  std::vector<int> widths(n, 0);
  auto raise = [&](const table::CellLines& lines, const table::CellConfig& section) {
    for (const auto& line : lines) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        const auto& per = section.Padding.PerColumn;
        const table::Padding& pad =
            i < per.size() && per[i].Paddable() ? per[i] : section.Padding.Global;
        const int total =
            textwidth::Width(pad.Left) + textwidth::Width(line[i]) + textwidth::Width(pad.Right);
        widths[i] = std::max({widths[i], total, 1});
      }
    }
  };
  raise(peer.Headers(), c.Header);
  for (const auto& lines : rows) raise(lines, c.Row);
  raise(footer, c.Footer);
  for (std::size_t j = 0; j < n; ++j) {
    const auto set = c.Widths.PerColumn.find(static_cast<int>(j));
    if (set != c.Widths.PerColumn.end() && set->second >= 0) {
      widths[j] = set->second;
    } else if (widths[j] == 0) {
      widths[j] = 1;
    }
  }
  if (table::Enabled(c.Behavior.AutoHide)) {
    for (std::size_t j = 0; j < n; ++j) {
      bool empty = true;
      for (const auto& lines : rows) {
        for (const auto& line : lines)
          empty = empty && (j >= line.size() || t.Trimmer(line[j]).empty());
      }
      if (empty) widths[j] = 0;
    }
  }
  return widths;
}

void checkDrawing(const std::vector<Write>& writes, const draw::Rendition& r, bool tidyAll,
                  bool empty) {
  if (empty)
    FUZZ_CHECK(writes.empty(), "a table without content wrote " + Show(writes.front().bytes));
  if (!tidyAll) return;
  const int bar = textwidth::Width(r.Symbols->Column());
  const bool left = table::Enabled(r.Borders.Left), right = table::Enabled(r.Borders.Right);
  const bool between = table::Enabled(r.Settings.Separators.BetweenColumns);
  for (const Write& w : writes) {
    FUZZ_CHECK(w.bytes.ends_with('\n') && w.bytes.find('\n') == w.bytes.size() - 1,
               "not one line: " + Show(w.bytes));
    int visible = 0, sum = 0;
    for (int x : w.widths) {
      if (x > 0) ++visible, sum += x;
    }
    if (visible == 0) continue;
    const int want = sum + bar * ((left ? 1 : 0) + (right ? 1 : 0) + (between ? visible - 1 : 0));
    const std::string_view line(w.bytes.data(), w.bytes.size() - 1);
    std::string widths;
    for (int x : w.widths) widths += std::to_string(x) + " ";
    FUZZ_CHECK(textwidth::Width(line) == want,
               "line " + Show(line) + " is " + std::to_string(textwidth::Width(line)) +
                   " columns wide, columns " + widths + "make " + std::to_string(want) + "\n" +
                   describe(writes, r));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The process's mode fixed whatever the machine, box drawing not forced
  // narrow (no terminal named); a tab 3 columns.
  textwidth::Init([](std::string_view name) -> std::string {
    if (name == textwidth::kEastAsianOverride) return TOLVANE_FUZZ_EAST_ASIAN ? "1" : "0";
    if (name == "TABWIDTH") return "3";
    return "";
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  Input in{fdp, fdp.ConsumeBool()};
  const draw::Rendition rendition = in.Rendition();
  const table::Config config = in.Config();
  const bool headerFirst = fdp.ConsumeBool();
  const bool rendererFirst = fdp.ConsumeBool();
  std::vector<std::string> header = in.Cells();
  std::vector<std::vector<std::string>> rows(fdp.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (auto& row : rows) row = in.Cells();
  const bool withFooter = fdp.ConsumeBool();
  std::vector<std::string> footer = withFooter ? in.Cells() : std::vector<std::string>{};
  const table::Config merged = table::MergeConfig(table::DefaultConfig(), config);
  in.TidyCells(header, headerFirst ? table::DefaultConfig().Header : merged.Header,
               headerFirst || merged.Header.Formatting.AutoFormat != table::Off);
  for (auto& row : rows)
    in.TidyCells(row, merged.Row, merged.Row.Formatting.AutoFormat == table::On);
  in.TidyCells(footer, merged.Footer, merged.Footer.Formatting.AutoFormat == table::On);

  // The table as the input says, drawing to `w` with `renderer`.
  auto build = [&](table::Writer& w, std::shared_ptr<draw::Renderer> renderer) {
    table::Table t = table::NewWriter(w);
    if (headerFirst) t.Header(header);
    if (rendererFirst) {
      t.Options(table::WithRenderer(std::move(renderer)), table::WithConfig(config));
    } else {
      t.Options(table::WithConfig(config), table::WithRenderer(std::move(renderer)));
    }
    if (!headerFirst) t.Header(header);
    for (const auto& row : rows) (void)t.Append(row);
    if (withFooter) t.Footer(footer);
    return t;
  };
  Recorder out;
  auto blueprint = draw::NewBlueprint(rendition);
  const draw::Rendition effective = blueprint->Config();
  // Drawn through a renderer that passes on line requests only: every line
  // is asked for, none is drawn or sized by the renderer's shortcuts.
  table::Table t = build(out, std::make_shared<Noting>(blueprint, out));
  const table::TablePeer peer(t);

  const table::Config& settings = peer.Settings();
  const bool footerLines =
      withFooter && !footer.empty() && !table::Enabled(settings.Behavior.Footer.Hide);
  auto padded = [](const table::CellPadding& p) {
    if (!p.Global.Top.empty() || !p.Global.Bottom.empty()) return true;
    for (const auto& c : p.PerColumn) {
      if (!c.Top.empty() || !c.Bottom.empty()) return true;
    }
    return false;
  };
  const bool empty =
      peer.Headers().empty() && rows.empty() && !footerLines && !padded(settings.Footer.Padding);
  const bool tidyAll = in.tidyTexts && evenGlyphs(*effective.Symbols);

  (void)t.Render();
  const std::vector<Write> first = std::move(out.writes);
  out.writes.clear();
  checkDrawing(first, effective, tidyAll, empty);

  // Every request of the drawing carries the column widths the rules give.
  const table::CellLines footerPrepared =
      footerLines ? peer.PrepareContent(footer, settings.Footer) : table::CellLines{};
  const std::vector<int> widths = expectedWidths(t, footerPrepared);
  for (const auto& request : out.requests) {
    std::string text;
    for (int x : request) text += " " + std::to_string(x);
    text += " instead of";
    for (int x : widths) text += " " + std::to_string(x);
    FUZZ_CHECK(request == widths, "column widths" + text + "\n" + describe(first, effective));
  }
  out.requests.clear();

  // Without any width limit no row text is cut: each one-line text, trimmed
  // as the table trims, stands whole in the drawing.
  auto limited = [](const table::CellWidth& w) {
    if (w.Global > 0) return true;
    for (const auto& [col, x] : w.PerColumn) {
      if (x > 0) return true;
    }
    return false;
  };
  // A fill wider than one column overshoots and the cell is cut to its width.
  auto narrowFill = [](const table::CellPadding& p) {
    auto narrow = [](const table::Padding& x) {
      return textwidth::Width(x.Left) <= 1 && textwidth::Width(x.Right) <= 1;
    };
    for (const auto& c : p.PerColumn) {
      if (c.Paddable() && !narrow(c)) return false;
    }
    return narrow(p.Global);
  };
  if (in.tidyTexts && settings.MaxWidth <= 0 && !settings.Widths.Constrained() &&
      !limited(settings.Row.ColMaxWidths) && settings.Row.Formatting.AutoFormat != table::On &&
      narrowFill(settings.Row.Padding)) {
    std::string drawn;
    for (const Write& w : first) drawn += w.bytes;
    for (const auto& row : rows) {
      for (const std::string& cell : row) {
        if (cell.find_first_of("\t\n") != std::string::npos) continue;
        const std::string_view text = t.Trimmer(cell);
        FUZZ_CHECK(drawn.find(text) != std::string::npos,
                   "row text " + Show(text) + " not drawn whole\n" + describe(first, effective));
      }
    }
  }

  // The line-drawing renderer itself, with its shortcuts for plain rows,
  // draws the same lines; the size the table works out before drawing is
  // what it draws: a limit of that size draws it, one byte less refuses it.
  std::uint64_t bytes = 0;
  for (const Write& w : first) bytes += w.bytes.size();
  for (const std::uint64_t limit : {bytes, bytes - 1}) {
    if (bytes <= 1) break;  // a limit of 0 is none
    Recorder direct;
    table::Table d = build(direct, draw::NewBlueprint(rendition));
    d.Options(table::WithOutputLimit(limit));
    const auto drawn = d.Render();
    if (limit < bytes) {
      FUZZ_CHECK(!drawn && direct.writes.empty(), "a table of " + std::to_string(bytes) +
                                                      " bytes drawn under a limit one less\n" +
                                                      describe(first, effective));
      continue;
    }
    FUZZ_CHECK(drawn.has_value(), "a table of " + std::to_string(bytes) +
                                      " bytes refused under a limit of as many: " +
                                      (drawn ? std::string() : drawn.error().text) + "\n" +
                                      describe(first, effective));
    FUZZ_CHECK(direct.writes.size() == first.size(),
               "the renderer itself wrote " + std::to_string(direct.writes.size()) + " lines, " +
                   std::to_string(first.size()) + " asked for one by one\n" +
                   describe(first, effective));
    for (std::size_t i = 0; i < first.size(); ++i) {
      FUZZ_CHECK(direct.writes[i].bytes == first[i].bytes,
                 "line " + std::to_string(i) + " drawn as " + Show(first[i].bytes) +
                     " line by line, by the renderer itself as " + Show(direct.writes[i].bytes) +
                     "\n" + describe(first, effective));
    }
  }

  (void)t.Render();
  FUZZ_CHECK(out.writes.size() == first.size(),
             "the second drawing wrote " + std::to_string(out.writes.size()) +
                 " lines, the first " + std::to_string(first.size()));
  for (std::size_t i = 0; i < first.size(); ++i) {
    FUZZ_CHECK(out.writes[i].bytes == first[i].bytes, "line " + std::to_string(i) + " drawn as " +
                                                          Show(first[i].bytes) + ", then " +
                                                          Show(out.writes[i].bytes));
  }
  return 0;
}
