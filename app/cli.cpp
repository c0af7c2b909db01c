/*
 * Reads the arguments into a decision and builds the texts the program prints about itself.
 * ParseOptions stops at the first problem or help request and hands back a value; it prints
 * nothing itself. Text from outside goes through Quote, VisibleArgument or AppendErrorText while a
 * message is being built, so the finished strings can be written as they are. Output leaves only
 * through WriteLines and WriteErrorLine, and the functions share no state.
 */
#include "app/cli.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "textkit/utf8.h"
#include "textkit/visible.h"

namespace app {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool isPrint(char32_t r) {
  // The blank needs its own test because separators are not in the list below: U+00A0, also a
  // space, is refused and Quote escapes it.
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The boolean forms the option accepts.
bool parseBool(std::string_view s, bool& value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma operator assigns first and then returns its right operand, "recognised". The false
    // branch depends on this: returning the assignment alone would report "0" as unreadable. With
    // no match, `value` keeps what the caller put there.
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
    // An empty argument, a lone "-" or a plain word ends the options, and what follows is not
    // looked at: "x -author" leaves `author` false.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--"
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    // Catches "---author", "-=1" and "--=1". It also guarantees a first character that is not '=',
    // so the search below may start at 1.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + VisibleArgument(arg));
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first '=' splits: "-author=a=b" gives the value "a=b".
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
    // A bare "-author" switches it on. "-author=" has a value, the empty one, which parseBool
    // refuses.
    bool on = true;
    if (hasValue && !parseBool(value, on)) {
      return fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                  ": parse error");
    }
    // A later option overrides an earlier one: "-author -author=false" ends with false.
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
    const textkit::Rune rune = textkit::Decode(value);
    if (!rune.Valid()) {
      out += "\\x";
      // Only one byte is dropped, so decoding resumes at the very next one. The cast keeps a byte
      // such as 0xFF from being sign-extended where char is signed.
      textkit::AppendHex(out, static_cast<unsigned char>(value[0]), 2);
      value.remove_prefix(1);
      continue;
    }
    value.remove_prefix(static_cast<std::size_t>(rune.len));
    const char32_t r = rune.cp;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      textkit::AppendUtf8(out, r);
    } else {
      if (const std::string_view escape = textkit::CEscape(r); !escape.empty()) {
        out += escape;
      } else if (r < ' ' || r == 0x7F) {
        out += "\\x";
        textkit::AppendHex(out, r, 2);
      } else if (r < 0x10000) {
        out += "\\u";
        textkit::AppendHex(out, r, 4);
      } else {
        out += "\\U";
        textkit::AppendHex(out, r, 8);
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
    // Without a line feed, find gives npos and the minimum becomes size - 1, so `end` is the whole
    // rest: "a\nb" goes out as "a\n", then "b". The loop condition keeps size - 1 from wrapping.
    std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    out.Write(text.substr(0, end));
    text.remove_prefix(end);
  }
}

void AuthorInformation(table::Writer& out) {
  WriteLines(out, AboutBlock());
}

void AppendErrorText(std::string& out, std::string_view text) {
  textkit::AppendVisible(out, text, textkit::kErrorText);
}

std::string VisibleArgument(std::string_view text) {
  std::string out;
  textkit::AppendVisible(out, text, textkit::kOneLineText);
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
    // These cancel the offsets added below, so the stamp reads "0000/00/00 00:00:00 ".
    local.tm_year = -1900;
    local.tm_mon = -1;
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The text can quote a whole reply body: the record is its only copy. Made
  // visible, each byte takes three at most (a control's symbol, U+FFFD);
  // room for that is made at once, so that the record never grows by copying.
  // Only the bytes written take memory.
  constexpr std::string_view kMessage = "获取工商银行牌价错误：";
  std::string record;
  // The final 2 is for the CR LF.
  record.reserve(std::strlen(stamp) + kMessage.size() + 3 * text.size() + 2);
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
