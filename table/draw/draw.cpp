#include "table/draw/draw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "textkit/textkit.h"
#include "textwidth/textwidth.h"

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
    const std::uint64_t word = textkit::kOnes * static_cast<unsigned char>(c);
    std::memcpy(out, &word, sizeof word);
  } else if (n <= kFillRun) {
    std::memset(out, c, kFillRun);  // of a constant size: in line
  } else {
    std::memset(out, c, n);
  }
  return out + n;
}

// True when `appendCell` lays the cell out on its quick path, where the
// result has `width` columns and `width - textWidth` bytes besides the text.
[[gnu::always_inline]] inline bool quickCell(std::string_view text, int textWidth, int width,
                                             const Padding& padding) {
  auto quickPad = [](std::string_view p) {
    return p.empty() || (p.size() == 1 && p[0] >= 0x20 && p[0] <= 0x7e);
  };
  const std::string_view padL = padding.Left, padR = padding.Right;
  return quickPad(padL) && quickPad(padR) &&
         width - textWidth >= static_cast<int>(padL.size() + padR.size()) && AddsUp(text);
}

// `quickCell` for what `cell` draws: a lone tab laid out as blanks adds up
// as they do.
[[gnu::always_inline]] inline bool quickCellOf(const CellContext& cell, int textWidth, int width,
                                               const Padding& padding) {
  if (cell.Tabs && cell.Data == "\t") return quickCell(" ", textWidth, width, padding);
  return quickCell(cell.Data, textWidth, width, padding);
}

// Bytes of the text `cell` draws: its own, and for each tab it lays out the
// blanks beyond the tab's byte.
size_t drawnBytes(const CellContext& cell) {
  if (!cell.Tabs) return cell.Data.size();
  const auto tabs = static_cast<size_t>(std::ranges::count(cell.Data, '\t'));
  return cell.Data.size() + tabs * static_cast<size_t>(textwidth::TabWidth() - 1);
}

// Copies the text `cell` draws to `out`, tabs laid out as it says; returns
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

// Where a quick cell's text goes within its `width` bytes: the fills either
// side of its paddings.
[[gnu::always_inline]] inline detail::QuickPlace quickPlace(std::string_view align, int width,
                                                            int textWidth, const Padding& padding) {
  const int padLW = static_cast<int>(padding.Left.size());
  const int padRW = static_cast<int>(padding.Right.size());
  const int total = width - textWidth;
  if (align == AlignRight) return {static_cast<size_t>(total - padRW - padLW), 0};
  if (align == AlignCenter) {
    const int leftShare = (total - padLW - padRW) / 2;
    return {static_cast<size_t>(leftShare), static_cast<size_t>(total - leftShare - padLW - padRW)};
  }
  return {0, static_cast<size_t>(total - padLW - padRW)};
}

