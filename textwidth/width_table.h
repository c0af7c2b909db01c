// Code-point classes for display width, from the generated table in
// width_table.cpp (tools/gen-width-table rebuilds it for a new Unicode version).
#pragma once

#include <cstdint>

namespace textwidth {

/// Display class of a code point before the width mode is applied.
enum class Class : std::uint8_t {
  kNarrow = 0,     // one column
  kZero = 1,       // no column: controls, combining and format characters
  kWide = 2,       // two columns
  kAmbiguous = 3,  // one column, or two in East Asian mode
};

namespace detail {

inline constexpr int kBlockShift = 8;
extern const std::uint8_t kClassStage1[0x110000 >> kBlockShift];
extern const std::uint8_t kClassStage2[];

}  // namespace detail

/// Class of `cp`; code points above U+10FFFF are narrow.
inline Class ClassOf(char32_t cp) {
  if (cp >= 0x110000) return Class::kNarrow;
  const unsigned block = detail::kClassStage1[cp >> detail::kBlockShift];
  const unsigned byte =
      detail::kClassStage2[(block << (detail::kBlockShift - 2)) + ((cp & 0xFF) >> 2)];
  return static_cast<Class>((byte >> ((cp & 3) * 2)) & 3);
}

}  // namespace textwidth
