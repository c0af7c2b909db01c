// What the stages of a render share: prepared cell lists, the per-render
// context, and the preparation helpers the width and drawing stages call.
// Internal to the table library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/table.h"
#include "table/text.h"
#include "textkit/bytes.h"

namespace table {

// One cell list split into display lines. A cell's lines are either its
// text split at line feeds, found one after another as they are read, or the
// pieces that wrapping made; so a cell of millions of short lines costs no
// more than its text. Texts made anew (tabs expanded, header form, wrapped
// pieces) live here until the list is prepared again.
class Prepared {
 public:
  int Lines() const { return lines_; }
  size_t Cells() const { return cells_.size(); }
  /// True when every cell is one line, the text as stored, of known width.
  bool AsStored() const { return asStored_; }

  void clear() {
    lines_ = 0;
    asStored_ = true;
    keptTabs_ = false;
    cells_.clear();
    pieces_.clear();
    if (!arena_.empty()) arena_.clear();
  }
  std::string_view Keep(std::string text) { return arena_.emplace_back(std::move(text)); }
  /// With `on`, a cell whose lines are its text split at line feeds keeps
  /// its tabs, unless it holds an escape character: measured that way, a
  /// line is as wide as with its tabs laid out as blanks, and as blank
  /// after trimming when both trims or neither apply, yet costs no more
  /// than its text. The renderer lays the tabs out as it writes the line
  /// (draw::CellContext::Tabs). Outlasts `clear`.
  void KeepTabs(bool on) { keepTabs_ = on; }
  bool KeepsTabs() const { return keepTabs_; }
  /// True when a cell kept its tabs (see addTabbedText).
  bool KeptTabs() const { return keptTabs_; }
  /// A cell whose lines are `text` split at line feeds; with `tabWidth`
  /// above 0, each line's tabs are laid out as that many blanks as the line
  /// is read, so that no more than one line of blanks is held at a time.
  void AddText(std::string_view text, int tabWidth = 0) {
    int count = 1;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      ++count;
    cells_.push_back(Cell{text, 0, count, true, -1, tabWidth});
    asStored_ = false;
  }
  /// Like addText, for a text that keeps its tabs.
  void AddTabbedText(std::string_view text) {
    AddText(text);
    keptTabs_ = true;
  }
  /// A cell of one line, `text` as stored (no line feed), `width` wide.
  void AddStored(std::string_view text, int width) {
    cells_.push_back(Cell{text, 0, 1, true, width});
  }
  /// A cell whose lines are the pieces added since `first` (see addPiece).
  void AddPieces(size_t first) {
    cells_.push_back(Cell{{}, first, static_cast<int>(pieces_.size() - first), false, -1});
    asStored_ = false;
  }
  void AddPiece(std::string_view piece) { pieces_.push_back(piece); }
  size_t PieceCount() const { return pieces_.size(); }
  /// Ends a list: its line count is that of its longest cell, and at least
  /// one when it has cells (a cell may wrap to no line at all).
  void Finish() {
    lines_ = 0;
    for (const Cell& c : cells_) lines_ = std::max(lines_, c.count);
    if (!cells_.empty()) lines_ = std::max(lines_, 1);
  }

  /// Room for lists of up to `cells` cells, so that preparing and reading
  /// them allocates nothing but texts made anew.
  void reserve(size_t cells) {
    cells_.reserve(cells);
    rest_.reserve(cells);
    current_.reserve(cells);
    widths_.reserve(cells);
    laidOut_.reserve(cells);
    emptyUntil_.reserve(cells);
  }

