#include "table/convert.h"

namespace table {

std::string FormatFloat(double v) {
  if (v != v) return "NaN";
  if (v > 1.7976931348623157e308) return "+Inf";
  if (v < -1.7976931348623157e308) return "-Inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

std::string FormatFloat(float v) {
  if (v != v) return "NaN";
  if (v > 3.40282347e38f) return "+Inf";
  if (v < -3.40282347e38f) return "-Inf";
  char buf[100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

}  // namespace table
