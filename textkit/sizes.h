// Sizes and counts as the program's messages write them.
#pragma once

#include <cstdint>
#include <string>

namespace textkit {

/// `n` in decimal with a comma between groups of three digits: "1,209,208".
std::string GroupedDigits(std::uint64_t n);

/// How `SizeText` writes a size that is no whole number of mebibytes.
struct SizeForm {
  bool kibibytes = true;     // whole kibibytes as such: "64 KiB"
  bool groupDigits = false;  // bytes as "1,000 bytes" rather than "1000 bytes"
};

/// A size as the limit it is: "16 MiB" for whole mebibytes, else as `form`
/// says ("64 KiB", "1000 bytes", "1,000 bytes"); "0 bytes" for none.
std::string SizeText(std::uint64_t bytes, SizeForm form = {});

}  // namespace textkit
