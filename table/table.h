// Text tables laid out in terminal columns.
#pragma once

namespace table {}  // namespace table
