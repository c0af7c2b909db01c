// One request and its reply, on a connection of its own: the name looked
// up, the connection raced over the addresses found, the TLS handshake, the
// request written and the reply read within its limits.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "rates/rates.h"
#include "rates/request.h"

namespace rates {

/// A reply as the exchange reads it.
struct Reply {
  unsigned status = 0;
  std::string location;  // set when the reply is a redirect to be followed
  std::string body;
};

/// Why a request failed. Transport failures are reported with the request's
/// method and address; failures while reading the body stand alone.
struct Failure {
  std::string cause;
  bool reading = false;
};

/// How long a connection attempt has before the next address is tried too.
inline constexpr std::chrono::milliseconds kConnectStagger{250};

class Exchange {
 public:
  /// Every round trip must end within `settings.exchangeTimeout` from now.
  explicit Exchange(const Settings& settings);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  /// Starts looking up `target`'s host, so that the lookup runs while the
  /// caller sets up TLS; the next `RoundTrip` to that host takes its result.
  void StartLookup(const Target& target);

  /// One request to `target` and its reply. The reply status is not looked
  /// at beyond telling a redirect.
  std::expected<Reply, Failure> RoundTrip(const Target& target, boost::beast::http::verb method,
                                          boost::asio::ssl::context& tls);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The order in which addresses are tried: the first address's family
/// leads, then the families take turns, each in the resolver's order.
std::vector<boost::asio::ip::tcp::endpoint> ConnectOrder(
    const std::vector<boost::asio::ip::tcp::endpoint>& resolved);

/// Connects to the first of `resolved` (in `ConnectOrder`) that answers:
/// an attempt starts when the one before has failed or has not connected
/// within `stagger`, the first connection wins and the others are closed,
/// all by `by`. Fails with the last attempt's error, or with
/// `boost::beast::error::timeout` when `by` came first.
std::expected<boost::asio::ip::tcp::socket, boost::beast::error_code> ConnectFirst(
    boost::asio::io_context& io, const std::vector<boost::asio::ip::tcp::endpoint>& resolved,
    std::chrono::steady_clock::time_point by, std::chrono::steady_clock::duration stagger);

}  // namespace rates
