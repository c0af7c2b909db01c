#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "table/render_context.h"
#include "table/text.h"
#include "textkit/sizes.h"

namespace table {

// Lines drawn are kept here and handed to the table's writer in order, as
// whole lines (Writer::WriteLines), when some 64 KiB or kLines lines have
// gathered or the drawing ends: drawing then runs in stretches between the
// writes instead of a line at a time between them, and a writer that can
// takes a batch in one system call. A line of the batch's size or more goes
// straight through. Its room is all made at the start, and once the writer
// has failed, the batch takes no more lines.
class Table::LineBatch final : public Writer {
 public:
  explicit LineBatch(Writer& out)
      : out_(&out),
        text_(std::make_unique_for_overwrite<char[]>(kBytes)),
        ends_(std::make_unique_for_overwrite<size_t[]>(kLines)) {}
  void Write(std::string_view line) override {
    if (failed_) return;
    if (size_ + line.size() > kBytes || lines_ == kLines) Flush();
    if (line.size() >= kBytes) {
      if (!failed_) out_->Write(line);
      failed_ = out_->Failed();
      return;
    }
    if (!line.empty()) std::memcpy(text_.get() + size_, line.data(), line.size());
    size_ += line.size();
    ends_[lines_++] = size_;
  }
  bool Failed() const override { return failed_; }
  void Flush() {
    if (lines_ > 0 && !failed_) {
      out_->WriteLines(std::string_view(text_.get(), size_), std::span(ends_.get(), lines_));
      failed_ = out_->Failed();
    }
    size_ = 0;
    lines_ = 0;
  }

 private:
  static constexpr size_t kBytes = size_t{64} << 10;
  static constexpr size_t kLines = 4096;
  Writer* out_;
  std::unique_ptr<char[]> text_;    // kBytes, of which size_ hold lines
  std::unique_ptr<size_t[]> ends_;  // kLines, of which lines_ end a line
  size_t size_ = 0;
  size_t lines_ = 0;
  bool failed_ = false;
};

namespace {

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

}  // namespace

Prepared& Table::bodyRow(RenderContext& ctx, size_t row) const {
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
    for (size_t i = 0; i < ctx.texts.size(); ++i)
      out.AddStored(ctx.texts[i], ctx.KeptWidth(at + i));
    out.Finish();
  } else {
    prepareCells(*this, ctx.texts, config_.Row, ctx.quick, out);
  }
  ctx.slotRow[other] = row;
  return out;
}

void Table::emit(RenderContext& ctx, draw::Request request, std::span<const std::string_view> line,
                 const draw::Formatting& f) {
  if (ctx.sizing) {
    const std::uint64_t bytes = renderer_->Measure(request, line, f);
    ctx.size += bytes;
    ctx.longest = std::max(ctx.longest, bytes);
    return;
  }
  switch (request) {
    case draw::Request::Header:
      renderer_->Header(line, f);
      break;
    case draw::Request::Row:
      renderer_->Row(line, f);
      break;
    case draw::Request::Footer:
      renderer_->Footer(line, f);
      break;
    case draw::Request::Line:
      renderer_->Line(f);
      break;
  }
}

namespace {

// Fills `cells` with the contexts of one line whose texts are `line` (no
// texts: a line the list does not have), padded with empty texts up to the
// column count. With `tabs`, the texts keep their tabs for the renderer to
// lay out.
void fillCells(std::vector<draw::CellContext>& cells, std::span<const std::string_view> line,
               std::span<const std::string_view> aligns, std::span<const Padding> paddings,
               std::span<const int> widths, std::span<const int> known = {}, bool tabs = false,
               bool measure = true) {
  const size_t n = widths.size();
  cells.resize(n);
  for (size_t i = 0; i < n; ++i) {
    draw::CellContext& c = cells[i];
    c.Align = i < aligns.size() ? aligns[i] : std::string_view();
    c.Padding = i < paddings.size() ? &paddings[i] : nullptr;
    c.Width = widths[i];
    c.Data = i < line.size() ? line[i] : std::string_view();
    c.DataWidth = i < known.size() && known[i] >= 0 ? known[i]
                  : measure                         ? DisplayWidth(c.Data)
                                                    : -1;
    c.Tabs = tabs;
  }
}

// The contexts of a line beside a rule, which tell the rule where cells
// are: their texts are not measured (a cell of a million columns would be,
// for every rule beside it, on every pass), and their widths are -1.
void fillNeighbours(std::vector<draw::CellContext>& cells, std::span<const std::string_view> line,
                    std::span<const std::string_view> aligns, std::span<const Padding> paddings,
                    std::span<const int> widths) {
  fillCells(cells, line, aligns, paddings, widths, {}, false, false);
}

}  // namespace

