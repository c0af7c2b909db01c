// Runs a program as a child process and collects what it wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct Invocation {
  std::vector<std::string> argv;             // argv[0] included
  std::map<std::string, std::string> env;    // set on top of this process's environment
  std::string stdoutPath;                    // write standard output here instead of a pipe
  bool stdoutReaderGone = false;             // standard output: a pipe nobody reads
};

struct Outcome {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

/// Starts `path` with SIGPIPE at its default action and waits for it.
Outcome Execute(const std::string& path, const Invocation& run);

}  // namespace testing_support
