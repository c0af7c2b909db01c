#include "table/table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <thread>

#include "table/text.h"
#include "textwidth/textwidth.h"

namespace table {

void FdWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (firstError_ == 0) firstError_ = errno;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// ---------------------------------------------------------------- settings

Config defaultConfig() {
  Config c;
  auto section = [](CellConfig& s, int wrap, State format, std::string_view align) {
    s.Formatting.AutoWrap = wrap;
    s.Formatting.AutoFormat = format;
    s.Padding.Global = DefaultPadding();
    s.Alignment.Global = std::string(align);
  };
  section(c.Header, WrapTruncate, On, AlignCenter);
  section(c.Row, WrapNormal, Off, AlignLeft);
  section(c.Footer, WrapNormal, Off, AlignRight);
  c.Behavior.AutoHide = Off;
  c.Behavior.TrimSpace = On;
  c.Behavior.TrimLine = On;
  c.Behavior.TrimTab = On;
  c.Behavior.Structs.AutoHeader = Off;
  c.Behavior.Structs.Tags = {"json", "db"};
  return c;
}

namespace {

// `dst` lengthened to the length of `src`, entry i replaced where `take`.
template <class T, class Take>
void mergeList(std::vector<T>& dst, const std::vector<T>& src, Take take) {
  if (dst.size() < src.size()) dst.resize(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (take(src[i])) dst[i] = src[i];
  }
}

void mergeNonZero(Mapper<int>& dst, const Mapper<int>& src) {
  for (const auto& [k, v] : src) {
    if (v != 0) dst[k] = v;
  }
}

}  // namespace

CellConfig mergeCellConfig(CellConfig dst, CellConfig src) {
  if (!src.Formatting.Alignment.empty()) dst.Formatting.Alignment = src.Formatting.Alignment;
  if (src.Formatting.AutoWrap != 0) dst.Formatting.AutoWrap = src.Formatting.AutoWrap;
  dst.Formatting.AutoFormat = src.Formatting.AutoFormat;
  if (src.ColMaxWidths.Global != 0) dst.ColMaxWidths.Global = src.ColMaxWidths.Global;
  if (src.Merging.Mode != 0) {
    dst.Merging.Mode = dst.Formatting.MergeMode = src.Merging.Mode;
  } else if (src.Formatting.MergeMode != 0) {
    dst.Merging.Mode = dst.Formatting.MergeMode = src.Formatting.MergeMode;
  }
  if (!src.Merging.ByColumnIndex.empty()) dst.Merging.ByColumnIndex = src.Merging.ByColumnIndex;
  if (src.Padding.Global.Paddable()) dst.Padding.Global = src.Padding.Global;
  mergeList(dst.Padding.PerColumn, src.Padding.PerColumn,
            [](const Padding& p) { return p.Paddable(); });
  if (src.Callbacks.Global) dst.Callbacks.Global = src.Callbacks.Global;
  if (src.Filter.Global) dst.Filter.Global = src.Filter.Global;
  mergeList(dst.Callbacks.PerColumn, src.Callbacks.PerColumn,
            [](const auto& f) { return static_cast<bool>(f); });
  mergeList(dst.Filter.PerColumn, src.Filter.PerColumn,
            [](const auto& f) { return static_cast<bool>(f); });
  if (!src.Alignment.Global.empty()) dst.Alignment.Global = src.Alignment.Global;
  auto set = [](const Align& a) { return !a.empty(); };
  mergeList(dst.Alignment.PerColumn, src.Alignment.PerColumn, set);
  mergeList(dst.ColumnAligns, src.ColumnAligns, set);
  mergeNonZero(dst.ColMaxWidths.PerColumn, src.ColMaxWidths.PerColumn);
  return dst;
}

Config mergeConfig(Config dst, Config src) {
  if (src.MaxWidth != 0) dst.MaxWidth = src.MaxWidth;
  dst.Debug = dst.Debug || src.Debug;
  dst.Stream.Enable = dst.Stream.Enable || src.Stream.Enable;
  dst.Stream.StrictColumns = src.Stream.StrictColumns;
  Behavior& b = dst.Behavior;
  const Behavior& s = src.Behavior;
  b.AutoHide = s.AutoHide;
  b.TrimSpace = s.TrimSpace;
  b.TrimTab = s.TrimTab;
  b.Header.Hide = s.Header.Hide;
  b.Footer.Hide = s.Footer.Hide;
  b.Compact.Merge = s.Compact.Merge;
  b.Structs.AutoHeader = s.Structs.AutoHeader;
  if (!s.Structs.Tags.empty()) b.Structs.Tags = s.Structs.Tags;
  if (src.Widths.Global != 0) dst.Widths.Global = src.Widths.Global;
  mergeNonZero(dst.Widths.PerColumn, src.Widths.PerColumn);
  dst.Header = mergeCellConfig(std::move(dst.Header), std::move(src.Header));
  dst.Row = mergeCellConfig(std::move(dst.Row), std::move(src.Row));
  dst.Footer = mergeCellConfig(std::move(dst.Footer), std::move(src.Footer));
  return dst;
}

std::string FormatFloat(double v) {
  if (v != v) return "NaN";
  if (v > 1.7976931348623157e308) return "+Inf";
  if (v < -1.7976931348623157e308) return "-Inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

std::string FormatFloat(float v) {
  if (v != v) return "NaN";
  if (v > 3.40282347e38f) return "+Inf";
  if (v < -3.40282347e38f) return "-Inf";
  char buf[100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

// ---------------------------------------------------------------- building

Table::Table(Writer& w)
    : writer_(&w),
      renderer_(draw::NewBlueprint()),
      config_(defaultConfig()),
      trace_(std::make_shared<Trace>()) {}

Table NewWriter(Writer& w) {
  Table t = NewTable(w);
  t.note("NewWriter: table created");
  return t;
}

Option WithConfig(Config config) {
  return [config = std::move(config)](Table& t) { t.config_ = mergeConfig(defaultConfig(), config); };
}

Option WithRenderer(std::shared_ptr<draw::Renderer> renderer) {
  return [renderer = std::move(renderer)](Table& t) {
    t.renderer_ = renderer;
    if (t.trace_) {
      t.note("WithRenderer: renderer installed");
      t.renderer_->Logger(t.trace_);
    }
  };
}

Option WithCounter(std::shared_ptr<table::Counter> counter) {
  return [counter = std::move(counter)](Table& t) {
    if (counter) t.counters_.push_back(counter);
  };
}

Option WithOutputLimit(std::uint64_t bytes) {
  return [bytes](Table& t) { t.outputLimit_ = bytes; };
}

Table& Table::applyOptions(std::vector<Option> options) {
  if (!trace_) trace_ = std::make_shared<Trace>();
  trace_->Enable(false);
  if (renderer_) renderer_->Logger(trace_);
  for (auto& option : options) {
    if (option) option(*this);
  }
  trace_->Enable(config_.Debug);
  if (trace_->Enabled()) {
    auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    note("Runtime: C++ " + std::to_string(__cplusplus) + ", OS linux, arch x86_64, CPUs " +
         std::to_string(std::thread::hardware_concurrency()));
    note("Environment: LC_CTYPE=" + env("LC_CTYPE") + ", LANG=" + env("LANG") + ", TERM=" +
         env("TERM") + ", TERM_PROGRAM=" + env("TERM_PROGRAM"));
    const textwidth::DebugInfo d = textwidth::Debugging();
    note(std::string("East Asian Detection: Auto=") + (d.autoDetected ? "true" : "false") +
         ", Mode=" + d.mode + ", ModernEnv=" + (d.modernEnv ? "true" : "false") +
         ", CJKLocale=" + (d.cjkLocale ? "true" : "false"));
  }
  if (renderer_) renderer_->Logger(trace_);
  note("Options: " + std::to_string(options.size()) + " applied");
  return *this;
}

void Table::ensureInitialized() {
  if (!renderer_) {
    renderer_ = draw::NewBlueprint();
    renderer_->Logger(trace_);
  }
  note("ensureInitialized");
}

void Table::note(std::string_view text) const {
  if (trace_) trace_->Note("table", text);
}

// ---------------------------------------------------------------- content

bool Table::beginHeader() {
  ensureInitialized();
  if (Enabled(config_.Behavior.Header.Hide)) return false;
  if (config_.Header.Formatting.AutoFormat == Undefined) config_.Header.Formatting.AutoFormat = On;
  return true;
}

std::vector<std::string> Table::filtered(std::vector<std::string> cells,
                                         const CellConfig& c) const {
  if (c.Filter.Global) cells = c.Filter.Global(std::move(cells));
  for (size_t i = 0; i < c.Filter.PerColumn.size() && i < cells.size(); ++i) {
    if (c.Filter.PerColumn[i]) cells[i] = c.Filter.PerColumn[i](std::move(cells[i]));
  }
  return cells;
}

void Table::setHeader(std::vector<std::string> cells) {
  cells = filtered(std::move(cells), config_.Header);
  headers_ = prepareContent(cells, config_.Header);
  note("Header: " + std::to_string(headers_.size()) + " lines");
}

void Table::setFooter(std::vector<std::string> cells) {
  if (Enabled(config_.Behavior.Footer.Hide)) return;
  cells = filtered(std::move(cells), config_.Footer);
  footers_ = prepareContent(cells, config_.Footer);
}

std::expected<void, Error> Table::appendCells(std::vector<std::string> cells) {
  if (rowFilters()) {
    cells = filtered(std::move(cells), config_.Row);
  }
  rows_.Add(cells);
  return {};
}

std::string_view Table::Trimmer(std::string_view text) const {
  const bool space = Enabled(config_.Behavior.TrimSpace);
  const bool tab = Enabled(config_.Behavior.TrimTab);
  if (space && tab) return TrimWhiteSpace(text);
  if (space) return TrimSpaceNotTab(text);
  if (tab) return TrimTabs(text);
  return text;
}

namespace {

const Padding& paddingFor(const CellConfig& c, size_t col) {
  if (col < c.Padding.PerColumn.size() && c.Padding.PerColumn[col].Paddable()) {
    return c.Padding.PerColumn[col];
  }
  return c.Padding.Global;
}

// Content limit (0 or less: none) for column `col`; `colMaxGlobal` stands in
// for the section's `ColMaxWidths.Global`.
int contentMaxWidth(const Config& cfg, const CellConfig& section, int colMaxGlobal, int col,
                    int padLeft, int padRight) {
  int constraint = 0;
  if (cfg.Widths.Constrained()) {
    const int per = cfg.Widths.PerColumn.Get(col);
    if (per > 0) {
      constraint = per;
    } else if (cfg.Widths.Global > 0) {
      constraint = cfg.Widths.Global;
    }
  }
  if (constraint == 0) {
    const int per = section.ColMaxWidths.PerColumn.Get(col);
    if (per > 0) {
      constraint = per;
    } else if (colMaxGlobal > 0) {
      constraint = colMaxGlobal;
    } else if (cfg.MaxWidth > 0 && section.Formatting.AutoWrap != WrapNone) {
      constraint = cfg.MaxWidth;
    }
  }
  if (constraint <= 0) return 0;
  return std::max(constraint - padLeft - padRight, 0);
}

}  // namespace

// One cell list split into display lines. A cell's lines are either its
// text split at line feeds, found one after another as they are read, or the
// pieces that wrapping made; so a cell of millions of short lines costs no
// more than its text. Texts made anew (tabs expanded, header form, wrapped
// pieces) live here until the list is prepared again.
class Prepared {
 public:
  int lines() const { return lines_; }
  size_t cells() const { return cells_.size(); }
  /// True when every cell is one line, the text as stored, of known width.
  bool asStored() const { return asStored_; }

  void clear() {
    lines_ = 0;
    asStored_ = true;
    cells_.clear();
    pieces_.clear();
    if (!arena_.empty()) arena_.clear();
  }
  std::string_view keep(std::string text) { return arena_.emplace_back(std::move(text)); }
  /// A cell whose lines are `text` split at line feeds.
  void addText(std::string_view text) {
    int count = 1;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++count;
    cells_.push_back(Cell{text, 0, count, true, -1});
    asStored_ = false;
  }
  /// A cell of one line, `text` as stored (no line feed), `width` wide.
  void addStored(std::string_view text, int width) {
    cells_.push_back(Cell{text, 0, 1, true, width});
  }
  /// A cell whose lines are the pieces added since `first` (see addPiece).
  void addPieces(size_t first) {
    cells_.push_back(Cell{{}, first, static_cast<int>(pieces_.size() - first), false, -1});
    asStored_ = false;
  }
  void addPiece(std::string_view piece) { pieces_.push_back(piece); }
  size_t pieceCount() const { return pieces_.size(); }
  /// Ends a list: its line count is that of its longest cell, and at least
  /// one when it has cells (a cell may wrap to no line at all).
  void finish() {
    lines_ = 0;
    for (const Cell& c : cells_) lines_ = std::max(lines_, c.count);
    if (!cells_.empty()) lines_ = std::max(lines_, 1);
  }

  /// Reading: `rewind`, then `next` gives line 0, 1, ... in turn, one text
  /// per cell (empty where a cell has fewer lines).
  void rewind() {
    read_ = 0;
    if (rest_.size() != cells_.size()) {
      rest_.resize(cells_.size());
      current_.resize(cells_.size());
      widths_.resize(cells_.size());
    }
    for (size_t i = 0; i < cells_.size(); ++i) rest_[i] = cells_[i].text;
  }
  std::span<const std::string_view> next() {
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
    }
    ++read_;
    return current_;
  }
  /// Display widths of the texts `next` gave last, -1 where not known.
  std::span<const int> widths() const { return widths_; }
  /// Line `k`, read from the start; no texts for a line it does not have.
  std::span<const std::string_view> line(int k) {
    if (k < 0 || k >= lines_) return {};
    rewind();
    for (int i = 0; i < k; ++i) next();
    return next();
  }

 private:
  struct Cell {
    std::string_view text;  // when split
    size_t first = 0;       // into pieces_, when not
    int count = 0;
    bool split = false;
    int width = -1;  // of its one line, when known
  };
  int lines_ = 0;
  bool asStored_ = true;
  std::vector<Cell> cells_;
  std::vector<std::string_view> pieces_;
  std::deque<std::string> arena_;
  int read_ = 0;
  std::vector<std::string_view> rest_;     // per split cell: what is left to read
  std::vector<std::string_view> current_;  // the line last read
  std::vector<int> widths_;                // and their widths, where known
};

namespace {

// Display width of a text that needs no line splitting or tab expansion;
// -1 for any other.
// `ascii` tells whether `s` is all printable ASCII.
int plainWidth(std::string_view s, bool& ascii) {
  ascii = false;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) {
      if (s.find_first_of("\t\n") != std::string_view::npos) return -1;
      return MeasuredWidth(s);
    }
  }
  ascii = true;
  return static_cast<int>(s.size());
}

}  // namespace

int Table::calculateContentMaxWidth(int col, int padLeft, int padRight, bool streaming,
                                    const CellConfig& section) const {
  if (streaming) {
    const int w = config_.Stream.Widths.PerColumn.Get(col);
    return w > 0 ? std::max(w - padLeft - padRight, 0) : 0;
  }
  return contentMaxWidth(config_, section, section.ColMaxWidths.Global, col, padLeft, padRight);
}

namespace {

// Splits one cell list into display lines under `section`, into `out`. With
// `quick` (no content limit can apply and no header form), a cell that
// trimming would leave as it is and that holds no tab or line feed is taken
// as it stands: its one line is its text.
void prepareCells(const Table& t, std::span<const std::string_view> cells, const CellConfig& section,
                  bool quick, Prepared& out) {
  out.clear();
  const Config& cfg = t.config();
  const int n = static_cast<int>(cells.size());
  if (n == 0) return;
  int colMaxGlobal = section.ColMaxWidths.Global;
  if (cfg.MaxWidth > 0 && !cfg.Widths.Constrained()) colMaxGlobal = cfg.MaxWidth / n;
  const bool autoFormat = section.Formatting.AutoFormat == On;
  const bool trimBoth = Enabled(cfg.Behavior.TrimSpace) && Enabled(cfg.Behavior.TrimTab);
  const bool trimming = Enabled(cfg.Behavior.TrimSpace) || Enabled(cfg.Behavior.TrimTab);

  for (int i = 0; i < n; ++i) {
    std::string_view text = cells[static_cast<size_t>(i)];
    if (quick) {
      bool ascii;
      const int w = plainWidth(text, ascii);
      // A space at either end is the only white space printable ASCII can
      // have there; any other text asks the trimmer.
      const bool ends = text.empty() || (ascii && text.front() != ' ' && text.back() != ' ');
      if (w >= 0 && (!trimming || ends || t.Trimmer(text).size() == text.size())) {
        out.addStored(text, w);  // no line feed: plainWidth saw none
        continue;
      }
    }
    text = t.Trimmer(text);
    if (text.find('\t') != std::string_view::npos) {
      text = out.keep(ExpandTabs(text, textwidth::TabWidth()));
    }
    const Padding& pad = paddingFor(section, static_cast<size_t>(i));
    const int limit = contentMaxWidth(cfg, section, colMaxGlobal, i, DisplayWidth(pad.Left),
                                      DisplayWidth(pad.Right));
    if (autoFormat) {
      std::string joined;
      for (const std::string& part : SplitCamelCase(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += part;
      }
      text = out.keep(Title(joined));
    }
    if (limit < 1) {
      out.addText(text);
      continue;
    }
    const size_t first = out.pieceCount();
    for (size_t start = 0;;) {
      const size_t nl = text.find('\n', start);
      const std::string_view line =
          text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      for (std::string& piece : WrapLine(line, limit, section.Formatting.AutoWrap, trimBoth)) {
        out.addPiece(out.keep(std::move(piece)));
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    out.addPieces(first);
  }
  out.finish();
}

// A list prepared earlier (the header's or the footer's): each cell's lines
// are pieces viewing `lines`.
void fromLines(const Lines& lines, Prepared& out) {
  out.clear();
  const size_t cells = lines.empty() ? 0 : lines.front().size();
  for (size_t i = 0; i < cells; ++i) {
    const size_t first = out.pieceCount();
    for (const auto& line : lines) {
      out.addPiece(i < line.size() ? std::string_view(line[i]) : std::string_view());
    }
    out.addPieces(first);
  }
  out.finish();
}

}  // namespace

Lines Table::prepareContent(const std::vector<std::string>& cells, CellConfig section) const {
  Prepared prepared;
  const std::vector<std::string_view> texts(cells.begin(), cells.end());
  prepareCells(*this, texts, section, false, prepared);
  Lines out(static_cast<size_t>(prepared.lines()));
  prepared.rewind();
  for (auto& line : out) {
    for (std::string_view t : prepared.next()) line.emplace_back(t);
  }
  return out;
}

int Table::maxColumns() const {
  size_t n = headers_.empty() ? 0 : headers_.front().size();
  n = std::max(n, rows_.Widest());
  if (!footers_.empty()) n = std::max(n, footers_.front().size());
  return static_cast<int>(n);
}

int Table::getNumColsToUse() const {
  return isBatchRenderNumColsSet_ ? batchRenderNumCols_ : maxColumns();
}

// ---------------------------------------------------------------- rendering

namespace {

// True when no column of `section` can have a content width limit.
bool noContentLimits(const Config& cfg, const CellConfig& section) {
  if (cfg.MaxWidth > 0 || cfg.Widths.Constrained() || section.ColMaxWidths.Global > 0) return false;
  for (const auto& [col, w] : section.ColMaxWidths.PerColumn) {
    if (w > 0) return false;
  }
  return true;
}

std::vector<std::string_view> buildAligns(const CellConfig& c, int numCols) {
  const std::string_view section =
      c.Formatting.Alignment.empty() ? std::string_view(c.Alignment.Global) : c.Formatting.Alignment;
  const std::vector<Align>& list = c.ColumnAligns.empty() ? c.Alignment.PerColumn : c.ColumnAligns;
  std::vector<std::string_view> out(static_cast<size_t>(numCols), section);
  for (size_t i = 0; i < out.size() && i < list.size(); ++i) {
    if (!list[i].empty()) out[i] = list[i];
  }
  return out;
}

// Display width of each column's padding on both sides, for `numCols` columns.
std::vector<int> paddingWidths(const CellConfig& c, size_t numCols) {
  std::vector<int> out(numCols);
  for (size_t i = 0; i < numCols; ++i) {
    const Padding& pad = paddingFor(c, i);
    out[i] = DisplayWidth(pad.Left) + DisplayWidth(pad.Right);
  }
  return out;
}

std::vector<Padding> buildPadding(const CellPadding& p, int numCols) {
  std::vector<Padding> out;
  out.reserve(static_cast<size_t>(numCols));
  for (size_t i = 0; i < static_cast<size_t>(numCols); ++i) {
    out.push_back(i < p.PerColumn.size() && p.PerColumn[i].Paddable() ? p.PerColumn[i] : p.Global);
  }
  return out;
}

bool anyTop(const CellPadding& p) {
  if (!p.Global.Top.empty()) return true;
  return std::any_of(p.PerColumn.begin(), p.PerColumn.end(),
                     [](const Padding& x) { return !x.Top.empty(); });
}

bool anyBottom(const CellPadding& p) {
  if (!p.Global.Bottom.empty()) return true;
  return std::any_of(p.PerColumn.begin(), p.PerColumn.end(),
                     [](const Padding& x) { return !x.Bottom.empty(); });
}

// Writes through to the table's writer and every attached counter.
class TeeWriter final : public Writer {
 public:
  TeeWriter(Writer& w, const std::vector<std::shared_ptr<Counter>>& counters)
      : w_(w), counters_(counters) {}
  void Write(std::string_view bytes) override {
    w_.Write(bytes);
    for (const auto& c : counters_) c->Write(bytes);
  }

 private:
  Writer& w_;
  const std::vector<std::shared_ptr<Counter>>& counters_;
};

}  // namespace

struct Table::renderContext {
  draw::Rendition cfg;
  int numCols = 0;
  bool quick = false;  // rows may be taken as stored (see prepareCells)
  Prepared header, footer;
  // The last two body rows prepared, with their indexes: drawing asks for a
  // row and the one after it. A row is prepared into the slot not used last.
  Prepared slot[2];
  size_t slotRow[2] = {SIZE_MAX, SIZE_MAX};
  int lastSlot = 0;
  std::vector<std::string_view> texts;  // a stored row's cell texts
  // Per row, `numCols` entries a row: the display widths of a row whose
  // cells are drawn as stored, found while measuring, so that sizing and
  // drawing take such a row as it is instead of preparing it again.
  // kUnknownWidth in a row's first entry: prepare the row. Empty for tables
  // of more than kKeptWidths cells, which are prepared on every pass.
  std::vector<std::uint16_t> keptWidths;
  std::deque<std::string> arena;        // padding texts of the line being drawn
  std::vector<int> widths[3];           // by Position: header, row, footer
  std::vector<bool> emptyColumns;
  int visibleColCount = 0;

  // Per-section layout and the reusable cell contexts of one request.
  std::vector<std::string_view> aligns[3];
  std::vector<Padding> paddings[3];
  std::vector<draw::CellContext> current, previous, next;
  std::vector<std::string_view> lineTexts;

  // While sizing, lines are measured instead of drawn, and added up here.
  bool sizing = false;
  std::uint64_t size = 0;
};

namespace {

constexpr std::uint16_t kUnknownWidth = 0xFFFF;
// 8 MiB of widths at most: a rate table of 100,000 records takes 1.4 MiB,
// while a hostile reply of millions of empty records is prepared anew.
constexpr size_t kKeptWidths = size_t{4} << 20;

}  // namespace

Prepared& Table::bodyRow(renderContext& ctx, size_t row) const {
  const int last = ctx.lastSlot;
  if (ctx.slotRow[last] == row) return ctx.slot[last];
  const int other = 1 - last;
  ctx.lastSlot = other;
  if (ctx.slotRow[other] == row) return ctx.slot[other];
  ctx.texts.resize(rows_.Cells(row));
  rows_.Texts(row, ctx.texts.data());
  Prepared& out = ctx.slot[other];
  const size_t at = row * static_cast<size_t>(ctx.numCols);
  if (at < ctx.keptWidths.size() && ctx.keptWidths[at] != kUnknownWidth) {
    out.clear();
    for (size_t i = 0; i < ctx.texts.size(); ++i) out.addStored(ctx.texts[i], ctx.keptWidths[at + i]);
    out.finish();
  } else {
    prepareCells(*this, ctx.texts, config_.Row, ctx.quick, out);
  }
  ctx.slotRow[other] = row;
  return out;
}

void Table::emit(renderContext& ctx, draw::Request request, std::span<const std::string_view> line,
                 const draw::Formatting& f) {
  if (ctx.sizing) {
    ctx.size += renderer_->Measure(request, line, f);
    return;
  }
  switch (request) {
    case draw::Request::Header: renderer_->Header(line, f); break;
    case draw::Request::Row: renderer_->Row(line, f); break;
    case draw::Request::Footer: renderer_->Footer(line, f); break;
    case draw::Request::Line: renderer_->Line(f); break;
  }
}

std::expected<void, Error> Table::prepareContexts(renderContext& ctx) {
  ctx.numCols = maxColumns();
  ctx.cfg = renderer_->Config();
  const size_t numCols = static_cast<size_t>(ctx.numCols);

  // Row lines under the row settings as they are now. They are prepared here
  // only to be measured, and again as they are drawn: nothing per row is kept.
  ctx.quick = noContentLimits(config_, config_.Row) && config_.Row.Formatting.AutoFormat != On;
  const bool hideCheck = !Disabled(config_.Behavior.AutoHide);
  ctx.emptyColumns.assign(numCols, hideCheck);
  std::vector<int> bodyWidest(numCols, 0);
  std::vector<int> padding = paddingWidths(config_.Row, numCols);
  // Filled only after the loop's last use of bodyRow, which must prepare
  // every row while measuring.
  std::vector<std::uint16_t> kept;
  if (numCols > 0 && rows_.size() <= kKeptWidths / numCols) kept.assign(rows_.size() * numCols, kUnknownWidth);
  for (size_t r = 0; r < rows_.size(); ++r) {
    Prepared& p = bodyRow(ctx, r);
    p.rewind();
    bool keep = !kept.empty() && p.asStored() && p.lines() == 1;
    for (int k = 0; k < p.lines(); ++k) {
      const std::span<const std::string_view> line = p.next();
      const std::span<const int> known = p.widths();
      for (size_t i = 0; i < line.size() && i < numCols; ++i) {
        const int w = known[i] >= 0 ? known[i] : DisplayWidth(line[i]);
        const int total = std::max(padding[i] + w, 1);
        if (bodyWidest[i] < total) bodyWidest[i] = total;
        if (hideCheck && ctx.emptyColumns[i] && !Trimmer(line[i]).empty()) {
          ctx.emptyColumns[i] = false;
        }
        if (keep) {
          if (w < kUnknownWidth) {
            kept[r * numCols + i] = static_cast<std::uint16_t>(w);
          } else {
            keep = false;
            kept[r * numCols] = kUnknownWidth;
          }
        }
      }
    }
  }
  ctx.keptWidths = std::move(kept);
  ctx.visibleColCount = static_cast<int>(
      std::count(ctx.emptyColumns.begin(), ctx.emptyColumns.end(), false));

  fromLines(headers_, ctx.header);
  fromLines(footers_, ctx.footer);
  calculateAndNormalizeWidths(ctx, bodyWidest);

  // With no footer lines the footer takes the body's widths.
  if (footers_.empty()) ctx.widths[2] = ctx.widths[1];
  if (Enabled(config_.Behavior.AutoHide) &&
      ctx.emptyColumns.size() == static_cast<size_t>(ctx.numCols)) {
    for (size_t i = 0; i < ctx.emptyColumns.size(); ++i) {
      if (!ctx.emptyColumns[i]) continue;
      for (auto& w : ctx.widths) w[i] = 0;
    }
  }

  const int cols = getNumColsToUse();
  const CellConfig* sections[3] = {&config_.Header, &config_.Row, &config_.Footer};
  for (int s = 0; s < 3; ++s) {
    ctx.aligns[s] = buildAligns(*sections[s], cols);
    ctx.paddings[s] = buildPadding(sections[s]->Padding, cols);
  }
  return {};
}

void Table::calculateAndNormalizeWidths(renderContext& ctx, const std::vector<int>& bodyWidest) {
  const size_t numCols = static_cast<size_t>(ctx.numCols);
  // Raises `map` by `widest`, the widest line of each column with padding.
  auto raise = [&](const std::vector<int>& widest, Mapper<int>& map) {
    for (size_t i = 0; i < numCols; ++i) {
      if (widest[i] > 0 && map.Get(static_cast<int>(i)) < widest[i]) map[static_cast<int>(i)] = widest[i];
    }
  };
  // The widest line of each column of a prepared list, padded as `c` says.
  // Each line raises only the columns it has cells for.
  auto widestOf = [&](Prepared& p, const CellConfig& c) {
    const std::vector<int> padding = paddingWidths(c, numCols);
    std::vector<int> widest(numCols, 0);
    p.rewind();
    for (int k = 0; k < p.lines(); ++k) {
      const std::span<const std::string_view> line = p.next();
      for (size_t i = 0; i < line.size() && i < numCols; ++i) {
        widest[i] = std::max(widest[i], std::max(padding[i] + DisplayWidth(line[i]), 1));
      }
    }
    return widest;
  };
  raise(widestOf(ctx.header, config_.Header), headerWidths_);
  raise(bodyWidest, rowWidths_);
  raise(widestOf(ctx.footer, config_.Footer), footerWidths_);

  std::vector<int> widths(numCols, 0);
  for (size_t j = 0; j < numCols; ++j) {
    const int col = static_cast<int>(j);
    auto per = config_.Widths.PerColumn.find(col);
    if (per != config_.Widths.PerColumn.end() && per->second >= 0) {
      widths[j] = per->second;
      continue;
    }
    const int w = std::max({headerWidths_.Get(col), rowWidths_.Get(col), footerWidths_.Get(col)});
    widths[j] = w == 0 ? 1 : w;
  }
  for (auto& w : ctx.widths) w = widths;
}

namespace {

// Fills `cells` with the contexts of one line whose texts are `line` (no
// texts: a line the list does not have), padded with empty texts up to the
// column count.
void fillCells(std::vector<draw::CellContext>& cells, std::span<const std::string_view> line,
               std::span<const std::string_view> aligns, std::span<const Padding> paddings,
               std::span<const int> widths, std::span<const int> known = {}) {
  const size_t n = widths.size();
  cells.resize(n);
  for (size_t i = 0; i < n; ++i) {
    draw::CellContext& c = cells[i];
    c.Align = i < aligns.size() ? aligns[i] : std::string_view();
    c.Padding = i < paddings.size() ? &paddings[i] : nullptr;
    c.Width = widths[i];
    c.Data = i < line.size() ? line[i] : std::string_view();
    c.DataWidth = i < known.size() && known[i] >= 0 ? known[i] : DisplayWidth(c.Data);
  }
}

}  // namespace

void Table::renderHeader(renderContext& ctx) {
  Prepared& header = ctx.header;
  if (header.lines() == 0) return;
  const auto& cfg = ctx.cfg;
  const std::span<const int> widths = ctx.widths[0];
  auto cellsOf = [&](std::vector<draw::CellContext>& out, std::span<const std::string_view> line,
                     int sec) { fillCells(out, line, ctx.aligns[sec], ctx.paddings[sec], ctx.widths[sec]); };

  if (Enabled(cfg.Borders.Top) && Enabled(cfg.Settings.Lines.ShowTop)) {
    cellsOf(ctx.next, header.line(0), 0);
    draw::Formatting f;
    f.Row.Position = Position::Header;
    f.Row.Location = Location::First;
    f.Row.Next = ctx.next;
    f.Row.Widths = widths;
    f.Row.ColMaxWidths = &config_.Header.ColMaxWidths;
    f.Level = Level::Header;
    f.NormalizedWidths = ctx.widths[1];
    emit(ctx, draw::Request::Line, {}, f);
  }

  const bool topPad = anyTop(config_.Header.Padding);
  const bool bottomPad = anyBottom(config_.Header.Padding);
  auto paddingLine = [&](Location loc, bool top) {
    draw::Formatting f;
    f.Row.Position = Position::Header;
    f.Row.Location = loc;
    f.Row.Widths = widths;
    f.Row.ColMaxWidths = &config_.Header.ColMaxWidths;
    f.Level = Level::Header;
    f.NormalizedWidths = ctx.widths[1];
    renderPaddingLine(ctx, 0, top, f);
  };
  if (topPad) paddingLine(Location::First, true);

  const int cols = ctx.numCols;
  const int lines = header.lines();
  header.rewind();
  for (int i = 0; i < lines; ++i) {
    draw::Formatting f;
    f.Row.Position = Position::Header;
    if (i == 0 && !topPad) {
      f.Row.Location = Location::First;
    } else if (i == lines - 1 && !bottomPad) {
      f.Row.Location = Location::End;
    } else {
      f.Row.Location = Location::Middle;
    }
    if (!ctx.sizing) {
      if (config_.Header.Callbacks.Global) config_.Header.Callbacks.Global();
      const auto& perColumn = config_.Header.Callbacks.PerColumn;
      for (size_t c = 0; c < perColumn.size() && c < static_cast<size_t>(cols); ++c) {
        if (perColumn[c]) perColumn[c]();
      }
    }
    cellsOf(ctx.current, header.next(), 0);
    f.Row.Current = ctx.current;
    f.Row.Widths = widths;
    f.Row.ColMaxWidths = &config_.Header.ColMaxWidths;
    f.Level = Level::Header;
    f.NormalizedWidths = ctx.widths[1];
    ctx.lineTexts.clear();
    for (const auto& c : ctx.current) ctx.lineTexts.push_back(c.Data);
    emit(ctx, draw::Request::Header, ctx.lineTexts, f);
  }
  if (bottomPad) paddingLine(Location::End, false);

  const bool hasBody = !rows_.empty();
  if (Enabled(cfg.Settings.Lines.ShowHeaderLine) && (hasBody || !footers_.empty())) {
    cellsOf(ctx.current, header.line(lines - 1), 0);
    if (hasBody) {
      cellsOf(ctx.next, bodyRow(ctx, 0).line(0), 1);
    } else {
      cellsOf(ctx.next, ctx.footer.line(0), 2);
    }
    draw::Formatting f;
    f.Row.Position = Position::Header;
    f.Row.Location = Location::Middle;
    f.Row.Current = ctx.current;
    f.Row.Previous = ctx.current;
    f.Row.Next = ctx.next;
    f.Row.Widths = ctx.widths[1];
    f.Row.ColMaxWidths = &config_.Header.ColMaxWidths;
    f.Level = Level::Body;
    f.NormalizedWidths = ctx.widths[1];
    emit(ctx, draw::Request::Line, {}, f);
  }
}

void Table::renderPaddingLine(renderContext& ctx, int sec, bool top, draw::Formatting f) {
  const auto& paddings = ctx.paddings[sec];
  const auto& widths = ctx.widths[sec];
  const size_t n = widths.size();
  ctx.arena.clear();
  ctx.current.resize(n);
  ctx.lineTexts.assign(n, std::string_view());
  for (size_t i = 0; i < n; ++i) {
    const Padding* pad = i < paddings.size() ? &paddings[i] : nullptr;
    const std::string_view piece = pad ? std::string_view(top ? pad->Top : pad->Bottom) : "";
    std::string_view data;
    if (widths[i] > 0 && !piece.empty()) {
      const int pw = DisplayWidth(piece);
      int times = pw > 0 ? widths[i] / pw : widths[i];
      if (times < 1) times = 1;
      std::string& text = ctx.arena.emplace_back();
      for (int t = 0; t < times; ++t) text.append(piece);
      data = text;
    }
    draw::CellContext& c = ctx.current[i];
    c.Data = data;
    c.DataWidth = -1;
    c.Align = i < ctx.aligns[sec].size() ? ctx.aligns[sec][i] : std::string_view();
    c.Padding = pad;
    c.Width = widths[i];
    ctx.lineTexts[i] = data;
  }
  f.Row.Current = ctx.current;
  switch (sec) {
    case 0:
      emit(ctx, draw::Request::Header, ctx.lineTexts, f);
      break;
    case 1:
      emit(ctx, draw::Request::Row, ctx.lineTexts, f);
      break;
    default:
      emit(ctx, draw::Request::Footer, ctx.lineTexts, f);
      break;
  }
}

void Table::renderRow(renderContext& ctx) {
  if (rows_.empty()) return;
  const auto& cfg = ctx.cfg;
  const std::span<const int> widths = ctx.widths[1];
  const bool hasHeader = ctx.header.lines() > 0;
  const bool footerElements =
      !footers_.empty() || anyTop(config_.Footer.Padding) || anyBottom(config_.Footer.Padding);
  const bool topPad = anyTop(config_.Row.Padding);
  const bool bottomPad = anyBottom(config_.Row.Padding);
  const bool trimLine = Enabled(config_.Behavior.TrimLine);
  const size_t count = rows_.size();

  draw::Formatting base;
  base.Row.Position = Position::Row;
  base.Row.Widths = widths;
  base.Row.ColMaxWidths = &config_.Row.ColMaxWidths;
  base.Level = Level::Body;
  base.HasFooter = !footers_.empty();
  base.NormalizedWidths = widths;

  if (!hasHeader && !footerElements && Enabled(cfg.Borders.Top) &&
      Enabled(cfg.Settings.Lines.ShowTop)) {
    fillCells(ctx.next, bodyRow(ctx, 0).line(0), ctx.aligns[1], ctx.paddings[1], widths);
    draw::Formatting f = base;
    f.Row.Location = Location::First;
    f.Row.Next = ctx.next;
    f.Level = Level::Header;
    f.HasFooter = false;
    emit(ctx, draw::Request::Line, {}, f);
  }

  draw::Formatting f = base;
  for (size_t j = 0; j < count; ++j) {
    Prepared& b = bodyRow(ctx, j);
    const bool lastRow = j + 1 == count;
    if (topPad) {
      draw::Formatting p = base;
      p.Row.Location = j == 0 && !hasHeader ? Location::First : Location::Middle;
      p.IsSubRow = true;
      renderPaddingLine(ctx, 1, true, p);
    }
    const int lines = b.lines();
    b.rewind();
    for (int k = 0; k < lines; ++k) {
      const std::span<const std::string_view> line = b.next();
      if (trimLine && k > 0) {
        bool blank = true;
        for (size_t i = 0; i < line.size() && blank; ++i) blank = Trimmer(line[i]).empty();
        if (blank) continue;
      }
      if (j == 0 && k == 0 && !topPad && !hasHeader) {
        f.Row.Location = Location::First;
      } else if (lastRow && k == lines - 1 && !bottomPad && !footerElements) {
        f.Row.Location = Location::End;
      } else {
        f.Row.Location = Location::Middle;
      }
      f.IsSubRow = k > 0;
      fillCells(ctx.current, line, ctx.aligns[1], ctx.paddings[1], widths, b.widths());
      f.Row.Current = ctx.current;
      ctx.lineTexts.resize(ctx.current.size());
      for (size_t i = 0; i < ctx.current.size(); ++i) ctx.lineTexts[i] = ctx.current[i].Data;
      emit(ctx, draw::Request::Row, ctx.lineTexts, f);
    }
    if (bottomPad) {
      draw::Formatting p = base;
      p.Row.Location = lastRow && !footerElements ? Location::End : Location::Middle;
      p.IsSubRow = true;
      renderPaddingLine(ctx, 1, false, p);
    }
    if (Enabled(cfg.Settings.Separators.BetweenRows) && !lastRow) {
      fillCells(ctx.current, b.line(lines - 1), ctx.aligns[1], ctx.paddings[1], widths);
      fillCells(ctx.next, bodyRow(ctx, j + 1).line(0), ctx.aligns[1], ctx.paddings[1], widths);
      draw::Formatting s = base;
      s.Row.Location = Location::Middle;
      s.Row.Current = ctx.current;
      s.Row.Previous = ctx.current;
      s.Row.Next = ctx.next;
      s.HasFooter = footerElements;
      emit(ctx, draw::Request::Line, {}, s);
    }
  }
}

void Table::renderFooter(renderContext& ctx) {
  const auto& cfg = ctx.cfg;
  const bool hasHeader = ctx.header.lines() > 0;
  const bool hasRows = !rows_.empty();
  const bool footerElements =
      !footers_.empty() || anyTop(config_.Footer.Padding) || anyBottom(config_.Footer.Padding);
  if (!hasRows && !hasHeader && !footerElements) return;

  // The last visual line above the footer, as the bottom border's neighbour.
  if (hasRows) {
    Prepared& last = bodyRow(ctx, rows_.size() - 1);
    fillCells(ctx.previous, last.line(last.lines() - 1), ctx.aligns[1], ctx.paddings[1],
              ctx.widths[1]);
  } else if (hasHeader) {
    fillCells(ctx.previous, ctx.header.line(ctx.header.lines() - 1), ctx.aligns[0],
              ctx.paddings[0], ctx.widths[0]);
  } else {
    ctx.previous.clear();
  }

  draw::Formatting base;
  base.Row.Position = Position::Footer;
  base.Row.ColMaxWidths = &config_.Footer.ColMaxWidths;
  base.Level = Level::Footer;
  base.NormalizedWidths = ctx.widths[1];

  if (footerElements) {
    const std::span<const int> widths = ctx.widths[2];
    const bool topPad = anyTop(config_.Footer.Padding);
    const bool bottomPad = anyBottom(config_.Footer.Padding);
    Prepared& footer = ctx.footer;
    if (hasRows || hasHeader) {
      if (Enabled(cfg.Settings.Lines.ShowFooterLine)) {
        if (footer.lines() > 0) {
          fillCells(ctx.next, footer.line(0), ctx.aligns[2], ctx.paddings[2], widths);
        } else {
          ctx.next.clear();
        }
        draw::Formatting f = base;
        f.Row.Location = Location::Middle;
        f.Row.Current = ctx.previous;
        f.Row.Previous = ctx.previous;
        f.Row.Next = ctx.next;
        f.Row.Widths = widths;
        emit(ctx, draw::Request::Line, {}, f);
      }
    } else if (Enabled(cfg.Borders.Top) && Enabled(cfg.Settings.Lines.ShowTop)) {
      draw::Formatting f = base;
      f.Row.Location = Location::First;
      f.Row.Widths = widths;
      f.Level = Level::Header;
      emit(ctx, draw::Request::Line, {}, f);
    }
    draw::Formatting f = base;
    f.Row.Widths = widths;
    if (topPad) {
      f.Row.Location = Location::Middle;
      renderPaddingLine(ctx, 2, true, f);
    }
    const int lines = footer.lines();
    footer.rewind();
    for (int k = 0; k < lines; ++k) {
      f.Row.Location = k == lines - 1 && !bottomPad ? Location::End : Location::Middle;
      fillCells(ctx.current, footer.next(), ctx.aligns[2], ctx.paddings[2], widths);
      f.Row.Current = ctx.current;
      ctx.lineTexts.resize(ctx.current.size());
      for (size_t i = 0; i < ctx.current.size(); ++i) ctx.lineTexts[i] = ctx.current[i].Data;
      emit(ctx, draw::Request::Footer, ctx.lineTexts, f);
      if (k + 1 == lines) ctx.previous = ctx.current;
    }
    if (bottomPad) {
      f.Row.Location = Location::End;
      renderPaddingLine(ctx, 2, false, f);
    }
  }

  if (Enabled(cfg.Borders.Bottom) && Enabled(cfg.Settings.Lines.ShowBottom)) {
    draw::Formatting f = base;
    f.Row.Location = Location::End;
    f.Row.Current = ctx.previous;
    f.Row.Previous = ctx.previous;
    f.Row.Widths = footerElements ? std::span<const int>(ctx.widths[2]) : std::span<const int>(ctx.widths[1]);
    emit(ctx, draw::Request::Line, {}, f);
  }
}

namespace {

// `n` in decimal with a comma between groups of three digits.
std::string groupedDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, 1, ',');
  }
  return digits;
}

// A size limit as the refusal names it: whole mebibytes as such, else bytes.
std::string limitText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return groupedDigits(bytes) + " bytes";
}

}  // namespace

