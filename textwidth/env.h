// What the display-width state reads from its surroundings: environment
// variables, the working directory and .editorconfig files. Every reader takes
// its sources as arguments, so tests can hand in a fake environment instead of
// changing the process's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "textwidth/textwidth.h"

namespace textwidth {

/// Value of an environment variable; empty when unset.
using Getenv = std::function<std::string(std::string_view name)>;

/// The working directory, or nothing when it cannot be determined.
using WorkingDir = std::function<std::optional<std::string>()>;

/// The process's own environment and working directory.
Getenv ProcessEnv();
WorkingDir ProcessWorkingDir();

/// Name of the variable that forces the East Asian mode on or off.
inline constexpr std::string_view kEastAsianOverride = "TOLVANE_EAST_ASIAN";

// East Asian mode.

/// The override's value when it is present (set to a recognised value).
std::optional<bool> CheckOverrides(const Getenv& env);
/// Whether the terminal is a known modern emulator.
bool IsModernEnvironment(const Getenv& env);
/// LC_ALL, LC_CTYPE or LANG without codeset and modifier, lower-cased; empty
/// for none, "C" and "POSIX".
std::string GetNormalizedLocale(const Getenv& env);
bool IsCjkLocale(std::string_view normalizedLocale);
bool CheckLocale(const Getenv& env);
bool DetectEastAsian(const Getenv& env);
/// Name of the rule that decides the East Asian flag under `env`:
/// "override_on", "override_off", "modern_env", "locale_cjk" or
/// "default_ascii".
std::string EastAsianMode(const Getenv& env);
/// The diagnostic snapshot for `env`; `autoDetected` is detectEastAsian(env).
DebugInfo Debugging(const Getenv& env);
/// EastAsianDetect with the decision, if not yet taken, taken from `env`.
bool EastAsianDetect(const Getenv& env);

/// Init with the mode and the tab width decided from `env` instead of the
/// process's environment (the tab width when first asked for; .editorconfig
/// files and the working directory still count). Only the first Init counts,
/// so tests and fuzz programs that need a mode or a tab width call this
/// before anything is measured.
void Init(const Getenv& env);

// Settings files.

/// How much of a settings file counts: the first `maxBytes` bytes, in lines
/// of at most `maxLine` bytes (line feed not counted).
struct LineLimits {
  std::size_t maxBytes = std::size_t{1} << 20;
  std::size_t maxLine = 65536;
};

/// Called for each line of a file, without its line feed; `tooLong` says the
/// line was over the limit, and `line` is then empty. Returns false to stop.
using LineVisitor = std::function<bool(std::string_view line, bool tooLong)>;

/// Reads the file at `path` line by line into `visit`. Only a regular file is
/// read: a FIFO, device, socket or directory (or a link to one) is left
/// unread and never waited for. A line cut off by `maxBytes` is dropped, and
/// an over-long line is passed over without being kept. A read error ends
/// the file. Returns whether the file was opened as a regular file.
bool ReadLines(const std::string& path, const LineVisitor& visit, LineLimits limits = {});

// Tab width.

/// `name`'s value as a decimal integer with an optional sign; 0 when unset,
/// empty or malformed; saturated to the 64-bit range.
std::int64_t EnvInt(const Getenv& env, std::string_view name);
/// tab_width or indent_size of the first section for code files in the
/// .editorconfig at `path`, limited to 32; 0 for none. The file is read with
/// `ReadLines`: only a regular file and only its first MiB, and a line over
/// 64 KiB ends it.
int ParseEditorConfig(const std::string& path);
/// The first usable .editorconfig value from `dir` upward (the root's excluded).
int EditorConfigTabWidth(const std::string& dir);
/// 4 when `dir` looks like a project with 4-column indentation, else 0.
int ProjectHeuristic(const std::string& dir);
/// 2, 8 or 0 from TERM.
int TermHeuristic(const Getenv& env);

/// Decides the columns a tab counts from the environment, .editorconfig files
/// and the working directory: once, on the first Size().
class TabWidthDetector {
 public:
  TabWidthDetector(Getenv env, WorkingDir workingDir)
      : env_(std::move(env)), workingDir_(std::move(workingDir)) {}
  TabWidthDetector(const TabWidthDetector&) = delete;
  TabWidthDetector& operator=(const TabWidthDetector&) = delete;

  /// The detected width, or 8 when nothing was detected.
  int Size();

 private:
  void init();
  int detect();

  Getenv env_;
  WorkingDir workingDir_;
  std::once_flag once_;
  std::shared_mutex mu_;
  int width_ = 0;
};

/// The process-wide detector, created on first use.
TabWidthDetector& TabInstance();
/// Creates the process-wide detector reading `env`, unless it exists.
void InstallTabInstance(const Getenv& env);

}  // namespace textwidth
