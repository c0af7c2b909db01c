// A library writing to standard error: only the program speaks to the user.
// lint-expects: library-stderr
#include <cstdio>

namespace textkit {

void Warn(const char* what) {
  std::fprintf(stderr, "textkit: %s\n", what);
}

}  // namespace textkit
