// The rate table and its notes.
#pragma once

#include "rates/rates.h"

namespace report {

/// Writes the rate table and the three notes to standard output.
void PrintTable(const rates::Records& records);

}  // namespace report
