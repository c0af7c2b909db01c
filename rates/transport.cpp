#include "rates/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "rates/roots.h"
#include "rates/roots_data.h"

namespace rates {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPath = "/exchanges/ns/getLatest";
constexpr int kMaxRequests = 10;  // a redirect found after this many requests is refused
constexpr int kMaxInformational = 5;
// The reply head (status line and fields) together with everything else in
// a reply that is not body (chunk lines and their extensions, trailers);
// and one field line within it.
constexpr std::size_t kHeadLimit = std::size_t{1} << 20;
constexpr std::size_t kFieldLimit = std::size_t{64} << 10;
// What is buffered of the connection at most: a head at its limit and one
// read beyond.
constexpr std::size_t kBufferLimit = kHeadLimit + (std::size_t{64} << 10);

// ---------------------------------------------------------------------------
// Texts

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string durationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = std::size_t{1} << 10;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes > 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Double-quoted with backslash escapes, as addresses appear in error texts.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// ---------------------------------------------------------------------------
// TLS

int verifyNoteIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// What certificate verification found wrong, kept per connection.
struct VerifyNote {
  std::string host;
  bool hostIsIp = false;
  std::string failure;
};

std::string timeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "an unreadable time";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string nowText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string hostMismatch(X509* leaf, const VerifyNote& note) {
  std::string dns, ips;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* s = name->d.dNSName;
      if (!dns.empty()) dns += ", ";
      dns.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                 static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = name->d.iPAddress;
      char buf[INET6_ADDRSTRLEN] = "";
      int length = ASN1_STRING_length(s);
      if (length == 4 || length == 16) {
        inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), buf, sizeof buf);
        if (!ips.empty()) ips += ", ";
        ips += buf;
      }
    }
  }
  GENERAL_NAMES_free(names);
  std::string valid = dns;
  if (!ips.empty()) valid += (valid.empty() ? "" : ", ") + ips;
  if (valid.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + note.host;
  }
  return "x509: certificate is valid for " + valid + ", not " + note.host;
}

std::string describeVerifyFailure(X509_STORE_CTX* store, const VerifyNote& note) {
  int error = X509_STORE_CTX_get_error(store);
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "x509: certificate signed by unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return hostMismatch(X509_STORE_CTX_get0_cert(store), note);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "x509: certificate has expired or is not yet valid: current time " + nowText() +
             " is after " + timeText(cert != nullptr ? X509_get0_notAfter(cert) : nullptr);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid: current time " + nowText() +
             " is before " + timeText(cert != nullptr ? X509_get0_notBefore(cert) : nullptr);
    case X509_V_ERR_INVALID_PURPOSE:
      return "x509: certificate specifies an incompatible key usage";
    default:
      return std::string("x509: ") + X509_verify_cert_error_string(error);
  }
}

int verifyCallback(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* note =
      ssl != nullptr ? static_cast<VerifyNote*>(SSL_get_ex_data(ssl, verifyNoteIndex())) : nullptr;
  if (note != nullptr && note->failure.empty()) note->failure = describeVerifyFailure(store, *note);
  return 0;
}

// The client context: TLS 1.2 and 1.3, the groups in order of preference,
// peer verification through `verifyCallback`. Fails when any of it cannot
// be set.
std::expected<SSL_CTX*, std::string> newTlsContext() {
  // The machine's OpenSSL configuration plays no part: same behaviour
  // everywhere. The library's tables are left to the end of the process
  // rather than freed one by one at exit.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    return std::unexpected("cannot start the TLS library");
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected("cannot create the TLS context");
  auto failed = [ctx](std::string what) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return std::unexpected(std::move(what));
  };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return failed("cannot limit the TLS versions");
  }
  // The hybrid post-quantum group leads when this OpenSSL knows it, and the
  // first ClientHello carries key shares for it and for X25519 ("*"), so a
  // server without the hybrid group needs no second round. An OpenSSL that
  // knows neither (3.0) gets the classic list with X25519's share alone.
  if (SSL_CTX_set1_groups_list(ctx, "*X25519MLKEM768:*X25519:P-256:P-384:P-521") != 1) {
    ERR_clear_error();
    if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384:P-521") != 1) {
      return failed("cannot set the key-exchange groups");
    }
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
  ERR_clear_error();
  return ctx;
}

