#include "table/detail/row_store.h"

#include "textkit/bytes.h"

namespace table {

void RowStore::add(std::span<const std::string_view> texts) {
  const size_t count = texts.size();
  // Room for the texts and for the count and every length at their longest;
  // what is not taken stays for the next row.
  size_t bytes = (count + 1) * kMaxVarint;
  for (const std::string_view t : texts) bytes += t.size();
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < bytes) {
    Block& fresh = blocks_.emplace_back();
    fresh.capacity = std::max(bytes, kBlockBytes);
    fresh.bytes = std::make_unique_for_overwrite<char[]>(fresh.capacity);
  }
  Block& block = blocks_.back();
  char* const start = block.bytes.get() + block.size;
  char* out = putVarint(start, count);
  for (const std::string_view t : texts) out = textkit::CopyBytes(putVarint(out, t.size()), t);
  // A row the same as the last one stored is left where it was written, to
  // be overwritten; it is read where that row is. A full block is never
  // moved, so that row stays where it is.
  const std::string_view row(start, static_cast<size_t>(out - start));
  const bool repeats = row == last_;
  repeats_.push_back(repeats);
  if (rows_ % kIndexStride == 0)
    index_.push_back(repeats ? lastAt_ : Place{blocks_.size() - 1, block.size});
  if (!repeats) {
    lastAt_ = Place{blocks_.size() - 1, block.size};
    last_ = row;
    block.size = static_cast<size_t>(out - block.bytes.get());
  }
  ++rows_;
  if (count > widest_) widest_ = count;
}

}  // namespace table
