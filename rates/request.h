// The request: where it goes (an address made into a target), its fixed
// head, and the redirect rule.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>
#include <expected>
#include <optional>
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

/// True when `name` is a DNS name: labels of letters, digits, hyphens and
/// underscores between single dots, one dot at the end at most, and a last
/// label that is not a number (the resolver would read the whole as an IPv4
/// address, in any form inet_aton takes: "127.0.0.1.", "127.1", "0x7f.1").
bool IsDnsName(std::string_view name);

/// True when `text` is an IPv4 address written plainly: four decimal numbers
/// of 0 to 255 without leading zeros, between dots.
bool IsPlainIpv4(std::string_view text);

/// The authority of a URI reference as written: what follows "//" up to the
/// first "/", "?", "#" or the end, when the reference has one (an absolute
/// address, or a network-path reference "//host/..."); none for a reference
/// that is a path, a query or a fragment.
std::optional<std::string_view> AuthorityOf(std::string_view reference);

/// Where an authority leads.
struct Endpoint {
  std::string host;      // name (without a dot at its end) or address
  std::string port;      // decimal, without leading zeros
  std::string hostLine;  // the Host line: the host, the port when given
  bool hostIsIp = false;
};

/// The endpoint of an authority, read strictly, or why it has none. The
/// authority is `host[:port]`. The host is an IPv6 address in brackets, an
/// IPv4 address written plainly, or a DNS name (`IsDnsName`) once
/// percent-decoded; so an address percent-encoded is neither. The port is
/// ASCII digits, leading zeros allowed, of value 1 to 65535 (never wrapped);
/// none or an empty one means 443. An authority that names a user
/// ("user@host") is refused: an address from the service has no use for
/// one, and one can disguise where the address really leads (RFC 9110,
/// 4.2.4).
std::expected<Endpoint, std::string> ParseAuthority(std::string_view authority);

/// The target of an absolute https address, read strictly by the rules of
/// `ParseAuthority`, or why it cannot be one. The request target is the path
/// and query; a fragment is not sent.
std::expected<Target, std::string> TargetOf(std::string_view address);

/// The target a redirect leads to: `resolved` is its Location resolved
/// against the address that sent it. A Location that names an authority of
/// its own is held to it as written: it must be valid, and be the authority
/// of `resolved` too.
std::expected<Target, std::string> RedirectTarget(std::string_view location,
                                                  std::string_view resolved);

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