// ---------------------------------------------------------------------------
// Reply body: kept whole in memory, gunzipped on the fly, never above the cap.

class BodySink {
 public:
  enum class Failure { kNone, kTooLarge, kCorrupt, kTruncated };

  explicit BodySink(std::size_t limit) : limit_(limit) {}
  ~BodySink() {
    if (zActive_) (void)inflateEnd(&z_);  // frees; nothing to report
  }
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  void start(bool gzip, std::optional<std::uint64_t> length) {
    gzip_ = gzip;
    if (zActive_ && inflateReset(&z_) != Z_OK) {
      // Start afresh rather than go on from an unknown state.
      (void)inflateEnd(&z_);
      zActive_ = false;
    }
    out_.clear();
    failure_ = Failure::kNone;
    sawInput_ = false;
    memberDone_ = false;
    if (!gzip && length) reserveExactly(static_cast<std::size_t>(std::min<std::uint64_t>(*length, limit_)));
  }

  bool write(const char* data, std::size_t size) {
    if (failure_ != Failure::kNone) return false;
    if (size == 0) return true;
    sawInput_ = true;
    if (!gzip_) {
      if (size > limit_ - out_.size()) return fail(Failure::kTooLarge, "");
      grow(out_.size() + size);
      out_.append(data, size);
      return true;
    }
    return inflateInput(reinterpret_cast<const unsigned char*>(data), size);
  }

  // The raw body has ended.
  bool finish() {
    if (failure_ != Failure::kNone) return false;
    if (gzip_ && sawInput_ && !memberDone_) return fail(Failure::kTruncated, "unexpected EOF");
    return true;
  }

  Failure failure() const { return failure_; }
  const std::string& failureText() const { return failureText_; }
  std::string take() { return std::move(out_); }

 private:
  bool fail(Failure kind, std::string text) {
    failure_ = kind;
    failureText_ = std::move(text);
    return false;
  }

  void reserveExactly(std::size_t capacity) {
    if (capacity <= out_.capacity()) return;
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(out_);
    out_.swap(bigger);
  }

  // Room for `needed` bytes, growing geometrically but never past the cap.
  void grow(std::size_t needed) {
    if (needed <= out_.capacity()) return;
    reserveExactly(std::min(limit_, std::max({needed, out_.capacity() * 2, std::size_t{16384}})));
  }

  bool inflateInput(const unsigned char* data, std::size_t size) {
    if (!zActive_) {
      z_ = z_stream{};
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
        return fail(Failure::kCorrupt, "gzip: cannot start decompression");
      }
      zActive_ = true;
    }
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(size);
    while (z_.avail_in > 0) {
      if (memberDone_) {  // another gzip member follows
        if (inflateReset(&z_) != Z_OK) return fail(Failure::kCorrupt, "gzip: cannot restart decompression");
        memberDone_ = false;
      }
      uInt inBefore = z_.avail_in;
      bool madeOutput = false;
      int result;
      if (out_.size() == limit_) {
        // At the cap: one more byte of output means the body is too large.
        unsigned char probe;
        z_.next_out = &probe;
        z_.avail_out = 1;
        result = inflate(&z_, Z_NO_FLUSH);
        if (z_.avail_out == 0) return fail(Failure::kTooLarge, "");
      } else {
        std::size_t used = out_.size();
        grow(used + 1);
        std::size_t room = std::min<std::size_t>(out_.capacity() - used, 1u << 30);
        out_.resize(used + room);
        z_.next_out = reinterpret_cast<unsigned char*>(out_.data() + used);
        z_.avail_out = static_cast<uInt>(room);
        result = inflate(&z_, Z_NO_FLUSH);
        madeOutput = z_.avail_out < room;
        out_.resize(used + room - z_.avail_out);
      }
      if (result == Z_STREAM_END) {
        memberDone_ = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return fail(Failure::kCorrupt,
                    std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "invalid compressed data"));
      } else if (z_.avail_in == inBefore && !madeOutput) {
        return fail(Failure::kCorrupt, "gzip: invalid compressed data");
      }
    }
    return true;
  }

  std::size_t limit_;
  bool gzip_ = false;
  bool sawInput_ = false;
  bool memberDone_ = false;
  bool zActive_ = false;
  z_stream z_{};
  std::string out_;
  Failure failure_ = Failure::kNone;
  std::string failureText_;
};

