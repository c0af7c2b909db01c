// Internal to the table library: how `Table` keeps its rows. Not an
// interface for users of the table; reach rows through `Table::rows()`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace table {

/// Row texts kept back to back in blocks of at least 64 KiB: per row its
/// cell count, then per cell its length and its text, counts and lengths as
/// variable-length integers (seven bits a byte). A row of short cells costs a
/// byte per cell besides its texts, and a row the same as the one before it
/// a bit: it is read where that row is. Where every 16th row starts is kept,
/// so that any row is found by passing over at most 15 others. A row never
/// straddles two blocks and a full block is never moved, so growing costs no
/// copy and never holds two copies of the rows at once.
class RowStore {
 public:
  /// Adds a row of the texts in `texts`.
  template <class R>
  void Add(const R& texts) {
    if constexpr (std::is_convertible_v<const R&, std::span<const std::string_view>>) {
      add(texts);
    } else {
      views_.clear();
      for (const auto& t : texts) views_.emplace_back(t);
      add(views_);
    }
  }

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  /// The largest cell count of any row.
  size_t Widest() const { return widest_; }
  /// Cell count of row `row`.
  size_t Cells(size_t row) const {
    Place at = locate(row);
    return getVarint(at);
  }
  /// Calls `f(i, text)` for every cell of row `row` in order.
  template <class F>
  void Each(size_t row, F&& f) const {
    const Place start = locate(row);
    Place at = start;
    const size_t n = getVarint(at);
    const char* data = blocks_[at.block].bytes.get();
    for (size_t i = 0; i < n; ++i) {
      const size_t len = getVarint(at);
      f(i, std::string_view(data + at.offset, len));
      at.offset += len;
    }
    next_ = {row + 1, Repeats(row + 1) ? start : at};
  }
  /// Whether row `row` holds the same texts as the row before it.
  bool Repeats(size_t row) const { return row < repeats_.size() && repeats_[row]; }
  /// Passes over row `row` as `Each` would, reading none of its texts.
  void Pass(size_t row) const {
    if (row == next_.row && Repeats(row + 1)) {
      ++next_.row;  // the next row is read where this one is
      return;
    }
    Each(row, [](size_t, std::string_view) {});
  }
  /// Writes the texts of row `row` to `out` (Cells(row) entries).
  void Texts(size_t row, std::string_view* out) const {
    Each(row, [out](size_t i, std::string_view t) { out[i] = t; });
  }
  /// Text of cell `cell` of row `row`.
  std::string_view Cell(size_t row, size_t cell) const {
    std::string_view found;
    Each(row, [&](size_t i, std::string_view t) {
      if (i == cell) found = t;
    });
    return found;
  }
  /// The texts of row `row`.
  std::vector<std::string_view> Row(size_t row) const {
    std::vector<std::string_view> out(Cells(row));
    Texts(row, out.data());
    return out;
  }

 private:
  static constexpr size_t kIndexStride = 16;
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  static constexpr size_t kMaxVarint = 10;  // of a 64-bit number

  // Rows back to back in `size` of `capacity` bytes.
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };
  struct Place {
    size_t block = 0;
    size_t offset = 0;
  };
  struct Cursor {
    size_t row = 0;
    Place at;
  };

  void add(std::span<const std::string_view> texts);
  static char* putVarint(char* out, size_t v) {
    for (; v >= 0x80; v >>= 7) *out++ = static_cast<char>(v | 0x80);
    *out++ = static_cast<char>(v);
    return out;
  }
  size_t getVarint(Place& at) const {
    const char* data = blocks_[at.block].bytes.get();
    const auto first = static_cast<unsigned char>(data[at.offset]);
    if (first < 0x80) {  // the usual count or length, under 128
      ++at.offset;
      return first;
    }
    size_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(data[at.offset++]);
      v |= static_cast<size_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  }
  // Where row `row` starts: from the last row read when it is the next one,
  // else from the nearest indexed row before it.
  Place locate(size_t row) const {
    if (row == next_.row && row < rows_) return opened(next_.at);
    Place at = index_[row / kIndexStride];
    for (size_t r = row - row % kIndexStride; r < row; ++r) {
      at = opened(at);
      if (Repeats(r + 1)) continue;  // read where row r is
      for (size_t n = getVarint(at); n > 0; --n) at.offset += getVarint(at);
    }
    return opened(at);
  }
  // `at`, or the start of the next block holding rows when `at` is the end
  // of its block: the row after the last of a block starts there. A block a
  // repeat opened holds none when the row after it did not fit there.
  Place opened(Place at) const {
    while (at.offset == blocks_[at.block].size && at.block + 1 < blocks_.size())
      at = {at.block + 1, 0};
    return at;
  }

  std::vector<Block> blocks_;
  std::vector<std::string_view> views_;  // a row being added, when not given as views
  std::vector<Place> index_;             // start of every kIndexStride-th row
  std::vector<bool> repeats_;            // per row: the same as the row before
  std::string_view last_;                // the last row stored
  Place lastAt_;                         // and where it starts
  size_t rows_ = 0;
  size_t widest_ = 0;
  // The row after the last one read and where it starts, so that reading
  // the rows in order passes over none.
  mutable Cursor next_;
};

}  // namespace table
