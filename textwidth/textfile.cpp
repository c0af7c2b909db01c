// Reading small settings files that anyone may have put in our way.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "textwidth/env.h"

namespace textwidth {
namespace {

// The descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// read(2) with EINTR retried: bytes read, 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

bool ReadLines(const std::string& path, const LineVisitor& visit, LineLimits limits) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) return false;
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  std::array<char, 16384> buf;
  std::string line;      // the line being gathered, never above limits.maxLine
  bool tooLong = false;  // the current line is over the limit: drop it up to its end
  std::size_t left = limits.maxBytes;
  // Hands the finished line to the visitor; false when it wants no more.
  auto finish = [&]() {
    const bool more = tooLong ? visit({}, true) : visit(line, false);
    line.clear();
    tooLong = false;
    return more;
  };
  for (;;) {
    const std::size_t want = left == 0 ? 1 : std::min(buf.size(), left);
    const ssize_t n = readSome(fd.Get(), buf.data(), want);
    if (n < 0) return true;  // a read error ends the file; what came before counts
    if (n == 0) break;
    if (left == 0) {
      // More than the limit: a line still open was cut and is no line at all.
      return true;
    }
    left -= static_cast<std::size_t>(n);
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (!tooLong) {
        if (line.size() + piece.size() > limits.maxLine) {
          tooLong = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!finish()) return true;
      chunk.remove_prefix(nl + 1);
    }
  }
  // The last line may lack its line feed.
  if (!line.empty() || tooLong) finish();
  return true;
}

}  // namespace textwidth
