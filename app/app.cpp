#include "app/app.h"

namespace app {

int Main(int argc, char** argv) { return Main(argc, argv, rates::DefaultSettings()); }
int Main(int, char**, const rates::Settings&) { return 0; }

}  // namespace app
