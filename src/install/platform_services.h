#pragma once

#include <string>

#include "model/error.h"
#include "model/zelk.h"
#include "ops/service_installer.h"

namespace zelk::install {

// The platform's core services, installed from the package's archives into
// the installation directory home. Each returns the first failure (archive
// lookup, directory creation, tar, unit write) with no text added and leaves
// what was done before it in place. Every tar run's file list goes to the log
// at debug level, or its output at error level when it fails. Nothing here
// starts a service.

// The portal's site files into home/portal_vk, the event schema files into
// home/event_schema and the event schema data into home/event_schema/data.
// All three archives are looked up before anything is made, so a missing one
// leaves home as it was.
Error Portal(const std::string& home);

// The schema browser of the host's distribution (archive "schema_<osTag>")
// into home/schema_vk-<version>, and its unit, run as owner.
Error SchemaBrowser(const std::string& owner, const std::string& home);

// The system logger into home (its archive brings the directory
// logback_vk-<version>), and its unit, run as owner.
Error Logback(const std::string& owner, const std::string& home);

// The HTTP API service, archive "r3_zuvo_vk", installed with the launcher's
// installation command.
Error R3(const std::string& home, const ops::LauncherCommand& launcher);

// The identity service, archive "id_zuvo_vk", into zelk.Home with its data
// folder in zelk.Data; with createUser (a fresh installation) also the portal
// administrator zelk.Username with zelk.Password.
Error ID(const model::ZELK& zelk, const ops::LauncherCommand& launcher, bool createUser);

// The installed copy of the version manifest, home/portal_vk/zelk.json.
Error SaveVersionFile(const std::string& home);

}  // namespace zelk::install
