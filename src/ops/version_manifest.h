#pragma once

#include <string>

#include "model/error.h"

namespace zelk::ops {

// The package's version manifest, in the working directory.
inline constexpr const char* kPackageManifest = "zelk.json";

// The version of a manifest that cannot be read.
inline constexpr const char* kUnknownVersion = "Unknown";

// Writes the installed copy of the version manifest to path: the package's
// "zelk.json" (in the working directory) with the host's release and the
// version groups of the packaged artifacts added.
Error SaveVersions(const std::string& path);

// The "version" of a manifest copy; "Unknown", after a warning line, when
// the file cannot be read or names no version.
std::string GetZelkVersion(const std::string& file);

}  // namespace zelk::ops
