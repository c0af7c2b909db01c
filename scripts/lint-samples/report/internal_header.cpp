// A library reaching into another's internals: report goes through
// table/table.h, never table's own headers.
// lint-expects: internal-header
#include "table/detail/rows.h"

namespace report {

int RowCount(const table::detail::Rows& rows) {
  return rows.count;
}

}  // namespace report