void Table::renderHeader(RenderContext& ctx) {
  Prepared& header = ctx.header;
  if (header.Lines() == 0) return;
  const auto& cfg = ctx.cfg;
  auto neighbours = [&](std::vector<draw::CellContext>& out, std::span<const std::string_view> line,
                        int sec) {
    fillNeighbours(out, line, ctx.aligns[sec], ctx.paddings[sec], ctx.widths[sec]);
  };

  if (Enabled(cfg.Borders.Top) && Enabled(cfg.Settings.Lines.ShowTop)) {
    neighbours(ctx.next, header.Line(0), 0);
    emit(ctx, draw::Request::Line, {},
         ctx.Rule(Position::Header, Location::First, Level::Header, ctx.widths[0], {}, ctx.next));
  }

  const bool topPad = anyTop(config_.Header.Padding);
  const bool bottomPad = anyBottom(config_.Header.Padding);
  if (topPad) renderPaddingLine(ctx, 0, true, ctx.Line(Position::Header, Location::First));

  const int cols = ctx.numCols;
  const int lines = header.Lines();
  header.Rewind();
  for (int i = 0; i < lines; ++i) {
    if (ctx.Stopped()) return;
    Location at = Location::Middle;
    if (i == 0 && !topPad) {
      at = Location::First;
    } else if (i == lines - 1 && !bottomPad) {
      at = Location::End;
    }
    draw::Formatting f = ctx.Line(Position::Header, at);
    if (!ctx.sizing) {
      // A callback may write where the table does: what is drawn so far
      // goes first.
      if (batch_) batch_->Flush();
      if (config_.Header.Callbacks.Global) config_.Header.Callbacks.Global();
      const auto& perColumn = config_.Header.Callbacks.PerColumn;
      for (size_t c = 0; c < perColumn.size() && c < static_cast<size_t>(cols); ++c) {
        if (perColumn[c]) perColumn[c]();
      }
    }
    fillCells(ctx.current, header.Next(), ctx.aligns[0], ctx.paddings[0], ctx.widths[0]);
    f.Row.Current = ctx.current;
    ctx.lineTexts.clear();
    for (const auto& c : ctx.current) ctx.lineTexts.push_back(c.Data);
    emit(ctx, draw::Request::Header, ctx.lineTexts, f);
  }
  if (bottomPad) renderPaddingLine(ctx, 0, false, ctx.Line(Position::Header, Location::End));

  const bool hasBody = !rows_.empty();
  if (Enabled(cfg.Settings.Lines.ShowHeaderLine) && (hasBody || !footers_.empty())) {
    neighbours(ctx.current, header.Line(lines - 1), 0);
    if (hasBody) {
      neighbours(ctx.next, bodyRow(ctx, 0).Line(0), 1);
    } else {
      neighbours(ctx.next, ctx.footer.Line(0), 2);
    }
    emit(ctx, draw::Request::Line, {},
         ctx.Rule(Position::Header, Location::Middle, Level::Body, ctx.widths[1], ctx.current,
                  ctx.next));
  }
}

