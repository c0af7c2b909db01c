#include "table/draw/draw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "textkit/bytes.h"
#include "textwidth/textwidth.h"

// How a line is laid out is decided in one place: `layContent` walks a
// content line's pieces in order (borders, the bars between columns, and
// each column's cell as `layCell` places it) and `layRule` a rule line's,
// handing each piece to a sink. Drawing appends the pieces to the line,
// sizing adds up their bytes, and the drawer of plain lines records the
// walk once and replays it for every line, so the three cannot disagree.

namespace table::draw {
namespace {

bool printableASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

void appendRepeated(std::string& out, std::string_view piece, int times) {
  if (times <= 0) return;
  if (piece.size() == 1) {
    out.append(static_cast<size_t>(times), piece[0]);
    return;
  }
  for (int i = 0; i < times; ++i) out.append(piece);
}

// `n` bytes of `c` at `out`, where a line written in place has room for
// kFillRun bytes past its end: a short fill is written whole, a store or a
// few and no call.
constexpr size_t kFillRun = 32;
char* fillRun(char* out, char c, size_t n) {
  if (n <= sizeof(std::uint64_t)) {  // the usual fill, of a few bytes
    const std::uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(c);
    std::memcpy(out, &word, sizeof word);
  } else if (n <= kFillRun) {
    std::memset(out, c, kFillRun);  // of a constant size: in line
  } else {
    std::memset(out, c, n);
  }
  return out + n;
}

const Padding& paddingOf(const CellContext& cell) {
  static const Padding kNoPadding;
  return cell.Padding != nullptr ? *cell.Padding : kNoPadding;
}

// A padding the quick layout takes: none, or one printable ASCII byte.
bool quickPad(std::string_view p) {
  return p.empty() || (p.size() == 1 && p[0] >= 0x20 && p[0] <= 0x7e);
}
bool quickPads(const Padding& p) {
  return quickPad(p.Left) && quickPad(p.Right);
}

// True when a cell takes the quick layout: paddings of at most one
// printable ASCII byte a side, and a text that fits between them and whose
// width adds up with its neighbours'. The full layout gives such a cell the
// same bytes, each fill and padding then being one byte for one column, so
// the cell takes `width - textWidth` bytes besides its text.
[[gnu::always_inline]] inline bool quickCell(std::string_view text, int textWidth, int width,
                                             const Padding& padding) {
  return quickPads(padding) &&
         width - textWidth >= static_cast<int>(padding.Left.size() + padding.Right.size()) &&
         AddsUp(text);
}

// `quickCell` for what `Cell` draws: a lone tab laid out as blanks adds up
// as they do, and a text the caller found plain is not looked at again.
[[gnu::always_inline]] inline bool quickCellOf(const CellContext& cell, int textWidth, int width,
                                               const Padding& padding) {
  if (cell.Plain) return quickCell({}, 0, width - textWidth, padding);
  if (cell.Tabs && cell.Data == "\t") return quickCell(" ", textWidth, width, padding);
  return quickCell(cell.Data, textWidth, width, padding);
}

// Bytes of the text `Cell` draws: its own, and for each tab it lays out the
// blanks beyond the tab's byte.
size_t drawnBytes(const CellContext& cell) {
  if (!cell.Tabs) return cell.Data.size();
  const auto tabs = static_cast<size_t>(std::ranges::count(cell.Data, '\t'));
  return cell.Data.size() + tabs * static_cast<size_t>(textwidth::TabWidth() - 1);
}

// Copies the text `Cell` draws to `out`, tabs laid out as it says; returns
// the end of the copy.
char* putText(char* out, const CellContext& cell) {
  std::string_view rest = cell.Data;
  if (cell.Tabs) {
    const auto blanks = static_cast<size_t>(textwidth::TabWidth());
    for (size_t tab = rest.find('\t'); tab != std::string_view::npos; tab = rest.find('\t')) {
      if (tab > 0) std::memcpy(out, rest.data(), tab);
      std::memset(out + tab, ' ', blanks);
      out += tab + blanks;
      rest.remove_prefix(tab + 1);
    }
  }
  if (!rest.empty()) std::memcpy(out, rest.data(), rest.size());
  return out + rest.size();
}

// The text `Cell` draws, its tabs laid out in `scratch` when it has any.
std::string_view drawnText(const CellContext& cell, std::string& scratch) {
  if (!cell.Tabs || cell.Data.find('\t') == std::string_view::npos) return cell.Data;
  scratch.resize(drawnBytes(cell));
  putText(scratch.data(), cell);
  return scratch;
}

// The alignment a cell is drawn with: its own, or its section's default
// when it has none.
std::string_view alignFor(std::string_view align, Position p) {
  if (!align.empty() && align != AlignNone) return align;
  switch (p) {
    case Position::Header:
      return AlignCenter;
    case Position::Footer:
      return AlignRight;
    default:
      return AlignLeft;
  }
}

// The side a cell's text keeps to; an alignment of any other name keeps
// to the left.
enum class Side : std::uint8_t { Left, Center, Right };
Side sideOf(std::string_view align) {
  if (align == AlignRight) return Side::Right;
  if (align == AlignCenter) return Side::Center;
  return Side::Left;
}

// Where the pieces of a cell go in its column, in order: `before` fills,
// the left padding when `padLeft`, the text, the right padding when
// `padRight`, then `after` fills. A fill is the padding of its side, or a
// blank where that side has none, and is counted as one column; the side
// the text keeps to has its padding's place taken by the fill.
struct CellPlace {
  int before = 0;
  int after = 0;
  bool padLeft = true;
  bool padRight = true;
};

// The place of a cell's pieces in a column `total` columns wider than its
// text, with paddings `padLeft` and `padRight` columns wide.
constexpr CellPlace placeCell(Side side, int total, int padLeft, int padRight) {
  switch (side) {
    case Side::Right:
      return {total - padRight, 0, false, true};
    case Side::Center: {
      const int share = (total - padLeft - padRight) / 2;
      return {share, total - share - padLeft - padRight, true, true};
    }
    case Side::Left:
      break;
  }
  return {0, total - padLeft, true, false};
}

// The paddings of a cell of the quick layout, each at most one byte and
// also its side's fill (a blank where it is none).
struct QuickPads {
  QuickPads() = default;
  explicit QuickPads(const Padding& p) {
    if (!p.Left.empty()) {
      left = fillLeft = p.Left[0];
      leftBytes = 1;
    }
    if (!p.Right.empty()) {
      right = fillRight = p.Right[0];
      rightBytes = 1;
    }
  }
  char left = 0, right = 0;  // written always by a line laid out in place, kept when
  size_t leftBytes = 0, rightBytes = 0;
  char fillLeft = ' ', fillRight = ' ';
};

// The pieces of a cell of the quick layout placed `at`, handed to `out`.
template <class Out, class Text>
[[gnu::always_inline]] inline void putQuickCell(Out& out, const CellPlace& at,
                                                const QuickPads& pads, const Text& text) {
  out.Fill(pads.fillLeft, static_cast<size_t>(at.before));
  if (at.padLeft) out.Pad(pads.left, pads.leftBytes);
  out.Text(text);
  if (at.padRight) out.Pad(pads.right, pads.rightBytes);
  out.Fill(pads.fillRight, static_cast<size_t>(at.after));
}

// A cell laid out in full, for any text and paddings, appended to `out`:
// the text cut to the room its paddings leave, its pieces placed as
// `placeCell` says with each fill its side's padding text (or a blank)
// repeated once a column, and the result measured, cut to `width` and made
// up with blanks. For a cell of the quick layout, the same bytes as it.
void appendLaidOut(std::string& out, std::string_view text, int textWidth, int width, Side side,
                   const Padding& padding) {
  const std::string_view padL = padding.Left, padR = padding.Right;
  const int padLW = DisplayWidth(padL), padRW = DisplayWidth(padR);

  std::string cut;
  const int available = std::max(width - padLW - padRW, 0);
  if (textWidth > available) {
    cut = textwidth::Truncate(text, available);
    text = cut;
    textWidth = DisplayWidth(text);
  }

  const std::string_view fillL = padL.empty() ? std::string_view(" ") : padL;
  const std::string_view fillR = padR.empty() ? std::string_view(" ") : padR;
  const int fillLW = DisplayWidth(fillL), fillRW = DisplayWidth(fillR);

  const size_t start = out.size();
  int used = 0;  // display width of what was appended, when the parts add up
  auto fill = [&](std::string_view f, int fw, int n) {
    if (n > 0) {
      appendRepeated(out, f, n);
      used += n * fw;
    }
  };
  auto put = [&](std::string_view s, int w) {
    out.append(s);
    used += w;
  };
  const CellPlace at = placeCell(side, std::max(width - textWidth, 0), padLW, padRW);
  fill(fillL, fillLW, at.before);
  if (at.padLeft) put(padL, padLW);
  put(text, textWidth);
  if (at.padRight) put(padR, padRW);
  fill(fillR, fillRW, at.after);

  // Measure the result: the sum above is exact when everything around the
  // text is printable ASCII and the text cannot interact with its neighbours.
  int resultWidth = used;
  if (!(printableASCII(padL) && printableASCII(padR) && AddsUp(text))) {
    resultWidth = DisplayWidth(std::string_view(out).substr(start));
  }
  if (resultWidth > width) {
    std::string cell = textwidth::Truncate(std::string_view(out).substr(start), width);
    out.resize(start);
    out.append(cell);
    resultWidth = DisplayWidth(cell);
  }
  if (resultWidth < width) out.append(static_cast<size_t>(width - resultWidth), ' ');
}

// A cell of a content line, its text `textWidth` wide, in its column of
// `width`, handed to `out`: as the quick layout's pieces when it takes
// them, else whole, laid out in full.
template <class Out>
void layCell(Out& out, const CellContext& cell, int textWidth, int width, Side side) {
  const Padding& padding = paddingOf(cell);
  if (!quickCellOf(cell, textWidth, width, padding)) {
    out.LaidOut(cell, textWidth, width, side, padding);
    return;
  }
  const CellPlace at = placeCell(side, width - textWidth, static_cast<int>(padding.Left.size()),
                                 static_cast<int>(padding.Right.size()));
  putQuickCell(out, at, QuickPads(padding), cell);
}

// What a content line has around its cells under a renderer's settings.
struct Frame {
  explicit Frame(const Rendition& r) {
    const std::string_view bar = r.Symbols->Column();
    begin = Enabled(r.Borders.Left) ? bar : std::string_view();
    between = Enabled(r.Settings.Separators.BetweenColumns) ? bar : std::string_view();
    end = Enabled(r.Borders.Right) ? bar : std::string_view();
  }
  std::string_view begin;    // the left border
  std::string_view between;  // the bar between two drawn columns
  std::string_view end;      // the right border
};

// The pieces of the content line `f`, in order, handed to `out`: the left
// border, each drawn column (the bar before every one but the first, then
// its cell, or blanks across it past the line's cells), the right border
// and the line feed. A column of no width is not drawn, as in rule lines.
template <class Out>
void layContent(const Frame& frame, const Formatting& f, Out& out) {
  out.Put(frame.begin);
  std::string_view before;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    const int width = f.Row.Widths[col];
    if (width <= 0) continue;
    out.Put(before);
    before = frame.between;
    if (col < f.Row.Current.size()) {
      const CellContext& cell = f.Row.Current[col];
      out.Cell(col, cell, width, sideOf(alignFor(cell.Align, f.Row.Position)));
    } else {
      out.Blank(width);
    }
  }
  out.Put(frame.end);
  out.end();
}

struct Junction {
  std::string_view left, cross, right;
};

Junction junctionFor(const Symbols& s, const Formatting& f) {
  const bool top =
      (f.Level == Level::Header && f.Row.Location == Location::First) ||
      (f.Level == Level::Body && f.Row.Location == Location::First && f.Row.Previous.empty());
  const bool bottom = (f.Level == Level::Body && f.Row.Location == Location::End && !f.HasFooter) ||
                      (f.Level == Level::Footer && f.Row.Location == Location::End);
  if (top) return {s.TopLeft(), s.TopMid(), s.TopRight()};
  if (bottom) return {s.BottomLeft(), s.BottomMid(), s.BottomRight()};
  return {s.MidLeft(), s.Center(), s.MidRight()};
}

// Where a rule meets a column bar: the junction's glyph when it is as wide
// as the bar, else the centre glyph when that is, else the bar itself.
std::string_view crossingFor(const Symbols& sym, const Junction& j, int barW) {
  if (DisplayWidth(j.cross) == barW) return j.cross;
  if (DisplayWidth(sym.Center()) == barW) return sym.Center();
  return sym.Column();
}

// How many columns of a rule's segment stand over a column of `width`: at a
// border the segment also takes up what the bar is wider than the corner.
int ruleFill(int width, const Junction& j, int barW, bool leftBorder, bool rightBorder) {
  if (leftBorder) width += barW - DisplayWidth(j.left);
  if (rightBorder) width += barW - DisplayWidth(j.right);
  return std::max(width, 0);
}

// A segment drawn as one byte a column.
bool plainSegment(std::string_view segment) {
  return segment.empty() || (segment.size() == 1 && printableASCII(segment));
}

// A fill of `segment` repeated over `fillW` columns, appended to `out`: cut
// where a segment is wider than the room left, and made up with blanks.
// Laid out in place: a rule as wide as a column of millions takes no copy.
void appendFill(std::string& out, std::string_view segment, int fillW, Trace* trace) {
  if (plainSegment(segment)) {
    out.append(static_cast<size_t>(std::max(fillW, 0)), segment.empty() ? ' ' : segment[0]);
    return;
  }
  int segW = DisplayWidth(segment);
  if (segW == 0) {
    if (trace) trace->Note("blueprint", "fill segment has no width; drawn as one column");
    segW = 1;
  }
  int times = fillW / segW;
  if (fillW > 0 && times < 1) times = 1;
  const size_t start = out.size();
  appendRepeated(out, segment, times);
  int pieceW = DisplayWidth(std::string_view(out).substr(start));
  if (pieceW > fillW) {
    // A segment wider than the room left is cut, which may leave less.
    const std::string piece = textwidth::Truncate(std::string_view(out).substr(start), fillW);
    out.resize(start);
    out.append(piece);
    pieceW = DisplayWidth(piece);
  }
  if (pieceW < fillW) out.append(static_cast<size_t>(fillW - pieceW), ' ');
}

// The pieces of the rule line `f`, in order, handed to `out`: the left
// corner, over each drawn column the row segment with a crossing between
// two of them, the right corner and the line feed. False, with nothing
// handed on, when there is no line: no columns and no corners.
template <class Out>
bool layRule(const Rendition& config, const Formatting& f, Out& out) {
  const Symbols& sym = *config.Symbols;
  const bool left = Enabled(config.Borders.Left);
  const bool right = Enabled(config.Borders.Right);
  const Junction j = junctionFor(sym, f);
  if (f.Row.Widths.empty()) {
    const std::string_view begin = left ? j.left : std::string_view();
    const std::string_view end = right ? j.right : std::string_view();
    if (begin.empty() && end.empty()) return false;
    out.Put(begin);
    out.Put(end);
    out.end();
    return true;
  }

  // The drawn columns: how many, and the last of them.
  size_t visible = 0, last = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    ++visible;
    last = col;
  }
  const int barW = DisplayWidth(sym.Column());
  const std::string_view crossing = crossingFor(sym, j, barW);
  const bool between = Enabled(config.Settings.Separators.BetweenColumns);

