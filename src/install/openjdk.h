#pragma once

#include "model/error.h"

namespace zelk::install {

// The headless OpenJDK 8 package of the host's distribution, through its
// package manager from the host's configured repositories. Each runs one
// program; its output goes to the log at debug level on success and at error
// level on failure, and its error is returned.
Error OpenJDK8Install();
Error OpenJDK8Update();
Error OpenJDK8Remove();

}  // namespace zelk::install
