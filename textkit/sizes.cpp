/*
 * Writes counts and byte sizes as message text, using the largest allowed unit that divides
 * exactly, so nothing is rounded.
 */
#include "textkit/sizes.h"

#include <cstddef>

namespace textkit {

std::string GroupedDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to come do not shift: 1209208 gets commas at 4, then
  // 1.
  for (std::size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, 1, ',');
  }
  return digits;
}

std::string SizeText(std::uint64_t bytes, SizeForm form) {
  constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (form.kibibytes && bytes > 0 && bytes % kKiB == 0) {
    return std::to_string(bytes / kKiB) + " KiB";
  }
  return (form.groupDigits ? GroupedDigits(bytes) : std::to_string(bytes)) + " bytes";
}

}  // namespace textkit
