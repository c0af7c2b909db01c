// Text tables laid out in terminal columns.
//
//   table::FdWriter out(STDOUT_FILENO);
//   table::Table t = table::NewWriter(out);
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

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "table/draw/draw.h"
#include "table/draw/types.h"

namespace table {

/// Writes to a file descriptor with one write(2) per call (retrying short
/// writes), and remembers the first failure's errno instead of reporting it.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  int firstError() const { return firstError_; }

 private:
  int fd_;
  int firstError_ = 0;
};

// ---------------------------------------------------------------- settings

/// Wrap modes of `CellFormatting::AutoWrap`.
inline constexpr int WrapNone = 0;
inline constexpr int WrapNormal = 1;
inline constexpr int WrapTruncate = 2;
inline constexpr int WrapBreak = 3;

/// Merge bits of `CellFormatting::MergeMode` and `CellMerging::Mode`.
inline constexpr int MergeNone = 0;
inline constexpr int MergeVertical = 1;
inline constexpr int MergeHorizontal = 2;
inline constexpr int MergeHierarchical = 4;

struct CellFormatting {
  int AutoWrap = WrapNone;
  State AutoFormat = Undefined;  // header-style formatting, only when `Enabled`
  int MergeMode = MergeNone;     // kept equal to `Merging.Mode`
  Align Alignment;               // older form of `Alignment.Global`; wins when set
};

struct CellPadding {
  table::Padding Global;
  std::vector<table::Padding> PerColumn;  // entry i used when `Paddable`
};

struct CellCallbacks {
  std::function<void()> Global;                   // before each header line
  std::vector<std::function<void()>> PerColumn;  // likewise, per column
};

struct CellFilter {
  std::function<std::vector<std::string>(std::vector<std::string>)> Global;
  std::vector<std::function<std::string(std::string)>> PerColumn;
};

struct CellAlignment {
  Align Global;
  std::vector<Align> PerColumn;  // empty entries fall back to `Global`
};

struct CellMerging {
  int Mode = MergeNone;
  Mapper<bool> ByColumnIndex;
  Mapper<bool> ByRowIndex;
};

/// Settings of one section: header, rows or footer.
struct CellConfig {
  CellFormatting Formatting;
  CellPadding Padding;
  CellCallbacks Callbacks;
  CellFilter Filter;
  CellAlignment Alignment;
  CellWidth ColMaxWidths;  // content width limits (padding included)
  CellMerging Merging;
  std::vector<Align> ColumnAligns;  // older form of `Alignment.PerColumn`; wins when set
};

struct Control {
  State Hide = Undefined;
};

struct Compact {
  State Merge = Undefined;
};

struct Structs {
  State AutoHeader = Undefined;
  std::vector<std::string> Tags;
};

/// Table-wide switches.
struct Behavior {
  State AutoHide = Undefined;   // hide columns empty in every row (`Enabled`)
  State TrimSpace = Undefined;  // trim white space around cell texts (`Enabled`)
  State TrimLine = Undefined;   // skip all-empty continuation lines of a row (`Enabled`)
  State TrimTab = Undefined;    // trim tabs around cell texts (`Enabled`)
  Control Header;               // `Header.Hide` `Enabled`: `Header` ignores its arguments
  Control Footer;
  table::Compact Compact;
  table::Structs Structs;
};

/// A writer that also reports how much went through it.
class Counter : public Writer {
 public:
  virtual int64_t Total() const = 0;
};

struct StreamConfig {
  bool Enable = false;
  bool StrictColumns = false;
  CellWidth Widths;
};

/// The whole settings record. A caller's record is merged into fresh
/// defaults by `WithConfig` (see `mergeConfig`).
struct Config {
  int MaxWidth = 0;  // limit of the whole table's width; 0 = none
  CellConfig Header;
  CellConfig Row;
  CellConfig Footer;
  bool Debug = false;  // turns the in-memory trace on
  StreamConfig Stream;
  table::Behavior Behavior;
  CellWidth Widths;  // table-wide column widths, ahead of section limits
  std::shared_ptr<table::Counter> Counter;
};

