#pragma once

#include <string>

namespace zelk::install {

// The version installed before this run ("" when none), as found at start-up.
const std::string& previousVersion();
// For the driver's start-up only.
void SetPreviousVersion(std::string version);

}  // namespace zelk::install
