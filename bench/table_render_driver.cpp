// Whole-process driver for the rate table benchmark.
//
//   table_render_driver --tsv N   writes N realistic rate rows as tab-separated
//                                 text (a header line first)
//   table_render_driver < rows    reads such rows and prints the rate table and
//                                 its notes to standard output, as the program does
//   table_render_driver --replay < text
//                                 writes the text to standard output with one
//                                 write per line and nothing else: the floor
//                                 under the rendering's own writes
//   table_render_driver --discard < rows
//                                 renders as above into a writer that keeps
//                                 nothing: the render's own work, no writes
//   table_render_driver --floor [--discard] < rows
//                                 the same table and notes drawn by a renderer
//                                 written by hand for these seven columns and
//                                 the bench's texts alone (no settings, no
//                                 general engine): a reference for what the
//                                 table's own work costs without the engine
//   table_render_driver --read < rows
//   table_render_driver --copy < rows
//                                 two parts of the work of any renderer of the
//                                 records, alone and writing nothing: every
//                                 record read and its texts checked for
//                                 anything to make visible (--read), or every
//                                 record's texts copied once into a new buffer
//                                 (--copy, the table's own copy of its rows)
//   --timed (after the others)    also writes to standard error the CPU and
//                                 wall nanoseconds of the render alone (the
//                                 call that prints the table and notes) or of
//                                 the write loop alone: "cpu_ns wall_ns"
//
// bench/table-compare runs it against `column -t` and Python's tabulate.
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/fd_writer.h"
#include "rates/rates.h"
#include "report/report.h"
#include "table/base/base.h"
#include "table/table.h"
#include "textkit/bytes.h"
#include "textkit/visible.h"

