// Pieces of the texts that name why an exchange failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "textkit/sizes.h"

namespace rates {

/// `text` with its first letter in lower case, as causes are written.
std::string LowerFirst(std::string text);

/// "10 s" for whole seconds, else "300 ms".
std::string DurationText(std::chrono::milliseconds d);

/// "16 MiB", "64 KiB" for whole units, else "N bytes".
using textkit::SizeText;

/// `text` in double quotes with backslash escapes for the quote, the
/// backslash and control characters, as addresses appear in error texts.
std::string Quoted(std::string_view text);

}  // namespace rates
