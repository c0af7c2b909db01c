// Measuring and cutting text in terminal columns.

#include "textwidth/textwidth.h"

#include <re2/re2.h>

// SSE2 is part of x86-64; other targets count with the plain code.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "textkit/utf8.h"
#include "textwidth/cache.h"
#include "textwidth/env.h"
#include "textwidth/runes.h"
#include "textwidth/width_table.h"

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
const RE2& filter() {
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    // Compiled once and never destroyed, so that a text can still be filtered
    // while the process exits, after static destructors have run.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the process's lifetime singleton
    return new RE2(R"(\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|\x1b\].*?(?:\x1b\\|\x07))", opts);
  }();
  return *pattern;
}

bool isBoxDrawingChar(char32_t cp) {
  return cp >= 0x2500 && cp <= 0x257F;
}

using textkit::Rune;

inline int classWidth(char32_t cp, Mode mode) {
  if (mode.narrowBoxDrawing && isBoxDrawingChar(cp)) return 1;
  return kClassWidth[mode.eastAsian][static_cast<int>(ClassOf(cp))];
}

// Columns of the UTF-8 sequence led by the byte at p, minus its length in
// bytes (so that adding it to a count of one per non-ASCII byte gives the
// right total), or 0 when the sequence is invalid: then each of its bytes
// counts as one U+FFFD. Branch-free apart from the rare short tail. The
// bytes are read as a little-endian word, the first in the low byte,
// whatever the target's byte order.
inline int leadDelta(const unsigned char* p, std::size_t avail, Mode mode) {
  std::uint32_t x = 0;
  if (avail >= 4) {
    std::memcpy(&x, p, 4);
  } else {
    std::memcpy(&x, p, avail);
  }
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  const std::uint32_t b0 = x & 0xFF;
  const std::uint32_t b1 = (x >> 8) & 0x3F;
  const std::uint32_t b2 = (x >> 16) & 0x3F;
  const std::uint32_t b3 = (x >> 24) & 0x3F;
  const int len = 2 + (b0 >= 0xE0) + (b0 >= 0xF0);
  // Continuation bytes must read 10xxxxxx; bytes past the text are zero, so
  // a truncated sequence fails here.
  const std::uint32_t contMask = len == 2 ? 0x0000C000u : len == 3 ? 0x00C0C000u : 0xC0C0C000u;
  const bool contOk = (x & contMask) == (0x80808080u & contMask);
  const char32_t cp2 = ((b0 & 0x1F) << 6) | b1;
  const char32_t cp3 = ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
  const char32_t cp4 = ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
  const char32_t cp = len == 2 ? cp2 : len == 3 ? cp3 : cp4;
  const char32_t minCp = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  const bool valid =
      contOk && b0 <= 0xF4 && cp >= minCp && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  const int w = classWidth(valid ? cp : 0xFFFD, mode);
  return valid ? w - len : 0;
}

}  // namespace

// A byte at a time: printable ASCII and non-ASCII bytes count one each, then
// every lead byte (0xC0 and up) corrects the count for its sequence.
int MeasureRunesPlain(std::string_view s, Mode mode, bool escAbort) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::uint64_t ones = 0;
  int delta = 0;
  int tabs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = begin[i];
    if (c >= 0x80) {
      ++ones;
      if (c >= 0xC0) delta += leadDelta(begin + i, n - i, mode);
    } else if (c > 0x1F && c < 0x7F) {
      ++ones;
    } else if (c == '\t') {
      ++tabs;
    } else if (c == static_cast<unsigned char>(kEsc) && escAbort) {
      return -1;
    }
  }
  return static_cast<int>(ones) + delta + (tabs ? tabs * TabWidth() : 0);
}

#if defined(__SSE2__)
namespace {

// Up to 16 bytes from p into a vector, zero-padded.
inline __m128i loadUpTo16(const unsigned char* p, std::size_t n) {
  if (n >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  auto load4 = [](const unsigned char* q) {
    std::uint32_t v;
    std::memcpy(&v, q, 4);
    return static_cast<std::uint64_t>(v);
  };
  if (n > 8) {
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + n - 8, 8);
    hi >>= (16 - n) * 8;
  } else if (n >= 4) {
    // Two overlapping loads; the overlap holds the same bytes twice.
    lo = load4(p) | (load4(p + n - 4) << ((n - 4) * 8));
  } else if (n > 0) {
    lo = static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[n / 2]) << (n / 2 * 8)) |
         (static_cast<std::uint64_t>(p[n - 1]) << ((n - 1) * 8));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// MeasureRunesPlain sixteen bytes at a time.
int measureRunesSse2(std::string_view s, Mode mode, bool escAbort) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const __m128i below = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i aboveCont = _mm_set1_epi8(static_cast<char>(0xBF));
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i esc = _mm_set1_epi8(kEsc);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i counts = zero;
  int delta = 0;
  int tabs = 0;
  std::uint32_t lastWord = 0;  // no lead byte reads as zero
  int lastDelta = 0;
  // Per 16 bytes: the count of one-column bytes, and the masks of lead bytes
  // (0xC0..0xFF: negative as signed bytes, above 0xBF) and of tabs and ESCs.
  struct Half {
    __m128i ones;
    unsigned leads;
    unsigned special;
  };
  auto half = [&](std::size_t at) -> Half {
    if (at >= n) return {zero, 0, 0};
    const __m128i v = loadUpTo16(begin + at, n - at);
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, del));
    const __m128i nonAscii = _mm_cmplt_epi8(v, zero);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, esc));
    return {_mm_sad_epu8(_mm_and_si128(_mm_or_si128(printable, nonAscii), one), zero),
            static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(nonAscii, _mm_cmpgt_epi8(v, aboveCont)))),
            static_cast<unsigned>(_mm_movemask_epi8(special))};
  };
  for (std::size_t i = 0; i < n; i += 32) {
    const Half a = half(i);
    const Half b = half(i + 16);
    counts = _mm_add_epi64(counts, _mm_add_epi64(a.ones, b.ones));
    if (const unsigned special = a.special | (b.special << 16); special != 0) {
      for (unsigned m = special; m != 0; m &= m - 1) {
        if (begin[i + static_cast<std::size_t>(__builtin_ctz(m))] == kEsc) {
          if (escAbort) return -1;
        } else {
          ++tabs;
        }
      }
    }
    for (unsigned leads = a.leads | (b.leads << 16); leads != 0; leads &= leads - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(leads));
      // A character repeated, its four bytes the same as the last one's,
      // is worked out once.
      std::uint32_t word = 0;
      if (n - at >= 4) std::memcpy(&word, begin + at, 4);
      if (word != lastWord || word == 0) {
        lastWord = word;
        lastDelta = leadDelta(begin + at, n - at, mode);
      }
      delta += lastDelta;
    }
  }
  const auto total =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(counts)) +
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts)));
  return static_cast<int>(total) + delta + (tabs ? tabs * TabWidth() : 0);
}

}  // namespace
#endif

