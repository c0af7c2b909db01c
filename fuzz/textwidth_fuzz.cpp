// Display width and truncation of arbitrary bytes, in every mode.
//
// Input: the text at the front, a short suffix after it, and at the end a
// mode, a width limit and a split point. Checked:
// - `Measure` equals the width by the rules, computed here from `Strip`, an
//   independent UTF-8 decoder (a byte that starts no sequence is U+FFFD) and
//   the per-code-point widths; `Width` equals `Measure` in the process's mode
//   except for the one-byte texts it answers itself, and gives the same
//   answer from its cache;
// - the count under `Measure` is the same from the vector code (SSE2 on
//   x86-64) and from the plain code of other targets, ESC or none;
// - widths add up over a split of a text without ESC whose first part is
//   complete UTF-8 (and, for `Width`, when no part is a lone control byte);
// - `Truncate` never returns a text wider than asked when every ESC in the
//   text starts a sequence both sides recognise; without ESC it returns a
//   prefix of the text, then the suffix or nothing, keeps a text that fits
//   (unless it has no width and a suffix takes its place), otherwise keeps
//   the longest prefix within the limit less the suffix,
//   stops only where the next character would not fit, and a larger limit
//   only lengthens the prefix.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "textwidth/env.h"
#include "textwidth/runes.h"
#include "textwidth/textwidth.h"