/// Fresh defaults: header centred, truncated and auto-formatted; rows left,
/// footer right; one blank of padding each side; trimming and `TrimLine` on.
Config defaultConfig();
/// `src` merged into `dst` field by field. Zero fields of `src` keep `dst`,
/// except every `Behavior` switch but `TrimLine` and each section's
/// `AutoFormat`, which always come from `src`.
Config mergeConfig(Config dst, Config src);
CellConfig mergeCellConfig(CellConfig dst, CellConfig src);

// ---------------------------------------------------------------- values to text

/// Text forms of float and double: the shortest decimal that reads back to
/// the same number at that precision, never with an exponent.
std::string FormatFloat(float v);
std::string FormatFloat(double v);

namespace detail {
template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <class T>
concept HasFormat = requires(const T& v) {
  { v.Format() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
concept Bytes = std::same_as<T, std::vector<unsigned char>> || std::same_as<T, std::vector<std::byte>>;
template <class T>
concept List = std::ranges::input_range<T> && !TextLike<T> && !HasFormat<T> && !HasString<T>;
// A list whose elements are texts already.
template <class T>
concept TextList = List<T> && std::ranges::forward_range<const T> &&
                   TextLike<std::ranges::range_value_t<const T>>;
template <class>
inline constexpr bool alwaysFalse = false;
}  // namespace detail

/// The text of one value: texts as they are, integers in decimal, floating
/// point by `FormatFloat`, booleans "true"/"false", absent values (nullptr,
/// an empty optional, std::monostate) empty, byte vectors as text, values
/// with `Format()` or `String()` by those, errors by their message, lists as
/// "[a b c]", anything else streamable by its stream form.
template <class T>
std::string ConvertToString(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::monostate>) {
    return {};
  } else if constexpr (detail::TextLike<D>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_integral_v<D>) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
  } else if constexpr (std::is_same_v<D, float>) {
    return FormatFloat(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return FormatFloat(static_cast<double>(v));
  } else if constexpr (detail::Bytes<D>) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
  } else if constexpr (detail::isOptional<D>::value) {
    return v ? ConvertToString(*v) : std::string();
  } else if constexpr (detail::HasFormat<D>) {
    return std::string(v.Format());
  } else if constexpr (std::derived_from<D, std::exception>) {
    return v.what();
  } else if constexpr (std::is_same_v<D, std::error_code>) {
    return v.message();
  } else if constexpr (detail::HasString<D>) {
    return std::string(v.String());
  } else if constexpr (detail::List<D>) {
    std::string out = "[";
    bool first = true;
    for (auto&& e : v) {
      if (!first) out.push_back(' ');
      first = false;
      out += ConvertToString(static_cast<std::ranges::range_value_t<D>>(e));
    }
    out.push_back(']');
    return out;
  } else if constexpr (detail::Streamable<D>) {
    std::ostringstream os;
    os << v;
    return std::move(os).str();
  } else {
    static_assert(detail::alwaysFalse<D>, "value has no text form");
  }
}

/// The cell texts of what a caller passes to `Header` or `Append`: one list
/// of texts is taken as it is (moved when given as an rvalue); one other list
/// gives one cell per element; one value gives one cell; several values give
/// one cell each.
template <class... Args>
std::vector<std::string> CellsOf(Args&&... args) {
  if constexpr (sizeof...(Args) == 1) {
    return [](auto&& v) {
      using D = std::remove_cvref_t<decltype(v)>;
      if constexpr (std::is_same_v<D, std::vector<std::string>>) {
        return std::vector<std::string>(std::forward<decltype(v)>(v));
      } else if constexpr (detail::List<D>) {
        std::vector<std::string> cells;
        for (auto&& e : v) cells.push_back(ConvertToString(static_cast<std::ranges::range_value_t<D>>(e)));
        return cells;
      } else {
        return std::vector<std::string>{ConvertToString(v)};
      }
    }(std::forward<Args>(args)...);
  } else {
    std::vector<std::string> cells;
    cells.reserve(sizeof...(Args));
    (cells.push_back(ConvertToString(args)), ...);
    return cells;
  }
}

