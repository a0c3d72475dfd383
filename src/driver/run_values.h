#pragma once

#include <string>

#include "driver/switches.h"

namespace zelk::driver {

// The driver's values that live for the whole run. The start-up sets the
// installed ones (what /etc/environment says is on the host); the command
// line sets logFileName, and main stores currentCommand once the command
// line is read. Each is only read afterwards.
struct RunValues {
    std::string installedHome;     // NRVL_HOME
    std::string installedData;     // NRVL_DATA
    std::string installedLog;      // NRVL_LOG
    std::string installedOwner;    // the user owning installedHome
    std::string installedVersion;  // "" when nothing is installed; "Unknown" when its manifest is unreadable
    bool zelk13Installed = false;  // the installation has the old 1.3 layout
    std::string localRepository;   // NORVALIS_LOCAL_REPOSITORY of the old layout
    // Remove until the command line is read, so that earlier failure exits
    // send no telemetry.
    CommandNumber currentCommand = CommandNumber::kRemove;
    std::string logFileName;  // the run log file in the working directory
};

// Read access for everyone in the driver.
const RunValues& runValues();
// Write access, for the steps named above only.
RunValues& mutableRunValues();

}  // namespace zelk::driver
