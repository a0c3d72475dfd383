#pragma once

#include <string>
#include <vector>

#include "model/error.h"

namespace zelk::driver {

// Removes an installation of the old 1.3 layout: its packages, package
// repository, web root, the group membership of www-data, its local
// repository and its environment lines, under the spinner. Failures of the
// programs are only logged; the failure to take the environment lines out of
// /etc/environment is returned unlogged, for the caller to report. Leaves
// OpenJDK and the systemd units alone. The local repository is kept when it
// is, holds or lies inside one of the kept directories (the installation,
// its backup, data and log directories), the working directory (the
// package) or /etc/zelk. Both the removal and the upgrade of the old layout
// run it.
Error removeZelk13(const std::vector<std::string>& kept);

}  // namespace zelk::driver
