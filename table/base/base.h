// The table's vocabulary, shared by the table and its line renderer: the
// output sink (writer.h), errors, the three-valued switch, alignment and
// padding, column width limits, where a line stands, merge marks, the
// diagnostic trace, and the one width measure both sides lay cells out by.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "table/base/writer.h"

namespace table {

/// A failure of a table operation, carrying a text meant for the user.
struct Error {
  std::string text;
};

/// Three-valued switch. The zero value is `Undefined`; each reader asks
/// exactly one of `Enabled` or `Disabled`, so `Undefined` reads as "off" for
/// features that need `Enabled` and as "on" for those skipped only when
/// `Disabled`.
enum class State : int8_t { Off = -1, Undefined = 0, On = 1 };

inline constexpr State On = State::On;
inline constexpr State Off = State::Off;
inline constexpr State Undefined = State::Undefined;

inline bool Enabled(State s) {
  return s == State::On;
}
inline bool Disabled(State s) {
  return s == State::Off;
}
/// "on", "off" or "undefined".
std::string_view StateString(State s);

/// Alignment as a text: "left", "right", "center" or "none"; empty means
/// "not set here, the next level decides". Unknown texts align left.
using Align = std::string;
inline constexpr std::string_view AlignLeft = "left";
inline constexpr std::string_view AlignRight = "right";
inline constexpr std::string_view AlignCenter = "center";
inline constexpr std::string_view AlignNone = "none";

/// Texts around a cell: `Left`/`Right` beside every line of it, `Top`/`Bottom`
/// as extra lines above and below.
struct Padding {
  std::string Left;
  std::string Right;
  std::string Top;
  std::string Bottom;
  bool Overwrite = false;

  bool Paddable() const {
    return !Left.empty() || !Right.empty() || !Top.empty() || !Bottom.empty() || Overwrite;
  }
};

/// One blank on each side, no padding lines.
inline Padding DefaultPadding() {
  return Padding{" ", " ", "", "", true};
}

/// Map keyed by a column (or row) index counted from 0.
template <class V>
class Mapper : public std::map<int, V> {
 public:
  using std::map<int, V>::map;

  /// The value at `key`, or the zero value when absent.
  V Get(int key) const {
    auto it = this->find(key);
    return it == this->end() ? V{} : it->second;
  }
  std::vector<int> SortedKeys() const {
    std::vector<int> keys;
    keys.reserve(this->size());
    for (const auto& [k, v] : *this) keys.push_back(k);
    return keys;
  }
};

/// Column width limits: one for every column and overrides per column.
struct CellWidth {
  int Global = 0;
  Mapper<int> PerColumn;

  bool Constrained() const { return Global > 0 || !PerColumn.empty(); }
};

/// Section a drawn line belongs to.
enum class Position : uint8_t { Header, Row, Footer };
/// Place of a drawn line within its section.
enum class Location : uint8_t { First, Middle, End };
/// Section level of a request: header 0, body 1, footer 2.
enum class Level : uint8_t { Header = 0, Body = 1, Footer = 2 };

struct MergeStateOption {
  bool Present = false;
  int Span = 0;
  bool Start = false;
  bool End = false;
};

/// Merge marks of one cell; all empty unless cells are merged.
struct MergeState {
  MergeStateOption Vertical;
  MergeStateOption Horizontal;
  MergeStateOption Hierarchical;
};

/// In-memory diagnostic trace shared by a table and its renderer. Off unless
/// the table's settings ask for debugging; nothing of it reaches the user.
class Trace {
 public:
  void Enable(bool on) { on_.store(on, std::memory_order_relaxed); }
  bool Enabled() const { return on_.load(std::memory_order_relaxed); }
  /// Appends "who: note\n" when the trace is on.
  void Note(std::string_view who, std::string_view note) {
    if (!Enabled()) return;
    std::unique_lock lock(mu_);
    text_.append(who).append(": ").append(note).push_back('\n');
  }
  std::string Text() const {
    std::shared_lock lock(mu_);
    return text_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::atomic<bool> on_ = false;
  std::string text_;
};

/// Display width in terminal columns, the same as `textwidth::Width` gives:
/// a text that `QuickWidth` can sum (printable ASCII and ideographs, the bulk
/// of what tables hold) is summed without the width cache and its lock, and
/// any other is measured by `FullWidth`.
int MeasuredWidth(std::string_view s);
/// `textwidth::Width`; while a `DrawingScope` lives on this thread, the same
/// measure without the width cache, which grows as it learns texts.
int FullWidth(std::string_view s);
/// While one lives, this thread's drawing allocates nothing for widths: the
/// width cache is neither asked nor taught (see `FullWidth`), so that once
/// a table's first line is written, no allocation can fail before its last.
class DrawingScope {
 public:
  DrawingScope();
  ~DrawingScope();
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;
};
/// The width of a text made only of printable ASCII and characters two
/// columns wide in every mode (see MeasuredWidth), as the sum of theirs;
/// -1 for any other text.
int QuickWidth(std::string_view s);
inline int DisplayWidth(std::string_view s) {
  // Every printable ASCII character is one column wide and nothing in such a
  // text can start an escape sequence; anything else goes to the real measure
  // (which also answers single control bytes and caches the rest).
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return MeasuredWidth(s);
  }
  return static_cast<int>(s.size());
}

}  // namespace table
