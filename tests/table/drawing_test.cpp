// What a drawing does once its first line is written: it allocates nothing,
// so that a table that starts to be written is written whole; and it stops
// at the writer's first failure. A binary of its own, as it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/draw/draw.h"
#include "table/table.h"
#include "tests/support/recorder.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// g++ 12 takes the pairing of these with malloc and free, seen through
// inlining, for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A replaced global allocator has only malloc beneath it.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): as above
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

namespace draw = table::draw;
using testing_support::Recorder;

// Keeps what it is given in room made beforehand, and notes how many
// allocations the process had made at its first and at its last write.
class Counting final : public table::Writer {
 public:
  explicit Counting(std::size_t room) { text.reserve(room); }
  void Write(std::string_view bytes) override {
    const std::size_t now = allocations.load(std::memory_order_relaxed);
    if (writes++ == 0) first = now;
    last = now;
    if (text.size() + bytes.size() > text.capacity()) {
      overflowed = true;
      return;
    }
    text.append(bytes);
  }
  std::string text;
  std::size_t writes = 0, first = 0, last = 0;
  bool overflowed = false;
};

// Tables of every kind of row the table prepares: rows measured as stored
// and plain, rows of several lines, tabs kept until drawn, a wide cell of
// invalid bytes and ideographs, and more distinct texts of several lines
// than the width cache holds, so that drawing measures texts the cache has
// forgotten.
struct Case {
  const char* name;
  draw::Rendition rendition;
  void (*fill)(table::Table&);
};

void plainRows(table::Table& t) {
  t.Header({"币种", "缩写", "价"});
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(t.Append({"美元", "USD" + std::to_string(i), std::to_string(i * 7) + ".25"}));
  }
}

void linesAndTabs(table::Table& t) {
  t.Header({"名称", "value"});
  ASSERT_TRUE(t.Append({"a\tb", "\t"}));
  ASSERT_TRUE(t.Append({"\tlead\n\t\nmid\t\tdle", "x\n\n\t"}));
  for (int i = 0; i < 20'000; ++i) {
    // Distinct texts the quick measure declines, so that they reach the
    // cache, of lengths that a forgotten text's room may not hold.
    ASSERT_TRUE(t.Append({"é" + std::to_string(i) + std::string(i % 300, 'y') + "\nü",
                          std::string(i % 50, 'x') + "\tß"}));
  }
}

void wideCell(table::Table& t) {
  t.Header({"h", "i"});
  std::string cell(100'000, '\x80');
  for (int i = 0; i < 30'000; ++i) cell += "中";
  cell += "\t\n\t";
  ASSERT_TRUE(t.Append({cell, "1"}));
  ASSERT_TRUE(t.Append({"2", cell}));
}

std::vector<Case> cases() {
  draw::Rendition ascii;
  ascii.Symbols = draw::NewSymbols(draw::StyleASCII);
  draw::Rendition light;  // rules of a fill of three bytes
  draw::Rendition rows = ascii;
  rows.Settings.Separators.BetweenRows = table::On;
  return {
      {"plain rows", ascii, plainRows},        {"plain rows, light", light, plainRows},
      {"lines and tabs", ascii, linesAndTabs}, {"lines and tabs, between rows", rows, linesAndTabs},
      {"a wide cell", ascii, wideCell},        {"a wide cell, light", light, wideCell}};
}

TEST(Drawing, AllocatesNothingOnceItsFirstLineIsWritten) {
  for (const Case& c : cases()) {
    Recorder want;
    table::Table reference = table::NewWriter(want);
    reference.Options(table::WithRenderer(draw::NewBlueprint(c.rendition)));
    c.fill(reference);
    ASSERT_TRUE(reference.Render()) << c.name;
    const std::string text = want.Text();

    Counting out(text.size());
    table::Table t = table::NewWriter(out);
    t.Options(table::WithRenderer(draw::NewBlueprint(c.rendition)),
              table::WithOutputLimit(std::uint64_t{1} << 30));
    c.fill(t);
    ASSERT_TRUE(t.Render()) << c.name;
    EXPECT_FALSE(out.overflowed) << c.name;
    EXPECT_EQ(out.text, text) << c.name;
    EXPECT_EQ(out.writes, want.writes.size()) << c.name;
    EXPECT_EQ(out.last, out.first) << c.name << ": allocations while drawing";
  }
}

// A writer that takes lines in batches gets whole lines, in order, each
// batch ending where its last line ends.
TEST(Drawing, WholeLinesInBatches) {
  struct Batches final : table::Writer {
    void Write(std::string_view bytes) override { batches.push_back({std::string(bytes), {}}); }
    void WriteLines(std::string_view bytes, std::span<const std::size_t> ends) override {
      batches.push_back({std::string(bytes), {ends.begin(), ends.end()}});
    }
    std::vector<std::pair<std::string, std::vector<std::size_t>>> batches;
  };
  auto fill = [](table::Table& t) {
    for (int i = 0; i < 30'000; ++i) ASSERT_TRUE(t.Append({"row " + std::to_string(i)}));
  };
  Recorder want;
  table::Table reference = table::NewWriter(want);
  fill(reference);
  ASSERT_TRUE(reference.Render());

  Batches out;
  table::Table t = table::NewWriter(out);
  fill(t);
  ASSERT_TRUE(t.Render());
  std::vector<std::string> lines;
  for (const auto& [bytes, ends] : out.batches) {
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), bytes.size());
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      ASSERT_LT(start, end);
      lines.push_back(bytes.substr(start, end - start));
      start = end;
    }
  }
  ASSERT_EQ(lines.size(), want.writes.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], want.writes[i]) << i;
  EXPECT_LT(out.batches.size(), want.writes.size() / 100);
}

