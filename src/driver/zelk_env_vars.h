#pragma once

#include <string>

#include "model/error.h"

namespace zelk::driver {

// Rewrites a file of environment lines without the product's
// (ops::IsProductEnvironmentLine), as ops::RemoveEnvironmentLines does. Logs
// nothing; returns the open, read or write failure, the file then as it was.
Error removeZelkEnvVars(const std::string& path);

}  // namespace zelk::driver