// The reply parser: keeps of the head only what the exchange reads (status,
// the first Location and Content-Encoding), hands body bytes to a BodySink,
// and holds every part of the reply that is not body to its limits. A
// field is never stored, so its length cannot trip the parser's own storage.
class ReplyParser : public http::basic_parser<false> {
 public:
  ReplyParser(BodySink& sink, std::size_t bodyLimit) : sink_(sink) {
    header_limit(static_cast<std::uint32_t>(kHeadLimit));
    body_limit(bodyLimit);
  }

  unsigned status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }
  // Why the parser stopped at a limit; empty when it did not.
  const std::string& limitCause() const { return limitCause_; }

  // `used` more bytes of the connection went into this reply: body bytes,
  // and everything else (head, chunk lines and extensions, trailers), which
  // may not exceed the head limit in all.
  bool account(std::size_t used) {
    consumed_ += used;
    if (consumed_ - bodyBytes_ <= kHeadLimit) return true;
    limitCause_ = headLimitCause();
    return false;
  }

  static std::string headLimitCause() {
    return "reply head exceeds the " + sizeText(kHeadLimit) + " limit";
  }
  static std::string fieldLimitCause() {
    return "reply header field exceeds the " + sizeText(kFieldLimit) + " limit";
  }

 private:
  void on_request_impl(http::verb, beast::string_view, beast::string_view, int,
                       beast::error_code& ec) override {
    ec = http::error::bad_method;
  }

  void on_response_impl(int code, beast::string_view, int, beast::error_code& ec) override {
    status_ = static_cast<unsigned>(code);
    ec = {};
  }

  // Head fields and, after the body, trailer fields.
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    ec = {};
    // As the field stood on its line: name, ": ", value, CR LF.
    if (nameText.size() + value.size() + 4 > kFieldLimit) {
      limitCause_ = fieldLimitCause();
      ec = http::error::header_limit;
      return;
    }
    if (is_header_done()) return;  // a trailer: counted by `account`, not used
    if (name == http::field::location && !location_) location_.emplace(value);
    if (name == http::field::content_encoding && !contentEncoding_) contentEncoding_.emplace(value);
  }

  void on_header_impl(beast::error_code& ec) override { ec = {}; }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code& ec) override {
    bool gzip = contentEncoding_ && beast::iequals(*contentEncoding_, "gzip");
    sink_.start(gzip, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    ec = {};
  }

  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return take(body, ec);
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
    ec = {};
  }

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code& ec) override {
    return take(body, ec);
  }

  void on_finish_impl(beast::error_code& ec) override { ec = {}; }

  std::size_t take(beast::string_view body, beast::error_code& ec) {
    if (!sink_.write(body.data(), body.size())) {
      ec = sink_.failure() == BodySink::Failure::kTooLarge
               ? beast::error_code(http::error::body_limit)
               : beast::error_code(beast::errc::make_error_code(beast::errc::illegal_byte_sequence));
      return 0;
    }
    bodyBytes_ += body.size();
    ec = {};
    return body.size();
  }

  BodySink& sink_;
  unsigned status_ = 0;
  std::optional<std::string> location_;
  std::optional<std::string> contentEncoding_;
  std::string limitCause_;
  std::size_t consumed_ = 0;
  std::size_t bodyBytes_ = 0;
};

// ---------------------------------------------------------------------------
// One request and its reply.