// Fails every write from its `failAt`-th on, and counts the writes it gets
// after its first failure: none should come.
class Failing final : public table::Writer {
 public:
  explicit Failing(std::size_t failAt) : failAt_(failAt) {}
  void Write(std::string_view) override {
    if (failed_) ++afterFailure;
    if (++writes >= failAt_) failed_ = true;
  }
  bool Failed() const override { return failed_; }
  std::size_t writes = 0, afterFailure = 0;

 private:
  std::size_t failAt_;
  bool failed_ = false;
};

// Counts the lines asked of the renderer it passes them on to.
struct Counted final : draw::Renderer {
  explicit Counted(std::shared_ptr<draw::Renderer> wrapped) : inner(std::move(wrapped)) {}
  std::shared_ptr<draw::Renderer> inner;
  std::size_t lines = 0;
  std::expected<void, table::Error> Close() override { return inner->Close(); }
  draw::Rendition Config() const override { return inner->Config(); }
  void Footer(std::span<const std::string_view> l, const draw::Formatting& f) override {
    ++lines;
    inner->Footer(l, f);
  }
  void Header(std::span<const std::string_view> l, const draw::Formatting& f) override {
    ++lines;
    inner->Header(l, f);
  }
  void Line(const draw::Formatting& f) override {
    ++lines;
    inner->Line(f);
  }
  void Logger(std::shared_ptr<table::Trace> trace) override { inner->Logger(std::move(trace)); }
  void Row(std::span<const std::string_view> l, const draw::Formatting& f) override {
    ++lines;
    inner->Row(l, f);
  }
  std::expected<void, table::Error> Start(table::Writer& w) override { return inner->Start(w); }
};

// A failed write ends the drawing within the lines already drawn: a batch
// of them at most, whether the rows are many, or one row of many lines, or
// drawn by the renderer's own drawer of plain rows; the writer gets nothing
// after its failure, and the render says the output failed.
TEST(Drawing, StopsAtTheWritersFirstFailure) {
  constexpr std::size_t kLines = 200'000;
  const std::string manyLines = [] {
    std::string s;
    for (std::size_t i = 0; i < kLines; ++i) s += "line\n";
    return s;
  }();
  for (const bool oneCell : {false, true}) {
    for (const bool plainDrawer : {false, true}) {
      for (const std::size_t failAt : {1, 10, 5000}) {
        SCOPED_TRACE(std::string(oneCell ? "one cell of lines" : "many rows") +
                     (plainDrawer ? ", the plain drawer" : "") + ", failing at write " +
                     std::to_string(failAt));
        Failing out(failAt);
        table::Table t = table::NewWriter(out);
        auto blueprint = draw::NewBlueprint(draw::Rendition{});
        auto counted = std::make_shared<Counted>(blueprint);
        if (plainDrawer) {
          t.Options(table::WithRenderer(blueprint));
        } else {
          t.Options(table::WithRenderer(counted));
        }
        t.Header({"h"});
        if (oneCell) {
          ASSERT_TRUE(t.Append({manyLines}));
        } else {
          for (std::size_t i = 0; i < kLines; ++i) ASSERT_TRUE(t.Append({"row"}));
        }
        const auto drawn = t.Render();
        ASSERT_FALSE(drawn);
        EXPECT_EQ(drawn.error().text, "output failed");
        EXPECT_EQ(out.writes, failAt);
        EXPECT_EQ(out.afterFailure, 0u);
        if (!plainDrawer) {
          EXPECT_LT(counted->lines, failAt + 5000);
        }
      }
    }
  }
}

}  // namespace