std::expected<void, Error> Table::Render() {
  ensureInitialized();
  if (config_.Stream.Enable) {
    return std::unexpected(Error{"render called in streaming mode; use Start/Append/Close"});
  }
  TeeWriter tee(*writer_, counters_);
  Writer& out = counters_.empty() ? *writer_ : static_cast<Writer&>(tee);

  batchRenderNumCols_ = maxColumns();
  isBatchRenderNumColsSet_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{isBatchRenderNumColsSet_};

  renderContext ctx;
  if (auto prepared = prepareContexts(ctx); !prepared) {
    return std::unexpected(Error{"failed to prepare table contexts: " + prepared.error().text});
  }
  if (outputLimit_ > 0) {
    // The whole table measured line by line, as it will be drawn, before
    // anything is written.
    ctx.sizing = true;
    renderHeader(ctx);
    renderRow(ctx);
    renderFooter(ctx);
    ctx.sizing = false;
    note("Render: table of " + std::to_string(ctx.size) + " bytes");
    if (ctx.size > outputLimit_) {
      return std::unexpected(Error{"table of " + groupedDigits(ctx.size) + " bytes exceeds the " +
                                   limitText(outputLimit_) + " limit"});
    }
  }
  if (auto started = renderer_->Start(out); !started) {
    return std::unexpected(Error{"renderer start failed"});
  }
  note("Render: " + std::to_string(ctx.numCols) + " columns, " + std::to_string(rows_.size()) +
       " rows");
  renderHeader(ctx);
  renderRow(ctx);
  renderFooter(ctx);
  if (auto closed = renderer_->Close(); !closed) {
    return std::unexpected(Error{"renderer close failed"});
  }
  hasPrinted_ = true;
  return {};
}

}  // namespace table
