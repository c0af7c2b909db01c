// The root certificate bundle compiled into the program.
#pragma once

#include <string_view>

namespace rates {

/// The PEM text of the compiled-in bundle (no terminating NUL counted).
std::string_view EmbeddedRoots();

}  // namespace rates
