// Text tables laid out in terminal columns.
//
//   table::Table t = table::NewWriter(out);  // out: any table::Writer
//   t.Header(std::vector<std::string>{"Code", "Rate"});
//   t.Options(table::WithRenderer(table::draw::NewBlueprint(rendition)),
//             table::WithConfig(config));
//   t.Append(std::vector<std::string>{"USD", "712.35"});
//   t.Render();
//
// `Header` prepares its lines at once under the settings in force; `Append`
// converts a row to cell texts at once and `Render` prepares, measures and
// draws everything, one write per line. Widths are display widths
// (textwidth::Width): ideographs take two columns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "table/base/base.h"
#include "table/config.h"
#include "table/convert.h"
#include "table/detail/row_store.h"
#include "table/draw/draw.h"

namespace table {

/// Lines of a prepared cell list: each line holds one text per cell.
using CellLines = std::vector<std::vector<std::string>>;

class Table;
class Prepared;
/// Changes a table; applied by `Options` in the order given.
using Option = std::function<void(Table&)>;

/// One table: settings, content, running column widths and a renderer.
class Table {
 public:
  /// An empty table writing to `w` with the default settings and renderer;
  /// `NewTable` and `NewWriter` are the usual way to make one.
  explicit Table(Writer& w);
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;

  /// Sets the header, prepared at once under the settings in force.
  template <class... Args>
  void Header(Args&&... args) {
    if (!beginHeader()) return;
    setHeader(CellsOf(std::forward<Args>(args)...));
  }
  void Header(std::initializer_list<std::string_view> texts) {
    Header(std::vector<std::string>(texts.begin(), texts.end()));
  }

  /// Adds a row, converted to cell texts at once and prepared at `Render`.
  /// The table keeps its own copy of the texts: a caller's list may go away
  /// or change after the call, and a kept reference to it would dangle.
  template <class... Args>
  std::expected<void, Error> Append(Args&&... args) {
    ensureInitialized();
    if constexpr (sizeof...(Args) == 1 && (detail::TextList<std::remove_cvref_t<Args>> && ...)) {
      if (!rowFilters()) {  // texts as they are: copied straight into the store
        (rows_.Add(args), ...);
        return {};
      }
    }
    return appendCells(CellsOf(std::forward<Args>(args)...));
  }
  std::expected<void, Error> Append(std::initializer_list<std::string_view> texts) {
    return Append(std::span<const std::string_view>(texts.begin(), texts.size()));
  }

  /// Sets the footer, prepared at once under the settings in force.
  template <class... Args>
  void Footer(Args&&... args) {
    ensureInitialized();
    setFooter(CellsOf(std::forward<Args>(args)...));
  }
  void Footer(std::initializer_list<std::string_view> texts) {
    Footer(std::vector<std::string>(texts.begin(), texts.end()));
  }

  /// Draws the whole table, one write per line. Drawing again draws it again.
  std::expected<void, Error> Render();

  /// Applies options in order; returns this table.
  template <class... Opts>
  Table& Options(Opts&&... opts) {
    return applyOptions({Option(std::forward<Opts>(opts))...});
  }

  /// A cell text trimmed as `Behavior.TrimSpace` and `Behavior.TrimTab` say.
  std::string_view Trimmer(std::string_view text) const;

 private:
  friend Option WithConfig(Config config);
  friend Option WithRenderer(std::shared_ptr<draw::Renderer> renderer);
  friend Option WithOutputLimit(std::uint64_t bytes);
  friend Table NewWriter(Writer& w);
  // Reaches the stages and state below for the table's tests and the fuzz
  // programs (table/table_peer.h).
  friend class TablePeer;
  struct RenderContext;
  class LineBatch;

  // `cells` split into display lines under `section` (passed by value).
  CellLines prepareContent(const std::vector<std::string>& cells, const CellConfig& section) const;
  // Splits one cell list into display lines under `section`, into `out`.
  // With `quick` (no content limit can apply and no header form), a cell
  // that trimming would leave as it is and that holds no tab or line feed is
  // taken as it stands: its one line is its text.
  static void prepareCells(const Table& t, std::span<const std::string_view> cells,
                           const CellConfig& section, bool quick, Prepared& out);
  // Content width limit of column `col` (0 or less: none).
  int calculateContentMaxWidth(int col, int padLeft, int padRight, bool streaming,
                               const CellConfig& section) const;
  // The largest cell count among header, rows and footer.
  int maxColumns() const;
  // The column count the per-column layout is built for: while a render is
  // under way the count it fixed at its start, else `maxColumns()`.
  int columnsInUse() const;

  // A renderer installed, and the call noted in the trace when it is on.
  void ensureInitialized() {
    if (renderer_ && !(trace_ && trace_->Enabled())) return;  // the usual case, in line
    initialize();
  }
  void initialize();
  bool beginHeader();
  void setHeader(std::vector<std::string> cells);
  void setFooter(std::vector<std::string> cells);
  std::expected<void, Error> appendCells(std::vector<std::string> cells);
  bool rowFilters() const {
    return config_.Row.Filter.Global || !config_.Row.Filter.PerColumn.empty();
  }
  std::vector<std::string> filtered(std::vector<std::string> cells, const CellConfig& c) const;
  Table& applyOptions(const std::vector<Option>& options);
  void note(std::string_view text) const;

  std::expected<void, Error> prepareDrawing(RenderContext& ctx);
  std::expected<void, Error> prepareContexts(RenderContext& ctx);
  void calculateAndNormalizeWidths(RenderContext& ctx, const std::vector<int>& bodyWidest);
  Prepared& bodyRow(RenderContext& ctx, size_t row) const;
  void emit(RenderContext& ctx, draw::Request request, std::span<const std::string_view> line,
            const draw::Formatting& f);
  void renderHeader(RenderContext& ctx);
  void renderRow(RenderContext& ctx);
  void renderFooter(RenderContext& ctx);
  void renderPaddingLine(RenderContext& ctx, int section, bool top, draw::Formatting f);

  Writer* writer_;
  // What the renderer draws into while rendering: lines are handed on to
  // writer_ in batches, one call a line (see render.cpp).
  std::shared_ptr<LineBatch> batch_;
  RowStore rows_;
  CellLines headers_;
  CellLines footers_;
  Mapper<int> headerWidths_, rowWidths_, footerWidths_;
  std::shared_ptr<draw::Renderer> renderer_;
  table::Config config_;
  std::shared_ptr<Trace> trace_;
  // The column count a render under way fixed at its start; none between
  // renders.
  std::optional<int> renderColumns_;
  std::uint64_t outputLimit_ = 0;  // bytes a drawing may take; 0: no limit
};

/// A new table writing to `w`, with `options` applied in order.
template <class... Opts>
Table NewTable(Writer& w, Opts&&... options) {
  Table t(w);
  t.Options(std::forward<Opts>(options)...);
  return t;
}

/// A new table writing to `w` with the default settings.
Table NewWriter(Writer& w);

/// Replaces the table's settings by `config` merged into fresh defaults;
/// earlier settings changes, an earlier `WithConfig` included, are dropped.
Option WithConfig(Config config);
/// Installs the renderer that draws the lines.
Option WithRenderer(std::shared_ptr<draw::Renderer> renderer);
/// Limits what `Render` may write to `bytes` (0: no limit, the default). The
/// whole table is measured before its first line is written; a larger one
/// is refused with an error naming its size, and nothing is written.
Option WithOutputLimit(std::uint64_t bytes);

}  // namespace table
