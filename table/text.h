// Text helpers of the table: white space, header formatting, wrapping and
// padding. Widths are display widths (`table::DisplayWidth`).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/base/base.h"

namespace table {

/// Unicode White_Space.
bool IsWhiteSpace(char32_t c);

/// `s` without white space at both ends.
std::string_view TrimWhiteSpace(std::string_view s);
/// `s` without white space other than tabs at both ends (stops at a tab).
std::string_view TrimSpaceNotTab(std::string_view s);
/// `s` without tab characters at both ends.
std::string_view TrimTabs(std::string_view s);

/// Every tab replaced by `tabWidth` spaces.
std::string ExpandTabs(std::string_view s, int tabWidth);
/// `ExpandTabs(s, tabWidth)` appended to `out`, which grows once at most.
void AppendExpandedTabs(std::string& out, std::string_view s, int tabWidth);

/// Words of an identifier-like text: "PDFLoader" gives "PDF", "Loader";
/// runs of white space and lone "_" are dropped.
std::vector<std::string> SplitCamelCase(std::string_view s);
/// Header form of a text: "_" and most "." become spaces, trimmed, upper-cased
/// by the simple mapping (ß stays ß).
std::string Title(std::string_view s);

/// Maximal runs of non-white-space characters.
std::vector<std::string_view> SplitWords(std::string_view s);
/// Minimum-raggedness line breaking of `words` with `spacing` between words.
std::vector<std::vector<std::string_view>> WrapWords(const std::vector<std::string_view>& words,
                                                     int spacing, int limit, int penalty);
/// Lines of `s` wrapped at white space to `limit` (raised to the widest word),
/// words joined by single blanks; and the limit used.
std::pair<std::vector<std::string>, int> WrapString(std::string_view s, int limit);
/// Like `WrapString`, keeping the white space before the first and after the
/// last word; a blank-only text is cut by grapheme clusters.
std::pair<std::vector<std::string>, int> WrapStringWithSpaces(std::string_view s, int limit);
/// Number of characters from the start whose widths fit in `limit` (at least
/// 1 when the first alone is wider; 0 for an empty text or a limit below 1).
int BreakPoint(std::string_view s, int limit);

/// One line cut or wrapped to `limit` columns by wrap mode `mode`. `WrapBreak`
/// gives no line at all for a line of no width.
std::vector<std::string> WrapLine(std::string_view line, int limit, int mode, bool trimBoth);

std::string PadLeft(std::string_view s, std::string_view fill, int width);
std::string PadRight(std::string_view s, std::string_view fill, int width);
std::string PadCenter(std::string_view s, std::string_view fill, int width);
std::string Pad(std::string_view s, std::string_view fill, int width, std::string_view align);

}  // namespace table
