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

// "cp source destination"; a failure ends the run without telemetry, as
// does a symbolic link where the copy would land, which cp would write
// through ("open <target>: too many levels of symbolic links").
void copyToolScript(const std::string& source, const std::string& destination);

}  // namespace zelk::driver