int MeasureRunes(std::string_view s, Mode mode, bool escAbort) {
#if defined(__SSE2__)
  return measureRunesSse2(s, mode, escAbort);
#else
  return MeasureRunesPlain(s, mode, escAbort);
#endif
}

namespace {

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
  std::string pending;  // the escape sequence being read
  bool inEscape = false;
  bool oscEsc = false;  // pending is an OSC whose last character is ESC
  bool escapeSeen = false;
  int used = 0;
  auto isOsc = [&pending] { return pending.size() >= 2 && pending[1] == ']'; };
  // A sequence read to its end is kept whole.
  auto complete = [&] {
    out += pending;
    pending.clear();
    inEscape = false;
    escapeSeen = true;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const Rune r = textkit::Decode(p, end);
    const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(r.len));
    if (inEscape) {
      if (oscEsc) {
        oscEsc = false;
        if (r.cp == '\\') {  // String Terminator
          pending += bytes;
          complete();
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
      pending += bytes;
      // The character after ESC decides: "[" and "]" end as below; after
      // anything else the sequence never ends, so the rest of the text stays
      // pending until the next ESC.
      const char kind = pending[1];
      if (pending.size() >= 3 &&
          (kind == '[' ? r.cp >= 0x40 && r.cp <= 0x7E : kind == ']' && r.cp == 0x07)) {
        complete();
      }
      p += r.len;
      continue;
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
      (escapeSeen || (inEscape && s.find("\x1b[") != std::string_view::npos && used >= 1))) {
    out += kReset;
  }
  out += suffix;
  return out;
}

}  // namespace

void Init() {
  Init(ProcessEnv());
}

void Init(const Getenv& env) {
  std::call_once(initOnce, [&env] {
    // The escape-sequence pattern is compiled on first use: most texts hold
    // no ESC and most runs never need it.
    const bool eastAsian = EastAsianDetect(env);
    const bool narrowBox = eastAsian && IsModernEnvironment(env);
    {
      std::lock_guard lock(widthMode.mu);
      widthMode.mode = Mode{eastAsian, narrowBox};
    }
    // Never destroyed, so that widths can still be measured while the process
    // exits, after static destructors have run.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the process's lifetime singleton
    widthCache = new WidthCache(kWidthCacheSize);
    InstallTabInstance(env);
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

bool AlwaysWide(char32_t cp) {
  return ClassOf(cp) == Class::kWide;
}

std::string Strip(std::string_view s) {
  std::size_t at = s.find(kEsc);
  if (at == std::string_view::npos) return std::string(s);
  // The matches a search for the pattern finds one after the other, found by
  // trying it where each ESC stands, anchored there: a search from every ESC
  // would read on to the end of the text for an OSC that never ends, so
  // that a text of such ESCs cost the square of its length. An OSC that
  // finds no end before a line feed (or the end of the text) tells the same
  // of every OSC that starts before that line feed.
  std::string out;
  out.reserve(s.size());
  std::size_t kept = 0, oscEndless = 0;
  const re2::StringPiece text(s.data(), s.size());
  re2::StringPiece match;
  while (at != std::string_view::npos) {
    const bool osc = at + 1 < s.size() && s[at + 1] == ']';
    const bool tried = !(osc && at + 2 <= oscEndless);
    if (tried && filter().Match(text, at, s.size(), RE2::ANCHOR_START, &match, 1)) {
      out.append(s, kept, at - kept);
      kept = at + match.size();
      at = s.find(kEsc, kept);
      continue;
    }
    if (tried && osc) oscEndless = std::min(s.find('\n', at + 2), s.size());
    at = s.find(kEsc, at + 1);
  }
  out.append(s, kept);
  return out;
}

int Measure(std::string_view s, Mode mode) {
  if (const int w = MeasureRunes(s, mode, true); w >= 0) return w;
  return MeasureRunes(Strip(s), mode, false);
}

int Width(std::string_view s) {
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    return s[0] == '\t' ? TabWidth() : 1;
  }
  const Mode mode = CurrentMode();
  // A long text is measured each time: the cache keeps a copy of every text
  // it holds, and measuring such a text costs no more than copying it.
  if (s.size() > kCachedTextBytes) return Measure(s, mode);
  WidthCache& cache = *widthCache;
  if (auto hit = cache.Get(CacheKeyView{mode.eastAsian, s})) return *hit;
  const int w = Measure(s, mode);
  cache.Add(CacheKeyView{mode.eastAsian, s}, w);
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