  if (left) out.Put(j.left);
  size_t seen = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    out.Segment(sym.Row(),
                ruleFill(f.Row.Widths[col], j, barW, seen == 0 && left, col == last && right));
    ++seen;
    if (seen < visible && between) out.Put(crossing);
  }
  if (right && visible > 0) out.Put(j.right);
  out.end();
  return true;
}

// Sinks of a line's pieces. Each takes them in the order they are drawn;
// a cell that the quick layout does not take comes whole (`LaidOut`).

// Appends a line's pieces to a text.
class Append {
 public:
  Append(std::string& out, std::string& tabScratch, Trace* trace)
      : out_(out), tabScratch_(tabScratch), trace_(trace) {}
  void Put(std::string_view s) { out_.append(s); }
  void Pad(char c, size_t bytes) {
    if (bytes > 0) out_.push_back(c);
  }
  void Fill(char c, size_t n) { out_.append(n, c); }
  void Text(const CellContext& cell) {
    if (!cell.Tabs) {
      out_.append(cell.Data);
      return;
    }
    const size_t at = out_.size();
    out_.resize(at + drawnBytes(cell));
    putText(out_.data() + at, cell);
  }
  void Cell(size_t, const CellContext& cell, int width, Side side) {
    layCell(*this, cell, cell.DataWidth < 0 ? DisplayWidth(cell.Data) : cell.DataWidth, width,
            side);
  }
  void LaidOut(const CellContext& cell, int textWidth, int width, Side side,
               const Padding& padding) {
    appendLaidOut(out_, drawnText(cell, tabScratch_), textWidth, width, side, padding);
  }
  void Blank(int width) { out_.append(static_cast<size_t>(width), ' '); }
  void Segment(std::string_view segment, int fillW) { appendFill(out_, segment, fillW, trace_); }
  void end() { out_.push_back('\n'); }

