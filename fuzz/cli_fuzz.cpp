// The option parser on argument vectors, against a reference written here
// from the option rules.
//
// Input: the arguments after the program name, separated by NUL bytes (as
// the operating system hands them over, none can hold one). Checked: the
// outcome (run, help or failure), the option's value for a run and the
// failure message equal the reference's, where the quoted value of an
// invalid-boolean message must read back, escapes undone, to exactly the
// value given, and holds nothing but printable UTF-8; other messages show
// the argument with its controls as symbols. Also the usage text for the
// first argument as program name, and the error line for the joined
// arguments as error text: one record of well-formed UTF-8 ending in CR LF
// with every control character other than tab, line feed and CR LF made
// visible.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "fuzz/check.h"

namespace {

using Action = app::ParseOutcome::Action;
using fuzzcheck::Show;

struct Reference {
  Action action = Action::kRun;
  bool author = false;
  std::string message;   // for a failure other than an invalid boolean
  std::string badValue;  // the invalid boolean value
  bool invalidBool = false;
};

// An argument as the messages show it: each control character (line feed
// and carriage return included, tab not) as its symbol U+2400 + code, DEL as
// U+2421, a C1 control, an invisible format character (category Cf), the
// line and paragraph separators and each byte outside well-formed UTF-8 as
// U+FFFD.
std::string shown(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    char32_t cp;
    const int n = fuzzcheck::DecodeUtf8(text, cp);
    if (n == 0 || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
        utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF) {
      fuzzcheck::AppendUtf8(out, 0xFFFD);
    } else if ((cp < 0x20 && cp != '\t') || cp == 0x7f) {
      fuzzcheck::AppendUtf8(out, cp == 0x7f ? 0x2421 : 0x2400 + cp);
    } else {
      out.append(text.substr(0, static_cast<std::size_t>(n)));
    }
    text.remove_prefix(n == 0 ? 1 : static_cast<std::size_t>(n));
  }
  return out;
}

Reference reference(const std::vector<std::string_view>& args) {
  Reference r;
  auto fail = [&r](std::string message) {
    r.action = Action::kFail;
    r.message = std::move(message);
    return r;
  };
  for (std::string_view arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail("bad flag syntax: " + shown(arg));
    std::optional<std::string_view> value;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      r.action = Action::kHelp;
      return r;
    }
    if (name != "author") return fail("flag provided but not defined: -" + shown(name));
    if (!value) {
      r.author = true;
      continue;
    }
    const std::string_view v = *value;
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
      r.author = true;
    } else if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
      r.author = false;
    } else {
      r.action = Action::kFail;
      r.invalidBool = true;
      r.badValue = std::string(v);
      return r;
    }
  }
  return r;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the escapes of a quoted value; nullopt when it is not one.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    char32_t cp;
    const int n = fuzzcheck::DecodeUtf8(q, cp);
    if (n == 0 || cp == '"' || cp < 0x20 || cp == 0x7f) return std::nullopt;
    if (cp != '\\') {
      out.append(q.substr(0, static_cast<std::size_t>(n)));
      q.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (q.size() < 2) return std::nullopt;
    const char e = q[1];
    q.remove_prefix(2);
    const char* simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
    bool done = false;
    for (const char* s = simple; *s; s += 2) {
      if (e == s[0]) out.push_back(s[1]), done = true;
    }
    if (done) continue;
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || q.size() < digits) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int d = hexDigit(q[i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    q.remove_prefix(digits);
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      fuzzcheck::AppendUtf8(out, v);
    }
  }
  return out;
}

void checkErrorRecord(std::string_view text) {
  const std::string record = app::ErrorRecord(text, 1'700'000'000);
  const std::string what = "error line for " + Show(text) + ": " + Show(record);
  FUZZ_CHECK(record.size() >= 22 && record.ends_with("\r\n"), what);
  // "YYYY/MM/DD HH:MM:SS "
  for (std::size_t i = 0; i < 20; ++i) {
    const char c = record[i];
    const bool ok = i == 4 || i == 7     ? c == '/'
                    : i == 10 || i == 19 ? c == ' '
                    : i == 13 || i == 16 ? c == ':'
                                         : c >= '0' && c <= '9';
    FUZZ_CHECK(ok, what);
  }
  constexpr std::string_view kMessage = "获取工商银行牌价错误：";
  FUZZ_CHECK(record.substr(20, kMessage.size()) == kMessage, what);
  // Well-formed UTF-8 with no control but tab, line feed and CR LF.
  const std::string_view shown = std::string_view(record).substr(20);
  FUZZ_CHECK(fuzzcheck::ValidUtf8(shown), what + ": not UTF-8");
  for (std::size_t i = 0; i + 2 < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    const bool crLf = c == '\r' && shown[i + 1] == '\n';
    FUZZ_CHECK(c >= 0x20 ? c != 0x7f : (c == '\t' || c == '\n' || crLf), what);
    FUZZ_CHECK(c != 0xc2 || static_cast<unsigned char>(shown[i + 1]) > 0x9f, what + ": C1 control");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t from = 0; from <= input.size();) {
    const std::size_t nul = std::min(input.find('\0', from), input.size());
    args.push_back(input.substr(from, nul - from));
    from = nul + 1;
  }
  if (input.empty()) args.clear();

  const app::ParseOutcome got = app::ParseOptions(args);
  const Reference want = reference(args);
  std::string what = "arguments";
  for (std::string_view a : args) what += " " + Show(a);
  what += ": outcome " + std::to_string(static_cast<int>(got.action)) + " author " +
          std::to_string(got.options.author) + " message " + Show(got.message);

  FUZZ_CHECK(got.action == want.action, what);
  if (want.action == Action::kRun) FUZZ_CHECK(got.options.author == want.author, what);
  if (want.action == Action::kFail && !want.invalidBool)
    FUZZ_CHECK(got.message == want.message, what);
  if (want.invalidBool) {
    constexpr std::string_view kHead = "invalid boolean value ",
                               kTail = " for -author: parse error";
    const std::string& m = got.message;
    FUZZ_CHECK(
        m.starts_with(kHead) && m.ends_with(kTail) && m.size() >= kHead.size() + kTail.size(),
        what);
    const std::string_view quoted =
        std::string_view(m).substr(kHead.size(), m.size() - kHead.size() - kTail.size());
    FUZZ_CHECK(fuzzcheck::ValidUtf8(quoted), what + ": the quoted value is not UTF-8");
    const auto back = unquote(quoted);
    FUZZ_CHECK(back && *back == want.badValue, what + ": the quoted value reads back as " +
                                                   (back ? Show(*back) : std::string("nothing")));
  }

  const std::string_view program = args.empty() ? std::string_view() : args.front();
  FUZZ_CHECK(app::Usage(program) == "Usage of " + shown(program) + ":\n  -author\n    \t\n",
             "usage text for " + Show(program));
  checkErrorRecord(input);
  return 0;
}
