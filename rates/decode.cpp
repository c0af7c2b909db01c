// Decoding of the rate service's reply.
//
// One pass over the body checks its syntax byte by byte, with the wording of a
// classic validating JSON scanner, and stores the fields it recognises as it
// goes. A syntax error anywhere wins over everything else, so nothing of a
// malformed body is ever used. A value of the wrong kind does not stop the
// pass: it is skipped, and the first such mismatch is reported once the whole
// body has been read.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "rates/rates.h"
#include "textkit/textkit.h"

namespace rates {
namespace {

// Containers nested deeper than this are refused, which also bounds the
// work a hostile body can cause.
constexpr int kMaxDepth = 10000;

inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(unsigned char c) {
  return static_cast<unsigned>(c - '0') < 10u;
}
inline int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The offending byte of a syntax message, in single quotes. The byte is read
// as the code point of the same value and escaped as in a quoted string:
// '\n', '\x01', '\\', '\'' and '"'; bytes from 0x80 on show as Latin-1
// letters ('ï' for the first byte of a byte-order mark) or, where not
// printable, as '\u0085'.
void appendQuotedByte(std::string& out, unsigned char c) {
  if (c == '\'') {
    out += "'\\''";
    return;
  }
  out += '\'';
  if (const std::string_view escape = textkit::CEscape(c); !escape.empty()) {
    out += escape;
  } else if (c == '\\') {
    out += "\\\\";
  } else if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    textkit::AppendHex(out, c, 2);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c <= 0xA0 || c == 0xAD) {
    out += "\\u00";
    textkit::AppendHex(out, c, 2);
  } else {
    textkit::AppendUtf8(out, c);
  }
  out += '\'';
}

enum class Kind { kString, kNumber, kBool, kNull, kObject, kArray };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      return "null";
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
  }
  return "";
}

// Key matching: exactly first, then under simple case folding. Folding maps
// ASCII letters to upper case, and the two non-ASCII letters whose fold sets
// hold an ASCII letter (LATIN SMALL LETTER LONG S, KELVIN SIGN) to it; any
// other non-ASCII letter cannot match a field name.
struct FieldName {
  std::string_view exact;
  std::string_view folded;
};

bool foldedEquals(std::string_view key, std::string_view folded) {
  std::size_t i = 0, j = 0;
  while (i < key.size()) {
    if (j == folded.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[i]);
    char f;
    if (c < 0x80) {
      f = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
      i += 1;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      f = 'S';
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      f = 'K';
      i += 3;
    } else {
      return false;
    }
    if (f != folded[j++]) return false;
  }
  return j == folded.size();
}

template <std::size_t kN>
int matchField(std::string_view key, const FieldName (&fields)[kN]) {
  for (std::size_t i = 0; i < kN; ++i) {
    if (key == fields[i].exact) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kN; ++i) {
    if (foldedEquals(key, fields[i].folded)) return static_cast<int>(i);
  }
  return -1;
}

constexpr FieldName kBodyFields[] = {
    {"code", "CODE"},
    {"message", "MESSAGE"},
    {"data", "DATA"},
};
enum BodyField { kCode, kMessage, kData };

constexpr FieldName kRecordFields[] = {
    {"currencyType", "CURRENCYTYPE"},
    {"currencyCHName", "CURRENCYCHNAME"},
    {"currencyENName", "CURRENCYENNAME"},
    {"reference", "REFERENCE"},
    {"foreignBuy", "FOREIGNBUY"},
    {"foreignSell", "FOREIGNSELL"},
    {"cashBuy", "CASHBUY"},
    {"cashSell", "CASHSELL"},
    {"publishDate", "PUBLISHDATE"},
    {"publishTime", "PUBLISHTIME"},
};
constexpr std::string_view GetLatestData::* kRecordMembers[] = {
    &GetLatestData::CurrencyType, &GetLatestData::CurrencyCHName, &GetLatestData::CurrencyENName,
    &GetLatestData::Reference,    &GetLatestData::ForeignBuy,     &GetLatestData::ForeignSell,
    &GetLatestData::CashBuy,      &GetLatestData::CashSell,       &GetLatestData::PublishDate,
    &GetLatestData::PublishTime,
};
constexpr std::size_t kRecordFieldCount = std::size(kRecordMembers);