 private:
  std::string& out_;
  std::string& tabScratch_;
  Trace* trace_;
};

// Adds up the bytes of a line's pieces; a piece that must be laid out to
// be known is laid out in a scratch text of its own.
class Count {
 public:
  Count(std::string& scratch, std::string& tabScratch, Trace* trace)
      : scratch_(scratch), tabScratch_(tabScratch), trace_(trace) {}
  std::uint64_t bytes = 0;

  void Put(std::string_view s) { bytes += s.size(); }
  void Pad(char, size_t n) { bytes += n; }
  void Fill(char, size_t n) { bytes += n; }
  void Text(const CellContext& cell) { bytes += drawnBytes(cell); }
  void Cell(size_t, const CellContext& cell, int width, Side side) {
    layCell(*this, cell, cell.DataWidth < 0 ? DisplayWidth(cell.Data) : cell.DataWidth, width,
            side);
  }
  void LaidOut(const CellContext& cell, int textWidth, int width, Side side,
               const Padding& padding) {
    scratch_.clear();
    appendLaidOut(scratch_, drawnText(cell, tabScratch_), textWidth, width, side, padding);
    bytes += scratch_.size();
  }
  void Blank(int width) { bytes += static_cast<std::uint64_t>(width); }
  void Segment(std::string_view segment, int fillW) {
    if (plainSegment(segment)) {
      bytes += static_cast<std::uint64_t>(fillW);
      return;
    }
    scratch_.clear();
    appendFill(scratch_, segment, fillW, trace_);
    bytes += scratch_.size();
  }
  void end() { ++bytes; }