struct Target {
  std::string url;        // the full address, as error texts show it
  std::string host;       // name or address to connect to and to verify
  std::string port;
  std::string authority;  // Host line
  std::string path;       // request target
  bool hostIsIp = false;
};

// A host name made only of what a DNS name can hold: letters, digits,
// hyphens, underscores and dots. Percent-decoding can put anything into a
// name, a NUL or a blank among them, and such a name would be cut short or
// read differently by the resolver and by the certificate check. Lengths
// are the resolver's to judge.
bool IsDnsName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

std::expected<Target, std::string> targetOf(urls::url_view url) {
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
      if (!IsDnsName(t.host)) return std::unexpected("invalid host name " + quoted(t.host));
      t.authority = t.host;
      break;
    default:
      return std::unexpected("invalid host " + quoted(url.encoded_host()));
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
      return std::unexpected("invalid port " + quoted(port) + " (not 1 to 65535)");
    }
    t.port = std::to_string(value);
    t.authority += ":" + std::string(port);
  }
  t.path = std::string(url.encoded_target());
  if (t.path.empty() || t.path[0] != '/') t.path.insert(0, "/");
  return t;
}

struct Reply {
  unsigned status = 0;
  std::string location;  // set when the reply is a redirect to be followed
  std::string body;
};

// Why a request failed. Transport failures are reported with the request's
// method and address; failures while reading the body stand alone.
struct Failure {
  std::string cause;
  bool reading = false;
};

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class Exchange {
 public:
  Exchange(const Settings& settings, asio::ssl::context& tls)
      : settings_(settings),
        tls_(tls),
        deadline_(Clock::now() + settings.exchangeTimeout) {}

  // True when a name lookup was left running in the background; the
  // io_context must then never run again nor be destroyed (that would wait).
  bool abandoned() const { return abandoned_; }
  asio::io_context& io() { return io_; }

  std::expected<Reply, Failure> roundTrip(const Target& target, http::verb method) {
    tcp::resolver::results_type endpoints;
    if (auto failure = resolve(target, endpoints)) return std::unexpected(*failure);

    beast::ssl_stream<beast::tcp_stream> stream(io_, tls_);
    auto& tcpStream = beast::get_lowest_layer(stream);
    beast::error_code ec;

    auto connectBy = std::min(Clock::now() + settings_.connectTimeout, deadline_);
    tcpStream.expires_at(connectBy);
    run([&](auto done) { tcpStream.async_connect(endpoints, [done](beast::error_code e, const tcp::endpoint&) { done(e); }); }, ec);
    if (ec == beast::error::timeout) return fail(connectBy < deadline_ ? connectLimit() : wholeLimit());
    if (ec) return fail(connectCause(ec));

    if (auto failure = prepareVerification(stream.native_handle(), target)) return fail(*failure);
    VerifyNote note{target.host, target.hostIsIp, {}};
    SSL* ssl = stream.native_handle();
    if (SSL_set_ex_data(ssl, verifyNoteIndex(), &note) != 1) {
      return fail("tls: cannot attach the verification record");
    }
    tcpStream.expires_at(deadline_);
    ERR_clear_error();
    run([&](auto done) { stream.async_handshake(asio::ssl::stream_base::client, done); }, ec);
    (void)SSL_set_ex_data(ssl, verifyNoteIndex(), nullptr);  // cannot fail: the slot exists
    if (ec == beast::error::timeout) return fail(wholeLimit());
    if (!note.failure.empty()) return fail("tls: failed to verify certificate: " + note.failure);
    if (ec) return fail(tlsCause(ec));
    ERR_clear_error();

    http::request<http::empty_body> request{method, target.path, 11};
    fillHead(request, target, method);
    run([&](auto done) { http::async_write(stream, request, [done](beast::error_code e, std::size_t) { done(e); }); }, ec);
    if (ec == beast::error::timeout) return fail(wholeLimit());
    if (ec) return fail("write: " + lowerFirst(ec.message()));

    BodySink sink(settings_.bodyLimit);
    beast::flat_buffer buffer(kBufferLimit);
    std::optional<ReplyParser> parser;
    for (int informational = 0;; ++informational) {
      parser.emplace(sink, settings_.bodyLimit);
      read(stream, buffer, *parser, true, ec);
      if (ec == beast::error::timeout) return fail(wholeLimit());
      if (!parser->limitCause().empty()) return fail(parser->limitCause());
      if (ec == http::error::body_limit) return fail(sizeLimit());
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return fail(ReplyParser::headLimitCause());
      }
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return fail("server closed the connection before a complete reply head");
      }
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        return fail("malformed HTTP response: " + ec.message());
      }
      if (ec) return fail("read: " + lowerFirst(ec.message()));
      unsigned status = parser->status();
      if (status < 100 || status >= 200 || status == 101) break;
      if (informational + 1 >= kMaxInformational) return fail("too many 1xx informational responses");
    }

    Reply reply;
    reply.status = parser->status();
    if (isRedirect(reply.status) && parser->location() && !parser->location()->empty()) {
      reply.location = *parser->location();
      return reply;
    }

    parser->eager(true);
    read(stream, buffer, *parser, false, ec);
    if (!parser->limitCause().empty()) return fail(parser->limitCause());
    if (ec == http::error::buffer_overflow) return fail(ReplyParser::headLimitCause());
    if (sink.failure() == BodySink::Failure::kTooLarge || ec == http::error::body_limit) {
      return fail(sizeLimit());
    }
    if (ec == beast::error::timeout) return fail(wholeLimit());
    if (sink.failure() != BodySink::Failure::kNone) return readFail(sink.failureText());
    if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
      return readFail("unexpected EOF");
    }
    if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
      return readFail("malformed chunked encoding");
    }
    if (ec) return readFail("read: " + lowerFirst(ec.message()));
    if (!sink.finish()) return readFail(sink.failureText());
    reply.body = sink.take();
    return reply;
  }

 private:
  static std::unexpected<Failure> fail(std::string cause) { return std::unexpected(Failure{std::move(cause), false}); }
  static std::unexpected<Failure> readFail(std::string cause) { return std::unexpected(Failure{std::move(cause), true}); }

  std::string connectLimit() const {
    return "connection not established within the " + durationText(settings_.connectTimeout) + " limit";
  }
  std::string wholeLimit() const {
    return "exchange not finished within the " + durationText(settings_.exchangeTimeout) + " limit";
  }
  std::string sizeLimit() const {
    return "reply body exceeds the " + sizeText(settings_.bodyLimit) + " limit";
  }

  // Starts one asynchronous operation and runs the loop until it completes.
  template <class Start>
  void run(Start start, beast::error_code& ec) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code e) { result = e; });
    io_.restart();
    while (!result && io_.run_one() > 0) {
    }
    ec = result.value_or(asio::error::operation_aborted);
  }

  // Reads from `stream` into `buffer` and parses until the reply head
  // (`headOnly`) or the whole reply is in. The buffer's own limit bounds
  // every line that must be whole before it can be parsed (the head, a chunk
  // line, the trailers); the parser bounds all the rest.
  template <class Stream>
  void read(Stream& stream, beast::flat_buffer& buffer, ReplyParser& parser, bool headOnly,
            beast::error_code& ec) {
    ec = {};
    for (;;) {
      if (headOnly ? parser.is_header_done() : parser.is_done()) return;
      if (buffer.size() > 0) {
        std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (!parser.account(used)) {
          ec = http::error::header_limit;
          return;
        }
        if (ec && ec != http::error::need_more) return;
        bool progressed = !ec && used > 0;
        ec = {};
        if (progressed) continue;
      }
      if (buffer.size() >= buffer.max_size()) {
        ec = http::error::buffer_overflow;
        return;
      }
      std::size_t room = std::min<std::size_t>(buffer.max_size() - buffer.size(), 65536);
      auto space = buffer.prepare(room);
      std::size_t got = 0;
      run([&](auto done) {
        stream.async_read_some(space, [done, &got](beast::error_code e, std::size_t n) {
          got = n;
          done(e);
        });
      }, ec);
      buffer.commit(got);
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        // The peer closed, with or without a TLS close_notify: the end of a
        // body that runs until the connection closes, a cut otherwise.
        if (!parser.got_some()) {
          ec = http::error::end_of_stream;
          return;
        }
        ec = {};
        parser.put_eof(ec);
        return;
      }
      if (ec) return;
    }
  }

  // The name the server is asked for and the name or address its
  // certificate must carry. Any failure here fails the connection: a
  // handshake without them would accept a certificate for any host.
  static std::optional<std::string> prepareVerification(SSL* ssl, const Target& target) {
    if (ssl == nullptr) return "tls: no connection state";
    if (!target.hostIsIp && SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) {
      return "tls: cannot set the server name";
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (param == nullptr) return "tls: no verification parameters";
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    int set = target.hostIsIp
                  ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                  : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (set != 1) return "tls: cannot set the host to verify";
    if (verifyNoteIndex() < 0) return "tls: no slot for the verification record";
    return std::nullopt;
  }

  std::optional<Failure> resolve(const Target& target, tcp::resolver::results_type& endpoints) {
    beast::error_code ec;
    auto address = asio::ip::make_address(target.host, ec);
    unsigned long port = std::strtoul(target.port.c_str(), nullptr, 10);
    if (!ec && port > 0 && port < 65536) {
      endpoints = tcp::resolver::results_type::create(
          tcp::endpoint(address, static_cast<unsigned short>(port)), target.host, target.port);
      return std::nullopt;
    }
    auto resolver = std::make_unique<tcp::resolver>(io_);
    asio::steady_timer timer(io_, std::min(Clock::now() + settings_.connectTimeout, deadline_));
    bool resolved = false, timedOut = false;
    resolver->async_resolve(target.host, target.port,
                            [&](beast::error_code e, tcp::resolver::results_type results) {
                              ec = e;
                              endpoints = std::move(results);
                              resolved = true;
                            });
    timer.async_wait([&](beast::error_code e) { timedOut = !e; });
    io_.restart();
    while (!resolved && !timedOut && io_.run_one() > 0) {
    }
    if (!resolved) {
      // The lookup cannot be interrupted; leave it behind.
      abandoned_ = true;
      (void)resolver.release();
      return Failure{Clock::now() + settings_.connectTimeout <= deadline_ ? connectLimit() : wholeLimit(), false};
    }
    timer.cancel();
    while (io_.poll_one() > 0) {
    }
    if (!ec) return std::nullopt;
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data) {
      return ec == asio::error::host_not_found_try_again
                 ? Failure{"lookup " + target.host + ": " + lowerFirst(ec.message()), false}
                 : Failure{"no such host", false};
    }
    return Failure{"lookup " + target.host + ": " + lowerFirst(ec.message()), false};
  }

  static std::string connectCause(const beast::error_code& ec) {
    if (ec == asio::error::connection_refused) return "connection refused";
    return "connect: " + lowerFirst(ec.message());
  }

  static std::string tlsCause(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
      const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
      return std::string("tls: ") + (reason != nullptr ? reason : "handshake failed");
    }
    if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof) {
      return "tls: connection closed during the handshake";
    }
    return "tls: " + lowerFirst(ec.message());
  }

  void fillHead(http::request<http::empty_body>& request, const Target& target,
                http::verb method) const {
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
    request.insert("Origin", settings_.origin);
    request.insert("Referer", settings_.origin + "/");
    request.insert("Sec-Ch-Ua",
                   "\"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Microsoft Edge\";v=\"116\"");
    request.insert("Sec-Ch-Ua-Mobile", "?0");
    request.insert("Sec-Ch-Ua-Platform", "\"Windows\"");
    request.insert("Sec-Fetch-Dest", "empty");
    request.insert("Sec-Fetch-Mode", "cors");
    request.insert("Sec-Fetch-Site", "same-site");
    request.insert("Accept-Encoding", "gzip");
  }

  const Settings& settings_;
  asio::ssl::context& tls_;
  Clock::time_point deadline_;
  asio::io_context io_{1};
  bool abandoned_ = false;
};

