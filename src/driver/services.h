#pragma once

#include <string>

#include "model/zelk.h"
#include "ops/service_installer.h"

namespace zelk::driver {

// The platform's services in their fixed order (portal, schema browser,
// system logger, HTTP API, identity, then the launcher-run services of
// zelk.yaml) and the installed version file. createUser makes the portal
// administrator (install, not upgrade). Ends the run at the first failure.
void installServices(const model::ZELK& zelk, const ops::LauncherCommand& launcher, bool createUser);

// Unpacks the tools of zelk.yaml into home's "tools" directory and copies the
// package's three scripts beside them. Ends the run at the first failure.
void installTools(const model::ZELK& zelk);

// Copies the script source into the directory destination under its own
// name, with its mode (ops::CopyBelow: a symbolic link of that name there is
// replaced, never written through). A failure ends the run without
// telemetry, with the copy's error ("open tools/post-install.sh: no such
// file or directory").
void copyToolScript(const std::string& source, const std::string& destination);

}  // namespace zelk::driver
