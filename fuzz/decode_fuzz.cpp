// The reply decoder on raw body bytes, against a reference written here from
// the decoding rules.
//
// The reference parses the body into a tree (JSON as RFC 8259 has it: any
// byte from 0x20 on inside strings, invalid UTF-8 included), then applies the
// rules: keys matched exactly or by simple case folding (so U+017F matches s
// and U+212A matches k), null leaving a field as it is, "code" an integer
// literal within 64 bits, texts decoded with each byte that starts no UTF-8
// sequence and each unpaired surrogate escape giving U+FFFD, records decoded
// over the ones an earlier "data" left, and the first type mismatch failing
// the whole body. Checked: a malformed body fails with a syntax message; a
// well-formed one fails with a type-mismatch message exactly when the
// reference finds a mismatch, otherwise with "resp code is %d, body is %s"
// exactly when the code is not 0, otherwise yields exactly the reference's
// records. (Bodies nested deeper than the reference goes are only decoded.)
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "rates/rates.h"

namespace {

using fuzzcheck::Show;

// Bounds the recursion of value(): the outermost value has depth 0, so 1000 nested arrays or
// objects parse and the 1001st stops the parse.
constexpr int kMaxDepth = 1000;

// For an object, keys[i] names items[i], in document order with repeated keys kept, since
// reference() replays them one after another. A key is appended before its value is parsed, so the
// two lists match in length only after a successful parse.
struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;               // a number as written, or a decoded string
  std::vector<Value> items;       // array elements, or member values
  std::vector<std::string> keys;  // member keys
};

// Recursive-descent parser; `tooDeep` when nesting passes kMaxDepth.
class Parser {
 public:
  // Keeps a view, not a copy, so the body has to outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}
  bool tooDeep = false;

  // True when the body is exactly one value with optional white space around it; leftover bytes,
  // as in "1 2", make it malformed, and so does an empty body.
  bool Document(Value& v) {
    space();
    if (!value(v, 0)) return false;
    space();
    return at_ == s_.size();
  }

