/*
 * Turns cell texts into the visual lines a table draws: filtered, trimmed, tab-expanded,
 * title-cased and wrapped to a column limit. Header and footer texts go through all of it when
 * they are set and are kept as lines, while body rows are only filtered and stored, to be laid out
 * by prepareCells when they are drawn. A text that would come out unchanged can skip the work:
 * StoredWidthOf gives its width, or -1 to send it the full way. Prepared holds the results by cell
 * and is read back by line, which needs a Rewind before the first Next.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "table/draw/draw.h"
#include "table/render_context.h"
#include "table/text.h"
#include "textwidth/textwidth.h"

namespace table {

// ---------------------------------------------------------------- content

bool Table::beginHeader() {
  ensureInitialized();
  if (Enabled(config_.Behavior.Header.Hide)) return false;
  // Settles only an undecided setting; prepareCells compares with On, so a value left Undefined
  // would mean no formatting.
  if (config_.Header.Formatting.AutoFormat == Undefined) config_.Header.Formatting.AutoFormat = On;
  return true;
}

std::vector<std::string> Table::filtered(std::vector<std::string> cells,
                                         const CellConfig& c) const {
  // The global filter takes the whole row and may change its length, so the column filters after
  // it are bounded by the new cell count.
  if (c.Filter.Global) cells = c.Filter.Global(std::move(cells));
  for (size_t i = 0; i < c.Filter.PerColumn.size() && i < cells.size(); ++i) {
    if (c.Filter.PerColumn[i]) cells[i] = c.Filter.PerColumn[i](std::move(cells[i]));
  }
  return cells;
}

void Table::setHeader(std::vector<std::string> cells) {
  cells = filtered(std::move(cells), config_.Header);
  headers_ = prepareContent(cells, config_.Header);
  note("Header: " + std::to_string(headers_.size()) + " lines");
}

void Table::setFooter(std::vector<std::string> cells) {
  if (Enabled(config_.Behavior.Footer.Hide)) return;
  cells = filtered(std::move(cells), config_.Footer);
  footers_ = prepareContent(cells, config_.Footer);
}

std::expected<void, Error> Table::appendCells(std::vector<std::string> cells) {
  if (rowFilters()) {
    cells = filtered(std::move(cells), config_.Row);
  }
  // Stored without trimming or wrapping, which depend on the configuration and are left to the
  // drawing.
  rows_.Add(cells);
  return {};
}

std::string_view Table::Trimmer(std::string_view text) const {
  const bool space = Enabled(config_.Behavior.TrimSpace);
  const bool tab = Enabled(config_.Behavior.TrimTab);
  if (space && tab) return TrimWhiteSpace(text);
  if (space) return TrimSpaceNotTab(text);
  if (tab) return TrimTabs(text);
  return text;
}

const Padding& PaddingFor(const CellConfig& c, size_t col) {
  // A column's padding replaces the global one as a whole, both sides together, and only when it
  // is Paddable; the two are never mixed.
  if (col < c.Padding.PerColumn.size() && c.Padding.PerColumn[col].Paddable()) {
    return c.Padding.PerColumn[col];
  }
  return c.Padding.Global;
}

namespace {

// Content limit (0 or less: none) for column `col`; `colMaxGlobal` stands in
// for the section's `ColMaxWidths.Global`.
int contentMaxWidth(const Config& cfg, const CellConfig& section, int colMaxGlobal, int col,
                    int padLeft, int padRight) {
  // The first positive width wins: the table's width for the column, its global width, the
  // section's width for the column, colMaxGlobal, then MaxWidth if the section wraps. These widths
  // include the padding, so 20 with one column of padding a side leaves 18 for content.
  int constraint = 0;
  if (cfg.Widths.Constrained()) {
    const int per = cfg.Widths.PerColumn.Get(col);
    if (per > 0) {
      constraint = per;
    } else if (cfg.Widths.Global > 0) {
      constraint = cfg.Widths.Global;
    }
  }
  if (constraint == 0) {
    const int per = section.ColMaxWidths.PerColumn.Get(col);
    if (per > 0) {
      constraint = per;
    } else if (colMaxGlobal > 0) {
      constraint = colMaxGlobal;
    } else if (cfg.MaxWidth > 0 && section.Formatting.AutoWrap != WrapNone) {
      constraint = cfg.MaxWidth;
    }
  }
  if (constraint <= 0) return 0;
  return std::max(constraint - padLeft - padRight, 0);
}

// Display width of a text that needs no line splitting or tab expansion;
// -1 for any other. `addsUp` tells whether it `draw::AddsUp`.
int plainWidth(std::string_view s, bool& addsUp) {
  // Printable ASCII and ideographs, the bulk of texts: no tab, line feed or
  // escape character among them.
  if (const int quick = QuickWidth(s); quick >= 0) {
    addsUp = true;
    return quick;
  }
  if (s.find('\t') != std::string_view::npos || s.find('\n') != std::string_view::npos) return -1;
  const bool escape = s.find('\x1b') != std::string_view::npos;
  // A single byte that gets here is a control character or not ASCII, and only the latter adds up.
  // Longer texts add up unless they hold an escape character, whose sequence may span the pieces
  // being summed.
  addsUp = s.size() == 1 ? static_cast<unsigned char>(s[0]) >= 0x80 : !escape;
  return FullWidth(s);  // the quick measure has declined it
}

// Whether no white space can start or end `s`, by its first and last bytes:
// printable ASCII other than a space, or (first) the lead byte of a character
// from U+00C0 to U+07FF or from U+4000 to U+9FFF, or (last) the end of such a
// character of the second range. Anything else is for the trimmer to say.
bool plainEnds(std::string_view s) {
  if (s.empty()) return true;
  auto plainASCII = [](unsigned char c) { return c > 0x20 && c < 0x7f; };
  auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Lead byte C2 is left out because it begins U+0085 and U+00A0, and E3 because it begins U+3000,
  // all of them white space.
  const bool head =
      plainASCII(p[0]) || (p[0] >= 0xc3 && p[0] <= 0xdf) || (p[0] >= 0xe4 && p[0] <= 0xe9);
  const bool tail = plainASCII(p[n - 1]) || (n >= 3 && p[n - 3] >= 0xe4 && p[n - 3] <= 0xe9 &&
                                             continuation(p[n - 2]) && continuation(p[n - 1]));
  return head && tail;
}

}  // namespace

// The width of a text that can be drawn exactly as stored, or -1 if it must be prepared. addsUp is
// set before trimming is considered, so it means something only when the result is not -1.
int StoredWidthOf(const Table& t, std::string_view text, bool trimming, bool* addsUp) {
  bool adds = false;
  const int w = plainWidth(text, adds);
  if (addsUp != nullptr) *addsUp = adds;
  if (w < 0) return -1;
  // Cheapest test first. Trimming only takes from the ends, so an equal size proves the text
  // unchanged.
  if (!trimming || plainEnds(text) || t.Trimmer(text).size() == text.size()) return w;
  return -1;
}

int Table::calculateContentMaxWidth(int col, int padLeft, int padRight, bool streaming,
                                    const CellConfig& section) const {
  // Streaming looks at the stream's own column widths alone; the section's limits and MaxWidth
  // play no part.
  if (streaming) {
    const int w = config_.Stream.Widths.PerColumn.Get(col);
    return w > 0 ? std::max(w - padLeft - padRight, 0) : 0;
  }
  return contentMaxWidth(config_, section, section.ColMaxWidths.Global, col, padLeft, padRight);
}

// Fills `out` with one entry per cell, in order, between clear and Finish. Text made here is
// handed to out.Keep, since the local strings end with each pass of the loop while `out` is read
// later.
void Table::prepareCells(const Table& t, std::span<const std::string_view> cells,
                         const CellConfig& section, bool quick, Prepared& out) {
  out.clear();
  const Config& cfg = t.config_;
  const int n = static_cast<int>(cells.size());
  if (n == 0) return;
  int colMaxGlobal = section.ColMaxWidths.Global;
  // MaxWidth is shared evenly when no widths are fixed: 80 over 4 cells gives each 20, in place of
  // the section's own global limit.
  if (cfg.MaxWidth > 0 && !cfg.Widths.Constrained()) colMaxGlobal = cfg.MaxWidth / n;
  const bool autoFormat = section.Formatting.AutoFormat == On;
  const bool trimBoth = Enabled(cfg.Behavior.TrimSpace) && Enabled(cfg.Behavior.TrimTab);
  const bool trimming = Enabled(cfg.Behavior.TrimSpace) || Enabled(cfg.Behavior.TrimTab);

  for (int i = 0; i < n; ++i) {
    std::string_view text = cells[static_cast<size_t>(i)];
    if (quick) {
      // This path passes over the limit and auto format as well as trimming, so `quick` must be
      // false where either has to apply.
      if (const int w = StoredWidth(t, text, trimming); w >= 0) {
        out.AddStored(text, w);
        continue;
      }
    }
    text = t.Trimmer(text);
    const Padding& pad = PaddingFor(section, static_cast<size_t>(i));
    const int limit = contentMaxWidth(cfg, section, colMaxGlobal, i, DisplayWidth(pad.Left),
                                      DisplayWidth(pad.Right));
    if (text.find('\t') != std::string_view::npos) {
      if (out.KeepsTabs() && limit < 1 && !autoFormat &&
          text.find('\x1b') == std::string_view::npos) {
        out.AddTabbedText(text);
        continue;
      }
      if (limit < 1 && !autoFormat) {  // its lines as they are read
        out.AddText(text, textwidth::TabWidth());
        continue;
      }
      // Wrapping and title-casing work on the final characters, so tabs become spaces before them.
      text = out.Keep(ExpandTabs(text, textwidth::TabWidth()));
    }
    if (autoFormat) {
      std::string joined;
      for (const std::string& part : SplitCamelCase(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += part;
      }
      text = out.Keep(Title(joined));
    }
    if (limit < 1) {
      out.AddText(text);
      continue;
    }
    // Marks where this cell's pieces begin; AddPieces then makes one cell of all those added
    // since.
    const size_t first = out.PieceCount();
    for (size_t start = 0;;) {
      const size_t nl = text.find('\n', start);
      const std::string_view line =
          text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      // Each line is wrapped by itself, so the text's own breaks survive. A text ending in a line
      // feed passes one last empty line here.
      for (std::string& piece : WrapLine(line, limit, section.Formatting.AutoWrap, trimBoth)) {
        out.AddPiece(out.Keep(std::move(piece)));
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    out.AddPieces(first);
  }
  out.Finish();
}

bool KeepTabsWhileDrawing(const Config& cfg, const draw::Renderer& renderer) {
  if (Enabled(cfg.Behavior.TrimSpace) != Enabled(cfg.Behavior.TrimTab)) return false;
  if (!renderer.LaysOutTabs()) return false;
  for (const auto& [col, w] : cfg.Widths.PerColumn) {
    if (w >= 0) return false;  // a fixed width, which may cut the cell
  }
  // Padding of at most one printable ASCII character a side: the renderer
  // adds up the cell's width instead of measuring what it laid out.
  auto plain = [](std::string_view s) {
    return s.empty() || (s.size() == 1 && s[0] >= 0x20 && s[0] <= 0x7e);
  };
  auto plainPadding = [&](const Padding& p) { return plain(p.Left) && plain(p.Right); };
  const CellPadding& padding = cfg.Row.Padding;
  // An empty PerColumn passes, leaving the global padding to decide.
  return plainPadding(padding.Global) &&
         std::all_of(padding.PerColumn.begin(), padding.PerColumn.end(), plainPadding);
}

// Turns lines of cells into cells of lines: two lines of three cells become three cells of two
// pieces. The first line sets the cell count, and a shorter line gives empty pieces, keeping the
// others level.
void FromLines(const CellLines& lines, Prepared& out) {
  out.clear();
  const size_t cells = lines.empty() ? 0 : lines.front().size();
  for (size_t i = 0; i < cells; ++i) {
    const size_t first = out.PieceCount();
    for (const auto& line : lines) {
      out.AddPiece(i < line.size() ? std::string_view(line[i]) : std::string_view());
    }
    out.AddPieces(first);
  }
  out.Finish();
}

CellLines Table::prepareContent(const std::vector<std::string>& cells,
                                const CellConfig& section) const {
  Prepared prepared;
  const std::vector<std::string_view> texts(cells.begin(), cells.end());
  prepareCells(*this, texts, section, false, prepared);
  CellLines out(static_cast<size_t>(prepared.Lines()));
  prepared.Rewind();
  for (auto& line : out) {
    // Copied into strings, because the views may point into `prepared`, which ends with this call.
    for (std::string_view t : prepared.Next()) line.emplace_back(t);
  }
  return out;
}

}  // namespace table