  /// Reading: `rewind`, then `next` gives line 0, 1, ... in turn, one text
  /// per cell (empty where a cell has fewer lines).
  void Rewind() {
    read_ = 0;
    if (rest_.size() != cells_.size()) {
      rest_.resize(cells_.size());
      current_.resize(cells_.size());
      widths_.resize(cells_.size());
      laidOut_.resize(cells_.size());
    }
    for (size_t i = 0; i < cells_.size(); ++i) rest_[i] = cells_[i].text;
    emptyUntil_.assign(cells_.size(), 0);
  }
  std::span<const std::string_view> Next() {
    for (size_t i = 0; i < cells_.size(); ++i) {
      const Cell& c = cells_[i];
      widths_[i] = -1;
      if (read_ >= c.count) {
        current_[i] = {};
      } else if (c.count == 1 && c.split) {
        current_[i] = c.text;
        widths_[i] = c.width;
      } else if (!c.split) {
        current_[i] = pieces_[c.first + static_cast<size_t>(read_)];
      } else {
        const size_t nl = rest_[i].find('\n');
        current_[i] = rest_[i].substr(0, nl);
        rest_[i].remove_prefix(nl == std::string_view::npos ? rest_[i].size() : nl + 1);
      }
      layOut(i);
    }
    ++read_;
    return current_;
  }
  /// After `next`: passes over at most `most` of the lines that follow it
  /// while every cell's text in them is empty, as `next` would, and tells
  /// how many. A cell's run of empty lines is read once, a byte a line, and
  /// its end kept, so that a cell of millions of empty lines costs that
  /// however often the others break the run.
  int SkipEmpty(int most) {
    int run = std::min(most, lines_ - read_);
    for (size_t i = 0; i < cells_.size() && run > 0; ++i) {
      const Cell& c = cells_[i];
      if (read_ >= c.count) continue;  // empty from here on
      int& until = emptyUntil_[i];
      if (until <= read_) {
        int empty = 0;
        if (!c.split) {
          // Up to the cell's last piece at most: the next cell's follow it.
          while (read_ + empty < c.count &&
                 pieces_[c.first + static_cast<size_t>(read_ + empty)].empty())
            ++empty;
        } else {
          // A line feed at the front is an empty line; what follows the
          // last one is the cell's last line.
          const std::string_view rest = rest_[i];
          size_t feeds = 0;
          while (feeds < rest.size() && rest[feeds] == '\n') ++feeds;
          empty = static_cast<int>(feeds) + (feeds == rest.size() ? 1 : 0);
        }
        until = read_ + empty;
      }
      run = std::min(run, until - read_);
    }
    if (run <= 0) return 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
      const Cell& c = cells_[i];
      if (c.split && read_ < c.count) {
        rest_[i].remove_prefix(std::min(rest_[i].size(), static_cast<size_t>(run)));
      }
      current_[i] = {};
      widths_[i] = -1;
    }
    read_ += run;
    return run;
  }
  /// Display widths of the texts `next` gave last, -1 where not known.
  std::span<const int> Widths() const { return widths_; }
  /// Line `k`, read from the start, but for the last line, which is read
  /// from the end; no texts for a line it does not have.
  std::span<const std::string_view> Line(int k) {
    if (k < 0 || k >= lines_) return {};
    Rewind();
    if (k > 0 && k == lines_ - 1) return last();
    for (int i = 0; i < k; ++i) Next();
    return Next();
  }

 private:
  struct Cell {
    std::string_view text;  // when split
    size_t first = 0;       // into pieces_, when not
    int count = 0;
    bool split = false;
    int width = -1;    // of its one line, when known
    int tabWidth = 0;  // above 0: lay out tabs as the lines are read
  };
  // The last line, of a list of more than one: the cells that have it give
  // their last piece or what follows their last line feed.
  std::span<const std::string_view> last() {
    for (size_t i = 0; i < cells_.size(); ++i) {
      const Cell& c = cells_[i];
      widths_[i] = -1;
      if (c.count < lines_) {
        current_[i] = {};
      } else if (!c.split) {
        current_[i] = pieces_[c.first + static_cast<size_t>(lines_ - 1)];
      } else {
        const size_t nl = c.text.rfind('\n');
        current_[i] = nl == std::string_view::npos ? c.text : c.text.substr(nl + 1);
      }
      layOut(i);
    }
    read_ = lines_;
    return current_;
  }
  // Cell `i`'s line as read, its tabs laid out when the cell says so.
  void layOut(size_t i) {
    const int tabWidth = cells_[i].tabWidth;
    if (tabWidth > 0 && current_[i].find('\t') != std::string_view::npos) {
      laidOut_[i].clear();
      AppendExpandedTabs(laidOut_[i], current_[i], tabWidth);
      current_[i] = laidOut_[i];
      widths_[i] = -1;
    }
  }

