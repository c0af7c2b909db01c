// Display width of text in terminal columns.
//
// Width is the one measure every layout decision rests on: ideographs take two
// columns, East Asian ambiguous characters one or two depending on the mode
// decided once per process from the environment, escape sequences none.
//
// Call Init() first thing in main; Width and friends also set themselves up
// on first use, but then the environment at that later moment decides.
#pragma once

#include <string>
#include <string_view>

namespace textwidth {

/// Sets up the process-wide state once: decides the East Asian mode and the
/// box-drawing flag from the environment and creates the width cache (the
/// escape-sequence pattern is compiled on its first use, as most runs never
/// need it). Later calls do nothing.
void Init();

/// Columns that `s` occupies on a terminal (0 or more). Escape sequences (CSI
/// and OSC) count nothing; invalid UTF-8 counts one column per bad byte.
/// Results are cached per mode.
int Width(std::string_view s);

/// Longest prefix of `s` fitting in `maxWidth` columns, escape sequences kept
/// whole, an SGR reset appended where needed, then `suffix` (which counts
/// within the limit). A negative `maxWidth` gives the empty text.
std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix = {});

/// Columns a tab occupies, 1 to 32 (8 when nothing says otherwise). Decided on
/// the first call from the environment, .editorconfig files and the working
/// directory.
int TabWidth();

/// How ambiguous-width and box-drawing characters are counted.
struct Mode {
  bool eastAsian = false;         // East Asian ambiguous characters take 2 columns
  bool narrowBoxDrawing = false;  // U+2500..U+257F take 1 column regardless
  friend bool operator==(const Mode&, const Mode&) = default;
};

/// The process-wide mode decided by Init.
Mode CurrentMode();

/// Columns of one code point under `mode`: 0, 1, 2, or TabWidth() for a tab.
int RuneWidth(char32_t cp, Mode mode);
inline int RuneWidth(char32_t cp, bool eastAsian, bool narrowBoxDrawing) {
  return RuneWidth(cp, Mode{eastAsian, narrowBoxDrawing});
}

/// Whether `cp` takes two columns whatever the mode: the wide and fullwidth
/// characters (ideographs, kana, Hangul syllables, most emoji), for which
/// `RuneWidth` gives 2 under any `Mode`. Ambiguous characters are not.
bool AlwaysWide(char32_t cp);

/// Width of `s` under an explicit mode, without the cache and without the
/// single-byte shortcut (a lone control byte counts 0 here, 1 in Width).
int Measure(std::string_view s, Mode mode);

/// Truncate under an explicit mode, measuring with Measure.
std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix, Mode mode);

/// `s` with every CSI and OSC escape sequence removed.
std::string Strip(std::string_view s);

/// The decided East Asian flag (the environment is read on the first call).
bool EastAsianDetect();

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