 private:
  std::string& scratch_;
  std::string& tabScratch_;
  Trace* trace_;
};

std::shared_ptr<Glyphs> glyphs(std::string name, std::string row, std::string column,
                               std::string center, std::initializer_list<const char*> corners,
                               std::string hl, std::string hm, std::string hr) {
  auto g = std::make_shared<Glyphs>();
  g->name = std::move(name);
  g->row = std::move(row);
  g->column = std::move(column);
  g->center = std::move(center);
  int i = 0;
  for (const char* c : corners) g->corners[i++] = c;
  g->headerLeft = std::move(hl);
  g->headerMid = std::move(hm);
  g->headerRight = std::move(hr);
  return g;
}

// Plain lines of one layout, written in place: the walk of `layContent` is
// recorded once (what goes before each drawn column, its paddings and the
// side its text keeps to), so that a line costs its texts' copies, each
// cell placed by `placeCell`, and a few bytes of bars and fill around each.
class PlainLines final : public PlainRows {
 public:
  // Bars of up to this many bytes are written as words (see Piece).
  static constexpr size_t kBar = 8;

  // Lines are laid out in `buffer`, the renderer's own line.
  PlainLines(Writer& w, const Frame& frame, const Formatting& f, std::string& buffer)
      : w_(&w), buffer_(buffer) {
    Plan plan{*this, {}};
    layContent(frame, f, plan);
  }