  int lines_ = 0;
  bool asStored_ = true;
  bool keepTabs_ = false;
  bool keptTabs_ = false;
  std::vector<Cell> cells_;
  std::vector<std::string_view> pieces_;
  std::deque<std::string> arena_;
  int read_ = 0;
  std::vector<std::string_view> rest_;     // per split cell: what is left to read
  std::vector<std::string_view> current_;  // the line last read
  std::vector<int> widths_;                // and their widths, where known
  std::vector<std::string> laidOut_;       // per cell: its last line read, tabs laid out
  std::vector<int> emptyUntil_;            // per cell: its lines before this one are known empty
};

/// Padding of column `col` of section `c`: its own when `Paddable`, else the section's.
const Padding& PaddingFor(const CellConfig& c, size_t col);
/// `storedWidth` for any text but plain printable ASCII.
int StoredWidthOf(const Table& t, std::string_view text, bool trimming, bool* addsUp);
/// The display width of `text` when a row may hold it as stored: one line,
/// no tab, and nothing for the table's trimming to take; else -1. Sets
/// `addsUp`, when given, to whether `text` `draw::AddsUp`. Printable ASCII
/// with no blank at either end, the bulk of tables, is told without a call.
inline int StoredWidth(const Table& t, std::string_view text, bool trimming,
                       bool* addsUp = nullptr) {
  if (text.empty() ||
      (text.front() != ' ' && text.back() != ' ' && textkit::PrintableASCII(text))) {
    if (addsUp != nullptr) *addsUp = true;
    return static_cast<int>(text.size());
  }
  return StoredWidthOf(t, text, trimming, addsUp);
}
/// Whether body rows keep their tabs until they are drawn (see
/// Prepared::keepTabs): when `renderer` lays out the tabs of a cell that
/// says so as it writes the line (draw::Renderer::LaysOutTabs), and no
/// setting can make the cell narrower than its text or the trims tell tabs
/// from blanks.
bool KeepTabsWhileDrawing(const Config& cfg, const draw::Renderer& renderer);
/// A list prepared earlier (the header's or the footer's): each cell's lines
/// are pieces viewing `lines`.
void FromLines(const CellLines& lines, Prepared& out);

// A row's first entry in `RenderContext::keptWidths` when the row must be
// prepared again.
inline constexpr std::uint8_t kUnknownWidth = 0xFF;
// The entry of a cell of this many columns or more, whose width is kept
// apart (`RenderContext::wideWidths`).
inline constexpr std::uint8_t kWideWidth = 0xFE;
// 64 MiB of kept widths at most, a byte a cell: a rate table of 100,000
// records takes 0.7 MiB, and the most records a reply of 16 MiB can hold
// (5.6 million empty ones) 39 MiB, so that no table the reply cap allows is
// prepared on every pass.
inline constexpr size_t kKeptWidths = size_t{64} << 20;

struct Table::RenderContext {
  draw::Rendition cfg;
  int numCols = 0;
  bool quick = false;  // rows may be taken as stored (see prepareCells)
  Prepared header, footer;
  // The last two body rows prepared, with their indexes: drawing asks for a
  // row and the one after it. A row is prepared into the slot not used last.
  Prepared slot[2];
  size_t slotRow[2] = {SIZE_MAX, SIZE_MAX};
  int lastSlot = 0;
  // Whether body rows keep their tabs (see Prepared::keepTabs); rows
  // prepared before are prepared again.
  void KeepTabs(bool on) {
    for (int s = 0; s < 2; ++s) {
      slot[s].KeepTabs(on);
      slotRow[s] = SIZE_MAX;
    }
  }
  std::vector<std::string_view> texts;  // the cell texts of the row bodyRow read last
  // Per row, `numCols` entries a row: the display widths of a row whose
  // cells are drawn as stored, found while measuring, so that sizing and
  // drawing take such a row as it is instead of preparing it again.
  // kUnknownWidth in a row's first entry: prepare the row. Empty for tables
  // of more than kKeptWidths cells, which are prepared on every pass.
  std::vector<std::uint8_t> keptWidths;
  // The widths of the cells kept as kWideWidth, by their index into
  // keptWidths, in its order. Each such cell takes at least kWideWidth
  // bytes, so there are few.
  std::vector<std::pair<size_t, int>> wideWidths;
  // The kept width of entry `at` of keptWidths.
  int KeptWidth(size_t at) const {
    const std::uint8_t w = keptWidths[at];
    if (w < kWideWidth) return w;
    const auto it = std::lower_bound(wideWidths.begin(), wideWidths.end(), std::pair(at, 0));
    return it->second;
  }
  // Of the rows with kept widths, whose texts all `draw::AddsUp`: how many,
  // and per column the bytes their texts take beyond their widths. With a
  // renderer that gives `PlainRowBase`, their lines are sized from these
  // instead of one by one.
  size_t plainRows = 0;
  std::vector<std::uint64_t> plainExtra;
  std::uint64_t plainTextBytes = 0;  // the most bytes the texts of one such row take
  std::vector<bool> plainRow;        // per row: counted above
  std::deque<std::string> arena;     // padding texts of the line being drawn
  std::vector<int> widths[3];        // by Position: header, row, footer
  std::vector<bool> emptyColumns;
  int visibleColCount = 0;

