// A table writer for tests: keeps every write as one entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table/base/writer.h"

namespace testing_support {

class Recorder final : public table::Writer {
 public:
  void Write(std::string_view bytes) override { writes.emplace_back(bytes); }

  std::string Text() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
};

}  // namespace testing_support
