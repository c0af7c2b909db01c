// Display width: textwidth against the C library, utf8proc and ICU on one
// mixed corpus (ASCII words and numbers, Chinese, ambiguous characters, emoji).
//
// Counters: per_cp is the CPU time per code point over the whole corpus;
// the *_Hit20 benchmarks time one call on a 20-byte text.

#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#ifdef TEXTWIDTH_BENCH_ICU
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#endif

#include "textwidth/cache.h"
#include "textwidth/textwidth.h"

namespace {

// Texts laid out one after another in one buffer, each followed by a NUL
// (for mbstowcs), so that no benchmark pays for scattered allocations.
struct Corpus {
  std::string buffer;
  std::vector<std::string_view> texts;
  std::int64_t codePoints = 0;
};

std::int64_t countCodePoints(std::string_view s) {
  std::int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Deterministic pseudo-random texts built from pieces like the ones a rate
// table holds, plus ambiguous letters and emoji. A running number makes
// every text distinct.
Corpus makeCorpus(int count) {
  static const char* const kPieces[] = {
      "USD",
      "712.35",
      "2025-11-04 10:30:00",
      "美元",
      "现汇买入价",
      "欧元",
      "HKD",
      "0.9123",
      "日元",
      "英镑",
      "·",
      "—",
      "é",
      "αβγ",
      "…",
      "😀",
      "👍🏽",
      "❤️",
      "rate",
      "exchange",
      "JPY",
      "12345",
      "中国工商银行",
      "№",
  };
  constexpr int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  Corpus c;
  std::vector<std::size_t> offsets;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < count; ++i) {
    std::string s;
    const int parts = 1 + static_cast<int>(next() % 3);
    for (int p = 0; p < parts; ++p) {
      if (p) s += ' ';
      s += kPieces[next() % kPieceCount];
    }
    s += ' ';
    s += std::to_string(i);
    c.codePoints += countCodePoints(s);
    offsets.push_back(c.buffer.size());
    c.buffer += s;
    c.buffer += '\0';
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t end = (i + 1 < offsets.size() ? offsets[i + 1] : c.buffer.size()) - 1;
    c.texts.emplace_back(c.buffer.data() + offsets[i], end - offsets[i]);
  }
  return c;
}

const Corpus& corpus() {
  // Twice the cache capacity: cycling through it in order always misses.
  static const Corpus c = makeCorpus(2 * textwidth::kWidthCacheSize);
  return c;
}

const Corpus& warmCorpus() {
  // Fits in the cache: after the first pass every lookup hits.
  static const Corpus c = makeCorpus(textwidth::kWidthCacheSize / 2);
  return c;
}

// A 20-byte text: "美元 USD 712.3500".
const std::string kText20 = "\xe7\xbe\x8e\xe5\x85\x83 USD 712.3500";

void setPerCodePoint(benchmark::State& state, std::int64_t codePoints) {
  state.counters["per_cp"] = benchmark::Counter(
      static_cast<double>(codePoints),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Fn>
void overCorpus(benchmark::State& state, const Corpus& c, Fn fn) {
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& s : c.texts) total += fn(s);
    benchmark::DoNotOptimize(total);
  }
  setPerCodePoint(state, c.codePoints);
}

// textwidth

void BM_Textwidth_Measure(benchmark::State& state) {
  const textwidth::Mode mode = textwidth::CurrentMode();
  overCorpus(state, corpus(), [mode](std::string_view s) { return textwidth::Measure(s, mode); });
}
BENCHMARK(BM_Textwidth_Measure);

void BM_Textwidth_WidthAllMisses(benchmark::State& state) {
  overCorpus(state, corpus(), [](std::string_view s) { return textwidth::Width(s); });
}
BENCHMARK(BM_Textwidth_WidthAllMisses);

void BM_Textwidth_WidthAllHits(benchmark::State& state) {
  for (const auto& s : warmCorpus().texts) textwidth::Width(s);
  overCorpus(state, warmCorpus(), [](std::string_view s) { return textwidth::Width(s); });
}
BENCHMARK(BM_Textwidth_WidthAllHits);

void BM_Textwidth_Hit20(benchmark::State& state) {
  textwidth::Width(kText20);
  for (auto _ : state) benchmark::DoNotOptimize(textwidth::Width(kText20));
}
BENCHMARK(BM_Textwidth_Hit20);

void BM_Textwidth_Measure20(benchmark::State& state) {
  const textwidth::Mode mode = textwidth::CurrentMode();
  for (auto _ : state) benchmark::DoNotOptimize(textwidth::Measure(kText20, mode));
}
BENCHMARK(BM_Textwidth_Measure20);

// glibc, under a UTF-8 locale set in main.

int glibcWidth(std::string_view s) {
  std::mbstate_t st{};
  const char* p = s.data();
  const char* const end = p + s.size();
  int w = 0;
  while (p < end) {
    wchar_t wc;
    std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &st);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      st = {};
      ++w;
      ++p;
      continue;
    }
    if (n == 0) n = 1;
    const int cw = wcwidth(wc);
    w += cw > 0 ? cw : 0;
    p += n;
  }
  return w;
}

void BM_Glibc_Mbrtowc(benchmark::State& state) {
  overCorpus(state, corpus(), glibcWidth);
}
BENCHMARK(BM_Glibc_Mbrtowc);

void BM_Glibc_MbstowcsBulk(benchmark::State& state) {
  std::vector<wchar_t> buf(256);
  overCorpus(state, corpus(), [&buf](std::string_view s) {
    // Each text is followed by a NUL in the corpus buffer.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage): the NUL above
    const std::size_t n = std::mbstowcs(buf.data(), s.data(), buf.size());
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    if (n == static_cast<std::size_t>(-1)) return 0;
    int w = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int cw = wcwidth(buf[i]);
      w += cw > 0 ? cw : 0;
    }
    return w;
  });
}
BENCHMARK(BM_Glibc_MbstowcsBulk);

// utf8proc

int utf8procWidth(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  int w = 0;
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 0) {
      ++w;
      n = 1;
    } else {
      w += utf8proc_charwidth(cp);
    }
    p += n;
    left -= n;
  }
  return w;
}

void BM_Utf8proc(benchmark::State& state) {
  overCorpus(state, corpus(), utf8procWidth);
}
BENCHMARK(BM_Utf8proc);

#ifdef TEXTWIDTH_BENCH_ICU
int icuWidth(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int w = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(p, i, length, c);  // NOLINT(bugprone-inc-dec-in-conditions): the library's own macro
    if (c < 0) {
      ++w;
      continue;
    }
    const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    w += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return w;
}

void BM_Icu(benchmark::State& state) {
  overCorpus(state, corpus(), icuWidth);
}
BENCHMARK(BM_Icu);
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  textwidth::Init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
