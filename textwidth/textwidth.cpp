// Measuring and cutting text in terminal columns.

#include "textwidth/textwidth.h"

#include <re2/re2.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "textwidth/env.h"

namespace textwidth {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kReset = "\x1b[0m";

// Columns per class, indexed by [eastAsian][class].
constexpr std::int8_t kClassWidth[2][4] = {
    {1, 0, 2, 1},
    {1, 0, 2, 2},
};

// The mode decided at start-up.
struct {
  std::mutex mu;
  Mode mode;
} widthMode;

std::once_flag initOnce;
std::atomic<bool> initDone{false};
WidthCache* widthCache = nullptr;

inline void ensureInit() {
  if (!initDone.load(std::memory_order_acquire)) Init();
}

// CSI: ESC [ parameters intermediates final. OSC: ESC ] ... (ST or BEL).
// Latin-1 so that any byte, valid UTF-8 or not, can sit inside an OSC.
const RE2& Filter() {
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(R"(\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|\x1b\].*?(?:\x1b\\|\x07))", opts);
  }();
  return *pattern;
}

bool isBoxDrawingChar(char32_t cp) { return cp >= 0x2500 && cp <= 0x257F; }

struct Rune {
  char32_t cp;
  int len;
};

// Decodes the code point at p (p < end). Invalid or truncated sequences give
// U+FFFD and a length of 1.
inline Rune decodeRune(const unsigned char* p, const unsigned char* end) {
  constexpr Rune kBad{0xFFFD, 1};
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const auto avail = end - p;
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xC2) return kBad;
  if (b0 < 0xE0) {
    if (avail < 2 || !cont(p[1])) return kBad;
    return {((b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
  }
  if (b0 < 0xF0) {
    if (avail < 3) return kBad;
    const unsigned b1 = p[1];
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(p[2])) return kBad;
    return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F), 3};
  }
  if (b0 < 0xF5) {
    if (avail < 4) return kBad;
    const unsigned b1 = p[1];
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(p[2]) || !cont(p[3])) return kBad;
    return {((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F),
            4};
  }
  return kBad;
}

inline int classWidth(char32_t cp, Mode mode) {
  if (mode.narrowBoxDrawing && isBoxDrawingChar(cp)) return 1;
  return kClassWidth[mode.eastAsian][static_cast<int>(ClassOf(cp))];
}

// True when all eight bytes are printable ASCII (0x20..0x7E).
inline bool allPrintable(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  if (x & kHigh) return false;
  const std::uint64_t belowSpace = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t del = x ^ (kOnes * 0x7F);
  const std::uint64_t isDel = (del - kOnes) & ~del & kHigh;
  return (belowSpace | isDel) == 0;
}

// Sum of code-point widths, without escape removal.
int measureRunes(std::string_view s, Mode mode) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  int width = 0;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      if (!allPrintable(x)) break;
      width += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned b = *p;
    if (b < 0x80) {
      if (b >= 0x20 && b < 0x7F) {
        width += 1;
      } else if (b == '\t') {
        width += TabWidth();
      }
      ++p;
      continue;
    }
    const Rune r = decodeRune(p, end);
    width += classWidth(r.cp, mode);
    p += r.len;
  }
  return width;
}

