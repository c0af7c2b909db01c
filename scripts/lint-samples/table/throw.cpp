// A library that throws: failures are values there.
// lint-expects: library-throw
#include <stdexcept>

namespace table {

int Columns(int given) {
  if (given < 0) throw std::invalid_argument("negative column count");
  return given;
}

}  // namespace table