Error clientError(std::string_view url, std::string_view cause) {
  std::string text = "Post ";
  text += quoted(url);
  text += ": ";
  text += cause;
  return Error{std::move(text)};
}

}  // namespace

struct Client::Tls {
  // The compiled-in bundle was scanned when the program was built; any
  // other text is scanned here. The roots are the context's only anchors:
  // a context they cannot be attached to is not used.
  static std::expected<std::unique_ptr<Tls>, std::string> Make(std::string_view pem) {
    auto ctx = newTlsContext();
    if (!ctx) return std::unexpected("tls: " + ctx.error());
    // Owns `*ctx` from here on.
    auto tls = std::unique_ptr<Tls>(new Tls(pem, *ctx));
    X509_STORE* store = SSL_CTX_get_cert_store(tls->context.native_handle());
    if (store == nullptr || !AttachRoots(store, &tls->roots)) {
      ERR_clear_error();
      return std::unexpected("tls: cannot attach the trust anchors");
    }
    return tls;
  }

  RootIndex roots;
  asio::ssl::context context;

 private:
  Tls(std::string_view pem, SSL_CTX* ctx)
      : roots(IsEmbeddedRoots(pem) ? RootIndex(pem, EmbeddedRootBlocks()) : RootIndex(pem)),
        context(ctx) {}
};

