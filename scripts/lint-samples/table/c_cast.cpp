// A C cast: the named casts say which conversion is meant.
// lint-expects: google-readability-casting
namespace table {

int Truncate(double width) {
  return (int)width;
}

}  // namespace table
