// Internal to the table library: how `Table` keeps its rows. Not an
// interface for users of the table; reach rows through `Table::rows()`.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace table {

/// Row texts kept back to back in one growing buffer: per row its cell
/// count, then per cell its length and its text, counts and lengths as
/// variable-length integers (seven bits a byte). A row of short cells costs a
/// byte per cell besides its texts; where every 16th row starts is kept, so
/// that any row is found by passing over at most 15 others. A handful of
/// allocations however many rows are added, and each text copied once.
class RowStore {
 public:
  RowStore() = default;
  RowStore(RowStore&& o) noexcept { swap(o); }
  RowStore& operator=(RowStore&& o) noexcept {
    RowStore(std::move(o)).swap(*this);
    return *this;
  }
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  ~RowStore();

  /// Adds a row of the texts in `texts`.
  template <class R>
  void Add(const R& texts) {
    size_t count = 0;
    size_t bytes = 0;
    for (const auto& t : texts) {
      bytes += std::string_view(t).size() + kMaxVarint;
      ++count;
    }
    if (rows_ % kIndexStride == 0) index_.push(data_.size);
    data_.reserve(data_.size + kMaxVarint + bytes);
    putVarint(count);
    for (const auto& t : texts) {
      const std::string_view v(t);
      putVarint(v.size());
      data_.append(v.data(), v.size());
    }
    ++rows_;
    if (count > widest_) widest_ = count;
  }

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  /// The largest cell count of any row.
  size_t Widest() const { return widest_; }
  /// Cell count of row `row`.
  size_t Cells(size_t row) const {
    size_t at = locate(row);
    return getVarint(at);
  }
  /// Calls `f(i, text)` for every cell of row `row` in order.
  template <class F>
  void Each(size_t row, F&& f) const {
    size_t at = locate(row);
    const size_t n = getVarint(at);
    for (size_t i = 0; i < n; ++i) {
      const size_t len = getVarint(at);
      f(i, std::string_view(data_.data + at, len));
      at += len;
    }
    remember(row + 1, at);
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
  static constexpr size_t kMaxVarint = 10;

  // A growing array of trivially copyable values; grows with realloc, which
  // moves large blocks by remapping instead of copying them.
  template <class T>
  struct Buffer {
    T* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    void reserve(size_t n);
    void push(const T& v) {
      if (size == capacity) reserve(size + 1);
      data[size++] = v;
    }
    void append(const T* p, size_t n) {
      if (n == 0) return;
      if (capacity - size < n) reserve(size + n);
      std::memcpy(data + size, p, n * sizeof(T));
      size += n;
    }
  };

  void putVarint(size_t v) {
    char bytes[kMaxVarint];
    size_t n = 0;
    while (v >= 0x80) {
      bytes[n++] = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    bytes[n++] = static_cast<char>(v);
    data_.append(bytes, n);
  }
  size_t getVarint(size_t& at) const {
    size_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(data_.data[at++]);
      v |= static_cast<size_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  }
  // Where row `row` starts: from the last row read when it is the next one,
  // else from the nearest indexed row before it.
  size_t locate(size_t row) const {
    if (row == nextRow_) return nextAt_;
    size_t at = index_.data[row / kIndexStride];
    for (size_t r = row - row % kIndexStride; r < row; ++r) {
      for (size_t n = getVarint(at); n > 0; --n) at += getVarint(at);
    }
    return at;
  }
  void remember(size_t row, size_t at) const {
    nextRow_ = row;
    nextAt_ = at;
  }
  void swap(RowStore& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(index_, o.index_);
    std::swap(rows_, o.rows_);
    std::swap(widest_, o.widest_);
    std::swap(nextRow_, o.nextRow_);
    std::swap(nextAt_, o.nextAt_);
  }

  Buffer<char> data_;
  Buffer<size_t> index_;  // start of every kIndexStride-th row
  size_t rows_ = 0;
  size_t widest_ = 0;
  // The row after the last one read and where it starts, so that reading
  // the rows in order passes over none.
  mutable size_t nextRow_ = 0;
  mutable size_t nextAt_ = 0;
};


}  // namespace table
