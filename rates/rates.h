// The bank's latest-rates exchange: one HTTPS POST and the decoding of its reply.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace rates {

/// One rate record, every field exactly as the service sent it.
struct GetLatestData {
  std::string CurrencyType;
  std::string CurrencyCHName;
  std::string CurrencyENName;
  std::string Reference;
  std::string ForeignBuy;
  std::string ForeignSell;
  std::string CashBuy;
  std::string CashSell;
  std::string PublishDate;
  std::string PublishTime;
};

/// A failure, carrying the text shown to the user.
struct Error {
  std::string text;
};

using Records = std::vector<GetLatestData>;

/// Decodes a reply body: syntax checked first, then fields matched; a non-zero
/// code fails with the body quoted.
std::expected<Records, Error> DecodeLatest(std::string_view body);

/// Fetches and decodes the latest rates through the process-wide client.
std::expected<Records, Error> GetLatest();

}  // namespace rates
