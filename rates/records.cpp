// The compact store of rate records.
#include <algorithm>
#include <functional>

#include "rates/rates.h"
#include "rates/record_fields.h"
#include "textkit/bytes.h"

namespace rates {
namespace {

using detail::kRecordFieldCount;
using detail::kRecordFields;

static_assert(kRecordFieldCount <= 16, "a field's member index takes four bits");

Error full() {
  return Error{std::string(detail::kStoreFull)};
}

}  // namespace

Records::Records(std::initializer_list<GetLatestData> records) {
  for (const GetLatestData& r : records) (void)Append(r);  // never full: see the declaration
}

GetLatestData Records::operator[](std::size_t i) const {
  GetLatestData r;
  const std::size_t end = ends_[i];
  std::size_t f = firstField(i);
  std::size_t start = textStart(f);
  for (; f < end; ++f) {
    const std::size_t stop = fields_[f] & kEndMask;
    r.*kRecordFields[fields_[f] >> kMemberShift].member =
        std::string_view(text_.data() + start, stop - start);
    start = stop;
  }
  return r;
}

std::string_view Records::Texts(std::size_t i) const {
  const std::size_t start = textStart(firstField(i));
  return std::string_view(text_.data() + start, textStart(ends_[i]) - start);
}

bool Records::Repeats(std::size_t i) const {
  if (i == 0 || i >= size()) return false;
  const std::size_t before = firstField(i - 1), first = firstField(i), end = ends_[i];
  if (end - first != first - before) return false;
  for (std::size_t f = 0; f < end - first; ++f) {
    const Field a = fields_[before + f], b = fields_[first + f];
    if (a >> kMemberShift != b >> kMemberShift) return false;
    if ((a & kEndMask) - textStart(before + f) != (b & kEndMask) - textStart(first + f)) {
      return false;
    }
  }
  return Texts(i - 1) == Texts(i);
}

std::expected<void, Error> Records::Append(const GetLatestData& record) {
  std::size_t count = 0, total = 0;
  bool own = false;
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  const std::less<const char*> before;
  for (const detail::RecordField& field : kRecordFields) {
    const std::string_view text = record.*field.member;
    count += text.empty() ? 0 : 1;
    total += text.size();
    own = own || (!before(text.data(), begin) && before(text.data(), end));
  }
  if (own) {
    // A record read from this store views its buffer, which growing may
    // move: its texts are copied out first.
    std::string copy;
    copy.reserve(total);
    GetLatestData r;
    for (const detail::RecordField& field : kRecordFields) {
      const std::size_t at = copy.size();
      copy.append(record.*field.member);
      r.*field.member = std::string_view(copy.data() + at, copy.size() - at);
    }
    return Append(r);
  }
  // A reply is capped far below this limit; only a caller building a store
  // by hand could reach it.
  if (fields_.size() + count > kMaxFields) return std::unexpected(full());
  const std::size_t old = text_.size();
  // Grown by half again at least, as resize_and_overwrite alone grows to fit.
  if (old + total > text_.capacity()) text_.reserve(std::max(old + total, old + old / 2));
  // Room for the fields first, so that adding them below cannot throw.
  if (fields_.size() + count > fields_.capacity()) {
    fields_.reserve(std::max(fields_.size() + count, 2 * fields_.capacity()));
  }
  text_.resize_and_overwrite(old + total, [&](char* p, std::size_t n) noexcept {
    char* out = p + old;
    for (std::size_t m = 0; m < kRecordFieldCount; ++m) {
      const std::string_view text = record.*kRecordFields[m].member;
      if (text.empty()) continue;
      out = textkit::CopyBytes(out, text);
      fields_.push_back(Field{m} << kMemberShift | static_cast<std::size_t>(out - p));
    }
    return n;
  });
  ends_.push_back(static_cast<std::uint32_t>(fields_.size()));
  return {};
}

std::expected<Records::Writer, Error> Records::Writer::Open(Records& records, std::size_t count,
                                                            std::size_t fields, std::size_t bytes) {
  if (records.fields_.size() + fields > kMaxFields) return std::unexpected(full());
  return Writer(records, count, fields, bytes);
}

Records::Writer::Writer(Records& records, std::size_t count, std::size_t fields, std::size_t bytes)
    : records_(records), written_(records.text_.size()) {
  records.fields_.reserve(records.fields_.size() + fields);
  records.ends_.reserve(records.ends_.size() + count);
  // Sized at once; the caller writes every new byte before anything reads it.
  records.text_.resize_and_overwrite(written_ + bytes,
                                     [](char*, std::size_t n) noexcept { return n; });
}

void Records::clear() {
  text_.clear();
  fields_.clear();
  ends_.clear();
}

}  // namespace rates