void Table::renderPaddingLine(RenderContext& ctx, int sec, bool top, draw::Formatting f) {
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
    // A cell of its own: nothing of the line drawn before it (a row's kept
    // tabs) carries over to the padding's texts, drawn as they are.
    draw::CellContext& cell = ctx.current[i];
    cell = draw::CellContext{};
    cell.Data = data;
    cell.Align = i < ctx.aligns[sec].size() ? ctx.aligns[sec][i] : std::string_view();
    cell.Padding = pad;
    cell.Width = widths[i];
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

void Table::renderRow(RenderContext& ctx) {
  if (rows_.empty()) return;
  const auto& cfg = ctx.cfg;
  const std::span<const int> widths = ctx.widths[1];
  const bool hasHeader = ctx.header.Lines() > 0;
  const bool footerElements =
      !footers_.empty() || anyTop(config_.Footer.Padding) || anyBottom(config_.Footer.Padding);
  const bool topPad = anyTop(config_.Row.Padding);
  const bool bottomPad = anyBottom(config_.Row.Padding);
  const bool trimLine = Enabled(config_.Behavior.TrimLine);
  const size_t count = rows_.size();

  if (!hasHeader && !footerElements && Enabled(cfg.Borders.Top) &&
      Enabled(cfg.Settings.Lines.ShowTop)) {
    fillNeighbours(ctx.next, bodyRow(ctx, 0).Line(0), ctx.aligns[1], ctx.paddings[1], widths);
    draw::Formatting top =
        ctx.Rule(Position::Row, Location::First, Level::Header, widths, {}, ctx.next);
    top.HasFooter = false;
    emit(ctx, draw::Request::Line, {}, top);
  }

  // Rows drawn as stored take their texts straight from the store, into
  // cell contexts whose layout is set once.
  const size_t numCols = static_cast<size_t>(ctx.numCols);
  fillCells(ctx.stored, {}, ctx.aligns[1], ctx.paddings[1], widths);
  ctx.storedTexts.assign(ctx.stored.size(), std::string_view());
  auto isStored = [&](size_t row) {
    const size_t at = row * numCols;
    return at < ctx.keptWidths.size() && ctx.keptWidths[at] != kUnknownWidth;
  };
  const bool betweenRows = Enabled(cfg.Settings.Separators.BetweenRows);
  // While sizing, the plain rows' lines are added up in one sum (see Render).
  const bool skipPlain = ctx.sizing && ctx.sumPlain;
  const bool skipWholeRow = skipPlain && !topPad && !bottomPad && !betweenRows;

  // Plain rows drawn for real go to the renderer's drawer of such lines,
  // when it has one.
  draw::PlainRows* const plainLines = ctx.sizing ? nullptr : ctx.plainLines.get();
  // A line of a prepared row whose every text is plain as a stored row's
  // are (it adds up and takes no fewer bytes than columns, and the row keeps
  // no tabs) goes the same way: added up while sizing, to the drawer while
  // drawing. False for any other line.
  auto plainLine = [&](std::span<const std::string_view> line, std::span<const int> known) {
    if (ctx.sizing ? !ctx.sumPlain : plainLines == nullptr) return false;
    std::uint64_t extra = 0, bytes = 0;
    for (size_t col = 0; col < line.size(); ++col) {
      const std::string_view text = line[col];
      const int width = known[col] >= 0 ? known[col] : DisplayWidth(text);
      if (width >= kUnknownWidth || text.size() < static_cast<size_t>(width) ||
          !draw::AddsUp(text)) {
        return false;
      }
      ctx.lineWidths[col] = static_cast<std::uint8_t>(width);
      if (widths[col] > 0) extra += text.size() - static_cast<size_t>(width);
      bytes += text.size();
    }
    if (!ctx.sizing) return plainLines->Row(line, std::span(ctx.lineWidths.data(), line.size()));
    ctx.size += *ctx.plainBase + extra;
    ctx.longest = std::max(ctx.longest, *ctx.plainBase + bytes);
    return true;
  };

  // Rows measured apart from the sizing pass were not sorted into plain
  // ones and others.
  auto isPlain = [&](size_t row) { return row < ctx.plainRow.size() && ctx.plainRow[row]; };
  // The row whose line the drawer of plain lines drew last, when nothing
  // was drawn after it: a row that repeats it is that line once more.
  const bool linesApart = !topPad && !bottomPad && !betweenRows;
  size_t lastPlain = SIZE_MAX;
  draw::Formatting request = ctx.Line(Position::Row, Location::Middle);
  for (size_t row = 0; row < count; ++row) {
    if (skipWholeRow && isPlain(row)) continue;
    if (ctx.Stopped()) return;
    const bool stored = isStored(row);
    Prepared* prepared = stored ? nullptr : &bodyRow(ctx, row);
    const bool lastRow = row + 1 == count;
    if (topPad) {
      draw::Formatting padding =
          ctx.Line(Position::Row, row == 0 && !hasHeader ? Location::First : Location::Middle);
      padding.IsSubRow = true;
      renderPaddingLine(ctx, 1, true, padding);
    }
    const int lines = stored ? 1 : prepared->Lines();
    // The request for the row's line `sub`.
    auto locate = [&](int sub) {
      if (row == 0 && sub == 0 && !topPad && !hasHeader) {
        request.Row.Location = Location::First;
      } else if (lastRow && sub == lines - 1 && !bottomPad && !footerElements) {
        request.Row.Location = Location::End;
      } else {
        request.Row.Location = Location::Middle;
      }
      request.IsSubRow = sub > 0;
    };
    if (stored) {
      const size_t at = row * numCols;
      const bool plain = isPlain(row);
      bool drawn = false;
      if (plain && plainLines && linesApart && row > 0 && lastPlain == row - 1 &&
          rows_.Repeats(row)) {
        rows_.Pass(row);
        drawn = plainLines->Again();
      } else if (plain && plainLines) {
        size_t cells = 0;
        rows_.Each(row, [&](size_t col, std::string_view text) {
          ctx.storedTexts[col] = text;
          cells = col + 1;
        });
        drawn = plainLines->Row(std::span(ctx.storedTexts.data(), cells),
                                std::span(ctx.keptWidths.data() + at, cells));
      }
      lastPlain = drawn ? row : SIZE_MAX;
      if (!drawn && !(skipPlain && plain)) {
        size_t cells = 0;
        rows_.Each(row, [&](size_t col, std::string_view text) {
          draw::CellContext& cell = ctx.stored[col];
          cell.Data = text;
          cell.DataWidth = ctx.KeptWidth(at + col);
          cell.Plain = plain;
          ctx.storedTexts[col] = text;
          cells = col + 1;
        });
        for (size_t col = cells; col < ctx.stored.size(); ++col) {
          ctx.stored[col].Data = {};
          ctx.stored[col].DataWidth = 0;
          ctx.stored[col].Plain = true;
          ctx.storedTexts[col] = {};
        }
        locate(0);
        request.Row.Current = ctx.stored;
        emit(ctx, draw::Request::Row, ctx.storedTexts, request);
      }
    } else {
      prepared->Rewind();
      for (int sub = 0; sub < lines; ++sub) {
        if (ctx.Stopped()) return;
        const std::span<const std::string_view> line = prepared->Next();
        if (trimLine && sub > 0) {
          bool blank = true;
          bool empty = true;
          for (size_t col = 0; col < line.size() && blank; ++col) {
            empty = empty && line[col].empty();
            blank = line[col].empty() || Trimmer(line[col]).empty();
          }
          if (blank) {
            // So are the empty lines after it, all at once.
            if (empty) sub += prepared->SkipEmpty(lines - 1 - sub);
            continue;
          }
        }
        if (!prepared->KeptTabs() && plainLine(line, prepared->Widths())) continue;
        locate(sub);
        fillCells(ctx.current, line, ctx.aligns[1], ctx.paddings[1], widths, prepared->Widths(),
                  prepared->KeptTabs());
        request.Row.Current = ctx.current;
        ctx.lineTexts.resize(ctx.current.size());
        for (size_t col = 0; col < ctx.current.size(); ++col)
          ctx.lineTexts[col] = ctx.current[col].Data;
        emit(ctx, draw::Request::Row, ctx.lineTexts, request);
      }
    }
    if (bottomPad) {
      draw::Formatting padding =
          ctx.Line(Position::Row, lastRow && !footerElements ? Location::End : Location::Middle);
      padding.IsSubRow = true;
      renderPaddingLine(ctx, 1, false, padding);
    }
    if (betweenRows && !lastRow) {
      if (prepared == nullptr) prepared = &bodyRow(ctx, row);
      fillNeighbours(ctx.current, prepared->Line(lines - 1), ctx.aligns[1], ctx.paddings[1],
                     widths);
      fillNeighbours(ctx.next, bodyRow(ctx, row + 1).Line(0), ctx.aligns[1], ctx.paddings[1],
                     widths);
      draw::Formatting rule =
          ctx.Rule(Position::Row, Location::Middle, Level::Body, widths, ctx.current, ctx.next);
      rule.HasFooter = footerElements;
      emit(ctx, draw::Request::Line, {}, rule);
    }
  }
}

void Table::renderFooter(RenderContext& ctx) {
  const auto& cfg = ctx.cfg;
  const bool hasHeader = ctx.header.Lines() > 0;
  const bool hasRows = !rows_.empty();
  const bool footerElements =
      !footers_.empty() || anyTop(config_.Footer.Padding) || anyBottom(config_.Footer.Padding);
  if ((!hasRows && !hasHeader && !footerElements) || ctx.Stopped()) return;

  // The last visual line above the footer, as the bottom border's neighbour.
  if (hasRows) {
    Prepared& last = bodyRow(ctx, rows_.size() - 1);
    fillNeighbours(ctx.previous, last.Line(last.Lines() - 1), ctx.aligns[1], ctx.paddings[1],
                   ctx.widths[1]);
  } else if (hasHeader) {
    fillNeighbours(ctx.previous, ctx.header.Line(ctx.header.Lines() - 1), ctx.aligns[0],
                   ctx.paddings[0], ctx.widths[0]);
  } else {
    ctx.previous.clear();
  }

  if (footerElements) {
    const std::span<const int> widths = ctx.widths[2];
    const bool topPad = anyTop(config_.Footer.Padding);
    const bool bottomPad = anyBottom(config_.Footer.Padding);
    Prepared& footer = ctx.footer;
    if (hasRows || hasHeader) {
      if (Enabled(cfg.Settings.Lines.ShowFooterLine)) {
        if (footer.Lines() > 0) {
          fillNeighbours(ctx.next, footer.Line(0), ctx.aligns[2], ctx.paddings[2], widths);
        } else {
          ctx.next.clear();
        }
        emit(ctx, draw::Request::Line, {},
             ctx.Rule(Position::Footer, Location::Middle, Level::Footer, widths, ctx.previous,
                      ctx.next));
      }
    } else if (Enabled(cfg.Borders.Top) && Enabled(cfg.Settings.Lines.ShowTop)) {
      emit(ctx, draw::Request::Line, {},
           ctx.Rule(Position::Footer, Location::First, Level::Header, widths));
    }
    if (topPad) renderPaddingLine(ctx, 2, true, ctx.Line(Position::Footer, Location::Middle));
    const int lines = footer.Lines();
    footer.Rewind();
    for (int i = 0; i < lines; ++i) {
      if (ctx.Stopped()) return;
      draw::Formatting f = ctx.Line(
          Position::Footer, i == lines - 1 && !bottomPad ? Location::End : Location::Middle);
      fillCells(ctx.current, footer.Next(), ctx.aligns[2], ctx.paddings[2], widths);
      f.Row.Current = ctx.current;
      ctx.lineTexts.resize(ctx.current.size());
      for (size_t col = 0; col < ctx.current.size(); ++col)
        ctx.lineTexts[col] = ctx.current[col].Data;
      emit(ctx, draw::Request::Footer, ctx.lineTexts, f);
      if (i + 1 == lines) ctx.previous = ctx.current;
    }
    if (bottomPad) renderPaddingLine(ctx, 2, false, ctx.Line(Position::Footer, Location::End));
  }

  if (Enabled(cfg.Borders.Bottom) && Enabled(cfg.Settings.Lines.ShowBottom)) {
    emit(ctx, draw::Request::Line, {},
         ctx.Rule(Position::Footer, Location::End, Level::Footer,
                  footerElements ? ctx.widths[2] : ctx.widths[1], ctx.previous));
  }
}

std::expected<void, Error> Table::Render() {
  ensureInitialized();
  if (config_.Stream.Enable) {
    return std::unexpected(Error{"render called in streaming mode; use Start/Append/Close"});
  }

  renderColumns_ = maxColumns();
  struct Release {
    std::optional<int>& columns;
    ~Release() { columns.reset(); }
  } release{renderColumns_};

  // Whatever the drawing needs is made before its first line is written,
  // so that a table that starts to be written is written whole unless the
  // writer fails; memory that cannot be had then ends the render with
  // nothing written.
  RenderContext ctx;
  try {
    if (auto ready = prepareDrawing(ctx); !ready) return ready;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{"not enough memory to draw the table"});
  }
  {
    const DrawingScope drawing;
    ctx.out = batch_.get();
    renderHeader(ctx);
    renderRow(ctx);
    renderFooter(ctx);
  }
  const auto closed = renderer_->Close();
  batch_->Flush();
  if (batch_->Failed()) return std::unexpected(Error{"output failed"});
  if (!closed) return std::unexpected(Error{"renderer close failed"});
  return {};
}

