#pragma once

#include <string>

namespace zelk::ops {

// The installer's own version, from the package's zelk.json ("Unknown" when
// unreadable). Sent with telemetry and read by the upgrade's migration.
const std::string& installerVersion();
// For the driver's start-up only.
void SetInstallerVersion(std::string version);

}  // namespace zelk::ops
