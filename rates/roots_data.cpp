// The root bundle, embedded byte for byte. TOLVANE_ROOTS_PEM_FILE is the
// bundle's absolute path (set by the build; the object depends on the file).
#include "rates/roots_data.h"

#ifndef TOLVANE_ROOTS_PEM_FILE
#error "TOLVANE_ROOTS_PEM_FILE must name the root bundle"
#endif

__asm__(
    ".section .rodata.tolvane_roots,\"a\",@progbits\n"
    ".balign 16\n"
    "tolvane_roots_begin:\n"
    ".incbin \"" TOLVANE_ROOTS_PEM_FILE
    "\"\n"
    "tolvane_roots_end:\n"
    ".previous\n");

extern "C" const char tolvane_roots_begin[] __asm__("tolvane_roots_begin");
extern "C" const char tolvane_roots_end[] __asm__("tolvane_roots_end");

namespace rates {

std::string_view EmbeddedRoots() {
  return {tolvane_roots_begin, static_cast<std::size_t>(tolvane_roots_end - tolvane_roots_begin)};
}

}  // namespace rates