namespace {

using fuzzcheck::Show;
using textwidth::Mode;

// Escape sequences that the measure and the cut both recognise: CSI, and OSC
// ended by BEL or by ESC backslash, none holding a line feed.
constexpr std::string_view kSequences[] = {
    "\x1b[31m",           "\x1b[0m", "\x1b[1;38;5;208m", "\x1b]8;;https://example.org/\x07",
    "\x1b]0;title\x1b\\", "\x1b[2K",
};

bool hasEsc(std::string_view s) {
  return s.find('\x1b') != std::string_view::npos;
}

bool loneControl(std::string_view s) {
  if (s.size() != 1) return false;
  const auto c = static_cast<unsigned char>(s[0]);
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

std::string modeName(Mode m) {
  return std::string(m.eastAsian ? "eastAsian" : "narrow") + (m.narrowBoxDrawing ? "+box" : "");
}

// The width by the rules: escape sequences removed, then the code points
// summed one by one.
int referenceMeasure(std::string_view s, Mode mode) {
  const std::string stripped = textwidth::Strip(s);
  std::string_view rest = stripped;
  int w = 0;
  while (!rest.empty()) {
    char32_t cp;
    int n = fuzzcheck::DecodeUtf8(rest, cp);
    if (n == 0) cp = 0xFFFD, n = 1;
    w += textwidth::RuneWidth(cp, mode);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return w;
}

// `s` with every ESC dropped and the bytes 1 to 6 replaced by whole escape
// sequences.
std::string tidy(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1b) continue;
    if (b >= 1 && b <= std::size(kSequences)) {
      out += kSequences[b - 1];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Truncate under an explicit mode (`process` false) or the process's own.
std::string cut(std::string_view s, int max, std::string_view suffix, Mode mode, bool process) {
  return process ? textwidth::Truncate(s, max, suffix) : textwidth::Truncate(s, max, suffix, mode);
}
int measure(std::string_view s, Mode mode, bool process) {
  return process ? textwidth::Width(s) : textwidth::Measure(s, mode);
}

void checkTruncate(std::string_view s, int max, std::string_view suffix, Mode mode, bool process,
                   bool wellFormed) {
  const std::string r = cut(s, max, suffix, mode, process);
  const std::string what = "Truncate(" + Show(s) + ", " + std::to_string(max) + ", " +
                           Show(suffix) + ") in " + (process ? "process mode " : "") +
                           modeName(mode) + " = " + Show(r);
  if (max < 0) FUZZ_CHECK(r.empty(), what);
  if (wellFormed && !hasEsc(suffix)) {
    FUZZ_CHECK(measure(r, mode, process) <= std::max(max, 0),
               what + " measures " + std::to_string(measure(r, mode, process)));
  }
  if (hasEsc(s) || hasEsc(suffix)) return;

  // Without escape sequences: a prefix of the text, then the suffix or nothing.
  const bool prefix = s.starts_with(r);
  const bool prefixAndSuffix =
      !suffix.empty() && r.ends_with(suffix) &&
      s.starts_with(std::string_view(r).substr(0, r.size() - suffix.size()));
  FUZZ_CHECK(prefix || prefixAndSuffix, what);
  const int w = measure(s, mode, process);
  // A text of no width gives way to a suffix that fits.
  if (w <= max && max > 0 && (w > 0 || suffix.empty()))
    FUZZ_CHECK(r.starts_with(s), what + ": the text fits");
  const Mode m = process ? textwidth::CurrentMode() : mode;
  const int ws = measure(suffix, mode, process);
  if (w > max && max > 0 && (suffix.empty() || !m.eastAsian || max != ws)) {
    // Cut: the longest prefix within the limit less the suffix's width, then
    // the suffix; it stopped where the next character would not fit.
    const int target = max - (suffix.empty() ? 0 : ws);
    if (target < 0) {
      FUZZ_CHECK(r.empty(), what);
    } else {
      FUZZ_CHECK(r.ends_with(suffix), what);
      const std::string_view kept = std::string_view(r).substr(0, r.size() - suffix.size());
      FUZZ_CHECK(s.starts_with(kept) && kept.size() < s.size(), what);
      const int used = textwidth::Measure(kept, m);
      char32_t cp;
      if (fuzzcheck::DecodeUtf8(s.substr(kept.size()), cp) == 0) cp = 0xFFFD;
      FUZZ_CHECK(target == 0 ? kept.empty()
                             : used <= target && used + textwidth::RuneWidth(cp, m) > target,
                 what + ": kept " + std::to_string(used) + " columns of " + std::to_string(target));
    }
  }
  if (!suffix.empty()) return;
  if (max >= 0) {
    const std::string longer = cut(s, max + 1, suffix, mode, process);
    FUZZ_CHECK(longer.starts_with(r), what + " but one column more gives " + Show(longer));
  }
}

void checkWidth(std::string_view s, std::size_t split, Mode mode) {
  for (bool escAbort : {true, false}) {
    const int counted = textwidth::MeasureRunes(s, mode, escAbort);
    const int plain = textwidth::MeasureRunesPlain(s, mode, escAbort);
    FUZZ_CHECK(counted == plain, "MeasureRunes(" + Show(s) + ", " + modeName(mode) +
                                     (escAbort ? ", ESC aborts) = " : ") = ") +
                                     std::to_string(counted) + ", plain " + std::to_string(plain));
  }
  const Mode process = textwidth::CurrentMode();
  for (Mode m : {mode, process}) {
    const int want = referenceMeasure(s, m);
    FUZZ_CHECK(textwidth::Measure(s, m) == want, "Measure(" + Show(s) + ") in " + modeName(m) +
                                                     " = " +
                                                     std::to_string(textwidth::Measure(s, m)) +
                                                     ", by the rules " + std::to_string(want));
  }
  const int w = textwidth::Width(s);
  FUZZ_CHECK(textwidth::Width(s) == w, "Width(" + Show(s) + ") changed on the second call");
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    FUZZ_CHECK(w == (s[0] == '\t' ? textwidth::TabWidth() : 1), "Width(" + Show(s) + ")");
  } else {
    FUZZ_CHECK(w == textwidth::Measure(s, process),
               "Width(" + Show(s) + ") = " + std::to_string(w) + ", Measure in the same mode " +
                   std::to_string(textwidth::Measure(s, process)));
  }

  // Widths of the two parts of a split add up when nothing can join across it.
  split = std::min(split, s.size());
  const std::string_view a = s.substr(0, split), b = s.substr(split);
  if (hasEsc(s) || !fuzzcheck::ValidUtf8(a)) return;
  for (Mode m : {mode, process}) {
    FUZZ_CHECK(textwidth::Measure(s, m) == textwidth::Measure(a, m) + textwidth::Measure(b, m),
               "Measure of " + Show(a) + " + " + Show(b) + " in " + modeName(m));
  }
  if (!loneControl(a) && !loneControl(b)) {
    FUZZ_CHECK(w == textwidth::Width(a) + textwidth::Width(b),
               "Width of " + Show(a) + " + " + Show(b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fixed whatever the machine: the process's mode narrow, a tab 3 columns.
  textwidth::Init([](std::string_view name) -> std::string {
    if (name == textwidth::kEastAsianOverride) return "0";
    if (name == "TABWIDTH") return "3";
    return "";
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto flags = in.ConsumeIntegral<std::uint8_t>();
  const Mode mode{(flags & 1) != 0, (flags & 2) != 0};
  const int max = in.ConsumeIntegralInRange<int>(-2, 120);
  const auto split = in.ConsumeIntegral<std::uint16_t>();
  const std::string suffix = in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();

  checkWidth(text, split, mode);
  checkWidth(suffix, split, mode);
  const std::string tidied = tidy(text);
  for (bool process : {false, true}) {
    checkTruncate(text, max, suffix, mode, process, !hasEsc(text));
    checkTruncate(tidied, max, suffix, mode, process, true);
  }
  return 0;
}
