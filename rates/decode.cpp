// Decoding of the rate service's reply.
//
// One pass over the body checks its syntax byte by byte, with the wording of a
// classic validating JSON scanner, and notes where the fields it recognises
// are. A syntax error anywhere wins over everything else, so nothing of a
// malformed body is ever used. A value of the wrong kind does not stop the
// pass: it is skipped, and the first such mismatch is reported once the whole
// body has been read. Only then are the texts of the records that stand at
// the end decoded into the store, each once: a key given again, or a list
// decoded over an earlier one, costs its own bytes and never the earlier
// ones again.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rates/rates.h"
#include "rates/record_fields.h"
#include "textkit/utf8.h"
#include "textkit/visible.h"

namespace rates {
namespace {

// Containers nested deeper than this are refused, which also bounds the
// work a hostile body can cause.
constexpr int kMaxDepth = 10000;

// A decoded key longer than this matches no field (the longest field name
// has 14 letters, each at most three bytes when written as a letter that
// folds to it), and only this much of it is kept.
constexpr std::size_t kKeyBytes = 64;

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
constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool foldedEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0, j = 0;
  while (i < key.size()) {
    if (j == name.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[i]);
    char f;
    if (c < 0x80) {
      f = asciiUpper(static_cast<char>(c));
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
    if (f != asciiUpper(name[j++])) return false;
  }
  return j == name.size();
}

constexpr std::string_view keyOf(std::string_view name) {
  return name;
}
constexpr std::string_view keyOf(const detail::RecordField& field) {
  return field.key;
}

// The index of the field that `key` names, or -1.
template <class Field, std::size_t kN>
int matchField(std::string_view key, const Field (&fields)[kN]) {
  for (std::size_t i = 0; i < kN; ++i) {
    if (key == keyOf(fields[i])) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kN; ++i) {
    if (foldedEquals(key, keyOf(fields[i]))) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kBodyFields[] = {"code", "message", "data"};
enum BodyField { kCode, kMessage, kData };

using detail::kRecordFieldCount;
using detail::kRecordFields;

// Bytes of the UTF-8 form of code point `r`.
inline std::size_t utf8Size(std::uint32_t r) {
  return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
}

// A text field as the body gives it: where its string literal starts (the
// offset of the opening quote) and the size of its text once decoded; and
// whether that text is the literal's bytes as they stand (no escape, nothing
// ill-formed), as most texts are.
struct Found {
  std::size_t at = 0;
  std::size_t size = 0;
  bool verbatim = false;
};

// A list that grows a block at a time, so that growing never copies or
// moves what it holds. Emptied, it keeps its blocks for the next use.
template <class T>
class BlockList {
 public:
  std::size_t size() const { return size_; }
  T operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
  void push_back(T item) {
    if (size_ >> kShift == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(kMask + 1));
    }
    blocks_[size_ >> kShift][size_ & kMask] = item;
    ++size_;
  }
  void clear() { size_ = 0; }

 private:
  static constexpr int kShift = 14;
  static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// The record list while the body is read: for each record its non-empty
// fields, each a member index and a string literal of the body.
class FoundList {
 public:
  std::size_t size() const { return ends_.size(); }
  // Record `i`'s fields are [first(i), end(i)).
  std::size_t First(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  std::size_t end(std::size_t i) const { return ends_[i]; }
  std::size_t Member(std::size_t f) const { return fields_[f].memberAt >> kMemberShift; }
  Found FieldAt(std::size_t f) const {
    const Field field = fields_[f];
    return {field.memberAt & kAtMask, field.size, (field.memberAt & kVerbatim) != 0};
  }
  std::size_t FieldCount() const { return fields_.size(); }

  void AddField(std::size_t member, Found found) {
    fields_.push_back(
        Field{std::uint64_t{member} << kMemberShift | (found.verbatim ? kVerbatim : 0) | found.at,
              found.size});
  }
  // Fails when the fields would not fit in a store. A reply is capped far
  // below this; only a body handed to the decoder directly could reach it.
  [[nodiscard]] bool EndRecord() {
    if (fields_.size() > Records::kMaxFields) return false;
    ends_.push_back(static_cast<std::uint32_t>(fields_.size()));
    return true;
  }
  void clear() {
    fields_.clear();
    ends_.clear();
  }

 private:
  // The member index in the top four bits, the verbatim flag below them,
  // the offset below that.
  static constexpr int kMemberShift = 60;
  static constexpr std::uint64_t kVerbatim = std::uint64_t{1} << (kMemberShift - 1);
  static constexpr std::uint64_t kAtMask = kVerbatim - 1;
  struct Field {
    std::uint64_t memberAt;
    std::uint64_t size;
  };
  BlockList<Field> fields_;
  BlockList<std::uint32_t> ends_;  // per record: one past its last field
};

// Where a string's decoded text goes (see Decoder::string).
//
// Nowhere: the string is only checked.
struct Unread {
  void Bytes(const unsigned char*, std::size_t) {}
  void Rune(std::uint32_t) {}
  void Replacements(std::size_t) {}
};

// Its size is counted, and whether it is all bytes as they stand.
struct Counted {
  std::size_t size = 0;
  bool verbatim = true;
  void Bytes(const unsigned char*, std::size_t n) { size += n; }
  void Rune(std::uint32_t r) {
    size += utf8Size(r);
    verbatim = false;
  }
  void Replacements(std::size_t n) {
    size += n * textkit::kReplacement.size();
    verbatim = false;
  }
};

// Into a string, up to `limit` bytes; the rest is dropped.
struct Bounded {
  std::string& text;
  std::size_t limit;
  void Bytes(const unsigned char* p, std::size_t n) {
    if (text.size() < limit) {
      text.append(reinterpret_cast<const char*>(p), std::min(n, limit - text.size()));
    }
  }
  void Rune(std::uint32_t r) {
    if (text.size() + utf8Size(r) <= limit) textkit::AppendUtf8(text, r);
  }
  void Replacements(std::size_t n) {
    for (std::size_t i = 0; i < n && text.size() + textkit::kReplacement.size() <= limit; ++i) {
      text += textkit::kReplacement;
    }
  }
};

// Into place, where there is room for all of it (its size counted before).
struct Placed {
  char* at;
  void Bytes(const unsigned char* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
  void Replacements(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(at, textkit::kReplacement.data(), textkit::kReplacement.size());
      at += textkit::kReplacement.size();
    }
  }
  void Rune(std::uint32_t r) {
    auto put = [this](std::uint32_t b) { *at++ = static_cast<char>(b); };
    if (r < 0x80) {
      put(r);
    } else if (r < 0x800) {
      put(0xC0 | r >> 6);
      put(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      put(0xE0 | r >> 12);
      put(0x80 | (r >> 6 & 0x3F));
      put(0x80 | (r & 0x3F));
    } else {
      put(0xF0 | r >> 18);
      put(0x80 | (r >> 12 & 0x3F));
      put(0x80 | (r >> 6 & 0x3F));
      put(0x80 | (r & 0x3F));
    }
  }
};

class Decoder {
 public:
  explicit Decoder(std::string_view body)
      : begin_(reinterpret_cast<const unsigned char*>(body.data())),
        p_(begin_),
        end_(p_ + body.size()) {}

  std::expected<Records, Error> Run(std::string_view body) {
    if (!topLevel()) return std::unexpected(Error{std::move(error_)});
    if (!mismatch_.empty()) return std::unexpected(Error{std::move(mismatch_)});
    if (code_ != 0) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, code_).ptr;
      std::string text = "resp code is ";
      // By its length: appended as a range, g++ 12 for s390x sees a read of
      // uninitialized bytes that cannot happen.
      text.append(digits, static_cast<std::size_t>(end - digits));
      text += ", body is ";
      text += body;
      return std::unexpected(Error{std::move(text)});
    }
    return records();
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
    Unread unread;
    if (key ? !keyString(*key) : !string(unread)) return false;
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

  // At '"'. Checks the string and hands its decoded text (escapes resolved,
  // ill-formed UTF-8 and lone surrogates replaced by U+FFFD) to `out` piece
  // by piece: out.Bytes(p, n) for bytes as they stand, out.Rune(cp) for a
  // character from an escape, out.Replacements(n) for n bytes of no
  // well-formed sequence. See the outputs before the class.
  template <class Out>
  bool string(Out& out) {
    ++p_;
    for (;;) {
      // A run of bytes that stand as they are: printable ASCII other than
      // the quote and the backslash, and well-formed UTF-8.
      const unsigned char* run = p_;
      for (;;) {
        while (p_ < end_ && *p_ >= 0x20 && *p_ != '"' && *p_ != '\\' && *p_ < 0x80) ++p_;
        if (p_ == end_ || *p_ < 0x80) break;
        const textkit::Rune r = textkit::Decode(p_, end_);
        if (!r.Valid()) break;
        p_ += r.len;
      }
      if (p_ != run) out.Bytes(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return cutOff();
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return syntax("in string literal");
      if (c >= 0x80) {
        // A byte that starts no well-formed sequence, and with it those
        // after it that can start none at all: a U+FFFD each.
        const unsigned char* q = p_ + 1;
        while (q < end_ && (*q < 0xC2 || *q > 0xF4) && *q >= 0x80) ++q;
        out.Replacements(static_cast<std::size_t>(q - p_));
        p_ = q;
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
          out.Rune(r);
          continue;
        }
        default:
          return syntax("in string escape code");
      }
      out.Rune(static_cast<unsigned char>(plain));
      ++p_;
    }
  }

  // A key: a view of the body when it needs no decoding, else decoded into
  // a scratch buffer (valid until the next key), of which a key too long to
  // match any field keeps only its start.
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
    Bounded text{keyBuffer_, kKeyBytes};
    if (!string(text)) return false;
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
        case Kind::kString: {
          Unread unread;
          if (!string(unread)) return false;
          break;
        }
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
        return textValue(-1, "GetLatestBody", "message");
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

  // A text field: a string replaces it, null leaves it. For a record field
  // (`member` 0 or more) the string is noted in the record being read, to be
  // decoded at the end; the message is only checked.
  bool textValue(int member, std::string_view record, std::string_view path,
                 std::string_view leaf = {}) {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    if (kind == Kind::kNull) return literal();
    if (kind != Kind::kString) return mismatch(kind, record, path, leaf, "string");
    const std::size_t at = static_cast<std::size_t>(p_ - begin_);
    Counted text;
    if (!string(text)) return false;
    if (member >= 0) {
      const std::uint32_t bit = std::uint32_t{1} << member;
      field_[member] = Found{at, text.size, text.verbatim};
      held_ = text.size > 0 ? held_ | bit : held_ & ~bit;
    }
    return true;
  }

  // The record list. A later "data" is decoded over an earlier one: element
  // i starts from record i of the earlier list, and the list ends where the
  // later array ends.
  bool dataValue() {
    Kind kind = Kind::kNull;
    if (!beginValue(kind)) return false;
    if (kind == Kind::kNull) {
      list_.clear();
      return literal();
    }
    if (kind != Kind::kArray) {
      return mismatch(kind, "GetLatestBody", "data", {}, "[]GetLatestData");
    }
    // The earlier list is kept aside while the later one is read over it,
    // in the storage of the list before it.
    std::swap(list_, earlier_);
    list_.clear();
    return array([&] { return recordValue(earlier_); });
  }

  // One element of "data", appended to list_; `earlier` holds what an
  // earlier list left at the same index. A field given twice only moves
  // where its text is found.
  bool recordValue(const FoundList& earlier) {
    const std::size_t index = list_.size();
    held_ = 0;
    if (index < earlier.size()) {
      for (std::size_t f = earlier.First(index); f < earlier.end(index); ++f) {
        field_[earlier.Member(f)] = earlier.FieldAt(f);
        held_ |= std::uint32_t{1} << earlier.Member(f);
      }
    }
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
        return textValue(field, "GetLatestData", "data", kRecordFields[field].key);
      });
    }
    if (!ok) return false;
    for (std::uint32_t held = held_; held != 0; held &= held - 1) {
      const int member = std::countr_zero(held);
      list_.AddField(static_cast<std::size_t>(member), field_[member]);
    }
    if (!list_.EndRecord()) {
      error_ = detail::kStoreFull;
      return false;
    }
    return true;
  }

  // The store of the records that stand at the end, their texts decoded from
  // the body, which is known to be well-formed by now.
  std::expected<Records, Error> records() {
    std::size_t bytes = 0;
    for (std::size_t f = 0; f < list_.FieldCount(); ++f) bytes += list_.FieldAt(f).size;
    Records records;
    auto opened = Records::Writer::Open(records, list_.size(), list_.FieldCount(), bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Records::Writer& out = *opened;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      for (std::size_t f = list_.First(i); f < list_.end(i); ++f) {
        const Found found = list_.FieldAt(f);
        char* to = out.AddField(list_.Member(f), found.size);
        if (found.verbatim) {
          std::memcpy(to, begin_ + found.at + 1, found.size);
        } else {
          p_ = begin_ + found.at;
          Placed text{to};
          string(text);
        }
      }
      out.EndRecord();
    }
    return records;
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  int depth_ = 0;
  std::string stack_;      // open containers of skipValue: '{' or '['
  std::string keyBuffer_;  // keys that needed decoding
  std::string error_;      // the syntax error, or a list too long for a store
  std::string mismatch_;   // the first type mismatch
  std::int64_t code_ = 0;
  FoundList list_;
  FoundList earlier_;  // the list a later "data" is decoded over
  // The record being read: its fields, of which those with bit `member` set
  // in held_ have a non-empty text.
  Found field_[kRecordFieldCount];
  std::uint32_t held_ = 0;
};

}  // namespace

std::expected<Records, Error> DecodeLatest(std::string_view body) {
  return Decoder(body).Run(body);
}

}  // namespace rates