// ---------------------------------------------------------------- the table

/// Row texts kept back to back in blocks of at least 64 KiB: per row its
/// cell count, then per cell its length and its text, counts and lengths as
/// variable-length integers (seven bits a byte). A row of short cells costs a
/// byte per cell besides its texts; where every 16th row starts is kept, so
/// that any row is found by passing over at most 15 others. A row never
/// straddles two blocks and a full block is never moved, so growing costs no
/// copy and never holds two copies of the rows at once.
class RowStore {
 public:
  /// Adds a row of the texts in `texts`.
  template <class R>
  void Add(const R& texts) {
    size_t count = 0;
    size_t bytes = 0;
    for (const auto& t : texts) {
      const size_t len = std::string_view(t).size();
      bytes += varintSize(len) + len;
      ++count;
    }
    bytes += varintSize(count);
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
      blocks_.emplace_back().reserve(std::max(bytes, kBlockBytes));
    }
    std::vector<char>& block = blocks_.back();
    if (rows_ % kIndexStride == 0) index_.push_back(Place{blocks_.size() - 1, block.size()});
    putVarint(block, count);
    for (const auto& t : texts) {
      const std::string_view v(t);
      putVarint(block, v.size());
      block.insert(block.end(), v.begin(), v.end());
    }
    ++rows_;
    if (count > widest_) widest_ = count;
  }

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  /// The largest cell count of any row.
  size_t Widest() const { return widest_; }
  /// Cell count of row `row`.
  size_t Cells(size_t row) const {
    Place at = locate(row);
    return getVarint(at);
  }
  /// Calls `f(i, text)` for every cell of row `row` in order.
  template <class F>
  void Each(size_t row, F&& f) const {
    Place at = locate(row);
    const size_t n = getVarint(at);
    const char* data = blocks_[at.block].data();
    for (size_t i = 0; i < n; ++i) {
      const size_t len = getVarint(at);
      f(i, std::string_view(data + at.offset, len));
      at.offset += len;
    }
    next_ = {row + 1, at};
  }
  /// Writes the texts of row `row` to `out` (Cells(row) entries).
  void Texts(size_t row, std::string_view* out) const {
    Each(row, [out](size_t i, std::string_view t) { out[i] = t; });
  }
  /// Text of cell `cell` of row `row`.
  std::string_view Cell(size_t row, size_t cell) const {
    std::string_view found;
    Each(row, [&](size_t i, std::string_view t) {
      if (i == cell) found = t;
    });
    return found;
  }
  /// The texts of row `row`.
  std::vector<std::string_view> Row(size_t row) const {
    std::vector<std::string_view> out(Cells(row));
    Texts(row, out.data());
    return out;
  }

 private:
  static constexpr size_t kIndexStride = 16;
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  struct Place {
    size_t block = 0;
    size_t offset = 0;
  };
  struct Cursor {
    size_t row = 0;
    Place at;
  };

  static size_t varintSize(size_t v) {
    size_t n = 1;
    for (; v >= 0x80; v >>= 7) ++n;
    return n;
  }
  static void putVarint(std::vector<char>& out, size_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
  }
  size_t getVarint(Place& at) const {
    const char* data = blocks_[at.block].data();
    size_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(data[at.offset++]);
      v |= static_cast<size_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  }
  // Where row `row` starts: from the last row read when it is the next one,
  // else from the nearest indexed row before it.
  Place locate(size_t row) const {
    if (row == next_.row && row < rows_) return opened(next_.at);
    Place at = index_[row / kIndexStride];
    for (size_t r = row - row % kIndexStride; r < row; ++r) {
      at = opened(at);
      for (size_t n = getVarint(at); n > 0; --n) at.offset += getVarint(at);
    }
    return opened(at);
  }
  // `at`, or the start of the next block when `at` is the end of its block:
  // the row after the last of a block starts there.
  Place opened(Place at) const {
    if (at.offset == blocks_[at.block].size() && at.block + 1 < blocks_.size()) return {at.block + 1, 0};
    return at;
  }

  std::vector<std::vector<char>> blocks_;
  std::vector<Place> index_;  // start of every kIndexStride-th row
  size_t rows_ = 0;
  size_t widest_ = 0;
  // The row after the last one read and where it starts, so that reading
  // the rows in order passes over none.
  mutable Cursor next_;
};

