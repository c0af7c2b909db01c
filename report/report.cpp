#include "report/report.h"

namespace report {

void PrintTable(const rates::Records&, table::Writer&) {}

}  // namespace report
