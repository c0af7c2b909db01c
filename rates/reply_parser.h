// Reading a reply within its limits.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rates/body_sink.h"
#include "rates/cause_text.h"

namespace rates {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// The reply head (status line and fields) together with everything else in
// a reply that is not body (chunk lines and their extensions, trailers);
// and one field line within it.
inline constexpr std::size_t kHeadLimit = std::size_t{1} << 20;
inline constexpr std::size_t kFieldLimit = std::size_t{64} << 10;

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
    return "reply head exceeds the " + SizeText(kHeadLimit) + " limit";
  }
  static std::string fieldLimitCause() {
    return "reply header field exceeds the " + SizeText(kFieldLimit) + " limit";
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
      ec =
          sink_.failure() == BodySink::Failure::kTooLarge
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

}  // namespace rates
