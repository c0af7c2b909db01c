// The reply body as it arrives: kept whole in memory, gunzipped on the fly
// when the reply says so, never above the size cap. Pure code: bytes in,
// the body or the reason it is unusable out.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rates {

class BodySink {
 public:
  enum class Failure { kNone, kTooLarge, kCorrupt, kTruncated };

  explicit BodySink(std::size_t limit) : limit_(limit) {}
  ~BodySink() {
    if (zActive_) (void)inflateEnd(&z_);  // frees; nothing to report
  }
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  void Start(bool gzip, std::optional<std::uint64_t> length) {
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
    if (!gzip && length)
      reserveExactly(static_cast<std::size_t>(std::min<std::uint64_t>(*length, limit_)));
  }

  bool Write(const char* data, std::size_t size) {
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
  bool Finish() {
    if (failure_ != Failure::kNone) return false;
    if (gzip_ && sawInput_ && !memberDone_) return fail(Failure::kTruncated, "unexpected EOF");
    return true;
  }

  Failure FailureKind() const { return failure_; }
  const std::string& FailureText() const { return failureText_; }
  std::string Take() { return std::move(out_); }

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
        if (inflateReset(&z_) != Z_OK)
          return fail(Failure::kCorrupt, "gzip: cannot restart decompression");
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
        return fail(
            Failure::kCorrupt,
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

}  // namespace rates
