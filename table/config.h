// The table's settings record, its defaults and how a caller's record is
// merged into them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/base/base.h"

namespace table {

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
  std::function<void()> Global;                  // before each header line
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
Config DefaultConfig();
/// `src` merged into `dst` field by field. Zero fields of `src` keep `dst`,
/// except every `Behavior` switch but `TrimLine` and each section's
/// `AutoFormat`, which always come from `src`.
Config MergeConfig(Config dst, const Config& src);
CellConfig MergeCellConfig(CellConfig dst, const CellConfig& src);

}  // namespace table
