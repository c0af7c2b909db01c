// Deciding how many columns a tab takes.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "textwidth/env.h"

namespace textwidth {
namespace {

constexpr int kMaxTab = 32;
constexpr int kDefaultTab = 8;

std::int64_t clampTab(std::int64_t v) {
  return std::min<std::int64_t>(v, kMaxTab);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// A decimal integer with an optional sign and nothing else, saturated to the
// 64-bit range; nothing for anything else.
std::optional<std::int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    if (overflow || magnitude > static_cast<std::uint64_t>(kMax) + 1) return kMin;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (overflow || magnitude > static_cast<std::uint64_t>(kMax)) return kMax;
  return static_cast<std::int64_t>(magnitude);
}

bool matchesCodeSection(std::string_view section) {
  if (section == "*") return true;
  for (std::string_view ext : {".go", ".py", ".js", ".ts", ".java", ".rs"}) {
    if (section.find(ext) != std::string_view::npos) return true;
  }
  return false;
}

bool pathExists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

WorkingDir ProcessWorkingDir() {
  return []() -> std::optional<std::string> {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return dir.string();
  };
}

std::int64_t EnvInt(const Getenv& env, std::string_view name) {
  return parseInt(env(name)).value_or(0);
}

int ParseEditorConfig(const std::string& path) {
  bool matching = false;
  int found = 0;
  ReadLines(path, [&](std::string_view raw, bool tooLong) {
    if (tooLong) return false;  // as if the file ended here
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return true;
    if (line.front() == '[' && line.back() == ']') {
      matching = matchesCodeSection(line.substr(1, line.size() - 2));
      return true;
    }
    if (!matching) return true;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key != "tab_width" && !(key == "indent_size" && value != "tab")) return true;
    if (auto n = parseInt(value); n && *n > 0) {
      found = static_cast<int>(clampTab(*n));
      return false;
    }
    return true;
  });
  return found;
}

int EditorConfigTabWidth(const std::string& start) {
  // The walk up cuts the text at its last separator, so that a directory
  // costs its own name only, however deep the start lies; and a file whose
  // path is longer than the system opens is not tried.
  constexpr std::string_view kFile = "/.editorconfig";
  std::string dir = start;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string path;
  while (!dir.empty() && dir != "/" && dir != ".") {
    if (dir.size() + kFile.size() < PATH_MAX) {
      path.assign(dir).append(kFile);
      if (int w = ParseEditorConfig(path); w > 0) return static_cast<int>(clampTab(w));
    }
    const std::size_t cut = dir.rfind('/');
    if (cut == std::string::npos) break;
    const std::size_t kept = dir.find_last_not_of('/', cut);
    dir.resize(kept == std::string::npos ? 1 : kept + 1);
  }
  return 0;
}

int ProjectHeuristic(const std::string& dirName) {
  const std::filesystem::path dir(dirName);
  static constexpr std::array<std::string_view, 15> kProjectFiles = {
      "go.mod",         "go.sum",       "package.json",     "package-lock.json", "yarn.lock",
      "pnpm-lock.yaml", "setup.py",     "pyproject.toml",   "requirements.txt",  "Pipfile",
      "pom.xml",        "build.gradle", "build.gradle.kts", "Cargo.toml",        "composer.json",
  };
  for (auto name : kProjectFiles) {
    if (pathExists(dir / name)) return 4;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (std::string_view ext : {".go", ".py", ".js", ".ts", ".java", ".rs"}) {
      if (std::string_view(name).ends_with(ext)) return 4;
    }
  }
  return 0;
}

int TermHeuristic(const Getenv& env) {
  std::string term = env("TERM");
  for (char& c : term) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (term.empty()) return 0;
  if (term.find("vt52") != std::string::npos) return 2;
  for (std::string_view t : {"xterm", "screen", "tmux", "linux", "ansi", "rxvt"}) {
    if (term.find(t) != std::string::npos) return 8;
  }
  return 0;
}

int TabWidthDetector::detect() {
  for (std::string_view name : {"TABWIDTH", "TS", "VIM_TABSTOP"}) {
    if (std::int64_t v = EnvInt(env_, name); v > 0) return static_cast<int>(clampTab(v));
  }
  const std::optional<std::string> dir = workingDir_ ? workingDir_() : std::nullopt;
  if (dir) {
    if (int w = EditorConfigTabWidth(*dir); w > 0) return w;
    if (int w = ProjectHeuristic(*dir); w > 0) return w;
  }
  return TermHeuristic(env_);
}

void TabWidthDetector::init() {
  const int w = detect();
  std::unique_lock lock(mu_);
  width_ = w;
}

int TabWidthDetector::Size() {
  std::call_once(once_, [this] { init(); });
  std::shared_lock lock(mu_);
  return width_ > 0 ? width_ : kDefaultTab;
}

namespace {

// The process-wide detector, made by the first of Init and TabInstance.
std::once_flag tabOnce;
TabWidthDetector* tabInstance = nullptr;

}  // namespace

void InstallTabInstance(const Getenv& env) {
  // Made once and never destroyed: a thread may still ask for the tab width
  // while the process exits, after static destructors have run.
  std::call_once(tabOnce, [&env] {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the process's lifetime singleton
    tabInstance = new TabWidthDetector(env, ProcessWorkingDir());
  });
}

TabWidthDetector& TabInstance() {
  InstallTabInstance(ProcessEnv());
  return *tabInstance;
}

int TabWidth() {
  // Decided on the first call and never changed: later calls, one for each
  // text with tabs that is measured or drawn, take no lock.
  static const int width = TabInstance().Size();
  return width;
}

}  // namespace textwidth
