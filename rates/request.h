// The request: where it goes (an address made into a target), its fixed
// head, and the redirect rule.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/url/url_view.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "rates/rates.h"

namespace rates {

inline constexpr std::string_view kLatestPath = "/exchanges/ns/getLatest";

/// One request's destination.
struct Target {
  std::string url;   // the full address, as error texts show it
  std::string host;  // name or address to connect to and to verify
  std::string port;
  std::string authority;  // Host line
  std::string path;       // request target
  bool hostIsIp = false;
};

/// True when `name` holds only what a DNS name can: letters, digits,
/// hyphens, underscores and dots.
bool IsDnsName(std::string_view name);

/// The target of an https address, or why it cannot be one: another
/// scheme, a host that is not a DNS name or IP address once percent-decoded,
/// a port outside 1 to 65535 (never wrapped).
std::expected<Target, std::string> TargetOf(const boost::urls::url_view& url);

/// The request head, written exactly so: fixed field names, values and order.
void FillHead(boost::beast::http::request<boost::beast::http::empty_body>& request,
              const Target& target, boost::beast::http::verb method, const std::string& origin);

/// A reply status that sends the client elsewhere when it names a Location.
bool IsRedirect(unsigned status);

/// The method of the request that follows a redirect of `status`: 301, 302
/// and 303 turn it into a GET, 307 and 308 repeat it.
boost::beast::http::verb MethodAfter(unsigned status, boost::beast::http::verb method);

/// The error for a request to `url` that failed with `cause`:
/// Post "<url>": <cause>.
Error ClientError(std::string_view url, std::string_view cause);

}  // namespace rates
