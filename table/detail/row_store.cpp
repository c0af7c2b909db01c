/*
 * Grows and frees the row store's raw buffers, pairing realloc with free.
 */
#include "table/detail/row_store.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace table {

RowStore::~RowStore() {
  std::free(data_.data);
  std::free(index_.data);
}

template <class T>
void RowStore::Buffer<T>::reserve(size_t n) {
  if (n <= capacity) return;
  const size_t grown = std::max({n, capacity + capacity / 2, 4096 / sizeof(T)});
  void* p = std::realloc(data, grown * sizeof(T));
  // Tested before data is overwritten: after a failed realloc the old block is still valid and
  // owned.
  if (p == nullptr) throw std::bad_alloc();
  data = static_cast<T*>(p);
  capacity = grown;
}

template struct RowStore::Buffer<char>;
template struct RowStore::Buffer<size_t>;

}  // namespace table
