// The built program run as a user would: arguments in, bytes and status out.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/subprocess.h"

namespace {

using testing_support::Execute;
using testing_support::Invocation;
using testing_support::Outcome;

using expected::kAbout;
// This holds a pointer to the function, not a text: each test calls it with the program name that
// run was given.
const auto kUsage = expected::Usage;

// One error line: local time stamp, the fixed message, CR LF and nothing after.
const std::string kErrorLine = expected::kStampPattern + expected::kErrorMessage + "[^\n]*\r\n";

// The program with its exchange pointed at a closed loopback port, so that
// a run that queries fails at once and visibly.
Outcome probe(std::vector<std::string> args) {
  Invocation run;
  // argv[0] need not match the file that is started: Execute is given TOLVANE_PROBE separately,
  // and this name is what the usage text must repeat.
  run.argv = {"./tolvane"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.env["TOLVANE_PROBE_HOST"] = "127.0.0.1:" + std::to_string(testing_support::ClosedPort());
  return Execute(TOLVANE_PROBE, run);
}

// Added to each expectation in the table loops, since the line of a failed check alone does not
// tell which row failed.
std::string shown(const std::vector<std::string>& args) {
  return ::testing::PrintToString(args);
}

// A boolean option takes its value only after an equals sign. In {"-author", "false"} the second
// word is therefore a plain argument: it ends the options and leaves the block switched on.
// Likewise "--" keeps "-x" from being read as an option.
TEST(Binary, AuthorPrintsTheAboutBlock) {
  const std::vector<std::vector<std::string>> cases = {
      {"-author"},          {"--author"},         {"-author=1"},           {"-author=T"},
      {"-author=True"},     {"-author", "extra"}, {"-author", "--", "-x"}, {"-author=0", "-author"},
      {"-author", "false"},
  };
  for (const auto& args : cases) {
    Outcome got = probe(args);
    EXPECT_EQ(got.status, 0) << shown(args);
    EXPECT_EQ(got.out, kAbout) << shown(args);
    EXPECT_EQ(got.err, "") << shown(args);
  }
}

// Help goes to standard error yet counts as success, so standard output must stay empty with
// status 0. It also takes precedence over an earlier -author, and ends parsing before a later
// unknown option is seen.
TEST(Binary, HelpPrintsUsageOnly) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"--help"}, {"-help"}, {"-help=1"}, {"-author", "-h"}, {"-h", "-x"},
  };
  for (const auto& args : cases) {
    Outcome got = probe(args);
    EXPECT_EQ(got.status, 0) << shown(args);
    EXPECT_EQ(got.out, "") << shown(args);
    EXPECT_EQ(got.err, kUsage("./tolvane")) << shown(args);
  }
}

TEST(Binary, OptionErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An unknown option is named with one dash even when two were typed, while a syntax error
  // repeats the argument as given. A refused value is quoted with escapes, so the ESC byte appears
  // as the four characters \x1b.
  const std::vector<Case> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-Author"}, "flag provided but not defined: -Author"},
      {{"--verbose"}, "flag provided but not defined: -verbose"},
      {{"-x", "-author"}, "flag provided but not defined: -x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-author=yes"}, "invalid boolean value \"yes\" for -author: parse error"},
      {{"-author="}, "invalid boolean value \"\" for -author: parse error"},
      {{"-author=\x1B[2J"}, "invalid boolean value \"\\x1b[2J\" for -author: parse error"},
  };
  for (const auto& c : cases) {
    Outcome got = probe(c.args);
    EXPECT_EQ(got.status, 2) << shown(c.args);
    EXPECT_EQ(got.out, "") << shown(c.args);
    EXPECT_EQ(got.err, c.message + "\n" + kUsage("./tolvane")) << shown(c.args);
  }
}

// Each row leaves the about block off, either by a false value or because a plain argument, "-" or
// "--" comes before -author. The run then goes on to query, and the closed port turns that into
// status 1.
TEST(Binary, FailedQueryWritesOneErrorLineAndExitsOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-author=false"},
      {"--author=F"},
      {"extra", "-author"},
      {"-", "-author"},
      {"--", "-author"},
  };
  for (const auto& args : cases) {
    Outcome got = probe(args);
    EXPECT_EQ(got.status, 1) << shown(args);
    EXPECT_EQ(got.out, "") << shown(args);
    // MatchesRegex must match the whole text, and the pattern admits a line feed only at its end,
    // so a second line on standard error would fail here.
    EXPECT_THAT(got.err, ::testing::MatchesRegex(kErrorLine)) << shown(args);
  }
}

// These runs use TOLVANE_BINARY, without the host override that probe sets. Each one ends while
// the options are read or after the about block.
TEST(Binary, TheBuiltProgramAnswersTheCommandLine) {
  Invocation run;
  run.argv = {"tolvane", "-author"};
  Outcome got = Execute(TOLVANE_BINARY, run);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, kAbout);
  EXPECT_EQ(got.err, "");

  // The usage text names the program exactly as it was invoked.
  run.argv = {"some dir/tolvane ✓", "-help"};
  got = Execute(TOLVANE_BINARY, run);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, kUsage("some dir/tolvane ✓"));

  // An empty program name is kept as it is, giving "Usage of :" as the first usage line.
  run.argv = {"", "-nope"};
  got = Execute(TOLVANE_BINARY, run);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "flag provided but not defined: -nope\n" + kUsage(""));

  // Terminal controls in the program name or an argument are shown as
  // symbols: nothing on the command line drives the terminal.
  run.argv = {"t\x1b]0;x\a\x9b\r", "--\x1b[2J=1"};
  // ESC, BEL and CR each have a visible symbol, while the lone byte 0x9b is not valid UTF-8 and
  // becomes U+FFFD. The option name is cut at the equals sign, so "=1" is not in the message.
  got = Execute(TOLVANE_BINARY, run);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "flag provided but not defined: -␛[2J\n" + kUsage("t␛]0;x␇\xEF\xBF\xBD␍"));
}

TEST(Binary, FailedWriteOfTheProductIsReported) {
  Invocation run;
  run.argv = {"tolvane", "-author"};
  // On Linux each write to this device fails with ENOSPC, which is where the expected error text
  // comes from.
  run.stdoutPath = "/dev/full";
  Outcome got = Execute(TOLVANE_BINARY, run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "write error: No space left on device\n");
}

TEST(Binary, GoneReaderEndsTheProcessBySigpipe) {
  Invocation run;
  run.argv = {"tolvane", "-author"};
  run.stdoutReaderGone = true;
  Outcome got = Execute(TOLVANE_BINARY, run);
  // The signal is checked instead of an exit status. Standard error stays empty because the
  // process ends inside the write, before it could report a failure.
  EXPECT_EQ(got.signal, SIGPIPE);
  EXPECT_EQ(got.err, "");
}

}  // namespace
