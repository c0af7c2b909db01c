// The rate table and its notes.
#pragma once

#include "rates/rates.h"
#include "table/table.h"

namespace report {

/// Writes the rate table and the three notes to standard output.
void PrintTable(const rates::Records& records, table::Writer& out);

}  // namespace report
