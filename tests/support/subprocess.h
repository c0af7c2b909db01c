// Runs a program as a child process and collects what it wrote.
//
// When the environment variable TOLVANE_TEST_WRAPPER holds a command (words
// separated by blanks, the first looked up in PATH), every child is started
// through it: "valgrind --log-fd=3 ..." runs each child under a memory
// checker. The wrapper may write its own report to file descriptor 3, which
// `Outcome::wrapperReport` collects.
//
// When TOLVANE_TEST_EMULATOR holds a qemu-user command (a cross build's tests,
// themselves run under it), every child is started through it too, with the
// child's own argv[0] passed on (qemu's -0), so that it sees the same
// arguments as when started directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Invocation {
  std::vector<std::string> argv;           // argv[0] included
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::string workingDir;                  // start the child here; empty: this process's
  std::string stdoutPath;                  // write standard output here instead of a pipe
  bool stdoutReaderGone = false;           // standard output: a pipe nobody reads
  bool stdoutClosed = false;               // standard output: not open at all
  /// With a pipe: stop reading and close it after this many bytes.
  std::optional<std::size_t> stdoutReadLimit;
  /// Kill the child (SIGKILL) if it has not ended by then; zero: wait for ever.
  std::chrono::milliseconds timeLimit{0};
};

struct Outcome {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
  bool killed = false;  // ended by us when `timeLimit` ran out
  std::chrono::milliseconds took{0};
  /// Peak resident set size as the kernel reports it for the child, in KiB.
  /// The child is started while sharing this process's memory, and the
  /// kernel counts that memory into the child's peak; this process's peak is
  /// reset to its current size first, so the figure is the larger of the
  /// child's own peak and `parentRssKiB`: an upper bound of the child's.
  long peakRssKiB = 0;
  long parentRssKiB = 0;  // this process's resident size at the start
  /// Processor time the child used, user and system together.
  std::chrono::milliseconds cpu{0};
  bool wrapped = false;  // started through TOLVANE_TEST_WRAPPER
  std::string wrapperReport;
};

/// Starts `path` with SIGPIPE at its default action and waits for it.
Outcome Execute(const std::string& path, const Invocation& run);

/// True when TOLVANE_TEST_WRAPPER is set, so children run slower and their
/// memory figures are the wrapper's.
bool Wrapped();

/// True when TOLVANE_TEST_EMULATOR is set: children run slower, their memory
/// and processor figures are mostly the emulator's, and limits on their
/// address space are not applied (qemu-user keeps them for itself).
bool Emulated();

/// A loopback port that nothing listens on.
unsigned short ClosedPort();

/// The whole content of the file at `path` ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace testing_support
