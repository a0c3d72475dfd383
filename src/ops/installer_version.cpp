/*
 * Holds the installer version in one process-wide string, set at start-up, read by reference.
 */
#include "ops/installer_version.h"

#include <utility>

namespace zelk::ops {

namespace {
std::string g_version;
}

const std::string& installerVersion() { return g_version; }
void SetInstallerVersion(std::string version) { g_version = std::move(version); }

}  // namespace zelk::ops