// A fill of `segment` repeated over `fillW` columns, appended to `out`: cut
// where a segment is wider than the room left, and made up with blanks.
// Laid out in place: a rule as wide as a column of millions takes no copy.
void appendFill(std::string& out, std::string_view segment, int fillW, Trace* trace) {
  if (segment.empty() || (segment.size() == 1 && printableASCII(segment))) {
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

void appendCell(std::string& out, std::string_view text, int textWidth, int width,
                std::string_view align, const Padding& padding) {
  if (width < 1) return;
  if (textWidth < 0) textWidth = DisplayWidth(text);
  const std::string_view padL = padding.Left, padR = padding.Right;

  // The usual cell: padding of at most one printable ASCII character a side
  // and a text that fits and whose width adds up with its neighbours'. The
  // general path below gives the same bytes, only slower.
  if (quickCell(text, textWidth, width, padding)) {
    const detail::QuickPlace at = quickPlace(align, width, textWidth, padding);
    out.append(at.before, padL.empty() ? ' ' : padL[0]);
    out.append(padL);
    out.append(text);
    out.append(padR);
    out.append(at.after, padR.empty() ? ' ' : padR[0]);
    return;
  }
  const int padLW = DisplayWidth(padL), padRW = DisplayWidth(padR);

  std::string cut;
  const int available = std::max(width - padLW - padRW, 0);
  if (textWidth > available) {
    cut = textwidth::Truncate(text, available);
    text = cut;
    textWidth = DisplayWidth(text);
  }

  const int total = std::max(width - textWidth, 0);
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

  if (align == AlignRight) {
    fill(fillL, fillLW, total - padRW);
    put(text, textWidth);
    put(padR, padRW);
  } else if (align == AlignCenter) {
    const int leftShare = (total - padLW - padRW) / 2;
    fill(fillL, fillLW, leftShare);
    put(padL, padLW);
    put(text, textWidth);
    put(padR, padRW);
    fill(fillR, fillRW, total - leftShare - padLW - padRW);
  } else {
    put(padL, padLW);
    put(text, textWidth);
    fill(fillR, fillRW, total - padLW);
  }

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

std::string formatCell(std::string_view text, int width, std::string_view align,
                       const Padding& padding) {
  std::string out;
  appendCell(out, text, -1, width, align, padding);
  return out;
}

void Blueprint::Footer(std::span<const std::string_view>, const Formatting& f) {
  renderLine(f);
}
void Blueprint::Header(std::span<const std::string_view>, const Formatting& f) {
  renderLine(f);
}
void Blueprint::Row(std::span<const std::string_view>, const Formatting& f) {
  renderLine(f);
}

// A line whose every drawn cell takes appendCell's quick path, written in
// place: its size is known before any byte is, so the line is sized once.
bool Blueprint::quickLine(const Formatting& f) {
  static const Padding kNoPadding;
  const std::string_view bar = config_.Symbols->Column();
  const bool betweenColumns = Enabled(config_.Settings.Separators.BetweenColumns);
  const bool left = Enabled(config_.Borders.Left), right = Enabled(config_.Borders.Right);
  const size_t columns = f.Row.Widths.size();
  size_t bytes = 1 + (left ? bar.size() : 0) + (right ? bar.size() : 0);
  size_t drawn = 0;
  for (size_t col = 0; col < columns; ++col) {
    const int width = f.Row.Widths[col];
    if (width <= 0) continue;
    ++drawn;
    if (col >= f.Row.Current.size()) {
      bytes += static_cast<size_t>(width);
      continue;
    }
    const CellContext& cell = f.Row.Current[col];
    const Padding& padding = cell.Padding ? *cell.Padding : kNoPadding;
    if (cell.DataWidth < 0) return false;
    if (cell.Plain ? !quickCell({}, 0, width - cell.DataWidth, padding)
                   : !quickCellOf(cell, cell.DataWidth, width, padding)) {
      return false;
    }
    bytes += static_cast<size_t>(width - cell.DataWidth) + drawnBytes(cell);
  }
  if (betweenColumns && drawn > 1) bytes += (drawn - 1) * bar.size();

  // A short fill is written whole: the line has room for kFillRun bytes
  // past its end, cut off when it is done.
  line_.resize(bytes + kFillRun);
  char* out = line_.data();
  // Bars, paddings and fills are mostly a byte or a few: written in line,
  // as a call per piece would cost more than the piece.
  auto put = [&out](std::string_view s) {
    if (s.size() == 1) {
      *out++ = s[0];
    } else if (!s.empty()) {
      std::memcpy(out, s.data(), s.size());
      out += s.size();
    }
  };
  auto fill = [&out](char c, size_t n) { out = fillRun(out, c, n); };
  if (left) put(bar);
  bool first = true;
  for (size_t col = 0; col < columns; ++col) {
    const int width = f.Row.Widths[col];
    if (width <= 0) continue;
    if (!first && betweenColumns) put(bar);
    first = false;
    if (col >= f.Row.Current.size()) {
      fill(' ', static_cast<size_t>(width));
      continue;
    }
    const CellContext& cell = f.Row.Current[col];
    const Padding& padding = cell.Padding ? *cell.Padding : kNoPadding;
    const detail::QuickPlace at =
        quickPlace(alignFor(cell.Align, f.Row.Position), width, cell.DataWidth, padding);
    const std::string_view padL = padding.Left, padR = padding.Right;
    fill(padL.empty() ? ' ' : padL[0], at.before);
    if (!padL.empty()) *out++ = padL[0];
    out = putText(out, cell);
    if (!padR.empty()) *out++ = padR[0];
    fill(padR.empty() ? ' ' : padR[0], at.after);
  }
  if (right) put(bar);
  *out = '\n';
  line_.resize(bytes);
  write();
  return true;
}

void Blueprint::renderLine(const Formatting& f) {
  static const Padding kNoPadding;
  if (quickLine(f)) return;
  const Symbols& sym = *config_.Symbols;
  const std::string_view bar = sym.Column();
  const bool betweenColumns = Enabled(config_.Settings.Separators.BetweenColumns);

  line_.clear();
  if (Enabled(config_.Borders.Left)) line_.append(bar);
  bool first = true;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    const int width = f.Row.Widths[col];
    if (width <= 0) continue;  // a hidden column takes no room, as in rule lines
    if (!first && betweenColumns) line_.append(bar);
    first = false;
    if (col < f.Row.Current.size()) {
      const CellContext& cell = f.Row.Current[col];
      appendCell(line_, laidOut(cell), cell.DataWidth, width, alignFor(cell.Align, f.Row.Position),
                 cell.Padding ? *cell.Padding : kNoPadding);
    } else {
      line_.append(static_cast<size_t>(width), ' ');
    }
  }
  if (Enabled(config_.Borders.Right)) line_.append(bar);
  line_.push_back('\n');
  write();
}

void Blueprint::Line(const Formatting& f) {
  const Symbols& sym = *config_.Symbols;
  const bool left = Enabled(config_.Borders.Left);
  const bool right = Enabled(config_.Borders.Right);
  const Junction j = junctionFor(sym, f);

  line_.clear();
  if (f.Row.Widths.empty()) {
    if (left) line_.append(j.left);
    if (right) line_.append(j.right);
    if (line_.empty()) return;
    line_.push_back('\n');
    write();
    return;
  }

  // The drawn columns: how many, and the last of them.
  size_t visible = 0, last = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    ++visible;
    last = col;
  }

  const std::string_view bar = sym.Column();
  const int barW = DisplayWidth(bar);
  const std::string_view segment = sym.Row();
  const std::string_view crossing = crossingFor(sym, j, barW);

  if (left) line_.append(j.left);
  size_t seen = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    const int fillW = ruleFill(f.Row.Widths[col], j, barW, seen == 0 && left, col == last && right);

    appendFill(line_, segment, fillW, trace_.get());
    ++seen;
    if (seen < visible && Enabled(config_.Settings.Separators.BetweenColumns)) {
      line_.append(crossing);
    }
  }
  if (right && visible > 0) line_.append(j.right);
  line_.push_back('\n');
  write();
}

