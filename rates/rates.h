// The bank's latest-rates exchange: one HTTPS POST and the decoding of its reply.
#pragma once

#include <chrono>
#include <cstddef>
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

/// Where and how the exchange is made. `DefaultSettings` gives the values
/// compiled into the program; tests point a client elsewhere.
struct Settings {
  std::string host;                 // rate service host, optionally with ":port"
  std::string origin;               // web-site origin for Origin and Referer
  std::string_view rootsPem;        // PEM text of the only trust anchors
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds exchangeTimeout{30'000};
  std::size_t bodyLimit = std::size_t{16} << 20;  // bytes, read or decompressed
};
Settings DefaultSettings();

/// Start-up: builds the trust anchors and installs the process-wide client
/// that `GetLatest` uses.
void InstallClient(const Settings& settings);

/// Fetches and decodes the latest rates through the process-wide client.
std::expected<Records, Error> GetLatest();

}  // namespace rates
