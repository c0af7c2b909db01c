// C's allocation functions: memory belongs to a handle (and this pointer does
// not own what it frees).
// lint-expects: cppcoreguidelines-no-malloc cppcoreguidelines-owning-memory
#include <cstdlib>

namespace table {

void Release(void* scratch) {
  std::free(scratch);
}

}  // namespace table