  bool Row(std::span<const std::string_view> texts, std::span<const std::uint8_t> widths) override {
    // A line takes its fixed bytes plus its texts' bytes beyond their widths,
    // so at most the fixed bytes and the texts' own; kSlack more lets fills
    // and bars be written whole.
    const size_t n = texts.size();
    size_t bytes = fixed_ + kSlack;
    for (const std::string_view text : texts) bytes += text.size();
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    InPlace out{buffer_.data()};
    for (const Column& c : columns_) {
      // A column past the texts is an empty cell, which needs room for its
      // padding too; a blank column has none.
      std::string_view text;
      int w = 0;
      if (c.index < n) {
        text = texts[c.index];
        w = widths[c.index];
      }
      if (c.width - w < c.pads || text.size() < static_cast<size_t>(w)) {
        last_ = 0;
        return false;
      }
      out.at = c.before.Put(out.at);
      putQuickCell(out,
                   placeCell(c.side, c.width - w, static_cast<int>(c.quick.leftBytes),
                             static_cast<int>(c.quick.rightBytes)),
                   c.quick, text);
    }
    out.at = end_.Put(out.at);
    *out.at++ = '\n';
    last_ = static_cast<size_t>(out.at - buffer_.data());
    w_->Write(std::string_view(buffer_.data(), last_));
    return true;
  }

