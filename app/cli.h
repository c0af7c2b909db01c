// Pieces of the front end, separate from the process so that they can be
// tested: the option parser, the usage text, the about block and the error
// line.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "table/base/writer.h"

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

/// `text` made safe for a terminal and appended to `out`, as the error line
/// shows it. Tab, line feed and CR LF pass; a carriage return not directly
/// followed by a line feed becomes "␍", every other C0 control its symbol
/// (U+2400 + code: ESC "␛") and DEL "␡". A C1 control (U+0080 to U+009F)
/// becomes U+FFFD, and so does every byte that is not part of a well-formed
/// UTF-8 sequence (overlong forms, surrogates, values past U+10FFFF, cut-off
/// sequences, stray continuation bytes), one U+FFFD per such byte. The result
/// is well-formed UTF-8 in which no byte 0x80 to 0x9F stands on its own.
void AppendErrorText(std::string& out, std::string_view text);

/// An argument as messages and the usage text show it: as `AppendErrorText`
/// does, and a line feed too becomes its symbol "␊", so that whatever the
/// command line holds stays within its one line and cannot drive a terminal.
std::string VisibleArgument(std::string_view text);

/// `when` in the process's time zone (TZ, else the system's), or nothing
/// when it cannot be converted.
std::optional<std::tm> ProcessLocalTime(std::time_t when);

/// Converts a moment to the clock time shown; tests hand in a fixed zone.
using LocalTimeFn = std::optional<std::tm> (*)(std::time_t when);

/// The error line reporting `text` at `when`, as `localTime` shows it:
/// "YYYY/MM/DD HH:MM:SS ", the fixed message, the text as `AppendErrorText`
/// shows it, then CR LF. A moment that cannot be converted shows as zeros.
std::string ErrorRecord(std::string_view text, std::time_t when,
                        LocalTimeFn localTime = ProcessLocalTime);

/// Writes the error line for `text`, stamped now, with one write.
void WriteErrorLine(table::Writer& err, std::string_view text);

}  // namespace app
