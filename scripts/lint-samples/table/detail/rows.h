// Stands for an internal header of table: README.md's Layout does not name it
// among table's public headers. Included by report/internal_header.cpp.
#pragma once

namespace table::detail {

struct Rows {
  int count = 0;
};

}  // namespace table::detail
