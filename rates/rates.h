// The bank's latest-rates exchange: one HTTPS POST and the decoding of its reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace rates {

/// One rate record, every field exactly as the service sent it. The texts
/// are views: of a `Records` store when read from one, of the caller's texts
/// when handed to one.
struct GetLatestData {
  std::string_view CurrencyType;
  std::string_view CurrencyCHName;
  std::string_view CurrencyENName;
  std::string_view Reference;
  std::string_view ForeignBuy;
  std::string_view ForeignSell;
  std::string_view CashBuy;
  std::string_view CashSell;
  std::string_view PublishDate;
  std::string_view PublishTime;
};

/// A failure, carrying the text shown to the user.
struct Error {
  std::string text;
};

/// The rate records of a reply, in order. All texts live in one buffer, and
/// a record keeps only its non-empty fields: a record costs four bytes plus
/// eight per non-empty field, so a reply of millions of empty records
/// stays small. Elements are read as `GetLatestData` views, valid until the
/// store is changed or destroyed.
class Records {
 public:
  class const_iterator;

  /// The most non-empty fields a store holds, all records together.
  static constexpr std::size_t kMaxFields = UINT32_MAX - 1;

  Records() = default;
  /// A store of a list written out in code, which cannot fill it.
  Records(std::initializer_list<GetLatestData> records);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  GetLatestData operator[](std::size_t i) const;
  /// Every text of record `i`, back to back in field order.
  std::string_view Texts(std::size_t i) const;
  /// Whether record `i` is the same as the record before it, field for field.
  bool Repeats(std::size_t i) const;
  const_iterator begin() const;
  const_iterator end() const;

  /// Appends a copy of `record`'s texts; fails, the store unchanged, when
  /// its fields would take the store past `kMaxFields`.
  [[nodiscard]] std::expected<void, Error> Append(const GetLatestData& record);
  void clear();

  class Writer;

 private:
  // A field's texts follow one another in text_, so a field keeps only where
  // its text ends (the next field's starts there), with its index in the
  // record's field order in the top bits.
  using Field = std::uint64_t;
  static constexpr int kMemberShift = 60;
  static constexpr Field kEndMask = (Field{1} << kMemberShift) - 1;
  // Record `i`'s first field, and where field `f`'s text starts (the end of
  // the one before it).
  std::size_t firstField(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  std::size_t textStart(std::size_t f) const { return f == 0 ? 0 : fields_[f - 1] & kEndMask; }
  std::string text_;
  std::vector<Field> fields_;
  std::vector<std::uint32_t> ends_;  // per record: one past its last field
};

class Records::const_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = GetLatestData;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = GetLatestData;

  const_iterator() = default;
  const_iterator(const Records* records, std::size_t i) : records_(records), i_(i) {}
  GetLatestData operator*() const { return (*records_)[i_]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++i_;
    return old;
  }
  bool operator==(const const_iterator& o) const { return i_ == o.i_; }

 private:
  const Records* records_ = nullptr;
  std::size_t i_ = 0;
};

/// Fills a store in place, for a decoder that writes the texts itself
/// and knows their sizes beforehand: room for `count` records, `fields`
/// non-empty fields and `bytes` of text in all is made once, up front, by
/// `Open`, which fails when the fields would take the store past
/// `kMaxFields`. Then, record by record, `AddField` gives each non-empty field
/// in field order its member index (0 for CurrencyType to 9 for PublishTime)
/// and size, and returns where its text is to be written; `EndRecord`
/// closes the record. Every byte of text must be written before the store
/// is read. Nothing allocates after `Open`.
class Records::Writer {
 public:
  [[nodiscard]] static std::expected<Writer, Error> Open(Records& records, std::size_t count,
                                                         std::size_t fields, std::size_t bytes);

  char* AddField(std::size_t member, std::size_t size) {
    char* at = records_.text_.data() + written_;
    written_ += size;
    records_.fields_.push_back(Field{member} << kMemberShift | written_);
    return at;
  }
  void EndRecord() {
    records_.ends_.push_back(static_cast<std::uint32_t>(records_.fields_.size()));
  }

 private:
  Writer(Records& records, std::size_t count, std::size_t fields, std::size_t bytes);

  Records& records_;
  std::size_t written_;  // where the next field's text starts
};

inline Records::const_iterator Records::begin() const {
  return {this, 0};
}
inline Records::const_iterator Records::end() const {
  return {this, size()};
}

/// Decodes a reply body: syntax checked first, then fields matched; a non-zero
/// code fails with the body quoted.
std::expected<Records, Error> DecodeLatest(std::string_view body);

/// Where and how the exchange is made. `DefaultSettings` gives the values
/// compiled into the program; tests point a client elsewhere.
struct Settings {
  std::string host;           // rate service host, optionally with ":port"
  std::string origin;         // web-site origin for Origin and Referer
  std::string_view rootsPem;  // PEM text of the only trust anchors
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds exchangeTimeout{30'000};
  std::size_t bodyLimit = std::size_t{16} << 20;  // bytes, read or decompressed
};
Settings DefaultSettings();

/// Start-up: builds the trust anchors and installs the process-wide client
/// that `GetLatest` uses.
void InstallClient(const Settings& settings);

/// Fetches and decodes the latest rates through the process-wide client.
std::expected<Records, Error> GetLatest();

}  // namespace rates