  // The requests of the drawing, one builder a section: what every line of
  // the header, the body and the footer shares, by Position (set by
  // `setSections` once the widths are known).
  draw::Formatting sections[3];
  void SetSections(const Config& config, bool hasFooter) {
    SetSection(Position::Header, Level::Header, config.Header, false);
    SetSection(Position::Row, Level::Body, config.Row, hasFooter);
    SetSection(Position::Footer, Level::Footer, config.Footer, false);
  }
  // One section's share: its own widths and limits, drawn at `level`, every
  // section's rules aligned on the body's widths.
  void SetSection(Position section, Level level, const CellConfig& cells, bool hasFooter) {
    const auto at = static_cast<int>(section);
    draw::Formatting& f = sections[at];
    f.Row.Position = section;
    f.Row.Widths = widths[at];
    f.Row.ColMaxWidths = &cells.ColMaxWidths;
    f.Level = level;
    f.HasFooter = hasFooter;
    f.NormalizedWidths = widths[static_cast<int>(Position::Row)];
  }
  // A content line of `section` at `at`.
  draw::Formatting Line(Position section, Location at) const {
    draw::Formatting f = sections[static_cast<int>(section)];
    f.Row.Location = at;
    return f;
  }
  // A rule line among `section`'s lines at `at`, drawn at `level` across
  // `ruleWidths`, under the cells `above` (its current and previous line)
  // and over the cells `below` (its next).
  draw::Formatting Rule(Position section, Location at, Level level, std::span<const int> ruleWidths,
                        std::span<const draw::CellContext> above = {},
                        std::span<const draw::CellContext> below = {}) const {
    draw::Formatting f = Line(section, at);
    f.Level = level;
    f.Row.Widths = ruleWidths;
    f.Row.Current = above;
    f.Row.Previous = above;
    f.Row.Next = below;
    return f;
  }

  // Per-section layout and the reusable cell contexts of one request.
  std::vector<std::string_view> aligns[3];
  std::vector<Padding> paddings[3];
  std::vector<draw::CellContext> current, previous, next;
  std::vector<std::string_view> lineTexts;
  // The cell contexts of a body row drawn as stored: the layout set once,
  // texts and widths filled per row.
  std::vector<draw::CellContext> stored;
  std::vector<std::string_view> storedTexts;

  // While sizing, lines are measured instead of drawn, and added up here,
  // the longest apart: what the drawing sets aside for a line.
  bool sizing = false;
  bool sumPlain = false;  // the plain rows are sized by PlainRowBase
  std::uint64_t size = 0;
  std::uint64_t longest = 0;
  // The drawer of plain rows, made before the first line is written.
  std::unique_ptr<draw::PlainRows> plainLines;
  // What the renderer adds up a plain line from (draw::Renderer::PlainRowBase),
  // when it does and rows may be taken as stored; and the widths of a line
  // of a prepared row whose texts are plain, for the drawer.
  std::optional<std::uint64_t> plainBase;
  std::vector<std::uint8_t> lineWidths;
  // Where the lines go while drawing; none while sizing.
  const Writer* out = nullptr;
  // True once the drawing's writer has failed: the drawing stops.
  bool Stopped() const { return out != nullptr && out->Failed(); }
};

}  // namespace table