std::uint64_t Renderer::Measure(Request request, std::span<const std::string_view> line,
                                const Formatting& f) {
  struct Count final : Writer {
    std::uint64_t bytes = 0;
    void Write(std::string_view b) override { bytes += b.size(); }
  };
  // Outlives the call: the renderer keeps pointing at it until started again.
  static thread_local Count count;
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
  return request == Request::Line ? ruleSize(f) : contentSize(f);
}

// The size of what renderLine writes.
std::uint64_t Blueprint::contentSize(const Formatting& f) {
  static const Padding kNoPadding;
  const std::string_view bar = config_.Symbols->Column();
  const bool betweenColumns = Enabled(config_.Settings.Separators.BetweenColumns);
  std::uint64_t bytes = 1;  // the line feed
  if (Enabled(config_.Borders.Left)) bytes += bar.size();
  bool first = true;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    const int width = f.Row.Widths[col];
    if (width <= 0) continue;
    if (!first && betweenColumns) bytes += bar.size();
    first = false;
    if (col >= f.Row.Current.size()) {
      bytes += static_cast<std::uint64_t>(width);
      continue;
    }
    const CellContext& cell = f.Row.Current[col];
    const Padding& padding = cell.Padding ? *cell.Padding : kNoPadding;
    const int textWidth = cell.DataWidth < 0 ? DisplayWidth(cell.Data) : cell.DataWidth;
    if (quickCellOf(cell, textWidth, width, padding)) {
      bytes += static_cast<std::uint64_t>(width - textWidth) + drawnBytes(cell);
    } else {
      scratch_.clear();
      appendCell(scratch_, laidOut(cell), textWidth, width, alignFor(cell.Align, f.Row.Position),
                 padding);
      bytes += scratch_.size();
    }
  }
  if (Enabled(config_.Borders.Right)) bytes += bar.size();
  return bytes;
}

