// Deciding whether East Asian ambiguous-width characters take two columns.

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "textwidth/env.h"

namespace textwidth {
namespace {

// Decides from environment variables whether ambiguous-width characters take two columns. A
// recognised override wins; failing that, a modern terminal means no, and otherwise the locale's
// language or region settles it. DetectEastAsian gives the answer and EastAsianMode names the rule
// behind it, so both must test in the same order. EastAsianDetect freezes the first answer for the
// whole process, while the other functions read the variables anew on each call.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Compared whole with lower-cased values, so an entry with a capital letter would never match.
constexpr std::array<std::string_view, 19> kModernTerminals = {
    "vscode",
    "visual studio code",
    "iterm.app",
    "iterm2",
    "windows terminal",
    "windowsterminal",
    "alacritty",
    "kitty",
    "hyper",
    "tabby",
    "terminus",
    "fluentterminal",
    "warp",
    "ghostty",
    "rio",
    "jetbrains-jediterm",
    "xterm-kitty",
    "xterm-ghostty",
    "wezterm",
};

constexpr std::array<std::string_view, 10> kCJKLanguages = {
    "zh", "ja", "ko", "chi", "zho", "jpn", "kor", "chinese", "japanese", "korean",
};

// Matched against a whole underscore-separated part, unlike the languages, which are matched as
// prefixes: "en_sg" counts through its region, "zh_us" through its language.
constexpr std::array<std::string_view, 8> kCJKRegions = {
    "cn", "tw", "hk", "mo", "jp", "kr", "kp", "sg",
};

bool isModernTerminal(std::string_view lowered) {
  for (auto name : kModernTerminals) {
    if (lowered == name) return true;
  }
  return false;
}

const char* osName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

}  // namespace

Getenv ProcessEnv() {
  return [](std::string_view name) {
    // The name is copied because getenv needs a terminating NUL, which a string_view does not
    // promise.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
}

std::optional<bool> CheckOverrides(const Getenv& env) {
  const std::string v = env(kEastAsianOverride);
  if (v.empty()) return std::nullopt;
  const std::string l = lower(v);
  if (l == "0" || l == "off" || l == "false" || l == "no") return false;
  if (l == "1" || l == "on" || l == "true" || l == "yes") return true;
  // An unrecognised value such as "maybe" acts as if the variable were unset, so detection goes
  // on.
  return std::nullopt;
}

bool IsModernEnvironment(const Getenv& env) {
  if (const std::string p = env("TERM_PROGRAM"); !p.empty() && isModernTerminal(lower(p))) {
    return true;
  }
  // For these variables presence is enough; their values are not looked at.
  for (const char* name : {"TERM_PROGRAM_WSL", "VTE_VERSION", "ALACRITTY_LOG"}) {
    if (!env(name).empty()) return true;
  }
  if (const std::string t = lower(env("TERM")); !t.empty()) {
    if (isModernTerminal(t)) return true;
    // Substring tests let variants through: "xterm-256color" counts as modern, while "xterm-mono"
    // does not.
    if (contains(t, "xterm") && !contains(t, "xterm-mono")) return true;
    if (contains(t, "screen") || contains(t, "tmux")) return true;
  }
  return false;
}

std::string GetNormalizedLocale(const Getenv& env) {
  std::string locale;
  // The first non-empty variable wins outright: with LC_ALL=C, a LANG of "ja_JP.UTF-8" is never
  // consulted and the result is empty.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = env(name);
    if (!locale.empty()) break;
  }
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  // "ja_JP.UTF-8" becomes "ja_jp" once the codeset is cut and the rest lower-cased.
  if (auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
  if (auto at = locale.find('@'); at != std::string::npos) locale.resize(at);
  return lower(locale);
}

bool IsCjkLocale(std::string_view locale) {
  for (auto prefix : kCJKLanguages) {
    if (locale.starts_with(prefix)) return true;
  }
  // Walks the parts after the language: "en_latn_hk" tries "latn", then "hk", which matches. With
  // no further underscore, `end` is npos and the loop stops after that part.
  std::size_t start = locale.find('_');
  while (start != std::string_view::npos) {
    const std::size_t end = locale.find('_', start + 1);
    const std::string_view part = locale.substr(
        start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    for (auto region : kCJKRegions) {
      if (part == region) return true;
    }
    start = end;
  }
  return false;
}

bool CheckLocale(const Getenv& env) {
  const std::string locale = GetNormalizedLocale(env);
  return !locale.empty() && IsCjkLocale(locale);
}

bool DetectEastAsian(const Getenv& env) {
  // Tests whether an override is present, not its value, so a forced "off" also returns here.
  if (const std::optional<bool> forced = CheckOverrides(env)) return *forced;
  if (IsModernEnvironment(env)) return false;
  return CheckLocale(env);
}

std::string EastAsianMode(const Getenv& env) {
  if (const std::optional<bool> forced = CheckOverrides(env)) {
    return *forced ? "override_on" : "override_off";
  }
  if (IsModernEnvironment(env)) return "modern_env";
  if (CheckLocale(env)) return "locale_cjk";
  return "default_ascii";
}

DebugInfo Debugging(const Getenv& env) {
  DebugInfo d;
  d.autoDetected = DetectEastAsian(env);
  d.mode = EastAsianMode(env);
  d.os = osName();
  d.lcAll = env("LC_ALL");
  d.lcCtype = env("LC_CTYPE");
  d.lang = env("LANG");
  d.override = env(kEastAsianOverride);
  d.term = env("TERM");
  d.termProgram = env("TERM_PROGRAM");
  d.normalizedLocale = GetNormalizedLocale(env);
  // An empty locale gives false here, since no prefix matches it and it has no underscore.
  d.cjkLocale = IsCjkLocale(d.normalizedLocale);
  d.modernEnv = IsModernEnvironment(env);
  return d;
}

bool EastAsianDetect(const Getenv& env) {
  static std::once_flag once;
  static bool decided = false;
  // Later calls ignore their `env`, and concurrent first callers wait for the one decision.
  std::call_once(once, [&env] { decided = DetectEastAsian(env); });
  return decided;
}

bool EastAsianDetect() {
  return EastAsianDetect(ProcessEnv());
}

DebugInfo Debugging() {
  DebugInfo d = Debugging(ProcessEnv());
  // Replaces the fresh result with the frozen one that is really in force, taking that decision
  // now if nobody has; it can differ from `mode` if the environment has changed since.
  d.autoDetected = EastAsianDetect();
  return d;
}

}  // namespace textwidth
