// The compact store of rate records.
#include <stdexcept>

#include "rates/rates.h"

namespace rates {
namespace {

constexpr std::string_view GetLatestData::*kMembers[] = {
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
  for (std::uint8_t m = 0; m < std::size(kMembers); ++m) {
    const std::string_view text = record.*kMembers[m];
    if (text.empty()) continue;
    // A reply is capped far below either limit; only a caller building a
    // store by hand could reach them.
    if (text.size() > UINT32_MAX || fields_.size() >= UINT32_MAX) {
      throw std::length_error("rate record store full");
    }
    fields_.push_back(Field{text_.size(), static_cast<std::uint32_t>(text.size()), m});
    text_.append(text);
  }
  ends_.push_back(static_cast<std::uint32_t>(fields_.size()));
}

void Records::clear() {
  text_.clear();
  fields_.clear();
  ends_.clear();
}

}  // namespace rates
