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

}  // namespace

Records::Records(std::initializer_list<GetLatestData> records) {
  for (const GetLatestData& r : records) push_back(r);
}

GetLatestData Records::operator[](std::size_t i) const {
  GetLatestData r;
  const std::size_t end = ends_[i];
  for (std::size_t f = i == 0 ? 0 : ends_[i - 1]; f < end; ++f) {
    const Field& field = fields_[f];
    r.*kMembers[field.member] = std::string_view(text_).substr(field.offset, field.length);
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
    // A reply is capped far below either limit; only a caller building a
    // store by hand could reach them.
    if (text.size() > UINT32_MAX || fields_.size() + count >= UINT32_MAX) {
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
    fields_.push_back(
        Field{text_.size(), static_cast<std::uint32_t>(piece.text.size()), piece.member});
    if (piece.ownOffset) {
      text_.append(text_, *piece.ownOffset, piece.text.size());  // no reallocation: room was made
    } else {
      text_.append(piece.text);
    }
  }
  ends_.push_back(static_cast<std::uint32_t>(fields_.size()));
}

void Records::clear() {
  text_.clear();
  fields_.clear();
  ends_.clear();
}

}  // namespace rates
