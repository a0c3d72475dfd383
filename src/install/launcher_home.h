#pragma once

#include <string>

namespace zelk::install {

// Where the service launcher was unpacked in this run, for the keys,
// decryption and application steps. Empty until the launcher's installer has
// run; set once by the flow, from what the installer returns, and only read
// afterwards.
struct LauncherHome {
    std::string home;     // the installation directory joined with "launcher_vk-<version>"
    std::string version;  // the launcher's version, from its archive's name
};

const LauncherHome& launcherHome();
// For the flows only (and tests).
void SetLauncherHome(LauncherHome value);

}  // namespace zelk::install
