// The simple upper-case mapping as runs, written by tools/gen-width-table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textkit::detail {

// Code points first, first + step, ... (count of them) map to themselves
// plus delta.
struct UpperRun {
  char32_t first;
  std::int32_t delta;
  std::uint16_t count;
  std::uint8_t step;
};

// Sorted by `first`; the runs do not overlap.
extern const UpperRun kUpperRuns[];
extern const std::size_t kUpperRunCount;

}  // namespace textkit::detail