// Truncate, measuring texts with `measure`.
template <typename MeasureFn>
std::string truncateWith(std::string_view s, int maxWidth, std::string_view suffix, Mode mode,
                         MeasureFn measure) {
  if (maxWidth < 0) return {};
  const int w = measure(s);
  const int ws = measure(suffix);
  if (w == 0) {
    if (!suffix.empty() && maxWidth >= ws) return std::string(suffix);
    if (maxWidth != 0 || s.empty()) return std::string(s);
    return {};
  }
  if (maxWidth == 0) return {};

  if (w <= maxWidth) {
    std::string out(s);
    if (s.find(kEsc) != std::string_view::npos && !s.ends_with(kReset)) out += kReset;
    if (!suffix.empty() && maxWidth >= w + ws) out += suffix;
    return out;
  }

  if (!suffix.empty() && mode.eastAsian && maxWidth == ws) return std::string(suffix);
  const int target = suffix.empty() ? maxWidth : maxWidth - ws;
  if (target < 0) return {};

  std::string out;
  out.reserve(s.size() + kReset.size() + suffix.size());
  std::string pending;     // the escape sequence being read
  bool inEscape = false;
  bool oscEsc = false;     // pending is an OSC whose last character is ESC
  bool escapeSeen = false;
  int used = 0;
  auto isOsc = [&pending] { return pending.size() >= 2 && pending[1] == ']'; };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const Rune r = decodeRune(p, end);
    const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(r.len));
    if (inEscape) {
      if (oscEsc) {
        oscEsc = false;
        if (r.cp == '\\') {  // String Terminator
          out += pending;
          out += bytes;
          pending.clear();
          inEscape = false;
          escapeSeen = true;
          p += r.len;
          continue;
        }
        // Not a terminator: the unfinished OSC is dropped and its ESC opens
        // the next sequence.
        pending.assign(1, kEsc);
      }
      if (r.cp == 0x1B) {
        if (isOsc()) {
          pending += bytes;
          oscEsc = true;
        } else {
          pending.assign(bytes);  // an unfinished sequence is dropped
        }
        p += r.len;
        continue;
      }
      if (pending.size() == 1 && r.cp != '[' && r.cp != ']') {
        // ESC followed by anything else opens no sequence we know: the ESC is
        // text of no width, as Width counts it, and so is what follows.
        pending.clear();
        inEscape = false;
        if (target == 0) break;
        out += kEsc;
      } else {
        pending += bytes;
        const bool complete = pending.size() >= 3 && (isOsc() ? r.cp == 0x07
                                                               : r.cp >= 0x40 && r.cp <= 0x7E);
        if (complete) {
          out += pending;
          pending.clear();
          inEscape = false;
          escapeSeen = true;
        }
        p += r.len;
        continue;
      }
    } else if (r.cp == 0x1B) {
      pending.assign(bytes);
      inEscape = true;
      p += r.len;
      continue;
    }
    if (target == 0) break;
    const int cw = r.cp == '\t' ? TabWidth() : classWidth(r.cp, mode);
    if (used + cw > target) break;
    out += bytes;
    used += cw;
    p += r.len;
  }

  if (!std::string_view(out).ends_with(kReset) &&
      (escapeSeen ||
       (inEscape && s.find("\x1b[") != std::string_view::npos && used >= 1))) {
    out += kReset;
  }
  out += suffix;
  return out;
}

}  // namespace

void Init() {
  std::call_once(initOnce, [] {
    Filter();
    const bool eastAsian = EastAsianDetect();
    const bool narrowBox = eastAsian && isModernEnvironment(ProcessEnv());
    {
      std::lock_guard lock(widthMode.mu);
      widthMode.mode = Mode{eastAsian, narrowBox};
    }
    widthCache = new WidthCache(kWidthCacheSize);
    initDone.store(true, std::memory_order_release);
  });
}

Mode CurrentMode() {
  ensureInit();
  std::lock_guard lock(widthMode.mu);
  return widthMode.mode;
}

WidthCache& Cache() {
  ensureInit();
  return *widthCache;
}

int RuneWidth(char32_t cp, Mode mode) {
  if (cp == '\t') return TabWidth();
  return classWidth(cp, mode);
}

std::string Strip(std::string_view s) {
  std::string out(s);
  if (s.find(kEsc) != std::string_view::npos) RE2::GlobalReplace(&out, Filter(), "");
  return out;
}

int Measure(std::string_view s, Mode mode) {
  if (s.find(kEsc) == std::string_view::npos) return measureRunes(s, mode);
  return measureRunes(Strip(s), mode);
}

int Width(std::string_view s) {
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    return s[0] == '\t' ? TabWidth() : 1;
  }
  const Mode mode = CurrentMode();
  WidthCache& cache = *widthCache;
  if (auto hit = cache.Get(CacheKeyView{mode.eastAsian, s})) return *hit;
  const int w = Measure(s, mode);
  cache.Add(CacheKey{mode.eastAsian, std::string(s)}, w);
  return w;
}

std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix) {
  return truncateWith(s, maxWidth, suffix, CurrentMode(),
                      [](std::string_view t) { return Width(t); });
}

std::string Truncate(std::string_view s, int maxWidth, std::string_view suffix, Mode mode) {
  return truncateWith(s, maxWidth, suffix, mode,
                      [mode](std::string_view t) { return Measure(t, mode); });
}

}  // namespace textwidth
