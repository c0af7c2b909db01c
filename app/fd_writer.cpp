#include "app/fd_writer.h"

#include <unistd.h>

#include <cerrno>

namespace app {

void FdWriter::Write(std::string_view bytes) {
  // What follows a failed write would reach the output with a gap before
  // it, if at all.
  if (firstError_ != 0) return;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (firstError_ == 0) firstError_ = errno;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace app
