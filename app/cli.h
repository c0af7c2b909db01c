// Pieces of the front end, separate from the process so that they can be
// tested: the option parser, the usage text, the about block and the error
// line.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "table/table.h"

namespace app {

/// The program's one option.
struct Options {
  bool author = false;
};

/// What reading the command line decided.
struct ParseOutcome {
  enum class Action {
    kRun,   // go on with `options`
    kHelp,  // print the usage text, status 0
    kFail,  // print `message`, a line feed and the usage text, status 2
  };
  Action action = Action::kRun;
  Options options;
  std::string message;
};

/// Reads the options from `args`, the arguments after the program name, left
/// to right. The first argument that is not an option ends them; so does
/// "--", which is consumed.
ParseOutcome ParseOptions(std::span<const std::string_view> args);

/// The usage text for the program invoked as `program`: three lines.
std::string Usage(std::string_view program);

/// `value` in double quotes, with the quote, the backslash and every
/// character that is not printable written as a backslash escape (\n, \x01,
/// \u00a0, \U000e0001; a byte that starts no UTF-8 sequence as \xff).
std::string Quote(std::string_view value);

/// The six lines of the about block, with the maker's values built in.
std::string AboutBlock();

/// Writes `text` to `out` one line per write.
void WriteLines(table::Writer& out, std::string_view text);

/// Writes the about block to `out`, one line per write.
void AuthorInformation(table::Writer& out);

/// The error line reporting `text` at local time `when`: "YYYY/MM/DD
/// HH:MM:SS ", the fixed message, the text, then CR LF. The text may quote a
/// reply body, so its control characters other than tab, line feed and
/// carriage return are shown as symbols (`report::VisibleControls`).
std::string ErrorRecord(std::string_view text, std::time_t when);

/// Writes the error line for `text`, stamped now, with one write.
void WriteErrorLine(table::Writer& err, std::string_view text);

}  // namespace app