namespace {

struct Currency {
  const char* name;
  const char* code;
  int base;  // yuan per 100 units, in hundredths
};

constexpr Currency kCurrencies[] = {
    {"美元", "USD", 71235},          {"欧元", "EUR", 82110},     {"日元", "JPY", 463},
    {"港币", "HKD", 9160},           {"英镑", "GBP", 93580},     {"澳大利亚元", "AUD", 46420},
    {"加拿大元", "CAD", 50790},      {"瑞士法郎", "CHF", 88250}, {"新加坡元", "SGD", 54700},
    {"新西兰元", "NZD", 40619},      {"瑞典克朗", "SEK", 7510},  {"丹麦克朗", "DKK", 11000},
    {"挪威克朗", "NOK", 7050},       {"泰国铢", "THB", 2190},    {"韩国元", "KRW", 50},
    {"澳门元", "MOP", 8890},         {"俄罗斯卢布", "RUB", 880}, {"南非兰特", "ZAR", 4080},
    {"哈萨克斯坦坚戈", "KZT", 14},   {"新台币", "TWD", 2300},    {"菲律宾比索", "PHP", 121},
    {"马来西亚林吉特", "MYR", 1690}, {"印尼卢比", "IDR", 1},     {"阿联酋迪拉姆", "AED", 1940},
    {"沙特里亚尔", "SAR", 1900},     {"土耳其里拉", "TRY", 170}, {"巴西雷亚尔", "BRL", 1320},
};

std::string price(int hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", hundredths / 100, hundredths % 100);
  return buf;
}

int writeTsv(long rows) {
  std::string out = "币种\t缩写\t现汇买入价\t现钞买入价\t现汇卖出价\t现钞卖出价\t发布时间\n";
  unsigned state = 12345;
  for (long i = 0; i < rows; ++i) {
    const Currency& c = kCurrencies[static_cast<size_t>(i) % std::size(kCurrencies)];
    state = state * 1103515245u + 12345u;
    const int jitter = static_cast<int>((state >> 16) % 200);
    const int buy = c.base + jitter;
    const bool noCash = (state >> 8) % 7 == 0;
    char time[16];
    std::snprintf(time, sizeof time, "%02ld:%02ld:00", 9 + (i / 60) % 8, i % 60);
    out += c.name;
    out += '\t';
    out += c.code;
    out += '\t' + price(buy) + '\t' + (noCash ? "" : price(buy - buy / 100)) + '\t' +
           price(buy + buy / 200) + '\t' + (noCash ? "" : price(buy + buy / 200)) + '\t';
    out += "2025-11-04 ";
    out += time;
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// CPU and wall time of a stretch of the process's work.
class Stopwatch {
 public:
  Stopwatch() : cpu_(now(CLOCK_PROCESS_CPUTIME_ID)), wall_(now(CLOCK_MONOTONIC)) {}
  void Report() const {
    std::fprintf(stderr, "%" PRId64 " %" PRId64 "\n", now(CLOCK_PROCESS_CPUTIME_ID) - cpu_,
                 now(CLOCK_MONOTONIC) - wall_);
  }

 private:
  static std::int64_t now(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return 0;
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }
  std::int64_t cpu_, wall_;
};

// The whole of standard input: mapped when it is a regular file, else read.
class Input {
 public:
  Input() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p =
          ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
        mapped_ = p;
        text_ = std::string_view(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
        return;
      }
    }
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      read_.append(buf, static_cast<size_t>(n));
    }
    text_ = read_;
  }
  ~Input() {
    if (mapped_ != nullptr) ::munmap(mapped_, text_.size());
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  std::string_view Text() const { return text_; }

 private:
  void* mapped_ = nullptr;
  std::string read_;
  std::string_view text_;
};

// Counts what it is given and keeps none of it.
struct Discard final : table::Writer {
  std::uint64_t bytes = 0;
  void Write(std::string_view b) override { bytes += b.size(); }
};

// The rate table drawn by hand, doing what the table must and no more: each
// record's texts checked and copied once into one buffer (the table keeps
// its own copy) and measured, each column's widest found, every line put
// together in one buffer and written whole. Only for texts that need nothing
// made visible and that the quick measure takes, as the bench's do; false
// for any other.
bool floorTable(const rates::Records& records, table::Writer& out) {
  constexpr size_t kCols = 7;
  constexpr std::string_view kTitles[kCols] = {
      "币种", "缩写", "现汇买入价", "现钞买入价", "现汇卖出价", "现钞卖出价", "发布时间"};
  const size_t rows = records.size();
  size_t total = 0;
  for (size_t i = 0; i < rows; ++i) total += records.Texts(i).size() + 1;
  // Every row's texts back to back, and per cell its size and width.
  const auto bytes = std::make_unique_for_overwrite<char[]>(total);
  const auto sizes = std::make_unique_for_overwrite<std::uint16_t[]>(rows * kCols);
  const auto widths = std::make_unique_for_overwrite<std::uint16_t[]>(rows * kCols);
  int widest[kCols];
  for (size_t c = 0; c < kCols; ++c) widest[c] = table::QuickWidth(kTitles[c]);
  char* at = bytes.get();
  for (size_t i = 0, cell = 0; i < rows; ++i) {
    if (!textkit::NoLooseChange(records.Texts(i))) return false;
    const rates::GetLatestData r = records[i];
    const std::string_view texts[kCols - 1] = {r.CurrencyCHName, r.CurrencyENName, r.ForeignBuy,
                                               r.CashBuy,        r.ForeignSell,    r.CashSell};
    for (size_t c = 0; c < kCols; ++c, ++cell) {
      char* const start = at;
      if (c < kCols - 1) {
        at = textkit::CopyBytes(at, texts[c]);
      } else {
        at = textkit::CopyBytes(at, r.PublishDate);
        *at++ = ' ';
        at = textkit::CopyBytes(at, r.PublishTime);
      }
      const std::string_view text(start, static_cast<size_t>(at - start));
      const int w =
          textkit::PrintableASCII(text) ? static_cast<int>(text.size()) : table::QuickWidth(text);
      if (w < 0 || text.size() > 0xFFFF) return false;
      sizes[cell] = static_cast<std::uint16_t>(text.size());
      widths[cell] = static_cast<std::uint16_t>(w);
      widest[c] = std::max(widest[c], w);
    }
  }
  std::string line;
  auto rule = [&] {
    line = "+";
    for (const int w : widest) line.append(static_cast<size_t>(w) + 2, '-').push_back('+');
    line.push_back('\n');
    out.Write(line);
  };
  rule();
  line = "|";
  for (size_t c = 0; c < kCols; ++c) {
    const size_t room = static_cast<size_t>(widest[c] - table::QuickWidth(kTitles[c]));
    line.append(room / 2 + 1, ' ').append(kTitles[c]).append(room - room / 2 + 1, ' ');
    line.push_back('|');
  }
  line.push_back('\n');
  out.Write(line);
  rule();
  char buf[4096];
  const char* text = bytes.get();
  for (size_t i = 0, cell = 0; i < rows; ++i) {
    char* p = buf;
    *p++ = '|';
    for (size_t c = 0; c < kCols; ++c, ++cell) {
      const size_t n = sizes[cell];
      if (n + static_cast<size_t>(widest[c]) + 40 > sizeof buf - static_cast<size_t>(p - buf))
        return false;
      *p++ = ' ';
      p = textkit::CopyBytes(p, std::string_view(text, n));
      text += n;
      // The blanks after the text and the one before the bar, the usual
      // few as one 32-byte store (the check above leaves room for it).
      const size_t fill = static_cast<size_t>(widest[c] - widths[cell]) + 1;
      std::memset(p, ' ', fill <= 32 ? 32 : fill);
      p += fill;
      *p++ = '|';
    }
    *p++ = '\n';
    out.Write(std::string_view(buf, static_cast<size_t>(p - buf)));
  }
  rule();
  out.Write("备注：\n");
  out.Write("1. 单位：人民币/100外币。\n");
  out.Write("2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。\n");
  return true;
}

// Every record read and its texts checked, as the report does; the count of
// those found clean and named (a use of each record read, so that no read is
// left out).
size_t readRecords(const rates::Records& records) {
  size_t clean = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const rates::GetLatestData r = records[i];
    clean += textkit::NoLooseChange(records.Texts(i)) && !r.CurrencyCHName.empty() ? 1 : 0;
  }
  return clean;
}

