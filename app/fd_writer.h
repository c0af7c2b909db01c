// The program's own output: table and text writers onto its file descriptors.
#pragma once

#include <string_view>

#include "table/draw/types.h"

namespace app {

/// Writes to a file descriptor with one write(2) per call (retrying short
/// writes), and remembers the first failure's errno instead of reporting it.
/// After a failure nothing more is written.
class FdWriter final : public table::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  bool Failed() const override { return firstError_ != 0; }
  int firstError() const { return firstError_; }

 private:
  int fd_;
  int firstError_ = 0;
};

}  // namespace app
