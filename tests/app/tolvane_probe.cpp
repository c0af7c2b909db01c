// The program with its exchange pointed elsewhere, for tests:
//   TOLVANE_PROBE_HOST     rate service host[:port]
//   TOLVANE_PROBE_ORIGIN   web-site origin
//   TOLVANE_PROBE_ROOTS    path of a PEM file holding the only trust anchors
//   TOLVANE_PROBE_TIMEOUT_MS  limit of the whole exchange
//   TOLVANE_PROBE_AS_KIB   limit of the address space, in KiB (setrlimit)
//   TOLVANE_PROBE_SIGPIPE  "ignore": started with SIGPIPE ignored, as a shell
//                          may start it
// Anything not set keeps the value built into the program.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/app.h"

int main(int argc, char** argv) {
  if (const char* pipe = std::getenv("TOLVANE_PROBE_SIGPIPE");
      pipe && std::string(pipe) == "ignore") {
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (const char* kib = std::getenv("TOLVANE_PROBE_AS_KIB")) {
    const rlimit limit{.rlim_cur = std::strtoull(kib, nullptr, 10) * 1024,
                       .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      std::cerr << "tolvane_probe: cannot limit the address space\n";
      return 125;
    }
  }
  rates::Settings settings = rates::DefaultSettings();
  if (const char* host = std::getenv("TOLVANE_PROBE_HOST")) settings.host = host;
  if (const char* origin = std::getenv("TOLVANE_PROBE_ORIGIN")) settings.origin = origin;
  static std::string roots;
  if (const char* path = std::getenv("TOLVANE_PROBE_ROOTS")) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "tolvane_probe: cannot read " << path << "\n";
      return 125;
    }
    std::ostringstream text;
    text << in.rdbuf();
    roots = text.str();
    settings.rootsPem = roots;
  }
  if (const char* ms = std::getenv("TOLVANE_PROBE_TIMEOUT_MS")) {
    settings.exchangeTimeout = std::chrono::milliseconds(std::atoll(ms));
  }
  return app::Main(argc, argv, settings);
}
