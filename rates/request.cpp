/*
 * Turns the text of an https address into a checked destination, writes the request head for it
 * and decides how a redirect is followed. The authority is cut out of the address first, then
 * split into host and port; the host is tried as a bracketed IPv6 address, a plain IPv4 address
 * and a DNS name, in that order. A redirect takes the same path once its Location's own authority
 * has been judged. Refusals come back as text in the unexpected value, and nothing is kept between
 * calls.
 */
#include "rates/request.h"

#include <arpa/inet.h>

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>

#include "rates/cause_text.h"

namespace rates {

namespace http = boost::beast::http;

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number as inet_aton reads each part of an address: decimal, octal
// (a leading 0) or hexadecimal ("0x").
bool isNumber(std::string_view label) {
  // A bare "0x" counts as a number too, because all_of is true for an empty range.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return std::all_of(label.begin() + 2, label.end(), [](char c) { return hexValue(c) >= 0; });
  }
  return !label.empty() && std::all_of(label.begin(), label.end(), isDigit);
}

// `text` with its percent escapes decoded; none when an escape is not one.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2 and is refused at i = 0, while "%41"
    // has size 3 and goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

}  // namespace

// Percent-decoding can put anything into a name, a NUL or a blank among
// them, and such a name would be cut short or read differently by the
// resolver and by the certificate check. Lengths are the resolver's to judge.
bool IsDnsName(std::string_view name) {
  // Only one dot is dropped: "a.." still ends in an empty label and fails in the loop, and "."
  // becomes empty and fails at once.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    last = name.substr(start, dot - start);
    const bool valid = !last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
      return isAlpha(c) || isDigit(c) || c == '-' || c == '_';
    });
    if (!valid) return false;
    if (dot == name.size()) break;
    start = dot + 1;
  }
  // The loop leaves the final label in `last`, so "1.example" passes and "example.1" does not.
  return !isNumber(last);
}

bool IsPlainIpv4(std::string_view text) {
  int parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    // The order matters: std::stoi runs only on one to three digits, so it can neither throw nor
    // overflow.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit) ||
        (part.size() > 1 && part[0] == '0') || std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == text.size()) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::optional<std::string_view> AuthorityOf(std::string_view reference) {
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t at = 0;
  if (!reference.empty() && isAlpha(reference[0])) {
    std::size_t i = 1;
    while (i < reference.size() &&
           (isAlpha(reference[i]) || isDigit(reference[i]) || reference[i] == '+' ||
            reference[i] == '-' || reference[i] == '.')) {
      ++i;
    }
    // Without a colon there is no scheme and `at` stays 0, so "//host/x" is read from its start.
    if (i < reference.size() && reference[i] == ':') at = i + 1;
  }
  if (reference.substr(at, 2) != "//") return std::nullopt;
  const std::string_view rest = reference.substr(at + 2);
  return rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
}

std::expected<Endpoint, std::string> ParseAuthority(std::string_view authority) {
  // The host ends where the port begins: after an IPv6 address's "]", else
  // at the first ":" (after a user's name, which may hold one).
  const std::size_t user = authority.rfind('@');
  const std::size_t hostStart = user == std::string_view::npos ? 0 : user + 1;
  std::size_t hostEnd;
  if (authority.substr(hostStart).starts_with('[')) {
    const std::size_t close = authority.find(']', hostStart);
    hostEnd = close == std::string_view::npos ? authority.size() : close + 1;
  } else {
    hostEnd = std::min(authority.find(':', hostStart), authority.size());
  }
  // The host is taken from the start, user included, so the refusal of "u:p@h:80" quotes "u:p@h".
  const std::string_view host = authority.substr(0, hostEnd);
  const std::string_view rest = authority.substr(hostEnd);
  if (hostStart > 0) return std::unexpected("invalid host " + Quoted(host));
  // Only text after a "]" can get here without a colon, as in "[::1]x".
  if (!rest.empty() && rest[0] != ':') return std::unexpected("invalid host " + Quoted(authority));

  Endpoint e;
  if (host.starts_with('[')) {
    const std::string address(host.substr(1, host.size() - 2));
    in6_addr parsed;
    if (!host.ends_with(']') || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      return std::unexpected("invalid host " + Quoted(host));
    }
    e.host = address;
    e.hostIsIp = true;
    // The Host line keeps the brackets that `host` drops: "[::1]:8443" gives host "::1" and Host
    // line "[::1]:8443".
    e.hostLine = std::string(host);
  } else if (IsPlainIpv4(host)) {
    e.host = std::string(host);
    e.hostIsIp = true;
    e.hostLine = e.host;
  } else {
    // Decoding comes after the IPv4 test, so "127.0.0.%31" is judged as a name and refused for its
    // last label, "1".
    std::optional<std::string> name = percentDecoded(host);
    if (!name) return std::unexpected("invalid host " + Quoted(host));
    if (!IsDnsName(*name)) return std::unexpected("invalid host name " + Quoted(*name));
    // The Host line is copied after this, so "example.com." becomes "example.com" in both fields.
    if (name->ends_with('.')) name->pop_back();
    e.host = std::move(*name);
    e.hostLine = e.host;
  }

  e.port = "443";
  if (rest.size() > 1) {
    // Digits only, 1 to 65535: a larger number is refused, never wrapped.
    const std::string_view port = rest.substr(1);
    unsigned long value = 0;
    bool valid = std::all_of(port.begin(), port.end(), isDigit);
    // Stopping once the value passes 65535 keeps it at 655359 or less, however many digits follow:
    // "99999999" stops at 99999.
    for (std::size_t i = 0; valid && i < port.size() && value <= 65535; ++i) {
      value = value * 10 + static_cast<unsigned long>(port[i] - '0');
    }
    if (!valid || value < 1 || value > 65535) {
      return std::unexpected("invalid port " + Quoted(port) + " (not 1 to 65535)");
    }
    // Rebuilding the text from the value drops leading zeros: ":0443" gives "443", and the Host
    // line ends in ":443".
    e.port = std::to_string(value);
    e.hostLine += ':' + e.port;
  }
  return e;
}

