#include "table/detail/row_store.h"

#include "textkit/textkit.h"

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
  if (rows_ % kIndexStride == 0) index_.push_back(Place{blocks_.size() - 1, block.size});
  char* out = putVarint(block.bytes.get() + block.size, count);
  for (const std::string_view t : texts) out = textkit::CopyBytes(putVarint(out, t.size()), t);
  block.size = static_cast<size_t>(out - block.bytes.get());
  ++rows_;
  if (count > widest_) widest_ = count;
}

}  // namespace table
