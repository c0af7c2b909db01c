// Reading a reply within its limits.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "rates/body_sink.h"
#include "rates/cause_text.h"

namespace rates {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// Everything of the replies to one request that is not body: the heads
// (status line and fields) of the informational replies and of the reply,
// chunk lines and their extensions, and trailers; and one field within it,
// counted whole: its name, the colon, every blank, the value, every line
// end, and the lines it is continued on.
inline constexpr std::size_t kHeadLimit = std::size_t{1} << 20;
inline constexpr std::size_t kFieldLimit = std::size_t{64} << 10;

// The fields of a reply head or of its trailers, as they arrive: where the
// section ends (its empty line), and whether each field is within the
// field limit. A field goes on over the lines that start with a blank after
// it (obs-fold), which are counted with it. Offsets are from the section's
// start, so its bytes may move between scans; each byte is looked at about
// once, whatever pieces the section comes in.
class FieldSection {
 public:
  enum class State { kMore, kDone, kFieldTooLong };
  static constexpr std::size_t kNone = ~std::size_t{0};

  // A head starts with its status line, which is no field.
  explicit FieldSection(bool statusLine)
      : fieldStart_(statusLine ? kNone : 0), statusLine_(statusLine) {}

  // Scans `data[0, size)`: what was scanned before and what came since.
  State Scan(const char* data, std::size_t size) {
    while (pos_ < size) {
      const void* found = std::memchr(data + pos_, '\n', size - pos_);
      if (found == nullptr) {
        pos_ = size;
        break;
      }
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      if (lf == 0 || data[lf - 1] != '\r') {  // a line feed alone ends no line
        pos_ = lf + 1;
        continue;
      }
      if (lf == lineStart_ + 1) {  // the empty line
        end_ = lf + 1;
        return State::kDone;
      }
      // Whether the field goes on depends on the next line's first byte.
      if (lf + 1 == size) {
        pos_ = lf;
        break;
      }
      const bool fold = fieldStart_ != kNone && (data[lf + 1] == ' ' || data[lf + 1] == '\t');
      if (!fold) {
        if (fieldStart_ != kNone && lf + 1 - fieldStart_ > kFieldLimit) return State::kFieldTooLong;
        fieldStart_ = lf + 1;
      }
      lineStart_ = pos_ = lf + 1;
    }
    // A field whose end has not come yet.
    if (fieldStart_ != kNone && size - fieldStart_ > kFieldLimit) return State::kFieldTooLong;
    return State::kMore;
  }

  // One past the empty line, once `scan` gave kDone.
  std::size_t end() const { return end_; }

  // Undoes the folding of the section `data[0, end())` that `scan` found
  // whole, as HTTP/1.1 asks of a recipient: each fold, with the blanks
  // around it, becomes one blank. The section is moved up to end where it
  // ended, and where it now starts is returned.
  std::size_t Unfold(char* data) const {
    std::size_t w = 0, r = 0;
    if (statusLine_) {  // nothing of the status line is a fold
      w = r = std::string_view(data, end_).find("\r\n") + 2;
    }
    bool folded = false;
    while (r < end_) {
      if (!isFold(data, r)) {
        data[w++] = data[r++];
        continue;
      }
      while (w > 0 && isBlank(data[w - 1])) --w;
      while (isFold(data, r)) {
        r += 2;
        while (r < end_ && isBlank(data[r])) ++r;
      }
      data[w++] = ' ';
      folded = true;
    }
    if (!folded) return 0;
    std::memmove(data + end_ - w, data, w);
    return end_ - w;
  }

  // Undoes the folding of the section `data[0, end())` in place, each fold's
  // line end becoming two blanks: for trailers, whose bytes the parser
  // reads where they are, and whose values are not used.
  void BlankFolds(char* data) const {
    for (std::size_t r = 0; r < end_; ++r) {
      if (isFold(data, r)) data[r] = data[r + 1] = ' ';
    }
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t'; }
  // A line end at `r` followed by a blank: within a section whose end is
  // its empty line, only within a field (a line after the status line that
  // starts with a blank belongs to no field, and the parser refuses it).
  bool isFold(const char* data, std::size_t r) const {
    return r + 2 < end_ && data[r] == '\r' && data[r + 1] == '\n' && isBlank(data[r + 2]);
  }

  std::size_t pos_ = 0;        // next byte to look at for a line end
  std::size_t lineStart_ = 0;  // the line being read
  std::size_t fieldStart_;     // the field being read; kNone on the status line
  std::size_t end_ = 0;
  bool statusLine_;
};

// The reply parser: keeps of the head only what the exchange reads (status,
// the first Location and Content-Encoding), hands body bytes to a BodySink,
// and holds every part of the reply that is not body to its limits. The
// head is handed to it only when whole, its fields checked and unfolded
// (`readyHead`); a field is never stored, so its length cannot trip the
// parser's own storage.
class ReplyParser : public http::basic_parser<false> {
 public:
  // `nonBody` counts what is not body in all the replies to one request,
  // this one's included.
  ReplyParser(BodySink& sink, std::size_t bodyLimit, std::size_t& nonBody)
      : sink_(sink), nonBody_(nonBody) {
    header_limit(static_cast<std::uint32_t>(kHeadLimit));
    body_limit(bodyLimit);
  }