std::expected<void, Error> Table::prepareDrawing(RenderContext& ctx) {
  ctx.KeepTabs(KeepTabsWhileDrawing(config_, *renderer_));
  if (auto prepared = prepareContexts(ctx); !prepared) {
    return std::unexpected(Error{"failed to prepare table contexts: " + prepared.error().text});
  }
  // Every line that can be drawn is drawn with the body's cell contexts or
  // fewer.
  const auto numCols = static_cast<size_t>(ctx.numCols);
  for (Prepared* p : {&ctx.header, &ctx.footer, &ctx.slot[0], &ctx.slot[1]}) p->reserve(numCols);
  ctx.texts.reserve(numCols);
  for (auto* cells : {&ctx.current, &ctx.previous, &ctx.next, &ctx.stored}) cells->reserve(numCols);
  ctx.lineTexts.reserve(numCols);
  ctx.storedTexts.reserve(numCols);
  ctx.lineWidths.resize(numCols);

  ctx.SetSections(config_, !footers_.empty());

  // Plain lines, of rows as stored or of prepared rows, are added up and
  // drawn as such where the renderer can.
  draw::Formatting plain = ctx.Line(Position::Row, Location::Middle);
  if (ctx.quick) {
    fillCells(ctx.stored, {}, ctx.aligns[1], ctx.paddings[1], ctx.widths[1]);
    plain.Row.Current = ctx.stored;
  }
  if (outputLimit_ > 0) {
    // The whole table measured before anything is written: line by line as
    // it will be drawn, but for rows drawn as stored whose lines the
    // renderer can add up (PlainRowBase), which are counted in one sum.
    ctx.sizing = true;
    if (ctx.quick) ctx.plainBase = renderer_->PlainRowBase(plain);
    ctx.sumPlain = ctx.plainBase.has_value();
    renderHeader(ctx);
    renderRow(ctx);
    renderFooter(ctx);
    ctx.sizing = false;
    if (ctx.plainBase && ctx.plainRows > 0) {
      ctx.size += ctx.plainRows * *ctx.plainBase;
      for (size_t i = 0; i < ctx.plainExtra.size(); ++i) {
        if (ctx.widths[1][i] > 0) ctx.size += ctx.plainExtra[i];
      }
      ctx.longest = std::max(ctx.longest, *ctx.plainBase + ctx.plainTextBytes);
    }
    note("Render: table of " + std::to_string(ctx.size) + " bytes");
    if (ctx.size > outputLimit_) {
      // The limit as the refusal names it: whole mebibytes as such, else
      // bytes, grouped as the size is.
      return std::unexpected(Error{
          "table of " + textkit::GroupedDigits(ctx.size) + " bytes exceeds the " +
          textkit::SizeText(outputLimit_, {.kibibytes = false, .groupDigits = true}) + " limit"});
    }
    renderer_->Reserve(ctx.longest);
  }
  batch_ = std::make_shared<LineBatch>(*writer_);
  if (auto started = renderer_->Start(*batch_); !started) {
    return std::unexpected(Error{"renderer start failed"});
  }
  if (ctx.quick) {
    fillCells(ctx.stored, {}, ctx.aligns[1], ctx.paddings[1], ctx.widths[1]);
    plain.Row.Current = ctx.stored;
    ctx.plainLines = renderer_->PlainRowDrawer(plain);
  }
  note("Render: " + std::to_string(ctx.numCols) + " columns, " + std::to_string(rows_.size()) +
       " rows");
  return {};
}

}  // namespace table
