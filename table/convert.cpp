#include "table/convert.h"

#include <charconv>
#include <limits>

namespace table {

namespace {

// The shortest text that reads back as `v`; the values without digits by name.
template <class F>
std::string formatFloat(F v) {
  if (v != v) return "NaN";
  if (v > std::numeric_limits<F>::max()) return "+Inf";
  if (v < std::numeric_limits<F>::lowest()) return "-Inf";
  char buf[400];  // the largest double, 309 digits, fits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

}  // namespace

std::string FormatFloat(double v) {
  return formatFloat(v);
}

std::string FormatFloat(float v) {
  return formatFloat(v);
}

}  // namespace table
