// The program's own output: table and text writers onto its file descriptors.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "table/base/writer.h"

namespace app {

/// Writes to a file descriptor with one write(2) per call (retrying short
/// writes), and remembers the first failure's errno instead of reporting it.
/// After a failure nothing more is written.
class FdWriter final : public table::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  /// One write(2) for the lot: a table of millions of short lines costs a
  /// system call per batch of them, not per line.
  void WriteLines(std::string_view bytes, std::span<const std::size_t> ends) override {
    (void)ends;
    Write(bytes);
  }
  bool Failed() const override { return firstError_ != 0; }
  int FirstError() const { return firstError_; }

 private:
  int fd_;
  int firstError_ = 0;
};

}  // namespace app