// Whether every drawn column of `f` is padded with at most one printable
// ASCII character a side: the quick layout's terms, text aside.
bool Blueprint::plainPaddings(const Formatting& f) const {
  static const Padding kNoPadding;
  for (size_t col = 0; col < f.Row.Widths.size() && col < f.Row.Current.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    const CellContext& cell = f.Row.Current[col];
    const Padding& padding = cell.Padding ? *cell.Padding : kNoPadding;
    if (!quickCell({}, 0, static_cast<int>(padding.Left.size() + padding.Right.size()), padding))
      return false;
  }
  return true;
}

std::optional<std::uint64_t> Blueprint::PlainRowBase(const Formatting& f) {
  if (!plainPaddings(f)) return std::nullopt;
  // The line with every text empty: each drawn cell is then its width in
  // bytes, and a text that fits and adds up takes its bytes for its width.
  Formatting empty = f;
  emptyCells_.assign(f.Row.Current.begin(), f.Row.Current.end());
  for (CellContext& cell : emptyCells_) {
    cell.Data = {};
    cell.DataWidth = 0;
  }
  empty.Row.Current = emptyCells_;
  return contentSize(empty);
}

namespace {

// Plain lines of one layout, written in place: per drawn column what goes
// before it, its paddings and where its fill goes are worked out once, so a
// line costs its texts' copies and a few bytes of fill around each.
class PlainLines final : public PlainRows {
 public:
  // Bars of up to this many bytes are written as a word (see Piece).
  static constexpr size_t kPiece = 8;

  // Lines are laid out in `buffer`, the renderer's own line.
  PlainLines(Writer& w, const Rendition& config, const Formatting& f, std::string& buffer)
      : w_(&w), buffer_(buffer) {
    static const Padding kNoPadding;
    const std::string_view bar = config.Symbols->Column();
    const bool betweenColumns = Enabled(config.Settings.Separators.BetweenColumns);
    // The borders are drawn with no column too; the first drawn column has
    // nothing before it but the left one.
    const std::string_view begin = Enabled(config.Borders.Left) ? bar : std::string_view();
    begin_ = Piece(begin);
    std::string_view before;
    for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
      const int width = f.Row.Widths[col];
      if (width <= 0) continue;
      Column c;
      c.before = Piece(before);
      c.width = width;
      if (col < f.Row.Current.size()) {
        const CellContext& cell = f.Row.Current[col];
        const Padding& padding = cell.Padding ? *cell.Padding : kNoPadding;
        c.index = col;
        if (!padding.Left.empty()) {
          c.padLeft = c.fillLeft = padding.Left[0];
          c.padLeftBytes = 1;
        }
        if (!padding.Right.empty()) {
          c.padRight = c.fillRight = padding.Right[0];
          c.padRightBytes = 1;
        }
        c.pads = static_cast<int>(c.padLeftBytes + c.padRightBytes);
        // The fill before the text: none, all of the room, or half of it.
        const std::string_view align = alignFor(cell.Align, f.Row.Position);
        if (align == AlignRight || align == AlignCenter) c.leftMask = ~size_t{0};
        if (align == AlignCenter) c.leftShift = 1;
      }  // else no cell at all: blanks across the column
      fixed_ += before.size() + static_cast<size_t>(width);
      columns_.push_back(c);
      before = betweenColumns ? bar : std::string_view();
    }
    const std::string_view end = Enabled(config.Borders.Right) ? bar : std::string_view();
    end_ = Piece(end);
    fixed_ += begin.size() + end.size() + 1;
  }

