// Display width of text in terminal columns.
//
// Width is the one measure every layout decision rests on: ideographs take two
// columns, East Asian ambiguous characters one or two depending on the mode
// decided once per process from the environment, escape sequences none.
#pragma once

#include <string>
#include <string_view>

namespace textwidth {

/// Columns that `s` occupies on a terminal (0 or more).
int Width(std::string_view s);

/// Longest prefix of `s` fitting in `maxWidth` columns, escape sequences kept
/// whole, an SGR reset appended where needed, then `suffix` (which counts
/// within the limit).
std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix = {});

/// Columns a tab occupies, 1 to 32 (8 when nothing says otherwise).
int TabWidth();

/// Snapshot of how the East Asian mode was decided, for diagnostics.
struct DebugInfo {
  bool autoDetected = false;
  std::string mode;
  std::string os;
  std::string lcAll, lcCtype, lang, override, term, termProgram;
  std::string normalizedLocale;
  bool cjkLocale = false;
  bool modernEnv = false;
};
DebugInfo Debugging();

}  // namespace textwidth
