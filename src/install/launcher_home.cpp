/*
 * Holds the one process-wide LauncherHome, which stays empty until SetLauncherHome moves a value
 * in.
 */
#include "install/launcher_home.h"

#include <utility>

namespace zelk::install {

namespace {
LauncherHome g_launcher_home;
}

const LauncherHome& launcherHome() { return g_launcher_home; }
void SetLauncherHome(LauncherHome value) { g_launcher_home = std::move(value); }

}  // namespace zelk::install
