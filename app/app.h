// The command-line front end: option, dispatch, about block and error line.
#pragma once

namespace app {

int Main(int argc, char** argv);

}  // namespace app
