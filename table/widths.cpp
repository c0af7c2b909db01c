#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "table/render_context.h"
#include "table/text.h"

namespace table {

int Table::maxColumns() const {
  size_t n = headers_.empty() ? 0 : headers_.front().size();
  n = std::max(n, rows_.Widest());
  if (!footers_.empty()) n = std::max(n, footers_.front().size());
  return static_cast<int>(n);
}

int Table::columnsInUse() const {
  return renderColumns_ ? *renderColumns_ : maxColumns();
}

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
  const std::string_view section = c.Formatting.Alignment.empty()
                                       ? std::string_view(c.Alignment.Global)
                                       : c.Formatting.Alignment;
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
    const Padding& pad = PaddingFor(c, i);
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

}  // namespace

std::expected<void, Error> Table::prepareContexts(RenderContext& ctx) {
  ctx.numCols = maxColumns();
  ctx.cfg = renderer_->Config();
  const size_t numCols = static_cast<size_t>(ctx.numCols);

  // Row lines under the row settings as they are now. A row drawn as stored
  // keeps its cells' widths (see RenderContext::keptWidths); any other row
  // is prepared here only to be measured, and again as it is drawn.
  ctx.quick = noContentLimits(config_, config_.Row) && config_.Row.Formatting.AutoFormat != On;
  const bool hideCheck = !Disabled(config_.Behavior.AutoHide);
  // Per column: whether every text so far is empty after trimming.
  std::vector<unsigned char> empty(numCols, hideCheck ? 1 : 0);
  std::vector<int> bodyWidest(numCols, 0);
  std::vector<int> padding = paddingWidths(config_.Row, numCols);
  // Filled only after the loop's last use of bodyRow, which must prepare
  // every row while measuring.
  std::vector<std::uint8_t> kept;
  std::vector<std::pair<size_t, int>> wide;
  if (ctx.quick && numCols > 0 && rows_.size() <= kKeptWidths / numCols) {
    kept.assign(rows_.size() * numCols, kUnknownWidth);
    ctx.plainRow.assign(rows_.size(), false);
  }
  ctx.plainExtra.assign(numCols, 0);
  const bool trimming = Enabled(config_.Behavior.TrimSpace) || Enabled(config_.Behavior.TrimTab);
  auto widen = [&](size_t i, int w) {
    const int total = std::max(padding[i] + w, 1);
    if (bodyWidest[i] < total) bodyWidest[i] = total;
  };
  auto measured = [&](size_t i, std::string_view text, int w) {
    widen(i, w);
    if (empty[i] != 0 && !Trimmer(text).empty()) empty[i] = 0;
  };
  // The bytes beyond their widths of the last row taken as plain, per column.
  std::vector<std::uint64_t> lastExtra(numCols, 0);
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (!kept.empty() && r > 0 && ctx.plainRow[r - 1] && rows_.Repeats(r)) {
      // The texts of the plain row before it: its widths, and its bytes
      // beyond them once more.
      std::memcpy(kept.data() + r * numCols, kept.data() + (r - 1) * numCols, numCols);
      for (size_t i = 0; i < numCols; ++i) ctx.plainExtra[i] += lastExtra[i];
      ctx.plainRow[r] = true;
      ++ctx.plainRows;
      rows_.Pass(r);
      continue;
    }
    if (!kept.empty()) {
      // A row whose every cell is drawn as stored: measured straight from
      // the store, its widths kept for sizing and drawing. A cell measured
      // before the row turns out otherwise is measured again, alike, with
      // the row's lines.
      std::uint8_t* keptRow = kept.data() + r * numCols;
      bool stored = true, plain = true;
      size_t cells = 0;
      std::uint64_t textBytes = 0;
      const size_t wideBefore = wide.size();
      // The bytes beyond their widths go straight into the sums, taken back
      // for the rare row that turns out otherwise.
      rows_.Each(r, [&](size_t i, std::string_view text) {
        if (!stored) return;
        bool addsUp = false;
        const int w = StoredWidth(*this, text, trimming, &addsUp);
        if (w < 0) {
          stored = false;
          return;
        }
        cells = i + 1;
        // A wide cell's line goes to the renderer whole, not to the drawer
        // of plain lines.
        plain = plain && addsUp && w < kWideWidth;
        if (w < kWideWidth) {
          keptRow[i] = static_cast<std::uint8_t>(w);
        } else {
          keptRow[i] = kWideWidth;
          wide.emplace_back(r * numCols + i, w);
        }
        textBytes += text.size();
        lastExtra[i] = text.size() - static_cast<size_t>(w);
        ctx.plainExtra[i] += lastExtra[i];
        widen(i, w);
        // Nothing of a stored text is for the trims to take.
        if (!text.empty()) empty[i] = 0;
      });
      if (stored && plain && cells > 0) {  // a row of no cells draws no line
        std::fill(lastExtra.begin() + static_cast<std::ptrdiff_t>(cells), lastExtra.end(), 0);
        ctx.plainRow[r] = true;
        ++ctx.plainRows;
        ctx.plainTextBytes = std::max(ctx.plainTextBytes, textBytes);
        continue;
      }
      if (cells > 0) {  // none added, none to take back
        size_t nextWide = wideBefore;
        rows_.Each(r, [&](size_t i, std::string_view text) {
          if (i >= cells) return;
          const int w = keptRow[i] == kWideWidth ? wide[nextWide++].second : keptRow[i];
          ctx.plainExtra[i] -= text.size() - static_cast<size_t>(w);
        });
      }
      if (stored && cells > 0) continue;
      keptRow[0] = kUnknownWidth;
      wide.resize(wideBefore);
    }
    Prepared& p = bodyRow(ctx, r);
    p.Rewind();
    for (int k = 0; k < p.Lines(); ++k) {
      const std::span<const std::string_view> line = p.Next();
      const std::span<const int> known = p.Widths();
      bool lineEmpty = true;
      for (size_t i = 0; i < line.size() && i < numCols; ++i) {
        measured(i, line[i], known[i] >= 0 ? known[i] : DisplayWidth(line[i]));
        lineEmpty = lineEmpty && line[i].empty();
      }
      // Any more empty lines measure as this one did.
      if (lineEmpty) k += p.SkipEmpty(p.Lines() - 1 - k);
    }
  }
  ctx.emptyColumns.assign(empty.begin(), empty.end());
  ctx.keptWidths = std::move(kept);
  ctx.wideWidths = std::move(wide);
  ctx.visibleColCount =
      static_cast<int>(std::count(ctx.emptyColumns.begin(), ctx.emptyColumns.end(), false));

  FromLines(headers_, ctx.header);
  FromLines(footers_, ctx.footer);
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

  const int cols = columnsInUse();
  const CellConfig* sections[3] = {&config_.Header, &config_.Row, &config_.Footer};
  for (int s = 0; s < 3; ++s) {
    ctx.aligns[s] = buildAligns(*sections[s], cols);
    ctx.paddings[s] = buildPadding(sections[s]->Padding, cols);
  }
  return {};
}

void Table::calculateAndNormalizeWidths(RenderContext& ctx, const std::vector<int>& bodyWidest) {
  const size_t numCols = static_cast<size_t>(ctx.numCols);
  // Raises `map` by `widest`, the widest line of each column with padding.
  auto raise = [&](const std::vector<int>& widest, Mapper<int>& map) {
    for (size_t i = 0; i < numCols; ++i) {
      if (widest[i] > 0 && map.Get(static_cast<int>(i)) < widest[i])
        map[static_cast<int>(i)] = widest[i];
    }
  };
  // The widest line of each column of a prepared list, padded as `c` says.
  // Each line raises only the columns it has cells for.
  auto widestOf = [&](Prepared& p, const CellConfig& c) {
    const std::vector<int> padding = paddingWidths(c, numCols);
    std::vector<int> widest(numCols, 0);
    p.Rewind();
    for (int k = 0; k < p.Lines(); ++k) {
      const std::span<const std::string_view> line = p.Next();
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

}  // namespace table
