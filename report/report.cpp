#include "report/report.h"

namespace report {

void PrintTable(const rates::Records&) {}

}  // namespace report
