// The root bundle, embedded byte for byte. TOLVANE_ROOTS_PEM_FILE is the
// bundle's absolute path (set by the build; the object depends on the file).
#include "rates/roots_data.h"

#include <cstdint>

#ifndef TOLVANE_ROOTS_PEM_FILE
#error "TOLVANE_ROOTS_PEM_FILE must name the root bundle"
#endif

// The same directives on every ELF target: the section's type is left to the
// assembler (its name makes it PROGBITS; "@progbits" would start a comment
// on some). The program refers only to the aligned start and to the size
// stored after the bytes, never to the label at their end: that label may
// fall on an odd address, which code on s390x cannot take (its PC-relative
// address loads count in halfwords).
//
// The labels are local to this object and declared hidden below, so the
// compiler addresses them directly. Taken as symbols that another module
// might provide, they would be reached through the GOT, which some targets
// (arm64) cannot do for a label that is an offset into a section: every such
// label of the section would get the entry of its start.
__asm__(
    ".section .rodata.tolvane_roots,\"a\"\n"
    ".balign 16\n"
    "tolvane_roots_begin:\n"
    ".incbin \"" TOLVANE_ROOTS_PEM_FILE
    "\"\n"
    "tolvane_roots_end:\n"
    ".balign 8\n"
    "tolvane_roots_size:\n"
    ".8byte tolvane_roots_end - tolvane_roots_begin\n"
    ".previous\n");

extern "C" __attribute__((visibility("hidden")))
const char tolvane_roots_begin[] __asm__("tolvane_roots_begin");
extern "C" __attribute__((visibility("hidden")))
const std::uint64_t tolvane_roots_size __asm__("tolvane_roots_size");

namespace rates {

std::string_view EmbeddedRoots() {
  return {tolvane_roots_begin, static_cast<std::size_t>(tolvane_roots_size)};
}

}  // namespace rates
