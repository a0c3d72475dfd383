#include "driver/driver.h"

#include <cstdio>

namespace zelk::driver {

int Main(int /*argc*/, char** /*argv*/) {
    std::fputs("Norvalis Zelk installer: no command is available in this build yet\n", stderr);
    return 1;
}

}  // namespace zelk::driver