  bool Again() override {
    if (last_ == 0) return false;
    w_->Write(std::string_view(buffer_.data(), last_));
    return true;
  }

  static constexpr size_t kSlack = kFillRun;

 private:
  // What stands between two cells: a bar, or at the ends a border, or both
  // borders for a line of no drawn column; written as words of which its
  // own bytes are kept.
  struct Piece {
    Piece() = default;
    explicit Piece(std::string_view s) : size(s.size()) { s.copy(bytes, sizeof bytes); }
    char* Put(char* out) const {
      std::memcpy(out, bytes, sizeof bytes);
      return out + size;
    }
    char bytes[2 * kBar] = {};
    size_t size = 0;
  };
  static_assert(sizeof Piece::bytes <= kSlack);

  struct Column {
    size_t index = SIZE_MAX;  // into a line's texts; none for a blank column
    Piece before;
    int width = 0;
    Side side = Side::Left;
    QuickPads quick;
    int pads = 0;  // bytes of both paddings
  };

  // Writes the pieces of a cell at `at`; the line has room for kFillRun
  // bytes past its end.
  struct InPlace {
    char* at;
    void Pad(char c, size_t bytes) {
      *at = c;
      at += bytes;
    }
    void Fill(char c, size_t n) { at = fillRun(at, c, n); }
    void Text(std::string_view s) { at = textkit::CopyBytes(at, s); }
  };

  // Records the walk of a content line as the drawer's columns.
  struct Plan {
    PlainLines& lines;
    std::string pending;  // the pieces since the last column
    void Put(std::string_view s) { pending.append(s); }
    void Cell(size_t col, const CellContext& cell, int width, Side side) {
      Column& c = Add(width);
      c.index = col;
      c.side = side;
      c.quick = QuickPads(paddingOf(cell));
      c.pads = static_cast<int>(c.quick.leftBytes + c.quick.rightBytes);
    }
    void Blank(int width) { Add(width); }
    void end() {
      lines.end_ = Piece(pending);
      lines.fixed_ += pending.size() + 1;
    }
    Column& Add(int width) {
      Column& c = lines.columns_.emplace_back();
      c.before = Piece(pending);
      c.width = width;
      lines.fixed_ += pending.size() + static_cast<size_t>(width);
      pending.clear();
      return c;
    }
  };

  Writer* w_;
  std::vector<Column> columns_;
  Piece end_;         // the right border
  size_t fixed_ = 0;  // bytes of a line with every text empty
  std::string& buffer_;
  size_t last_ = 0;  // bytes of the line last drawn, still in buffer_; 0 for none
};

