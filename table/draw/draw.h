// Line drawing for tables: glyph sets and the renderer that draws one line at a time.
//
// The table decides what is drawn and in which order; a `Renderer` turns one
// request (a `Formatting`) into one finished text line and writes it with one
// call of the output writer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "table/base/base.h"

namespace table::draw {

/// A glyph set. Every operation returns the glyph text (possibly empty).
class Symbols {
 public:
  virtual ~Symbols() = default;
  virtual std::string_view Name() const = 0;
  virtual std::string_view Row() const = 0;     // horizontal fill of rule lines
  virtual std::string_view Column() const = 0;  // vertical bar
  virtual std::string_view Center() const = 0;  // inner crossing
  virtual std::string_view TopLeft() const = 0;
  virtual std::string_view TopMid() const = 0;
  virtual std::string_view TopRight() const = 0;
  virtual std::string_view MidLeft() const = 0;
  virtual std::string_view MidRight() const = 0;
  virtual std::string_view BottomLeft() const = 0;
  virtual std::string_view BottomMid() const = 0;
  virtual std::string_view BottomRight() const = 0;
  virtual std::string_view HeaderLeft() const = 0;
  virtual std::string_view HeaderMid() const = 0;
  virtual std::string_view HeaderRight() const = 0;
};

/// The record behind every built-in glyph set. `corners` are, in order:
/// top-left, top-middle, top-right, middle-left, middle-centre, middle-right,
/// bottom-left, bottom-middle, bottom-right.
struct Glyphs final : Symbols {
  std::string name;
  std::string row, column, center;
  std::string corners[9];
  std::string headerLeft, headerMid, headerRight;

