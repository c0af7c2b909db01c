// A local HTTPS rate service that answers with a body read from a file, for
// bench/hostile-shapes.sh:
//   shapes_serve <state dir> <port>
// Keeps its test CA and certificate in <state dir> (ca.pem is written there).
// Before each request the bench writes the path of the body to send into
// <state dir>/body; the service reads that file again whenever the path
// changes, and answers with its bytes as they are (Content-Length framing,
// no compression). Runs until killed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "tests/support/fake_service.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <state dir> <port>\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string control = std::string(argv[1]) + "/body";
  std::mutex mu;
  std::string path;
  std::string body;
  fake::Service service(
      [&](const fake::Request&) {
        std::lock_guard lock(mu);
        std::string wanted = readFile(control);
        while (!wanted.empty() && (wanted.back() == '\n' || wanted.back() == ' ')) {
          wanted.pop_back();
        }
        if (wanted != path) {
          body = readFile(wanted);
          path = wanted;
        }
        return fake::Reply{.headers = {{"Content-Type", "application/json;charset=UTF-8"}},
                           .body = body};
      },
      {.port = static_cast<unsigned short>(std::atoi(argv[2])), .stateDir = argv[1]});
  std::printf("serving on %s\n", service.HostPort().c_str());
  std::fflush(stdout);
  while (true) pause();
}