// Every record's texts copied once into a new buffer; a byte of the copy.
char copyRecords(const rates::Records& records) {
  size_t total = 0;
  for (size_t i = 0; i < records.size(); ++i) total += records.Texts(i).size();
  if (total == 0) return 0;
  const auto bytes = std::make_unique_for_overwrite<char[]>(total);
  char* at = bytes.get();
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string_view t = records.Texts(i);
    std::memcpy(at, t.data(), t.size());
    at += t.size();
  }
  return bytes[total / 2];
}

enum class Work { kEngine, kFloor, kRead, kCopy };

int render(bool timed, bool discard, Work work) {
  const Input input;
  std::string_view rest = input.Text();
  rates::Records records;
  bool header = true;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (header) {  // the column titles are the report's own
      header = false;
      continue;
    }
    std::string_view f[7];
    size_t count = 0;
    for (;;) {
      const size_t tab = line.find('\t');
      if (count < std::size(f)) f[count] = line.substr(0, tab);
      ++count;
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (count != std::size(f)) continue;
    rates::GetLatestData r;
    r.CurrencyCHName = f[0];
    r.CurrencyENName = f[1];
    r.ForeignBuy = f[2];
    r.CashBuy = f[3];
    r.ForeignSell = f[4];
    r.CashSell = f[5];
    const size_t blank = f[6].find(' ');
    r.PublishDate = f[6].substr(0, blank);
    if (blank != std::string_view::npos) r.PublishTime = f[6].substr(blank + 1);
    if (auto appended = records.Append(r); !appended) {
      std::fprintf(stderr, "%s\n", appended.error().text.c_str());
      return 1;
    }
  }
  app::FdWriter fd(STDOUT_FILENO);
  Discard nothing;
  table::Writer& out = discard ? static_cast<table::Writer&>(nothing) : fd;
  const Stopwatch watch;
  if (work == Work::kRead || work == Work::kCopy) {
    // What the part finds is kept, so that none of it is left out.
    volatile size_t kept =
        work == Work::kRead ? readRecords(records) : static_cast<size_t>(copyRecords(records));
    (void)kept;
  } else if (work == Work::kFloor) {
    if (!floorTable(records, out)) {
      std::fprintf(stderr, "rows beyond the floor renderer\n");
      return 1;
    }
  } else if (auto printed = report::PrintTable(records, out); !printed) {
    std::fprintf(stderr, "%s\n", printed.error().text.c_str());
    return 1;
  }
  if (timed) watch.Report();
  return fd.FirstError() == 0 ? 0 : 1;
}

// Standard input written out again, one write per line: the writes that
// rendering the same table makes, without the rendering.
int replay(bool timed) {
  const Input input;
  app::FdWriter out(STDOUT_FILENO);
  std::string_view rest = input.Text();
  // The text is read in before the clock starts, as the render's records are.
  unsigned touched = 0;
  for (size_t at = 0; at < rest.size(); at += 4096) touched += static_cast<unsigned char>(rest[at]);
  const Stopwatch watch;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const size_t n = nl == std::string_view::npos ? rest.size() : nl + 1;
    out.Write(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  if (timed) watch.Report();
  if (touched == 1) std::fputs("", stderr);  // keeps the reads above
  return out.FirstError() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--tsv") return writeTsv(std::atol(argv[2]));
  bool timed = false, replayed = false, discard = false, known = true;
  Work work = Work::kEngine;
  int works = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--timed") {
      timed = true;
    } else if (a == "--replay") {
      replayed = true;
    } else if (a == "--discard") {
      discard = true;
    } else if (a == "--floor" || a == "--read" || a == "--copy") {
      work = a == "--floor" ? Work::kFloor : a == "--read" ? Work::kRead : Work::kCopy;
      ++works;
    } else {
      known = false;
    }
  }
  if (known && replayed && !discard && works == 0) return replay(timed);
  if (known && !replayed && works <= 1) return render(timed, discard, work);
  std::fprintf(
      stderr,
      "usage: %s [--tsv ROWS | --replay | [--floor | --read | --copy] [--discard]] [--timed] "
      "(renders rows read from standard input)\n",
      argv[0]);
  return 2;
}