std::expected<Target, std::string> TargetOf(std::string_view address) {
  const std::size_t colon = address.find(':');
  const std::string_view scheme = address.substr(0, std::min(colon, address.size()));
  const std::optional<std::string_view> authority = AuthorityOf(address);
  // The size is tested first because std::equal reads as many characters of "https" as the scheme
  // has. Setting bit 0x20 lowers ASCII capitals, so "HTTPS" matches.
  if (scheme.size() != 5 ||
      !std::equal(scheme.begin(), scheme.end(), "https",
                  [](char a, char b) { return (a | 0x20) == b; }) ||
      !authority) {
    return std::unexpected("not an https address");
  }
  auto endpoint = ParseAuthority(*authority);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  Target t;
  t.url = std::string(address);
  t.host = std::move(endpoint->host);
  t.port = std::move(endpoint->port);
  t.authority = std::move(endpoint->hostLine);
  t.hostIsIp = endpoint->hostIsIp;
  // What follows the authority: the path and query, then a fragment.
  std::string_view rest = address.substr(authority->data() + authority->size() - address.data());
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  t.path = rest.starts_with('/') ? std::string(rest) : '/' + std::string(rest);
  return t;
}

std::expected<Target, std::string> RedirectTarget(std::string_view location,
                                                  std::string_view resolved) {
  const std::optional<std::string_view> written = AuthorityOf(location);
  if (written) {
    if (auto endpoint = ParseAuthority(*written); !endpoint) {
      return std::unexpected(std::move(endpoint.error()));
    }
  }
  auto target = TargetOf(resolved);
  // The comparison is of exact text, so even a change of letter case made in resolving is refused.
  // A relative Location skips it.
  if (target && written && AuthorityOf(resolved) != written) {
    return std::unexpected("invalid host " + Quoted(*written));
  }
  return target;
}

// `insert` adds a field without replacing one of the same name, so `request` should come without
// these fields. The request's own method and target are not set here; `method` only decides on
// Content-Length. `origin` must have no slash at its end, since Referer adds one.
void FillHead(http::request<http::empty_body>& request, const Target& target, http::verb method,
              const std::string& origin) {
  // Field names and order are fixed; Beast writes them as inserted.
  request.insert("Host", target.authority);
  request.insert("User-Agent",
                 "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                 "Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76");
  if (method == http::verb::post) request.insert("Content-Length", "0");
  request.insert("Accept", "*/*");
  request.insert("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6");
  request.insert("Connection", "keep-alive");
  request.insert("Content-Type", "application/json");
  request.insert("Dnt", "1");
  request.insert("Origin", origin);
  request.insert("Referer", origin + "/");
  request.insert("Sec-Ch-Ua",
                 "\"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Microsoft Edge\";v=\"116\"");
  request.insert("Sec-Ch-Ua-Mobile", "?0");
  request.insert("Sec-Ch-Ua-Platform", "\"Windows\"");
  request.insert("Sec-Fetch-Dest", "empty");
  request.insert("Sec-Fetch-Mode", "cors");
  request.insert("Sec-Fetch-Site", "same-site");
  // The reply may come compressed with gzip, so whoever reads the body must be ready to unpack it.
  request.insert("Accept-Encoding", "gzip");
}

bool IsRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A POST answered with 302 goes on as GET, for which FillHead writes no Content-Length; with 307
// it stays a POST.
http::verb MethodAfter(unsigned status, http::verb method) {
  return status == 301 || status == 302 || status == 303 ? http::verb::get : method;
}

Error ClientError(std::string_view url, std::string_view cause) {
  std::string text = "Post ";
  text += Quoted(url);
  text += ": ";
  text += cause;
  return Error{std::move(text)};
}

}  // namespace rates
