#pragma once

#include <string>
#include <vector>

#include "install/launcher_home.h"
#include "model/error.h"
#include "model/result.h"
#include "ops/paths.h"
#include "ops/service_installer.h"

namespace zelk::install {

// The launcher's systemd unit.

// The environment entry that gives the launcher's programs their logging
// configuration: the installation and key runs get it.
std::string LauncherJavaOpts(const std::string& launcher_dir);

// The launcher as its installer leaves it, for the rest of the run: where it
// is (the flow records it as launcherHome()), and the command with which
// every launcher-run service is installed afterwards.
struct InstalledLauncher {
    LauncherHome home;
    ops::LauncherCommand command;
};

// Installs the service launcher from the archive "launcher_vk-<version>" into
// home: unpacks the archive (which brings the directory
// launcher_vk-<version>), runs the launcher's installation command in that
// directory and writes its unit for owner. The first failure is returned;
// what was done before it stays.
Result<InstalledLauncher> Launcher(const std::string& home, const std::string& owner);

// Writes ops::kLauncherUnitFile for the launcher in launcher_dir, run as
// owner. Logs nothing; returns the write's failure.
Error createLauncherService(const std::string& home, const std::string& owner, const std::string& launcher_dir);

// Installs the launcher-run services named in the configuration, in list
// order. A name without an archive in the package is passed over silently;
// the first failing installation ends the list and is returned.
Error LauncherServices(const std::vector<std::string>& names, const std::string& home,
                       const ops::LauncherCommand& launcher);

}  // namespace zelk::install
