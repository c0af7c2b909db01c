// The row store: every row read back as added, in order and at random,
// whatever runs of repeated rows and block ends lie between.

#include "table/detail/row_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

Row read(const table::RowStore& store, size_t r) {
  Row out;
  store.Each(r, [&](size_t i, std::string_view text) {
    EXPECT_EQ(i, out.size());
    out.emplace_back(text);
  });
  return out;
}

TEST(RowStore, RowsReadBackAsAddedAroundRepeats) {
  // Runs of equal rows of every length up to 40 (past the 16-row index
  // stride), rows of no cells, and texts long enough to fill several blocks.
  std::vector<Row> rows;
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    Row row;
    const int cells = run % 5;
    for (int i = 0; i < cells; ++i) {
      row.push_back(std::string(random() % (run % 7 == 0 ? 9000 : 4), static_cast<char>('a' + i)));
    }
    for (int n = 1 + run % 41; n > 0; --n) rows.push_back(row);
  }
  table::RowStore store;
  for (const Row& row : rows) store.Add(row);
  ASSERT_EQ(store.size(), rows.size());

  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(read(store, r), rows[r]) << "in order, row " << r;
    EXPECT_EQ(store.Repeats(r), r > 0 && rows[r] == rows[r - 1]) << r;
  }
  // Passing over rows in order, reading every third.
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r % 3 == 0) {
      ASSERT_EQ(read(store, r), rows[r]) << "read among passes, row " << r;
    } else {
      store.Pass(r);
    }
  }
  for (int k = 0; k < 2000; ++k) {
    const size_t r = random() % rows.size();
    ASSERT_EQ(read(store, r), rows[r]) << "at random, row " << r;
    ASSERT_EQ(store.Cells(r), rows[r].size()) << r;
    if (r + 1 < rows.size()) {
      store.Pass(r);
      ASSERT_EQ(read(store, r + 1), rows[r + 1]) << "after passing over row " << r;
    }
  }
}

TEST(RowStore, RowTooLargeForTheBlockARepeatOpened) {
  // A repeat that does not fit where its block ends opens a block it then
  // leaves empty; a row larger than that block goes to the one after it.
  // Rows of 70,000 bytes and more each take a block of their own size.
  const std::vector<Row> rows = {
      {std::string(70'000, 'A')},
      {std::string(70'000, 'A')},
      {std::string(80'000, 'B')},
      {"c"},
      {"c"},
      {std::string(90'000, 'D')},
      {"e"},
  };
  // A row's cells as their sizes and first letters, for the messages.
  auto shape = [](const Row& row) {
    std::string out;
    for (const std::string& text : row) {
      out += std::to_string(text.size()) + (text.empty() ? "" : "x" + text.substr(0, 1)) + " ";
    }
    return out;
  };
  table::RowStore store;
  for (const Row& row : rows) store.Add(row);
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row got = read(store, r);
    ASSERT_TRUE(got == rows[r]) << "in order, row " << r << ": " << shape(got);
  }
  for (size_t r = rows.size(); r-- > 0;) {
    const Row got = read(store, r);
    ASSERT_TRUE(got == rows[r]) << "backwards, row " << r << ": " << shape(got);
  }
}

}  // namespace
