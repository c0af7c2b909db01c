// Where a table's lines go: the one interface a program implements to
// receive them, and all that a writer of the program's output needs to know
// of the table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace table {

/// Output sink of a table: each call writes one whole line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
  /// Several whole lines at once, in order: `bytes` holds them back to back
  /// and `ends` where each ends. The default writes them one call a line; a
  /// writer whose every call costs a system call may take them in one.
  virtual void WriteLines(std::string_view bytes, std::span<const std::size_t> ends) {
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      if (Failed()) return;
      Write(bytes.substr(start, end - start));
      start = end;
    }
  }
  /// True once a write has failed: a drawing then stops within the lines
  /// already handed on, and nothing further is written. A writer that
  /// cannot fail keeps the default.
  virtual bool Failed() const { return false; }
};

}  // namespace table
