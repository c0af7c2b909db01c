/*
 * Starts a program with posix_spawn, drains its output pipes and reaps it, with a few small
 * helpers for tests beside that. Execute builds the environment and argument list, wires the pipes
 * and then runs two loops: the first reads until each pipe has ended or reached its limit, the
 * second asks for the child until it can be reaped. One deadline covers both, so a child that
 * closes its output early is still killed on time. The wrapper and emulator commands are read from
 * the environment at each call.
 */
#include "tests/support/subprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the error number as an argument because posix_spawn returns it instead of setting errno.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

// The words of the command in the environment variable `name`.
std::vector<std::string> commandWords(const char* name) {
  std::vector<std::string> words;
  const char* command = std::getenv(name);
  if (command == nullptr) return words;
  // Splits at white space only, so quotes have no meaning here; an unset and a blank variable both
  // give an empty list.
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> wrapperWords() {
  return commandWords("TOLVANE_TEST_WRAPPER");
}

// This process's current resident size in KiB, after its peak has been
// reset to it (the kernel counts the peak of the memory a spawned child
// starts in into the child's own) and freed memory has been handed back.
long resetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:" is six characters long; atol skips the blanks after it and stops at the unit, so
    // "VmRSS:   1234 kB" gives 1234.
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

bool Wrapped() {
  return !wrapperWords().empty();
}

bool Emulated() {
  return !commandWords("TOLVANE_TEST_EMULATOR").empty();
}

Outcome Execute(const std::string& path, const Invocation& run) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Drops an inherited entry that run.env sets anew, so the child never sees both: "PATH=/bin"
    // is looked up as "PATH".
    if (!run.env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : run.env) envStrings.push_back(std::string(k).append("=").append(v));
  std::vector<char*> envp, argv;
  // The pointers lead into envStrings, which must not grow or change from here until the child is
  // started; the same holds for args and argv below.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  Outcome outcome;
  std::vector<std::string> args = wrapperWords();
  outcome.wrapped = !args.empty();
  const std::vector<std::string> emulator = commandWords("TOLVANE_TEST_EMULATOR");
  if (!emulator.empty()) {
    // The emulator runs the program by its path and hands it the argv[0]
    // it is given.
    args.insert(args.end(), emulator.begin(), emulator.end());
    // With wrapper "w -x", emulator "q", path "p" and argv {"a", "b"} the list becomes w -x q -0 a
    // p b.
    args.push_back("-0");
    args.push_back(run.argv.empty() ? path : run.argv[0]);
  }
  const bool throughCommand = !args.empty();
  if (throughCommand) {
    // The wrapper runs the program by its path; without the emulator the
    // program's own argv[0] is then that path.
    args.push_back(path);
    args.insert(args.end(), run.argv.begin() + (run.argv.empty() ? 0 : 1), run.argv.end());
  } else {
    args = run.argv;
  }
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2], reportPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
      (outcome.wrapped && pipe2(reportPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they are added.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!run.workingDir.empty()) {
    // Comes before standard output is opened, so a relative stdoutPath, like a relative program
    // path, is resolved in workingDir.
    posix_spawn_file_actions_addchdir_np(&actions, run.workingDir.c_str());
  }
  if (run.stdoutClosed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (!run.stdoutPath.empty()) {
    // Opened without O_CREAT or O_TRUNC: the file must already exist, and its old content is not
    // cut off.
    posix_spawn_file_actions_addopen(&actions, 1, run.stdoutPath.c_str(), O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (outcome.wrapped) posix_spawn_file_actions_adddup2(&actions, reportPipe[1], 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit a SIGPIPE
  // this process ignores.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // Closed before the start, so that even the child's first write finds no reader.
  if (run.stdoutReaderGone) close(outPipe[0]);
  outcome.parentRssKiB = resetPeakRss();
  const auto start = Clock::now();
  const auto deadline = start + run.timeLimit;
  pid_t pid;
  int rc = throughCommand
               ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go, or the reads below would never see the end of the pipes after
  // the child has exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (outcome.wrapped) close(reportPipe[1]);
  check(rc, "posix_spawn");

  // Milliseconds left before the child is killed, or -1 for no limit.
  auto left = [&]() -> int {
    // After the kill there is no limit either: the loops then just wait for the pipes to end and
    // the child to be reaped.
    if (run.timeLimit.count() == 0 || outcome.killed) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative value would make poll wait for ever, so a passed deadline becomes 0. Fractions
    // are cut, so 0.4 ms left already counts as late.
    return static_cast<int>(std::max<long>(ms.count(), 0));
  };
  auto killIfLate = [&] {
    if (left() == 0) {
      kill(pid, SIGKILL);
      outcome.killed = true;
    }
  };

  std::vector<pollfd> fds;
  if (!run.stdoutReaderGone && !run.stdoutClosed && run.stdoutPath.empty()) {
    fds.push_back({outPipe[0], POLLIN, 0});
  } else if (!run.stdoutReaderGone) {
    // Standard output goes elsewhere or is closed, so this pipe carries nothing; with
    // stdoutReaderGone its read end is closed already.
    close(outPipe[0]);
  }
  fds.push_back({errPipe[0], POLLIN, 0});
  if (outcome.wrapped) fds.push_back({reportPipe[0], POLLIN, 0});
  auto sinkOf = [&](int fd) -> std::string& {
    if (fd == outPipe[0]) return outcome.out;
    if (fd == errPipe[0]) return outcome.err;
    return outcome.wrapperReport;
  };
  while (!fds.empty()) {
    int ready = poll(fds.data(), fds.size(), left());
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    if (ready == 0) {
      killIfLate();
      continue;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[65536];
      std::size_t want = sizeof buf;
      bool limited = fds[i].fd == outPipe[0] && run.stdoutReadLimit;
      // Never reads past the limit: with a limit of 10 and 8 bytes held, at most 2 are asked for.
      // A limit of 0 asks for none and closes the pipe at its first event.
      if (limited) want = std::min(want, *run.stdoutReadLimit - outcome.out.size());
      ssize_t n = want > 0 ? read(fds[i].fd, buf, want) : 0;
      if (n > 0) {
        sinkOf(fds[i].fd).append(buf, static_cast<std::size_t>(n));
      }
      bool done = n == 0 || (n < 0 && errno != EINTR) ||
                  (limited && outcome.out.size() >= *run.stdoutReadLimit);
      if (done) {
        close(fds[i].fd);
        // The next entry moves into place i, so i is not advanced.
        fds.erase(fds.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  int status = 0;
  rusage usage{};
  while (true) {
    // Does not block, so the time limit still applies to a child that runs on after closing its
    // output; wait4 also yields the resource usage.
    pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4");
    killIfLate();
    poll(nullptr, 0, 5);
  }
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  outcome.peakRssKiB = usage.ru_maxrss;
  auto ms = [](const timeval& t) {
    // Parts of a millisecond are cut for user and system time separately: 1 s and 2999 us give
    // 1002 ms.
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000);
  };
  outcome.cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
  // A child ended by a signal leaves status at -1, and one that exits leaves signal at 0.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

unsigned short ClosedPort() {
  // Port 0 takes no connection either, should the machine refuse a socket.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reports. Listen
  // is never called, so the socket takes no connection.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    addr.sin_port = 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For an unreadable file nothing is inserted and the text stays empty; no exception is raised.
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