  std::string_view Name() const override { return name; }
  std::string_view Row() const override { return row; }
  std::string_view Column() const override { return column; }
  std::string_view Center() const override { return center; }
  std::string_view TopLeft() const override { return corners[0]; }
  std::string_view TopMid() const override { return corners[1]; }
  std::string_view TopRight() const override { return corners[2]; }
  std::string_view MidLeft() const override { return corners[3]; }
  std::string_view MidRight() const override { return corners[5]; }
  std::string_view BottomLeft() const override { return corners[6]; }
  std::string_view BottomMid() const override { return corners[7]; }
  std::string_view BottomRight() const override { return corners[8]; }
  std::string_view HeaderLeft() const override { return headerLeft; }
  std::string_view HeaderMid() const override { return headerMid; }
  std::string_view HeaderRight() const override { return headerRight; }
};

/// Style numbers of the built-in glyph sets; any other number gives the empty
/// set named "nothing".
inline constexpr int StyleASCII = 1;  // "ascii": - | +
inline constexpr int StyleLight = 2;  // "light": box drawing
/// A second number for the light set, kept for callers that still use it.
inline constexpr int StyleLightAlt = 14;

/// A fresh glyph set for `style`.
std::shared_ptr<const Symbols> NewSymbols(int style);

struct Border {
  State Left = Undefined;
  State Right = Undefined;
  State Top = Undefined;
  State Bottom = Undefined;
  bool Overwrite = false;
};

struct Separators {
  State ShowHeader = Undefined;
  State ShowFooter = Undefined;
  State BetweenRows = Undefined;
  State BetweenColumns = Undefined;
};

struct Lines {
  State ShowTop = Undefined;
  State ShowBottom = Undefined;
  State ShowHeaderLine = Undefined;
  State ShowFooterLine = Undefined;
};

struct Settings {
  draw::Separators Separators;
  draw::Lines Lines;
  State CompactMode = Undefined;
};

/// Renderer settings. Zero fields leave the renderer's defaults in place; to
/// turn a default-on switch off, pass `Off`.
struct Rendition {
  Border Borders;
  std::shared_ptr<const draw::Symbols> Symbols;  // absent: the renderer's default
  draw::Settings Settings;
  bool Streaming = false;
};

/// A cell as the renderer sees it for one visual line.
struct CellContext {
  std::string_view Data;                    // never holds a line feed
  std::string_view Align;                   // "left", "right", "center", "none" or empty
  const table::Padding* Padding = nullptr;  // null: no padding
  int Width = 0;                            // column width, padding included
  MergeState Merge;
  int DataWidth = -1;  // display width of Data when the caller knows it, else -1
  bool Plain = false;  // the caller found Data fits its column and `AddsUp`
  // Data's tabs are drawn as textwidth::TabWidth() blanks each, as DataWidth
  // counts them: a row may keep its tabs until its line is written.
  bool Tabs = false;
};

/// Where a requested line stands. Cell lists are indexed by column; an empty
/// list means "absent".
struct RowContext {
  table::Position Position = table::Position::Header;
  table::Location Location = table::Location::First;
  std::span<const CellContext> Current;
  std::span<const CellContext> Previous;
  std::span<const CellContext> Next;
  std::span<const int> Widths;  // width of every column from 0 up
  const CellWidth* ColMaxWidths = nullptr;
};

/// One line request.
struct Formatting {
  RowContext Row;
  table::Level Level = table::Level::Header;
  bool HasFooter = false;
  bool IsSubRow = false;
  std::span<const int> NormalizedWidths;
};

/// Which drawing operation a line request is for.
enum class Request { Header, Row, Footer, Line };

/// Whether `text`'s width adds up with its neighbours' when it is drawn
/// between printable ASCII: it can start no escape sequence, and it is not a
/// lone control byte (measured 1 alone but 0 inside a longer text).
bool AddsUp(std::string_view text);

/// Draws many body lines of one layout: every text is one line that fits
/// its column with its padding and `AddsUp`, so that from line to line only
/// where each text goes changes, and the rest is worked out once.
class PlainRows {
 public:
  virtual ~PlainRows() = default;
  /// Draws the line of `texts`, whose display widths are `widths`; columns
  /// past the texts are empty. False, with nothing written, when a text
  /// leaves its column no room for its padding: that line is for
  /// `Renderer::Row`.
  virtual bool Row(std::span<const std::string_view> texts,
                   std::span<const std::uint8_t> widths) = 0;
  /// Draws the line that `Row` drew last once more, for a line of the same
  /// texts and widths; false, with nothing written, when the last `Row`
  /// drew none.
  virtual bool Again() = 0;
};

/// What a table needs from whatever draws its lines.
class Renderer {
 public:
  virtual ~Renderer() = default;
  /// The bytes the line would take if `request` drew it now, without writing
  /// it where the drawing goes. The default draws it to a counter of its own,
  /// so the renderer must be started again before it draws for real.
  virtual std::uint64_t Measure(Request request, std::span<const std::string_view> line,
                                const Formatting& f);
  /// What a body line laid out as `f` takes when every cell's text is one
  /// line that fits its column and `AddsUp`, less its texts: such a line
  /// takes this many bytes plus, for every column of positive width, its
  /// text's bytes less its display width. None when the renderer gives no
  /// such sum (the default); each line is then measured.
  virtual std::optional<std::uint64_t> PlainRowBase(const Formatting& f) {
    (void)f;
    return std::nullopt;
  }
  /// A drawer of body lines laid out as `f` whose texts are plain (see
  /// `PlainRows`), writing where the drawing started goes; `f.Row.Current`
  /// gives each column's alignment and padding, its texts are not read.
  /// None when the renderer has no such drawer (the default): each line then
  /// goes to `Row`. Valid until the drawing ends.
  virtual std::unique_ptr<PlainRows> PlainRowDrawer(const Formatting& f) {
    (void)f;
    return nullptr;
  }
  /// Makes room, before a drawing, for its longest line: `lineBytes` as
  /// `Measure` gives it, or for a plain line its `PlainRowBase` and its
  /// texts' bytes. Drawing lines within that then allocates nothing of the
  /// renderer's own. The default does nothing.
  virtual void Reserve(std::uint64_t lineBytes) { (void)lineBytes; }
  /// Whether the renderer lays out the tabs of a cell that says so
  /// (`CellContext::Tabs`) as it writes the line, so that a table may keep a
  /// row's tabs until then. The default does not: every text is drawn as
  /// given, and the table lays out tabs before it hands texts on.
  virtual bool LaysOutTabs() const { return false; }
  /// Ends a drawing.
  virtual std::expected<void, Error> Close() = 0;
  /// A copy of the effective settings.
  virtual Rendition Config() const = 0;
  /// Content lines of the footer, header and body. `line` holds the line's
  /// texts; what is drawn are the `Data` of `f.Row.Current`.
  virtual void Footer(std::span<const std::string_view> line, const Formatting& f) = 0;
  virtual void Header(std::span<const std::string_view> line, const Formatting& f) = 0;
  /// A rule line: border or separator.
  virtual void Line(const Formatting& f) = 0;
  /// Attaches the table's diagnostic trace.
  virtual void Logger(std::shared_ptr<Trace> trace) = 0;
  virtual void Row(std::span<const std::string_view> line, const Formatting& f) = 0;
  /// Begins a drawing on `w`.
  virtual std::expected<void, Error> Start(Writer& w) = 0;
};

/// The line-drawing renderer: borders, column bars and rule lines made of a
/// glyph set, every line written with one call of the writer.
class Blueprint final : public Renderer {
 public:
  explicit Blueprint(Rendition config);
  ~Blueprint() override;
  Blueprint(const Blueprint&) = delete;
  Blueprint& operator=(const Blueprint&) = delete;

