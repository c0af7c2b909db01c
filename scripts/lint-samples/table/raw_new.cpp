// A raw owning pointer: memory belongs to a handle.
// lint-expects: cppcoreguidelines-owning-memory
namespace table {

struct Cell {
  int width = 0;
};

Cell* MakeCell() {
  return new Cell();
}

}  // namespace table
