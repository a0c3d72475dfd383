#pragma once

#include <string>

namespace zelk::install {

// The component installers' values that live for the whole run, set by the
// driver's start-up and only read afterwards.
struct RunValues {
    std::string previousVersion;  // the installed version found at start-up; "" when none
};

// Read access for everyone.
const RunValues& runValues();
// Write access, for the driver's start-up only.
RunValues& mutableRunValues();

}  // namespace zelk::install
