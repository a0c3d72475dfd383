#pragma once

#include <string_view>

#include "model/error.h"
#include "ops/logger.h"

namespace zelk::driver {

// Sets the logger's level from the -verbose word: "error", "warn", "info" or
// "debug" in any mix of case. Any other word leaves the level alone and
// returns "Invalid log level: <the word as typed>", which the driver prints
// on standard output before it ends the run with status 1.
Error setLogLevel(std::string_view word, ops::Logger& logger = ops::standardLogger());

}  // namespace zelk::driver
