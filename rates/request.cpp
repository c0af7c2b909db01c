#include "rates/request.h"

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/url/url_view.hpp>

#include "rates/cause_text.h"

namespace rates {

namespace http = boost::beast::http;
namespace urls = boost::urls;

// Percent-decoding can put anything into a name, a NUL or a blank among
// them, and such a name would be cut short or read differently by the
// resolver and by the certificate check. Lengths are the resolver's to judge.
bool IsDnsName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::expected<Target, std::string> TargetOf(const urls::url_view& url) {
  if (url.scheme_id() != urls::scheme::https || !url.has_authority()) {
    return std::unexpected("not an https address");
  }
  Target t;
  t.url = std::string(url.buffer());
  switch (url.host_type()) {
    case urls::host_type::ipv4:
    case urls::host_type::ipv6:
      t.host = url.host_address();
      t.hostIsIp = true;
      t.authority = std::string(url.encoded_host());
      break;
    case urls::host_type::name:
      t.host = url.host();
      if (!IsDnsName(t.host)) return std::unexpected("invalid host name " + Quoted(t.host));
      t.authority = t.host;
      break;
    default:
      return std::unexpected("invalid host " + Quoted(url.encoded_host()));
  }
  t.port = "443";
  if (url.has_port() && !url.port().empty()) {
    // Digits only, 1 to 65535: a larger number is refused, never wrapped.
    std::string_view port = url.port();
    unsigned long value = 0;
    bool valid = !port.empty() && port.size() <= 5 &&
                 std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (valid) value = std::stoul(std::string(port));
    if (!valid || value < 1 || value > 65535) {
      return std::unexpected("invalid port " + Quoted(port) + " (not 1 to 65535)");
    }
    t.port = std::to_string(value);
    t.authority.push_back(':');
    t.authority.append(port);
  }
  t.path = std::string(url.encoded_target());
  if (t.path.empty() || t.path[0] != '/') t.path = '/' + t.path;
  return t;
}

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
  request.insert("Accept-Encoding", "gzip");
}

bool IsRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
