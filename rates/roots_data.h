// The root certificate bundle compiled into the program.
#pragma once

#include <span>
#include <string_view>

#include "rates/roots.h"

namespace rates {

/// The PEM text of the compiled-in bundle (no terminating NUL counted).
std::string_view EmbeddedRoots();

/// The certificate blocks of `EmbeddedRoots()`, found when the program was
/// built, for `RootIndex(EmbeddedRoots(), EmbeddedRootBlocks())`.
std::span<const RootBlock> EmbeddedRootBlocks();

/// Whether `pem` is the compiled-in bundle itself (not a copy of it), whose
/// blocks `EmbeddedRootBlocks` gives.
inline bool IsEmbeddedRoots(std::string_view pem) {
  const std::string_view embedded = EmbeddedRoots();
  return pem.data() == embedded.data() && pem.size() == embedded.size();
}

}  // namespace rates
