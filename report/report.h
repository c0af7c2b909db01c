// The rate table and its notes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "rates/rates.h"
#include "table/base/writer.h"

namespace report {

/// Writes the rate table and the three notes to `out`, one call per line.
/// The service's texts are shown as received, except for control characters
/// (see `VisibleControls`). A table that would take more than
/// `kTableLimit` bytes, or more memory than can be had, is refused before
/// anything is written; once a line is written, the table and the notes are
/// written whole unless a write fails, which ends the printout at once (and
/// which `out` tells of, not the result).
std::expected<void, rates::Error> PrintTable(const rates::Records& records, table::Writer& out);

/// The most bytes the rate table may take.
inline constexpr std::uint64_t kTableLimit = std::uint64_t{256} << 20;

/// `text` made safe for a terminal: every C0 control character except those
/// in `keep` becomes its visible symbol (U+2400 + code: ESC "␛", CR "␍"), DEL
/// becomes "␡" and every C1 control (U+0080 to U+009F) becomes U+FFFD. All
/// other bytes, invalid UTF-8 included, pass unchanged.
std::string VisibleControls(std::string_view text, std::string_view keep = "\t\n");

/// `VisibleControls(text, keep)` appended to `out`, with no copy in between.
void AppendVisibleControls(std::string& out, std::string_view text, std::string_view keep = "\t\n");

}  // namespace report
