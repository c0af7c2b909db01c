/*
 * Tests the command-line front end inside the test process: option parsing, quoting, the usage and
 * about texts, and the error line. Most tests pass a value straight to one function and compare
 * the exact bytes it returns. Where the number of writes matters, a Recorder stands in for the
 * output, or standard error is swapped for a packet socket while app::Main runs. The error line is
 * built with a fixed time and a fixed zone wherever its exact text is compared, and matched by
 * pattern where the real clock is used.
 */
#include "app/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/support/expected_texts.h"
#include "tests/support/recorder.h"

namespace {

using app::ParseOptions;
using app::ParseOutcome;
using Action = ParseOutcome::Action;

const std::string kUsage = expected::Usage("./tolvane");
using expected::kAbout;

using testing_support::Recorder;

// Parsing stops at the first argument that settles the outcome: {"-h", "-x"} is help, while {"-x",
// "-h"} is an error. An argument is split at its first equals sign, so "-author==1" has the value
// "=1" and "-a=b=c" names the option "a".
TEST(ParseOptions, OutcomesLeftToRight) {
  struct Case {
    // The views point into string literals, which live as long as the program, so the rows need no
    // storage of their own.
    std::vector<std::string_view> args;
    Action action;
    // Compared only for rows that expect kRun; in help and error rows the value is a filler.
    // {"-author", "-h"} lists false although -author was read first.
    bool author;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, Action::kRun, false, ""},
      {{"-author"}, Action::kRun, true, ""},
      {{"--author"}, Action::kRun, true, ""},
      {{"-author=1"}, Action::kRun, true, ""},
      {{"-author=t"}, Action::kRun, true, ""},
      {{"-author=T"}, Action::kRun, true, ""},
      {{"-author=TRUE"}, Action::kRun, true, ""},
      {{"-author=true"}, Action::kRun, true, ""},
      {{"--author=True"}, Action::kRun, true, ""},
      {{"-author=0"}, Action::kRun, false, ""},
      {{"-author=f"}, Action::kRun, false, ""},
      {{"--author=F"}, Action::kRun, false, ""},
      {{"-author=FALSE"}, Action::kRun, false, ""},
      {{"-author=false"}, Action::kRun, false, ""},
      {{"-author=False"}, Action::kRun, false, ""},
      // The last occurrence wins.
      {{"-author", "-author=0"}, Action::kRun, false, ""},
      {{"-author=0", "--author"}, Action::kRun, true, ""},
      // The first argument that is no option ends them, and nothing after it counts.
      {{"extra", "-author"}, Action::kRun, false, ""},
      {{"-", "-author"}, Action::kRun, false, ""},
      {{"", "-author"}, Action::kRun, false, ""},
      {{"--", "-x"}, Action::kRun, false, ""},
      {{"-author", "extra", "-x"}, Action::kRun, true, ""},
      {{"-author", "false"}, Action::kRun, true, ""},
      // Help.
      {{"-h"}, Action::kHelp, false, ""},
      {{"--help"}, Action::kHelp, false, ""},
      {{"-help=1"}, Action::kHelp, false, ""},
      {{"-author", "-h"}, Action::kHelp, false, ""},
      {{"-h", "-x"}, Action::kHelp, false, ""},
      // Errors.
      {{"-x"}, Action::kFail, false, "flag provided but not defined: -x"},
      {{"-Author"}, Action::kFail, false, "flag provided but not defined: -Author"},
      {{"--verbose"}, Action::kFail, false, "flag provided but not defined: -verbose"},
      {{"--verbose=3"}, Action::kFail, false, "flag provided but not defined: -verbose"},
      {{"-H"}, Action::kFail, false, "flag provided but not defined: -H"},
      {{"-x", "-author"}, Action::kFail, false, "flag provided but not defined: -x"},
      {{"-x", "-h"}, Action::kFail, false, "flag provided but not defined: -x"},
      {{"---x"}, Action::kFail, false, "bad flag syntax: ---x"},
      {{"-=x"}, Action::kFail, false, "bad flag syntax: -=x"},
      {{"--=author"}, Action::kFail, false, "bad flag syntax: --=author"},
      {{"---"}, Action::kFail, false, "bad flag syntax: ---"},
      {{"-a=b=c"}, Action::kFail, false, "flag provided but not defined: -a"},
      // What the command line holds is shown, never obeyed by a terminal.
      {{"--\x1b]0;x\a=1"}, Action::kFail, false, "flag provided but not defined: -␛]0;x␇"},
      {{"-\x1b[2J\xC2\x9B\xFF"},
       Action::kFail,
       false,
       "flag provided but not defined: -␛[2J\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"-a\nb\r\n"}, Action::kFail, false, "flag provided but not defined: -a␊b␍␊"},
      {{"---\x1b[31m\r"}, Action::kFail, false, "bad flag syntax: ---␛[31m␍"},
      {{"-=\x1bx"}, Action::kFail, false, "bad flag syntax: -=␛x"},
      {{"-author=yes"},
       Action::kFail,
       false,
       "invalid boolean value \"yes\" for -author: parse error"},
      {{"-author="}, Action::kFail, false, "invalid boolean value \"\" for -author: parse error"},
      {{"-author==1"},
       Action::kFail,
       false,
       "invalid boolean value \"=1\" for -author: parse error"},
      {{"-author=\"1\"\n"},
       Action::kFail,
       false,
       "invalid boolean value \"\\\"1\\\"\\n\" for -author: parse error"},
  };
  for (const auto& c : cases) {
    std::string shown = ::testing::PrintToString(c.args);
    ParseOutcome got = ParseOptions(c.args);
    EXPECT_EQ(got.action, c.action) << shown;
    if (c.action == Action::kRun) {
      EXPECT_EQ(got.options.author, c.author) << shown;
    }
    // Compared for every row, so a run or a help outcome must also leave the message empty.
    EXPECT_EQ(got.message, c.message) << shown;
  }
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  // The row with a NUL gives its length, as the string would otherwise end at the first byte.
  // Literals are split after some hex escapes because such an escape takes in every hex digit that
  // follows: "\xFF" joined to "a" would be read as one longer number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"是的 é ½ ¡ 😀 \xEF\xBF\xBD", "\"是的 é ½ ¡ 😀 \xEF\xBF\xBD\""},
      {"\xC2\x85 \xC2\xA0 \xC2\xAD \xE2\x80\x8B \xE3\x80\x80",
       "\"\\u0085 \\u00a0 \\u00ad \\u200b \\u3000\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xFF"
       "a\xE4\xB8"
       "b\xED\xA0\x80",
       "\"\\xffa\\xe4\\xb8b\\xed\\xa0\\x80\""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(app::Quote(value), quoted) << value;
}

TEST(Usage, ThreeLinesWithTheNameAsInvoked) {
  EXPECT_EQ(app::Usage("./tolvane"), kUsage);
  EXPECT_EQ(app::Usage("/usr/bin/tolvane x"), "Usage of /usr/bin/tolvane x:\n  -author\n    \t\n");
  // The line feed in the name turns into a symbol, so the usage text still has three lines
  // whatever the program is called.
  EXPECT_EQ(app::Usage("t\x1b[2J\x9b\r\n✓"), "Usage of t␛[2J\xEF\xBF\xBD␍␊✓:\n  -author\n    \t\n");
  // A name cannot reorder the line it is shown in.
  EXPECT_EQ(app::Usage("t\u202Eenavlot\u2066"),
            "Usage of t\xEF\xBF\xBD"
            "enavlot\xEF\xBF\xBD:\n  -author\n    \t\n");
}

TEST(About, SixLinesOneWriteEach) {
  EXPECT_EQ(app::AboutBlock(), kAbout);
  Recorder out;
  // Each write is kept as a separate entry, which lets the test see how the block is divided and
  // not just its joined text.
  app::AuthorInformation(out);
  ASSERT_EQ(out.writes.size(), 6u);
  std::string joined;
  for (const auto& w : out.writes) {
    // The first line feed must be the last byte, so no write carries more than one line.
    EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
    joined += w;
  }
  EXPECT_EQ(joined, kAbout);
}

// Runs the entry in this process with standard error on a packet socket, so
// that every write arrives as one packet. Only for runs that end while the
// options are read.
std::vector<std::string> stderrWritesOf(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is taken by value so that they are writable
  // and outlive the call. The closing null is not counted in argc, as in a real argv.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, whereas a pipe or stream socket would run
  // neighbouring writes together. If no pair can be made, the marker text makes the caller's
  // comparison fail with a readable reason.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return {"<no socketpair>"};
  // Keeps the real standard error so that it can be put back after the call; until then, anything
  // this process writes to descriptor 2 lands in the socket.
  int saved = ::dup(2);
  ::dup2(pair[0], 2);
  // Nothing reads the socket until this returns, so the packets wait in its buffer. Output too
  // large for that buffer would block the write and hang the test.
  app::Main(static_cast<int>(args.size()), argv.data());
  ::dup2(saved, 2);
  ::close(saved);
  ::close(pair[0]);
  std::vector<std::string> writes;
  char buf[4096];
  // One recv takes one packet, and whatever exceeds the buffer is dropped, so a write must fit in
  // 4096 bytes to be seen whole. The loop ends at the end of the stream or on an error, and
  // MSG_DONTWAIT keeps it from waiting.
  for (ssize_t n; (n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    writes.emplace_back(buf, n);
  ::close(pair[1]);
  return writes;
}

TEST(Entry, UsageAndOptionErrorsAreWrittenLineByLine) {
  using ::testing::ElementsAre;
  EXPECT_THAT(stderrWritesOf({"./tolvane", "-h"}),
              ElementsAre("Usage of ./tolvane:\n", "  -author\n", "    \t\n"));
  // The error message goes out first, as a write of its own, followed by the same three writes
  // that help gives.
  EXPECT_THAT(stderrWritesOf({"./tolvane", "-x"}),
              ElementsAre("flag provided but not defined: -x\n", "Usage of ./tolvane:\n",
                          "  -author\n", "    \t\n"));
}

// The zone eight hours east of UTC, whatever the machine's zone is.
std::optional<std::tm> chinaTime(std::time_t when) {
  // Moving the time by 28,800 seconds and then breaking it down as UTC gives the local clock
  // without touching TZ: time 0 reads as 08:00:00.
  when += std::time_t{8} * 3600;
  std::tm tm{};
  // gmtime_r fails when the year does not fit in tm_year; the empty result passes that on to the
  // caller.
  if (gmtime_r(&when, &tm) == nullptr) return std::nullopt;
  return tm;
}

TEST(ErrorLine, LocalTimeStampMessageAndCrLf) {
  // The braces show that the message is inserted as plain text and not read as a format string.
  EXPECT_EQ(app::ErrorRecord("resp code is 1, body is {}", 0, chinaTime),
            "1970/01/01 08:00:00 获取工商银行牌价错误：resp code is 1, body is {}\r\n");
  EXPECT_EQ(app::ErrorRecord("x", 1762218307, chinaTime),  // 2025-11-04 01:05:07 UTC
            "2025/11/04 09:05:07 获取工商银行牌价错误：x\r\n");
  // Controls that could drive the terminal are shown as symbols; tab and
  // line feed stay.
  EXPECT_EQ(app::ErrorRecord("a\tb\nc\rd\x1B[2J\x07\x7F\xC2\x9B"
                             "1m\xFF",
                             0, chinaTime),
            "1970/01/01 08:00:00 获取工商银行牌价错误：a\tb\nc␍d␛[2J␇␡\xEF\xBF\xBD"
            "1m\xEF\xBF\xBD\r\n");
  // The record's CR LF is the only one in it: a quoted text cannot end the
  // record early and start one of its own.
  EXPECT_EQ(app::ErrorRecord("x509: certificate is valid for a.example\r\n"
                             "2025/11/04 09:05:07 获取工商银行牌价错误：fake, not b.example",
                             0, chinaTime),
            "1970/01/01 08:00:00 获取工商银行牌价错误：x509: certificate is valid for "
            "a.example␍␊2025/11/04 09:05:07 获取工商银行牌价错误：fake, not b.example\r\n");
}

// A carriage return is always shown, but a line feed only when it directly follows one: CR LF LF
// gives two symbols and then a real line feed, while LF CR keeps its line feed. Malformed UTF-8
// gives one U+FFFD for each byte, so E7 B3 before "x" gives two, whereas a well-formed format
// character gives one for its whole sequence.
TEST(ErrorLine, WhatATerminalWouldObeyIsShownAsSymbols) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain text and Chinese", "code 1 系统繁忙", "code 1 系统繁忙"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"CR LF", "a\r\nb", "a␍␊b"},
      {"lone CR", "12:00:00\rfake", "12:00:00␍fake"},
      {"CR at the end", "a\r", "a␍"},
      {"CR CR LF", "a\r\r\n", "a␍␍␊"},
      {"LF CR", "a\n\rb", "a\n␍b"},
      {"CR LF LF", "a\r\n\nb", "a␍␊\nb"},
      {"other C0 controls", std::string("\0\x01\x1b[2J\x1f", 7), "␀␁␛[2J␟"},
      {"DEL", "\x7f", "␡"},
      {"C1 controls as UTF-8",
       "\xC2\x80\xC2\x9B"
       "2J\xC2\x9F",
       fffd + fffd + "2J" + fffd},
      {"U+00A0 follows the C1 range", "\xC2\xA0", "\xC2\xA0"},
      {"raw CSI, OSC and ST",
       "\x9B"
       "2J\x9D"
       "0;x\x9C",
       fffd + "2J" + fffd + "0;x" + fffd},
      {"stray continuation bytes", "\x80\xBF", fffd + fffd},
      {"two-byte sequence cut off", "a\xC3", "a" + fffd},
      {"three-byte sequence cut off",
       "\xE7\xB3"
       "x",
       fffd + fffd + "x"},
      {"four-byte sequence cut off", "\xF0\x9F\x98", fffd + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate half", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"lead bytes F5 to FF", "\xF5\xFE\xFF", fffd + fffd + fffd},
      {"four bytes kept", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"largest BMP character kept", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      // Format characters reorder or hide what is shown: each becomes one
      // U+FFFD, whatever its length.
      {"bidi embeddings and overrides U+202A to U+202E", "\u202A\u202B\u202C\u202D\u202Eok",
       fffd + fffd + fffd + fffd + fffd + "ok"},
      {"bidi isolates U+2066 to U+2069", "a\u2066\u2067\u2068\u2069b",
       "a" + fffd + fffd + fffd + fffd + "b"},
      {"bidi marks", "\u200E\u200F\u061C", fffd + fffd + fffd},
      {"line and paragraph separators", "a\u2028b\u2029c", "a" + fffd + "b" + fffd + "c"},
      {"zero-width characters and U+FEFF", "\u200B\u200C\u200D\u2060\uFEFF",
       fffd + fffd + fffd + fffd + fffd},
      {"soft hyphen and interlinear annotation", "a\u00ADb\uFFF9", "a" + fffd + "b" + fffd},
      {"tag characters", "\U000E0001\U000E0041", fffd + fffd},
      {"neighbours of format characters kept", "\u00AC\u2030\u202F\u2065\uFEFE\uFFFC",
       "\u00AC\u2030\u202F\u2065\uFEFE\uFFFC"},
  };
  for (const auto& c : cases) {
    // Starting from a text that is not empty shows that AppendErrorText adds to the string and
    // leaves what was there alone.
    std::string out = "prefix ";
    app::AppendErrorText(out, c.in);
    EXPECT_EQ(out, "prefix " + c.want) << c.name;
  }
}

TEST(ErrorLine, OneWrite) {
  Recorder err;
  app::WriteErrorLine(err,
                      "Post \"https://127.0.0.1:1/exchanges/ns/getLatest\": connection refused");
  // This has to be an ASSERT: the next check reads writes[0], which does not exist if nothing was
  // written.
  ASSERT_EQ(err.writes.size(), 1u);
  // WriteErrorLine is given no time, so the stamp can only be matched by its shape.
  EXPECT_THAT(err.writes[0],
              ::testing::MatchesRegex(expected::kStampPattern + expected::kErrorMessage +
                                      "Post .*: connection refused\r\n"));
}

}  // namespace
