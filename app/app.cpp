#include "app/app.h"

namespace app {

int Main(int, char**) { return 0; }

}  // namespace app
