// The command-line front end: option, dispatch, about block and error line.
#pragma once

#include "rates/rates.h"

namespace app {

/// The program: parses the command line, then prints the about block or the
/// rate table. Returns the exit status.
int Main(int argc, char** argv);

/// Same, with the exchange pointed by `settings` (tests use a local service).
int Main(int argc, char** argv, const rates::Settings& settings);

}  // namespace app