  unsigned Status() const { return status_; }
  const std::optional<std::string>& Location() const { return location_; }
  // Whether the body is announced gzip-encoded; known with the head.
  bool Gzip() const { return contentEncoding_ && beast::iequals(*contentEncoding_, "gzip"); }
  // Why the parser stopped at a limit; empty when it did not.
  const std::string& LimitCause() const { return limitCause_; }

  enum class Head { kMore, kReady, kOverLimit };

  // Readies the reply head at the start of `buffer` for the parser: more of
  // it is needed, or it is whole, every field within the field limit, the
  // head within what is left of the limit of all that is not body, and its
  // folded fields unfolded; or a limit is exceeded (`limitCause`).
  Head ReadyHead(beast::flat_buffer& buffer) {
    if (headReady_) return Head::kReady;
    auto* data = static_cast<char*>(buffer.data().data());
    switch (head_.Scan(data, buffer.size())) {
      case FieldSection::State::kFieldTooLong:
        limitCause_ = FieldLimitCause();
        return Head::kOverLimit;
      case FieldSection::State::kMore:
        if (nonBody_ + buffer.size() <= kHeadLimit) return Head::kMore;
        limitCause_ = HeadLimitCause();
        return Head::kOverLimit;
      case FieldSection::State::kDone:
        break;
    }
    if (nonBody_ + head_.end() > kHeadLimit) {
      limitCause_ = HeadLimitCause();
      return Head::kOverLimit;
    }
    // The bytes the folds took are not handed to the parser, yet came.
    const std::size_t removed = head_.Unfold(data);
    buffer.consume(removed);
    nonBody_ += removed;
    headReady_ = true;
    return Head::kReady;
  }

  // Parses what `buffer` holds, as `put` does.
  std::size_t Feed(beast::flat_buffer& buffer, beast::error_code& ec) {
    inputEnd_ = static_cast<char*>(buffer.data().data()) + buffer.size();
    const std::size_t used = put(buffer.data(), ec);
    inputEnd_ = nullptr;
    return used;
  }

  // `used` more bytes of the connection went into this reply: body bytes,
  // and everything else (head, chunk lines and extensions, trailers), which
  // with what the replies before it took may not exceed the head limit.
  bool Account(std::size_t used) {
    nonBody_ += used - (bodyBytes_ - bodyCounted_);
    bodyCounted_ = bodyBytes_;
    if (nonBody_ <= kHeadLimit) return true;
    limitCause_ = HeadLimitCause();
    return false;
  }

  static std::string HeadLimitCause() {
    return "reply head exceeds the " + SizeText(kHeadLimit) + " limit";
  }
  static std::string FieldLimitCause() {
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

  // Head fields and, after the body, trailer fields, both checked against
  // the field limit before the parser reads them.
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     beast::error_code& ec) override {
    ec = {};
    if (is_header_done()) return;  // a trailer: counted by `account`, not used
    if (name == http::field::location && !location_) location_.emplace(value);
    if (name == http::field::content_encoding && !contentEncoding_) contentEncoding_.emplace(value);
  }

  void on_header_impl(beast::error_code& ec) override { ec = {}; }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code& ec) override {
    sink_.Start(Gzip(), length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    ec = {};
  }

  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return take(body, ec);
  }

  // The last chunk's line is called for when the trailers after it are all
  // in the input, before the parser reads them: they are checked, and their
  // folds undone where they stand, here. The input is the exchange's own
  // buffer, handed over by `feed`.
  void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions,
                            beast::error_code& ec) override {
    ec = {};
    if (size != 0 || inputEnd_ == nullptr) return;
    char* trailers = const_cast<char*>(extensions.data()) + extensions.size() + 2;
    FieldSection section(false);
    switch (section.Scan(trailers, static_cast<std::size_t>(inputEnd_ - trailers))) {
      case FieldSection::State::kFieldTooLong:
        limitCause_ = FieldLimitCause();
        ec = http::error::header_limit;
        return;
      case FieldSection::State::kDone:
        section.BlankFolds(trailers);
        return;
      case FieldSection::State::kMore:
        return;
    }
  }

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code& ec) override {
    return take(body, ec);
  }

  void on_finish_impl(beast::error_code& ec) override { ec = {}; }

  std::size_t take(beast::string_view body, beast::error_code& ec) {
    if (!sink_.Write(body.data(), body.size())) {
      ec =
          sink_.FailureKind() == BodySink::Failure::kTooLarge
              ? beast::error_code(http::error::body_limit)
              : beast::error_code(beast::errc::make_error_code(beast::errc::illegal_byte_sequence));
      return 0;
    }
    bodyBytes_ += body.size();
    ec = {};
    return body.size();
  }

  BodySink& sink_;
  std::size_t& nonBody_;
  FieldSection head_{true};
  bool headReady_ = false;
  char* inputEnd_ = nullptr;  // while `feed` parses: the end of its input
  unsigned status_ = 0;
  std::optional<std::string> location_;
  std::optional<std::string> contentEncoding_;
  std::string limitCause_;
  std::size_t bodyBytes_ = 0;
  std::size_t bodyCounted_ = 0;  // of bodyBytes_, what `account` has taken off
};

}  // namespace rates