/// Lines of a prepared cell list: each line holds one text per cell.
using Lines = std::vector<std::vector<std::string>>;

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

  /// `cells` split into display lines under `section` (passed by value).
  Lines prepareContent(const std::vector<std::string>& cells, CellConfig section) const;
  /// Content width limit of column `col` (0 or less: none).
  int calculateContentMaxWidth(int col, int padLeft, int padRight, bool streaming,
                               const CellConfig& section) const;
  /// The largest cell count among header, rows and footer.
  int maxColumns() const;

  const table::Config& config() const { return config_; }
  const Lines& headers() const { return headers_; }
  /// The rows appended so far, as stored (after the row filters).
  const RowStore& rows() const { return rows_; }
  const Mapper<int>& headerWidths() const { return headerWidths_; }
  const Mapper<int>& rowWidths() const { return rowWidths_; }
  const Mapper<int>& footerWidths() const { return footerWidths_; }
  /// The diagnostic trace recorded so far (empty unless `Debug` was set).
  std::string traceText() const { return trace_ ? trace_->Text() : std::string(); }

 private:
  friend Option WithConfig(Config config);
  friend Option WithRenderer(std::shared_ptr<draw::Renderer> renderer);
  friend Option WithCounter(std::shared_ptr<table::Counter> counter);
  friend Option WithOutputLimit(std::uint64_t bytes);
  friend Table NewWriter(Writer& w);
  struct renderContext;

  void ensureInitialized();
  bool beginHeader();
  void setHeader(std::vector<std::string> cells);
  void setFooter(std::vector<std::string> cells);
  std::expected<void, Error> appendCells(std::vector<std::string> cells);
  bool rowFilters() const {
    return config_.Row.Filter.Global || !config_.Row.Filter.PerColumn.empty();
  }
  std::vector<std::string> filtered(std::vector<std::string> cells, const CellConfig& c) const;
  Table& applyOptions(std::vector<Option> options);
  void note(std::string_view text) const;
  int getNumColsToUse() const;

  std::expected<void, Error> prepareContexts(renderContext& ctx);
  void calculateAndNormalizeWidths(renderContext& ctx, const std::vector<int>& bodyWidest);
  Prepared& bodyRow(renderContext& ctx, size_t row) const;
  void emit(renderContext& ctx, draw::Request request, std::span<const std::string_view> line,
            const draw::Formatting& f);
  void renderHeader(renderContext& ctx);
  void renderRow(renderContext& ctx);
  void renderFooter(renderContext& ctx);
  void renderPaddingLine(renderContext& ctx, int section, bool top, draw::Formatting f);

  Writer* writer_;
  std::vector<std::shared_ptr<table::Counter>> counters_;
  RowStore rows_;
  Lines headers_;
  Lines footers_;
  Mapper<int> headerWidths_, rowWidths_, footerWidths_;
  std::shared_ptr<draw::Renderer> renderer_;
  table::Config config_;
  std::string newLine_ = "\n";
  bool hasPrinted_ = false;
  std::shared_ptr<Trace> trace_;
  int batchRenderNumCols_ = 0;
  bool isBatchRenderNumColsSet_ = false;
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
/// Also feeds every line drawn to `counter`.
Option WithCounter(std::shared_ptr<table::Counter> counter);
/// Limits what `Render` may write to `bytes` (0: no limit, the default). The
/// whole table is measured before its first line is written; a larger one
/// is refused with an error naming its size, and nothing is written.
Option WithOutputLimit(std::uint64_t bytes);

}  // namespace table
