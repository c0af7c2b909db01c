// The rate record's fields, in one list that the reply decoder and the record
// store share: a field's place in it is its member index in the store.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "rates/rates.h"

namespace rates::detail {

struct RecordField {
  std::string_view GetLatestData::* member;
  std::string_view key;  // as the service names it
};

inline constexpr RecordField kRecordFields[] = {
    {&GetLatestData::CurrencyType, "currencyType"},
    {&GetLatestData::CurrencyCHName, "currencyCHName"},
    {&GetLatestData::CurrencyENName, "currencyENName"},
    {&GetLatestData::Reference, "reference"},
    {&GetLatestData::ForeignBuy, "foreignBuy"},
    {&GetLatestData::ForeignSell, "foreignSell"},
    {&GetLatestData::CashBuy, "cashBuy"},
    {&GetLatestData::CashSell, "cashSell"},
    {&GetLatestData::PublishDate, "publishDate"},
    {&GetLatestData::PublishTime, "publishTime"},
};
inline constexpr std::size_t kRecordFieldCount = std::size(kRecordFields);

/// The failure of a store, or of a list bound for one, whose fields would
/// pass `Records::kMaxFields`.
inline constexpr std::string_view kStoreFull = "rate record store full";

}  // namespace rates::detail