  std::expected<void, Error> Close() override;
  Rendition Config() const override;
  void Footer(std::span<const std::string_view> line, const Formatting& f) override;
  void Header(std::span<const std::string_view> line, const Formatting& f) override;
  void Line(const Formatting& f) override;
  void Logger(std::shared_ptr<Trace> trace) override;
  void Row(std::span<const std::string_view> line, const Formatting& f) override;
  std::expected<void, Error> Start(Writer& w) override;
  /// Added up from the line's layout, as drawing it would lay it out; a
  /// cell or fill is built only where its bytes are not known otherwise.
  std::uint64_t Measure(Request request, std::span<const std::string_view> line,
                        const Formatting& f) override;
  /// Given when every drawn column's padding is at most one printable ASCII
  /// character a side.
  std::optional<std::uint64_t> PlainRowBase(const Formatting& f) override;
  /// Given on the same terms as `PlainRowBase`, once started.
  std::unique_ptr<PlainRows> PlainRowDrawer(const Formatting& f) override;
  void Reserve(std::uint64_t lineBytes) override;
  bool LaysOutTabs() const override { return true; }

 private:
  struct Impl;  // the settings, the writer and the line being drawn
  std::unique_ptr<Impl> impl_;
};

/// The renderer's defaults: all borders and lines on, column separators on,
/// no separators between rows, the "light" glyph set.
Rendition DefaultRendition();

/// A `Blueprint` with the defaults, or the defaults merged with `rendition`:
/// non-`Undefined` switches and a present glyph set replace the defaults;
/// `Borders.Overwrite` and `Streaming` always keep theirs.
std::shared_ptr<Blueprint> NewBlueprint();
std::shared_ptr<Blueprint> NewBlueprint(const Rendition& rendition);

/// Lays out one cell's text in a column of `width` columns (padding
/// included). The result is exactly `width` columns wide.
std::string FormatCell(std::string_view text, int width, std::string_view align,
                       const Padding& padding);

/// Appends the laid-out cell to `out`; `textWidth` is the display width of
/// `text`, or -1 to measure it.
void AppendCell(std::string& out, std::string_view text, int textWidth, int width,
                std::string_view align, const Padding& padding);

}  // namespace table::draw
