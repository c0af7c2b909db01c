/*
 * Builds the default settings and lays one settings record over another. MergeConfig settles the
 * table-wide fields itself, then hands header, rows and footer in turn to MergeCellConfig. Where a
 * field is tested before it is copied, zero or empty means unset and the destination stays; a
 * field assigned without a test takes even an unset source value. Both merges take the destination
 * by value and return it, so the caller's source is left unchanged.
 */
#include "table/config.h"

#include <utility>

namespace table {

Config DefaultConfig() {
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
  // Entries of a longer dst beyond src survive: dst {left} with src {empty, right} gives {left,
  // right}.
  if (dst.size() < src.size()) dst.resize(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (take(src[i])) dst[i] = src[i];
  }
}

void mergeNonZero(Mapper<int>& dst, const Mapper<int>& src) {
  for (const auto& [k, v] : src) {
    // A zero cannot lift a limit: dst {0: 10} with src {0: 0, 2: 5} gives {0: 10, 2: 5}.
    if (v != 0) dst[k] = v;
  }
}

}  // namespace

CellConfig MergeCellConfig(CellConfig dst, const CellConfig& src) {
  if (!src.Formatting.Alignment.empty()) dst.Formatting.Alignment = src.Formatting.Alignment;
  if (src.Formatting.AutoWrap != 0) dst.Formatting.AutoWrap = src.Formatting.AutoWrap;
  // An Undefined here replaces an On from the defaults, and Enabled then reads it as off.
  dst.Formatting.AutoFormat = src.Formatting.AutoFormat;
  if (src.ColMaxWidths.Global != 0) dst.ColMaxWidths.Global = src.ColMaxWidths.Global;
  if (src.Merging.Mode != 0) {
    // Both fields are written together to stay equal; with 1 here and 2 in Formatting.MergeMode,
    // both become 1.
    dst.Merging.Mode = dst.Formatting.MergeMode = src.Merging.Mode;
  } else if (src.Formatting.MergeMode != 0) {
    dst.Merging.Mode = dst.Formatting.MergeMode = src.Formatting.MergeMode;
  }
  if (!src.Merging.ByColumnIndex.empty()) dst.Merging.ByColumnIndex = src.Merging.ByColumnIndex;
  // Overwrite alone makes a padding count as set, so four empty texts with it remove the default
  // blanks.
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

Config MergeConfig(Config dst, const Config& src) {
  if (src.MaxWidth != 0) dst.MaxWidth = src.MaxWidth;
  // A source can turn this on but never off.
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
  // Replaced whole, not appended to: a source of {"xml"} drops the default "json" and "db".
  if (!s.Structs.Tags.empty()) b.Structs.Tags = s.Structs.Tags;
  if (src.Widths.Global != 0) dst.Widths.Global = src.Widths.Global;
  mergeNonZero(dst.Widths.PerColumn, src.Widths.PerColumn);
  dst.Header = MergeCellConfig(std::move(dst.Header), src.Header);
  dst.Row = MergeCellConfig(std::move(dst.Row), src.Row);
  dst.Footer = MergeCellConfig(std::move(dst.Footer), src.Footer);
  return dst;
}

}  // namespace table
