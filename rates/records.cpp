// The compact store of rate records.
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

#include "rates/rates.h"

namespace rates {
namespace {

constexpr std::string_view GetLatestData::* kMembers[] = {
    &GetLatestData::CurrencyType, &GetLatestData::CurrencyCHName, &GetLatestData::CurrencyENName,
    &GetLatestData::Reference,    &GetLatestData::ForeignBuy,     &GetLatestData::ForeignSell,
    &GetLatestData::CashBuy,      &GetLatestData::CashSell,       &GetLatestData::PublishDate,
    &GetLatestData::PublishTime,
};

static_assert(std::size(kMembers) <= 16, "a field's member index takes four bits");

}  // namespace

Records::Records(std::initializer_list<GetLatestData> records) {
  for (const GetLatestData& r : records) push_back(r);
}

GetLatestData Records::operator[](std::size_t i) const {
  GetLatestData r;
  const std::size_t end = ends_[i];
  std::size_t f = i == 0 ? 0 : ends_[i - 1];
  std::size_t start = f == 0 ? 0 : fields_[f - 1] & kEndMask;
  for (; f < end; ++f) {
    const std::size_t stop = fields_[f] & kEndMask;
    r.*kMembers[fields_[f] >> kMemberShift] = std::string_view(text_.data() + start, stop - start);
    start = stop;
  }
  return r;
}

void Records::push_back(const GetLatestData& record) {
  // A record's texts may be views of this store's own buffer (a record read
  // from it): those are located by offset before the buffer can move, and
  // the room for all of them is made before any is appended.
  struct Piece {
    std::uint8_t member;
    std::string_view text;
    std::optional<std::size_t> ownOffset;
  };
  std::array<Piece, std::size(kMembers)> pieces;
  std::size_t count = 0, total = 0;
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  const std::less<const char*> before;
  for (std::size_t m = 0; m < std::size(kMembers); ++m) {
    const std::string_view text = record.*kMembers[m];
    if (text.empty()) continue;
    // A reply is capped far below this limit; only a caller building a
    // store by hand could reach it.
    if (fields_.size() + count >= UINT32_MAX) {
      throw std::length_error("rate record store full");
    }
    const bool own = !before(text.data(), begin) && before(text.data(), end);
    pieces[count++] = {
        static_cast<std::uint8_t>(m), text,
        own ? std::optional<std::size_t>(static_cast<std::size_t>(text.data() - begin))
            : std::nullopt};
    total += text.size();
  }
  text_.reserve(text_.size() + total);
  for (std::size_t i = 0; i < count; ++i) {
    const Piece& piece = pieces[i];
    if (piece.ownOffset) {
      text_.append(text_, *piece.ownOffset, piece.text.size());  // no reallocation: room was made
    } else {
      text_.append(piece.text);
    }
    fields_.push_back(Field{piece.member} << kMemberShift | text_.size());
  }
  ends_.push_back(static_cast<std::uint32_t>(fields_.size()));
}

void Records::clear() {
  text_.clear();
  fields_.clear();
  ends_.clear();
}

}  // namespace rates