Client::Client(Settings settings) : settings_(std::move(settings)) {}
Client::~Client() = default;

std::expected<std::string, Error> Client::FetchLatest() {
  std::string address = "https://" + settings_.host + std::string(kPath);
  // Whatever is thrown on the way (memory, a library's own limits) ends
  // this exchange with an error, never the process.
  try {
    return fetch(address);
  } catch (const std::bad_alloc&) {
    return std::unexpected(clientError(address, "out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(clientError(address, std::string("internal error: ") + e.what()));
  } catch (...) {
    return std::unexpected(clientError(address, "internal error"));
  }
}

std::expected<std::string, Error> Client::fetch(const std::string& address) {
  urls::url current;
  std::expected<Target, std::string> target = std::unexpected("invalid service address");
  if (auto parsed = urls::parse_uri(address)) {
    current = *parsed;
    target = targetOf(current);
  }
  if (!target) return std::unexpected(clientError(address, target.error()));

  if (!tls_) {
    auto made = Tls::Make(settings_.rootsPem);
    if (!made) return std::unexpected(clientError(address, made.error()));
    tls_ = std::move(*made);
  }
  auto exchange = std::make_unique<Exchange>(settings_, tls_->context);

  http::verb method = http::verb::post;
  for (int sent = 1;; ++sent) {
    auto reply = exchange->roundTrip(*target, method);
    if (!reply) {
      if (exchange->abandoned()) (void)exchange.release();
      if (reply.error().reading) return std::unexpected(Error{std::move(reply.error().cause)});
      return std::unexpected(clientError(target->url, reply.error().cause));
    }
    if (reply->location.empty()) return std::move(reply->body);

    urls::url next;
    auto reference = urls::parse_uri_reference(reply->location);
    if (!reference || urls::resolve(current, *reference, next).has_error()) {
      std::string why = reference ? "cannot resolve it" : reference.error().message();
      return std::unexpected(clientError(
          target->url, "failed to parse Location header " + quoted(reply->location) + ": " + why));
    }
    if (sent >= kMaxRequests) {
      return std::unexpected(clientError(next.buffer(), "stopped after 10 redirects"));
    }
    if (next.scheme_id() != urls::scheme::https) {
      return std::unexpected(clientError(next.buffer(), "refusing redirect to a non-HTTPS address"));
    }
    target = targetOf(next);
    if (!target) return std::unexpected(clientError(next.buffer(), target.error()));
    if (reply->status == 301 || reply->status == 302 || reply->status == 303) {
      method = http::verb::get;
    }
    current = std::move(next);
  }
}

}  // namespace rates