  bool Row(std::span<const std::string_view> texts, std::span<const std::uint8_t> widths) override {
    // A line takes its fixed bytes plus its texts' bytes beyond their widths,
    // so at most the fixed bytes and the texts' own; kSlack more lets fills
    // and bars be written whole.
    const size_t n = texts.size();
    size_t bytes = fixed_ + kSlack;
    for (const std::string_view text : texts) bytes += text.size();
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    char* out = begin_.Put(buffer_.data());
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
      out = c.before.Put(out);
      const size_t room = static_cast<size_t>(c.width - w - c.pads);
      const size_t left = (room & c.leftMask) >> c.leftShift;
      out = fillRun(out, c.fillLeft, left);
      *out = c.padLeft;
      out += c.padLeftBytes;
      out = textkit::CopyBytes(out, text);
      *out = c.padRight;
      out += c.padRightBytes;
      out = fillRun(out, c.fillRight, room - left);
    }
    out = end_.Put(out);
    *out++ = '\n';
    last_ = static_cast<size_t>(out - buffer_.data());
    w_->Write(std::string_view(buffer_.data(), last_));
    return true;
  }

  bool Again() override {
    if (last_ == 0) return false;
    w_->Write(std::string_view(buffer_.data(), last_));
    return true;
  }

  static constexpr size_t kSlack = kFillRun;
  static_assert(kPiece <= kSlack);

 private:
  // A bar of at most kPiece bytes, written as one word of which its own
  // bytes are kept.
  struct Piece {
    Piece() = default;
    explicit Piece(std::string_view s) : size(s.size()) { s.copy(bytes, sizeof bytes); }
    char* Put(char* out) const {
      std::memcpy(out, bytes, sizeof bytes);
      return out + size;
    }
    char bytes[kPiece] = {};
    size_t size = 0;
  };
  struct Column {
    size_t index = SIZE_MAX;  // into a line's texts; none for a blank column
    Piece before;
    int width = 0;
    int pads = 0;
    char padLeft = 0, padRight = 0;  // written always, kept when
    size_t padLeftBytes = 0, padRightBytes = 0;
    char fillLeft = ' ', fillRight = ' ';
    size_t leftMask = 0;  // the fill before the text: (room & leftMask) >> leftShift
    int leftShift = 0;
  };

  Writer* w_;
  std::vector<Column> columns_;
  Piece begin_, end_;  // the borders
  size_t fixed_ = 0;   // bytes of a line with every text empty
  std::string& buffer_;
  size_t last_ = 0;  // bytes of the line last drawn, still in buffer_; 0 for none
};

}  // namespace

std::unique_ptr<PlainRows> Blueprint::PlainRowDrawer(const Formatting& f) {
  const size_t bar = config_.Symbols->Column().size();
  if (w_ == nullptr || bar > PlainLines::kPiece || !plainPaddings(f)) return nullptr;
  return std::make_unique<PlainLines>(*w_, config_, f, line_);
}

void Blueprint::Reserve(std::uint64_t lineBytes) {
  // quickLine writes up to kFillRun bytes past a line's end, and a plain
  // line takes its base, its texts' bytes and as many again.
  static_assert(PlainLines::kSlack <= kFillRun);
  line_.reserve(static_cast<size_t>(lineBytes) + kFillRun);
}

std::string_view Blueprint::laidOut(const CellContext& cell) {
  if (!cell.Tabs || cell.Data.find('\t') == std::string_view::npos) return cell.Data;
  tabScratch_.resize(drawnBytes(cell));
  putText(tabScratch_.data(), cell);
  return tabScratch_;
}

// The size of what Line writes.
std::uint64_t Blueprint::ruleSize(const Formatting& f) {
  const Symbols& sym = *config_.Symbols;
  const bool left = Enabled(config_.Borders.Left);
  const bool right = Enabled(config_.Borders.Right);
  const Junction j = junctionFor(sym, f);
  std::uint64_t bytes = 0;
  if (left) bytes += j.left.size();
  if (f.Row.Widths.empty()) {
    if (right) bytes += j.right.size();
    return bytes == 0 ? 0 : bytes + 1;
  }
  const std::string_view bar = sym.Column();
  const int barW = DisplayWidth(bar);
  const std::string_view segment = sym.Row();
  const std::string_view crossing = crossingFor(sym, j, barW);
  const bool plainSegment = segment.empty() || (segment.size() == 1 && printableASCII(segment));
  size_t last = f.Row.Widths.size();
  size_t visible = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] > 0) {
      last = col;
      ++visible;
    }
  }
  size_t seen = 0;
  for (size_t col = 0; col < f.Row.Widths.size(); ++col) {
    if (f.Row.Widths[col] <= 0) continue;
    const int fillW = ruleFill(f.Row.Widths[col], j, barW, seen == 0 && left, col == last && right);
    if (plainSegment) {
      bytes += static_cast<std::uint64_t>(fillW);
    } else {
      scratch_.clear();
      appendFill(scratch_, segment, fillW, trace_.get());
      bytes += scratch_.size();
    }
    ++seen;
    if (seen < visible && Enabled(config_.Settings.Separators.BetweenColumns))
      bytes += crossing.size();
  }
  if (right && visible > 0) bytes += j.right.size();
  return bytes + 1;
}

void Blueprint::write() {
  if (w_ != nullptr) w_->Write(line_);
}

void Blueprint::note(std::string_view text) const {
  if (trace_) trace_->Note("blueprint", text);
}

}  // namespace table::draw