// Whether every drawn column of `f` is padded with at most one printable
// ASCII character a side: the quick layout's terms, text aside.
bool plainPaddings(const Formatting& f) {
  for (size_t col = 0; col < f.Row.Widths.size() && col < f.Row.Current.size(); ++col) {
    if (f.Row.Widths[col] > 0 && !quickPads(paddingOf(f.Row.Current[col]))) return false;
  }
  return true;
}

}  // namespace

bool AddsUp(std::string_view s) {
  if (s.size() == 1) return printableASCII(s) || static_cast<unsigned char>(s[0]) >= 0x80;
  return s.find('\x1b') == std::string_view::npos;
}

std::shared_ptr<const Symbols> NewSymbols(int style) {
  switch (style) {
    case StyleASCII:
      return glyphs("ascii", "-", "|", "+", {"+", "+", "+", "+", "+", "+", "+", "+", "+"}, "+", "+",
                    "+");
    case StyleLight:
    case StyleLightAlt:
      return glyphs("light", "─", "│", "┼", {"┌", "┬", "┐", "├", "┼", "┤", "└", "┴", "┘"}, "├", "┼",
                    "┤");
    default:
      return glyphs("nothing", "", "", "", {"", "", "", "", "", "", "", "", ""}, "", "", "");
  }
}

Rendition DefaultRendition() {
  Rendition r;
  r.Borders = Border{On, On, On, On, false};
  r.Symbols = NewSymbols(StyleLight);
  r.Settings.Separators = Separators{On, On, Off, On};
  r.Settings.Lines = Lines{On, On, On, On};
  r.Settings.CompactMode = Off;
  r.Streaming = true;
  return r;
}

std::shared_ptr<Blueprint> NewBlueprint() {
  return std::make_shared<Blueprint>(DefaultRendition());
}

std::shared_ptr<Blueprint> NewBlueprint(const Rendition& in) {
  Rendition r = DefaultRendition();
  auto take = [](State& dst, State src) {
    if (src != Undefined) dst = src;
  };
  take(r.Borders.Left, in.Borders.Left);
  take(r.Borders.Right, in.Borders.Right);
  take(r.Borders.Top, in.Borders.Top);
  take(r.Borders.Bottom, in.Borders.Bottom);
  if (in.Symbols) r.Symbols = in.Symbols;
  const Settings& s = in.Settings;
  take(r.Settings.Separators.ShowHeader, s.Separators.ShowHeader);
  take(r.Settings.Separators.ShowFooter, s.Separators.ShowFooter);
  take(r.Settings.Separators.BetweenRows, s.Separators.BetweenRows);
  take(r.Settings.Separators.BetweenColumns, s.Separators.BetweenColumns);
  take(r.Settings.Lines.ShowTop, s.Lines.ShowTop);
  take(r.Settings.Lines.ShowBottom, s.Lines.ShowBottom);
  take(r.Settings.Lines.ShowHeaderLine, s.Lines.ShowHeaderLine);
  take(r.Settings.Lines.ShowFooterLine, s.Lines.ShowFooterLine);
  take(r.Settings.CompactMode, s.CompactMode);
  return std::make_shared<Blueprint>(std::move(r));
}

void AppendCell(std::string& out, std::string_view text, int textWidth, int width,
                std::string_view align, const Padding& padding) {
  if (width < 1) return;
  CellContext cell;
  cell.Data = text;
  cell.Padding = &padding;
  std::string tabs;  // a cell of no tabs lays none out
  Append sink(out, tabs, nullptr);
  layCell(sink, cell, textWidth < 0 ? DisplayWidth(text) : textWidth, width, sideOf(align));
}

std::string FormatCell(std::string_view text, int width, std::string_view align,
                       const Padding& padding) {
  std::string out;
  AppendCell(out, text, -1, width, align, padding);
  return out;
}

struct Blueprint::Impl {
  explicit Impl(Rendition r) : config(std::move(r)) {}

