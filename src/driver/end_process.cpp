/*
 * Flushes every open output stream, then ends the process at once.
 */
#include "driver/end_process.h"

#include <cstdio>
#include <cstdlib>

namespace zelk::driver {

void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace zelk::driver
