#include "app/cli.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace app {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes the error line passes on as they are without looking further: the
// printable ASCII characters, tab and line feed.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[static_cast<std::size_t>(c)] = true;
  t['\t'] = t['\n'] = true;
  return t;
}();

// Decodes the UTF-8 sequence at the start of `s`. Returns its length and
// code point, or length 0 when the first byte starts no well-formed sequence
// (overlong forms, surrogates, values past U+10FFFF, cut-off sequences).
int decodeUtf8(std::string_view s, std::uint32_t& r) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  unsigned char lo = 0x80, hi = 0xBF;
  int len;
  if (c < 0x80) {
    r = c;
    return 1;
  }
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    len = 2;
    r = c & 0x1F;
  } else if (c < 0xF0) {
    len = 3;
    r = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c < 0xF5) {
    len = 4;
    r = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < static_cast<std::size_t>(len) || b(1) < lo || b(1) > hi) return 0;
  for (int i = 1; i < len; ++i) {
    if (i > 1 && (b(i) & 0xC0) != 0x80) return 0;
    r = r << 6 | (b(i) & 0x3F);
  }
  return len;
}

void appendUtf8(std::string& out, std::uint32_t r) {
  char buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r),
                                reinterpret_cast<utf8proc_uint8_t*>(buf));
  out.append(buf, static_cast<std::size_t>(n));
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool isPrint(std::uint32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The boolean forms the option accepts.
bool parseBool(std::string_view s, bool& value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return value = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return value = false, true;
  }
  return false;
}

ParseOutcome fail(std::string message) {
  ParseOutcome outcome;
  outcome.action = ParseOutcome::Action::kFail;
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

ParseOutcome ParseOptions(std::span<const std::string_view> args) {
  ParseOutcome outcome;
  for (std::string_view arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--"
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + VisibleArgument(arg));
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "author") {
      if (name == "h" || name == "help") {
        outcome.action = ParseOutcome::Action::kHelp;
        return outcome;
      }
      return fail("flag provided but not defined: -" + VisibleArgument(name));
    }
    bool on = true;
    if (hasValue && !parseBool(value, on)) {
      return fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                  ": parse error");
    }
    outcome.options.author = on;
  }
  return outcome;
}

std::string Usage(std::string_view program) {
  std::string text = "Usage of ";
  text += VisibleArgument(program);
  text += ":\n  -author\n    \t\n";
  return text;
}

std::string Quote(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    std::uint32_t r;
    int len = decodeUtf8(value, r);
    if (len == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(value[0]), 2);
      value.remove_prefix(1);
      continue;
    }
    value.remove_prefix(static_cast<std::size_t>(len));
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      appendUtf8(out, r);
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

std::string AboutBlock() {
  const std::string rule(40, '-');
  std::string text;
  text += "welcome to our website " TOLVANE_MAKER_SITE "\n";
  text += rule + "\n";
  text += "软件名称：Tolvane\n";
  text += "腾讯扣扣：" TOLVANE_MAKER_IM "\n";
  text += "电子邮箱：" TOLVANE_MAKER_EMAIL "\n";
  text += rule + "\n";
  return text;
}

void WriteLines(table::Writer& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    out.Write(text.substr(0, end));
    text.remove_prefix(end);
  }
}

void AuthorInformation(table::Writer& out) { WriteLines(out, AboutBlock()); }

namespace {

// `AppendErrorText`, and with `lineBreaks` false also every line feed and
// CR LF shown as symbols, so that the text stays on its line.
void appendVisible(std::string& out, std::string_view text, bool lineBreaks) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t plain = i;
    while (plain < text.size() && kPlain[static_cast<unsigned char>(text[plain])] &&
           (lineBreaks || text[plain] != '\n')) {
      ++plain;
    }
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n' && lineBreaks) {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (c == '\r' && lineBreaks && i + 1 < text.size() && text[i + 1] == '\n') {
        out += "\r\n";
        i += 2;
        continue;
      }
      // U+2400 + code; DEL is U+2421. All are E2 90 xx in UTF-8.
      out += "\xE2\x90";
      out.push_back(static_cast<char>(0x80 + (c == 0x7f ? 0x21 : c)));
      ++i;
      continue;
    }
    std::uint32_t r;
    const int len = decodeUtf8(text.substr(i), r);
    if (len == 0) {  // a byte of no well-formed sequence
      out += kReplacement;
      ++i;
    } else if (r <= 0x9f) {  // C1 control
      out += kReplacement;
      i += static_cast<std::size_t>(len);
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    }
  }
}

}  // namespace

void AppendErrorText(std::string& out, std::string_view text) { appendVisible(out, text, true); }

std::string VisibleArgument(std::string_view text) {
  std::string out;
  appendVisible(out, text, false);
  return out;
}

std::optional<std::tm> ProcessLocalTime(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  return local;
}

std::string ErrorRecord(std::string_view text, std::time_t when, LocalTimeFn localTime) {
  std::tm local{};
  if (const std::optional<std::tm> converted = localTime(when)) {
    local = *converted;
  } else {
    local.tm_year = -1900;
    local.tm_mon = -1;
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The text can quote a whole reply body: the record is its only copy.
  constexpr std::string_view kMessage = "获取工商银行牌价错误：";
  std::string record;
  record.reserve(std::strlen(stamp) + kMessage.size() + text.size() + 2);
  record += stamp;
  record += kMessage;
  AppendErrorText(record, text);
  record += "\r\n";
  return record;
}

void WriteErrorLine(table::Writer& err, std::string_view text) {
  err.Write(ErrorRecord(text, std::time(nullptr)));
}

}  // namespace app