 private:
  bool more() const { return at_ < s_.size(); }
  // Needs more() to hold first. The cast keeps bytes from 0x80 up positive, so the "below 0x20"
  // test in string() doesn't reject them.
  unsigned char peek() const { return static_cast<unsigned char>(s_[at_]); }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  // substr() clamps at the end of the body, so a cut-off "nul" compares unequal instead of being
  // read past the end.
  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool digits() {
    const std::size_t from = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > from;
  }
  // A leading 0 ends the integer part, so for "01" this succeeds on "0" and leaves the "1" for the
  // caller to reject. It is also where value() sends every byte that starts no other kind of
  // value; those fail at digits().
  bool number(Value& v) {
    const std::size_t from = at_;
    if (more() && peek() == '-') ++at_;
    if (!more()) return false;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
    }
    v.kind = Value::kNumber;
    // Kept as written because integer() has to tell 1 from 1.0 and 1e0, which are valid JSON but
    // no integer literals.
    v.text = std::string(s_.substr(from, at_ - from));
    return true;
  }
  // Reads four hex digits at at_ without moving it, so callers advance themselves; -1 when fewer
  // than four bytes remain or one is no hex digit.
  int hex4() {
    if (s_.size() - at_ < 4) return -1;
    int r = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_ + static_cast<std::size_t>(i)];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      r = r * 16 + d;
    }
    return r;
  }
  // Expects at_ on the opening quote and leaves it just past the closing one. Object keys come
  // through here too, hence the check for the quote.
  bool string(std::string& out) {
    if (!more() || peek() != '"') return false;
    ++at_;
    out.clear();
    while (true) {
      if (!more()) return false;
      const unsigned char c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        char32_t cp;
        int n = fuzzcheck::DecodeUtf8(s_.substr(at_), cp);
        // One byte is consumed per replacement, so a broken sequence can give several: E2 82 41
        // decodes to U+FFFD, U+FFFD, "A".
        if (n == 0) cp = 0xFFFD, n = 1;
        fuzzcheck::AppendUtf8(out, cp);
        at_ += static_cast<std::size_t>(n);
        continue;
      }
      ++at_;
      if (!more()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int r = hex4();
          if (r < 0) return false;
          at_ += 4;
          char32_t cp = static_cast<char32_t>(r);
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate pairs with a directly following low one;
            // anything else unpaired is U+FFFD.
            int low = -1;
            if (cp < 0xDC00 && s_.substr(at_, 2) == "\\u") {
              at_ += 2;
              low = hex4();
              at_ -= 2;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
              at_ += 6;
            } else {
              cp = 0xFFFD;
            }
          }
          fuzzcheck::AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }
  // Expects at_ on the value's first byte, as callers skip white space beforehand, and a fresh
  // `v`, since elements are appended to it.
  bool value(Value& v, int depth) {
    if (!more()) return false;
    switch (peek()) {
      case 'n':
        v.kind = Value::kNull;
        return literal("null");
      case 't':
        v.kind = Value::kBool;
        return literal("true");
      case 'f':
        v.kind = Value::kBool;
        return literal("false");
      case '"':
        v.kind = Value::kString;
        return string(v.text);
      case '[': {
        // The false unwinds the whole parse just as a syntax error would; the flag is what lets
        // the caller tell the two apart.
        if (depth >= kMaxDepth) return tooDeep = true, false;
        ++at_;
        v.kind = Value::kArray;
        space();
        // The empty array is handled before the loop, so a closing bracket after a comma, as in
        // "[1,]", reaches value() and is refused.
        if (more() && peek() == ']') return ++at_, true;
        while (true) {
          space();
          // The reference stays valid during the call because the recursion grows the new
          // element's own lists, not this one.
          if (!value(v.items.emplace_back(), depth + 1)) return false;
          space();
          if (!more()) return false;
          if (peek() == ']') return ++at_, true;
          if (peek() != ',') return false;
          ++at_;
        }
      }
      case '{': {
        if (depth >= kMaxDepth) return tooDeep = true, false;
        ++at_;
        v.kind = Value::kObject;
        space();
        if (more() && peek() == '}') return ++at_, true;
        while (true) {
          space();
          if (!string(v.keys.emplace_back())) return false;
          space();
          if (!more() || peek() != ':') return false;
          ++at_;
          space();
          if (!value(v.items.emplace_back(), depth + 1)) return false;
          space();
          if (!more()) return false;
          if (peek() == '}') return ++at_, true;
          if (peek() != ',') return false;
          ++at_;
        }
      }
      default:
        return number(v);
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// Simple case folding of a key against a field name of ASCII letters.
bool keyMatches(std::string_view key, std::string_view field) {
  if (key == field) return true;
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (char f : field) {
    char32_t cp;
    const int n = fuzzcheck::DecodeUtf8(key, cp);
    if (n == 0) return false;
    key.remove_prefix(static_cast<std::size_t>(n));
    const char32_t want = lower(static_cast<char32_t>(f));
    const bool same =
        lower(cp) == want || (cp == 0x17F && want == 's') || (cp == 0x212A && want == 'k');
    if (!same) return false;
  }
  // Anything left over means the key merely begins with the field name.
  return key.empty();
}

// Index j means the same field here, in kMembers and in Fields, so a change of order or length
// must be made in both tables.
constexpr std::string_view kFields[] = {
    "currencyType", "currencyCHName", "currencyENName", "reference",   "foreignBuy",
    "foreignSell",  "cashBuy",        "cashSell",       "publishDate", "publishTime"};
constexpr std::string_view rates::GetLatestData::* kMembers[] = {
    &rates::GetLatestData::CurrencyType,   &rates::GetLatestData::CurrencyCHName,
    &rates::GetLatestData::CurrencyENName, &rates::GetLatestData::Reference,
    &rates::GetLatestData::ForeignBuy,     &rates::GetLatestData::ForeignSell,
    &rates::GetLatestData::CashBuy,        &rates::GetLatestData::CashSell,
    &rates::GetLatestData::PublishDate,    &rates::GetLatestData::PublishTime};

// An integer literal within 64 bits.
std::optional<std::int64_t> integer(std::string_view t) {
  const bool negative = t.starts_with('-');
  if (negative) t.remove_prefix(1);
  // Refuses a lone "-" as well as fractions and exponents.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The magnitude, at most 2^63 (the most negative value's).
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t v = 0;
  for (char c : t) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v can't pass kLimit. With v at 922337203685477580, a next digit
    // 8 gives exactly 2^63 and is let through, while 9 lowers the bound to ...579 and is refused.
    if (v > (kLimit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // 2^63 itself fits only with a minus sign.
  if (!negative && v == kLimit) return std::nullopt;
  // Negates while still unsigned, where wrapping is defined; negating 2^63 as a signed value would
  // overflow.
  return static_cast<std::int64_t>(negative ? 0 - v : v);
}

// A record's texts in field order.
using Fields = std::array<std::string, std::size(kFields)>;

// The code and records count only while `mismatch` is false; the caller tests it first.
struct Expected {
  bool mismatch = false;
  std::int64_t code = 0;
  std::vector<Fields> records;
};

// Applies members in document order, so a later duplicate acts on what an earlier one left. A
// mismatch sets a flag that is not cleared again, and the walk simply goes on. Unknown top-level
// keys are ignored, whatever their value.
Expected reference(const Value& top) {
  Expected e;
  if (top.kind == Value::kNull) return e;
  if (top.kind != Value::kObject) return e.mismatch = true, e;
  for (std::size_t m = 0; m < top.keys.size(); ++m) {
    const std::string& key = top.keys[m];
    const Value& v = top.items[m];
    if (keyMatches(key, "code")) {
      if (v.kind == Value::kNull) continue;
      auto n = v.kind == Value::kNumber ? integer(v.text) : std::nullopt;
      if (n) {
        e.code = *n;
      } else {
        e.mismatch = true;
      }
    } else if (keyMatches(key, "message")) {
      if (v.kind != Value::kNull && v.kind != Value::kString) e.mismatch = true;
    } else if (keyMatches(key, "data")) {
      if (v.kind == Value::kNull) {
        // Unlike null for a code or a text, null here drops what an earlier "data" left, so a
        // later array starts from blank records.
        e.records.clear();
        continue;
      }
      if (v.kind != Value::kArray) {
        e.mismatch = true;
        continue;
      }
      // Grows without clearing, so old texts show through. After
      // [{"cashBuy":"1"},{"cashBuy":"2"}], a second "data" of [{"cashSell":"3"}] leaves one record
      // with cashBuy "1" and cashSell "3".
      if (e.records.size() < v.items.size()) e.records.resize(v.items.size());
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        const Value& item = v.items[i];
        // A null element keeps the record already at its index, or a blank one if the list just
        // grew.
        if (item.kind == Value::kNull) continue;
        if (item.kind != Value::kObject) {
          e.mismatch = true;
          continue;
        }
        for (std::size_t field = 0; field < item.keys.size(); ++field) {
          const std::string& k = item.keys[field];
          const Value& f = item.items[field];
          for (std::size_t j = 0; j < std::size(kFields); ++j) {
            if (!keyMatches(k, kFields[j])) continue;
            if (f.kind == Value::kString) {
              e.records[i][j] = f.text;
            } else if (f.kind != Value::kNull) {
              e.mismatch = true;
            }
            break;
          }
        }
      }
      // Cuts the tail a longer earlier array left; those records are gone, so a third, longer
      // "data" gets blank ones there.
      e.records.resize(v.items.size());
    }
  }
  return e;
}

std::string showRecord(const rates::GetLatestData& r) {
  std::string out = "{";
  for (auto m : kMembers) out += Show(r.*m) + " ";
  return out + "}";
}

// Prints fields in the same order as the overload above, so the two records in a failure report
// can be compared by position.
std::string showRecord(const Fields& r) {
  std::string out = "{";
  for (const std::string& f : r) out += Show(f) + " ";
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Runs ahead of the reference parse, so that bodies too deep for the reference still exercise
  // the decoder.
  const auto got = rates::DecodeLatest(body);
  const std::string what =
      "body " + Show(body) + ": " + (got ? "records" : "error " + Show(got.error().text));

  Value top;
  Parser parser(body);
  const bool wellFormed = parser.Document(top);
  // Has to come before the test of wellFormed, which is false for these bodies too though they may
  // be valid JSON.
  if (parser.tooDeep) return 0;
  if (!wellFormed) {
    FUZZ_CHECK(!got && (got.error().text == "unexpected end of JSON input" ||
                        got.error().text.starts_with("invalid character ")),
               what + "; want a syntax error");
    return 0;
  }
  const Expected want = reference(top);
  // Takes precedence over the code: a body with both a mismatch and a nonzero code must report the
  // mismatch.
  if (want.mismatch) {
    FUZZ_CHECK(!got && got.error().text.starts_with("json: cannot unmarshal "),
               what + "; want a type mismatch");
    return 0;
  }
  if (want.code != 0) {
    // The body must appear in the message byte for byte, invalid UTF-8 included.
    FUZZ_CHECK(!got && got.error().text == "resp code is " + std::to_string(want.code) +
                                               ", body is " + std::string(body),
               what + "; want code " + std::to_string(want.code));
    return 0;
  }
  FUZZ_CHECK(got.has_value(), what + "; want records");
  // Equal sizes are established first because the loop indexes both lists with the same i.
  FUZZ_CHECK(got->size() == want.records.size(), what + ": " + std::to_string(got->size()) +
                                                     " records, want " +
                                                     std::to_string(want.records.size()));
  for (std::size_t i = 0; i < got->size(); ++i) {
    for (std::size_t j = 0; j < std::size(kMembers); ++j) {
      FUZZ_CHECK((*got)[i].*kMembers[j] == want.records[i][j],
                 what + ": record " + std::to_string(i) + " " + showRecord((*got)[i]) + ", want " +
                     showRecord(want.records[i]));
    }
  }
  return 0;
}
