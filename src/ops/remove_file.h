#pragma once

#include <string>

#include "model/error.h"

namespace zelk::ops {

// Runs "rm", "-f", path; on failure logs rm's output at error level and
// returns the error. A missing file is not a failure.
Error RemoveFile(const std::string& path);

}  // namespace zelk::ops
