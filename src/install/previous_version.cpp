/*
 * Stores one file-local version string; readers get a reference, so later sets show through.
 */
#include "install/previous_version.h"

#include <utility>

namespace zelk::install {

namespace {
std::string g_version;
}

const std::string& previousVersion() { return g_version; }
void SetPreviousVersion(std::string version) { g_version = std::move(version); }

}  // namespace zelk::install