class Decoder {
 public:
  explicit Decoder(std::string_view body)
      : p_(reinterpret_cast<const unsigned char*>(body.data())), end_(p_ + body.size()) {}

  std::expected<Records, Error> run(std::string_view body) {
    if (!topLevel()) return std::unexpected(Error{std::move(error_)});
    if (!mismatch_.empty()) return std::unexpected(Error{std::move(mismatch_)});
    if (code_ != 0) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, code_).ptr;
      std::string text = "resp code is ";
      text.append(digits, end);
      text += ", body is ";
      text += body;
      return std::unexpected(Error{std::move(text)});
    }
    return std::move(records_);
  }

 private:
  // --- syntax -------------------------------------------------------------

  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  // The byte at p_ is not allowed in `context`. At the end of the body the
  // scanner is handed a blank; states that accept one report a cut-off body
  // (see cutOff), the others land here and quote the blank.
  bool syntax(const char* context) {
    error_ = "invalid character ";
    appendQuotedByte(error_, p_ < end_ ? *p_ : ' ');
    error_ += ' ';
    error_ += context;
    return false;
  }

  bool cutOff() {
    error_ = "unexpected end of JSON input";
    return false;
  }

  // Blanks, then the first byte of a value, which tells its kind.
  bool beginValue(Kind& kind) {
    skipSpace();
    if (p_ == end_) return cutOff();
    switch (*p_) {
      case '"':
        kind = Kind::kString;
        return true;
      case '{':
        kind = Kind::kObject;
        return true;
      case '[':
        kind = Kind::kArray;
        return true;
      case 't':
      case 'f':
        kind = Kind::kBool;
        return true;
      case 'n':
        kind = Kind::kNull;
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        kind = Kind::kNumber;
        return true;
      default:
        return syntax("looking for beginning of value");
    }
  }

  bool enter() {
    if (++depth_ > kMaxDepth) return syntax("exceeded max depth");
    ++p_;
    return true;
  }

  // After "{" and blanks, at a byte that is not "}": the key and its colon.
  bool memberKey(std::string_view* key) {
    if (*p_ != '"') return syntax("looking for beginning of object key string");
    if (key ? !keyString(*key) : !string(nullptr)) return false;
    skipSpace();
    if (p_ == end_) return cutOff();
    if (*p_ != ':') return syntax("after object key");
    ++p_;
    return true;
  }

  // At "{": calls member(key) for each member, which must read the value.
  template <class Member>
  bool object(Member&& member) {
    if (!enter()) return false;
    skipSpace();
    if (p_ == end_) return cutOff();
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!memberKey(&key) || !member(key)) return false;
      skipSpace();
      if (p_ == end_) return cutOff();
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        if (p_ == end_) return cutOff();
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      return syntax("after object key:value pair");
    }
  }

  // At "[": calls element() for each element, which must read the value.
  template <class Element>
  bool array(Element&& element) {
    if (!enter()) return false;
    skipSpace();
    if (p_ == end_) return cutOff();
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      skipSpace();
      if (p_ == end_) return cutOff();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      return syntax("after array element");
    }
  }

  // At '-' or a digit. Leaves the number's text in *text when asked.
  bool number(std::string_view* text) {
    const unsigned char* start = p_;
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return syntax("in numeric literal");
    }
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return syntax("after decimal point in numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return syntax("in exponent of numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (text) *text = std::string_view(reinterpret_cast<const char*>(start), p_ - start);
    return true;
  }

  // At 't', 'f' or 'n'.
  bool literal() {
    std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
      if (p_ == end_ || *p_ != static_cast<unsigned char>(word[i])) {
        std::string context = "in literal ";
        context += word;
        context += " (expecting '";
        context += word[i];
        context += "')";
        return syntax(context.c_str());
      }
    }
    return true;
  }

  // After a backslash and 'u': four hex digits.
  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      int h = p_ < end_ ? hexValue(*p_) : -1;
      if (h < 0) return syntax("in \\u hexadecimal character escape");
      value = value << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // True when a complete "\uXXXX" starts at s.
  bool escapeAhead(const unsigned char* s, std::uint32_t& value) const {
    if (end_ - s < 6 || s[0] != '\\' || s[1] != 'u') return false;
    value = 0;
    for (int i = 2; i < 6; ++i) {
      int h = hexValue(s[i]);
      if (h < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // At '"'. Decodes into *out when given (escapes resolved, ill-formed UTF-8
  // and lone surrogates replaced by U+FFFD), otherwise only checks.
  bool string(std::string* out) {
    ++p_;
    for (;;) {
      const unsigned char* run = p_;
      while (p_ < end_ && *p_ >= 0x20 && *p_ != '"' && *p_ != '\\' && *p_ < 0x80) ++p_;
      if (out && p_ != run) out->append(reinterpret_cast<const char*>(run), p_ - run);
      if (p_ == end_) return cutOff();
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return syntax("in string literal");
      if (c >= 0x80) {
        const textkit::Rune r = textkit::Decode(p_, end_);
        if (out) {
          if (r.Valid()) {
            out->append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(r.len));
          } else {
            out->append(textkit::kReplacement);
          }
        }
        p_ += r.len;
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return syntax("in string escape code");
      char plain;
      switch (*p_) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          ++p_;
          std::uint32_t r;
          if (!hex4(r)) return false;
          if (r >= 0xD800 && r < 0xE000) {
            std::uint32_t low;
            if (r < 0xDC00 && escapeAhead(p_, low) && low >= 0xDC00 && low < 0xE000) {
              p_ += 6;
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            } else {
              r = 0xFFFD;  // a lone half; what follows is read on its own
            }
          }
          if (out) textkit::AppendUtf8(*out, r);
          continue;
        }
        default:
          return syntax("in string escape code");
      }
      if (out) *out += plain;
      ++p_;
    }
  }

  // A key: a view of the body when it needs no decoding, else decoded into
  // a scratch buffer (valid until the next key).
  bool keyString(std::string_view& key) {
    const unsigned char* start = p_ + 1;
    const unsigned char* q = start;
    while (q < end_ && *q >= 0x20 && *q != '"' && *q != '\\' && *q < 0x80) ++q;
    if (q < end_ && *q == '"') {
      key = std::string_view(reinterpret_cast<const char*>(start), q - start);
      p_ = q + 1;
      return true;
    }
    keyBuffer_.clear();
    if (!string(&keyBuffer_)) return false;
    key = keyBuffer_;
    return true;
  }

  // Checks and passes over one value, blanks before it included. Iterative,
  // so that deep nesting cannot exhaust the stack.
  bool skipValue() {
    std::size_t base = stack_.size();
    for (;;) {
      // Expecting the beginning of a value.
      Kind kind = Kind::kNull;
      if (!beginValue(kind)) return false;
      bool complete = true;
      switch (kind) {
        case Kind::kString:
          if (!string(nullptr)) return false;
          break;
        case Kind::kNumber:
          if (!number(nullptr)) return false;
          break;
        case Kind::kBool:
        case Kind::kNull:
          if (!literal()) return false;
          break;
        case Kind::kObject:
        case Kind::kArray: {
          unsigned char open = *p_;
          unsigned char close = open == '{' ? '}' : ']';
          if (!enter()) return false;
          skipSpace();
          if (p_ == end_) return cutOff();
          if (*p_ == close) {
            ++p_;
            --depth_;
            break;
          }
          stack_.push_back(static_cast<char>(open));
          if (open == '{' && !memberKey(nullptr)) return false;
          complete = false;
          break;
        }
      }
      // A value is complete: close the containers it completes.
      while (complete) {
        if (stack_.size() == base) return true;
        skipSpace();
        if (p_ == end_) return cutOff();
        bool inObject = stack_.back() == '{';
        if (*p_ == ',') {
          ++p_;
          if (inObject) {
            skipSpace();
            if (p_ == end_) return cutOff();
            if (!memberKey(nullptr)) return false;
          }
          complete = false;
        } else if (*p_ == static_cast<unsigned char>(inObject ? '}' : ']')) {
          ++p_;
          --depth_;
          stack_.pop_back();
        } else {
          return syntax(inObject ? "after object key:value pair" : "after array element");
        }
      }
    }
  }

  // --- fields -------------------------------------------------------------

  // Notes a value of the wrong kind unless an earlier one was noted. With no
  // record the value stands for the whole reply.
  void noteMismatch(std::string_view found, std::string_view record, std::string_view path,
                    std::string_view leaf, std::string_view type) {
    if (!mismatch_.empty()) return;
    mismatch_ = "json: cannot unmarshal ";
    mismatch_ += found;
    if (record.empty()) {
      mismatch_ += " into value of type ";
    } else {
      mismatch_ += " into field ";
      mismatch_ += record;
      mismatch_ += '.';
      mismatch_ += path;
      if (!leaf.empty()) {
        mismatch_ += '.';
        mismatch_ += leaf;
      }
      mismatch_ += " of type ";
    }
    mismatch_ += type;
  }

  // A value of the wrong kind: noted, then passed over.
  bool mismatch(Kind kind, std::string_view record, std::string_view path, std::string_view leaf,
                std::string_view type) {
    noteMismatch(kindName(kind), record, path, leaf, type);
    return skipValue();
  }

  bool topLevel() {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    bool ok;
    if (kind == Kind::kObject) {
      ok = object([this](std::string_view key) { return bodyMember(key); });
    } else if (kind == Kind::kNull) {
      ok = literal();
    } else {
      ok = mismatch(kind, {}, {}, {}, "GetLatestBody");
    }
    if (!ok) return false;
    skipSpace();
    if (p_ != end_) return syntax("after top-level value");
    return true;
  }

  bool bodyMember(std::string_view key) {
    switch (matchField(key, kBodyFields)) {
      case kCode:
        return codeValue();
      case kMessage:
        return textValue(nullptr, "GetLatestBody", "message");
      case kData:
        return dataValue();
      default:
        return skipValue();
    }
  }

  bool codeValue() {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    if (kind == Kind::kNull) return literal();
    if (kind != Kind::kNumber) return mismatch(kind, "GetLatestBody", "code", {}, "int64");
    std::string_view text;
    if (!number(&text)) return false;
    std::int64_t value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
      std::string found = "number ";
      found += text;
      noteMismatch(found, "GetLatestBody", "code", {}, "int64");
      return true;
    }
    code_ = value;
    return true;
  }

  // A text field: a string replaces it, null leaves it.
  bool textValue(std::string* field, std::string_view record, std::string_view path,
                 std::string_view leaf = {}) {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    if (kind == Kind::kNull) return literal();
    if (kind != Kind::kString) return mismatch(kind, record, path, leaf, "string");
    if (field) field->clear();
    return string(field);
  }

  // The record list. A later "data" is decoded over an earlier one: element
  // i starts from record i of the earlier list, and the list ends where the
  // later array ends.
  bool dataValue() {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    if (kind == Kind::kNull) {
      records_.clear();
      return literal();
    }
    if (kind != Kind::kArray) {
      return mismatch(kind, "GetLatestBody", "data", {}, "[]GetLatestData");
    }
    Records earlier = std::move(records_);
    records_ = Records();
    return array([&] { return recordValue(earlier); });
  }

  // One element of "data", appended to records_; `earlier` holds what an
  // earlier list left at the same index. Its fields are decoded into the
  // reusable field_ texts first, so that a key given twice leaves nothing
  // behind in the store.
  bool recordValue(const Records& earlier) {
    const std::size_t index = records_.size();
    const GetLatestData start = index < earlier.size() ? earlier[index] : GetLatestData{};
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) field_[f].assign(start.*kRecordMembers[f]);
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    bool ok;
    if (kind == Kind::kNull) {
      ok = literal();
    } else if (kind != Kind::kObject) {
      ok = mismatch(kind, "GetLatestBody", "data", {}, "GetLatestData");
    } else {
      ok = object([&](std::string_view key) {
        int field = matchField(key, kRecordFields);
        if (field < 0) return skipValue();
        return textValue(&field_[field], "GetLatestData", "data", kRecordFields[field].exact);
      });
    }
    if (!ok) return false;
    GetLatestData record;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) record.*kRecordMembers[f] = field_[f];
    records_.push_back(record);
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  std::string stack_;      // open containers of skipValue: '{' or '['
  std::string keyBuffer_;  // keys that needed decoding
  std::string error_;      // the syntax error
  std::string mismatch_;   // the first type mismatch
  std::int64_t code_ = 0;
  Records records_;
  std::string field_[kRecordFieldCount];  // the record being decoded
};

}  // namespace

std::expected<Records, Error> DecodeLatest(std::string_view body) {
  return Decoder(body).run(body);
}

}  // namespace rates
