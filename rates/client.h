// The HTTPS client behind GetLatest: one POST to the rate service, redirects,
// transparent gzip, bounded waits and a cap on the reply size.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "rates/rates.h"

namespace rates {

class Client {
 public:
  /// Keeps `settings` (its `rootsPem` text must outlive the client). Nothing
  /// is parsed or set up until the first request.
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends the latest-rates request, follows redirects and returns the whole
  /// reply body, decompressed when the service sent it gzip-encoded. The
  /// reply status is not looked at.
  std::expected<std::string, Error> FetchLatest();

 private:
  struct Tls;
  std::expected<std::string, Error> fetch(const std::string& address);
  Settings settings_;
  std::unique_ptr<Tls> tls_;
};

/// The process-wide client installed by `InstallClient` (installed with the
/// default settings on first use if start-up did not).
Client& ProcessClient();

}  // namespace rates
