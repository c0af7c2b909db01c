// Internal to the table library: a way into a table's stages and state for
// its tests and the fuzz programs, which check each stage on its own. Not an
// interface for users of the table, who see what table.h declares.
#pragma once

#include <string>
#include <vector>

#include "table/table.h"

namespace table {

/// Reads a table's settings, content and running widths, and runs its
/// preparation stages on texts of the caller's, as the render does.
class TablePeer {
 public:
  explicit TablePeer(const Table& t) : t_(&t) {}

  /// `cells` split into display lines under `section` (passed by value).
  CellLines PrepareContent(const std::vector<std::string>& cells, const CellConfig& section) const {
    return t_->prepareContent(cells, section);
  }
  /// Content width limit of column `col` (0 or less: none).
  int CalculateContentMaxWidth(int col, int padLeft, int padRight, bool streaming,
                               const CellConfig& section) const {
    return t_->calculateContentMaxWidth(col, padLeft, padRight, streaming, section);
  }
  /// The largest cell count among header, rows and footer.
  int MaxColumns() const { return t_->maxColumns(); }

  /// The settings in force.
  const Config& Settings() const { return t_->config_; }
  /// The prepared header.
  const CellLines& Headers() const { return t_->headers_; }
  /// The rows appended so far, as stored (after the row filters).
  const RowStore& Rows() const { return t_->rows_; }
  /// The running widths of each section, raised by every render.
  const Mapper<int>& HeaderWidths() const { return t_->headerWidths_; }
  const Mapper<int>& RowWidths() const { return t_->rowWidths_; }
  const Mapper<int>& FooterWidths() const { return t_->footerWidths_; }
  /// The diagnostic trace recorded so far (empty unless `Debug` was set).
  std::string TraceText() const { return t_->trace_ ? t_->trace_->Text() : std::string(); }

 private:
  const Table* t_;
};

}  // namespace table