  // Draws a content line.
  void Content(const Formatting& f) {
    line.clear();
    Append out(line, tabScratch, trace.get());
    layContent(Frame(config), f, out);
    Write();
  }
  // The bytes `content` writes.
  std::uint64_t ContentSize(const Formatting& f) {
    Count count(scratch, tabScratch, trace.get());
    layContent(Frame(config), f, count);
    return count.bytes;
  }
  void Write() {
    if (w != nullptr) w->Write(line);
  }

  Rendition config;
  std::shared_ptr<Trace> trace;
  Writer* w = nullptr;
  std::string line;                     // reused for every line, plain lines' too
  std::string scratch;                  // a cell or fill laid out only to be measured
  std::string tabScratch;               // a text with tabs laid out for the full layout
  std::vector<CellContext> emptyCells;  // PlainRowBase's line of empty texts
};

Blueprint::Blueprint(Rendition config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Blueprint::~Blueprint() = default;

std::expected<void, Error> Blueprint::Close() {
  return {};
}
Rendition Blueprint::Config() const {
  return impl_->config;
}
void Blueprint::Logger(std::shared_ptr<Trace> trace) {
  impl_->trace = std::move(trace);
}
std::expected<void, Error> Blueprint::Start(Writer& w) {
  impl_->w = &w;
  return {};
}

void Blueprint::Footer(std::span<const std::string_view>, const Formatting& f) {
  impl_->Content(f);
}
void Blueprint::Header(std::span<const std::string_view>, const Formatting& f) {
  impl_->Content(f);
}
void Blueprint::Row(std::span<const std::string_view>, const Formatting& f) {
  impl_->Content(f);
}

void Blueprint::Line(const Formatting& f) {
  impl_->line.clear();
  Append out(impl_->line, impl_->tabScratch, impl_->trace.get());
  if (layRule(impl_->config, f, out)) impl_->Write();
}

std::uint64_t Renderer::Measure(Request request, std::span<const std::string_view> line,
                                const Formatting& f) {
  struct Counter final : Writer {
    std::uint64_t bytes = 0;
    void Write(std::string_view b) override { bytes += b.size(); }
  };
  // Outlives the call: the renderer keeps pointing at it until started again.
  static thread_local Counter count;
  count.bytes = 0;
  (void)Start(count);
  switch (request) {
    case Request::Header:
      Header(line, f);
      break;
    case Request::Row:
      Row(line, f);
      break;
    case Request::Footer:
      Footer(line, f);
      break;
    case Request::Line:
      Line(f);
      break;
  }
  return count.bytes;
}

std::uint64_t Blueprint::Measure(Request request, std::span<const std::string_view>,
                                 const Formatting& f) {
  if (request != Request::Line) return impl_->ContentSize(f);
  Count count(impl_->scratch, impl_->tabScratch, impl_->trace.get());
  layRule(impl_->config, f, count);
  return count.bytes;
}

std::optional<std::uint64_t> Blueprint::PlainRowBase(const Formatting& f) {
  if (!plainPaddings(f)) return std::nullopt;
  // The line with every text empty: each drawn cell is then its width in
  // bytes, and a text that fits and adds up takes its bytes for its width.
  Formatting empty = f;
  impl_->emptyCells.assign(f.Row.Current.begin(), f.Row.Current.end());
  for (CellContext& cell : impl_->emptyCells) {
    cell.Data = {};
    cell.DataWidth = 0;
  }
  empty.Row.Current = impl_->emptyCells;
  return impl_->ContentSize(empty);
}

std::unique_ptr<PlainRows> Blueprint::PlainRowDrawer(const Formatting& f) {
  const size_t bar = impl_->config.Symbols->Column().size();
  if (impl_->w == nullptr || bar > PlainLines::kBar || !plainPaddings(f)) return nullptr;
  return std::make_unique<PlainLines>(*impl_->w, Frame(impl_->config), f, impl_->line);
}

void Blueprint::Reserve(std::uint64_t lineBytes) {
  // A plain line is laid out with kSlack bytes past its end, and takes its
  // base, its texts' bytes and as many again.
  impl_->line.reserve(static_cast<size_t>(lineBytes) + PlainLines::kSlack);
}

}  // namespace table::draw
