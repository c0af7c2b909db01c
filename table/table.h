// Text tables laid out in terminal columns.
#pragma once

#include <string_view>

namespace table {

/// Output sink of a table: each call writes one whole line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
};

/// Writes to a file descriptor with one write(2) per call (retrying short
/// writes), and remembers the first failure's errno instead of reporting it.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  int firstError() const { return firstError_; }

 private:
  int fd_;
  int firstError_ = 0;
};

}  // namespace table
