#pragma once

#include <string>

#include "model/error.h"
#include "model/result.h"
#include "ops/file_below.h"

namespace zelk::ops {

// The package's version manifest, in the working directory.
inline constexpr const char* kPackageManifest = "zelk.json";

// The version of a manifest that cannot be read.
inline constexpr const char* kUnknownVersion = "Unknown";

// Writes the installed copy of the version manifest to file, below the
// installation directory: the package's "zelk.json" (in the working
// directory) with the host's release and the version groups of the packaged
// artifacts added. The file is replaced whole (ops::ReplaceFileBelow).
Error SaveVersions(const FileBelow& file);

// The "version" of a manifest copy; "Unknown", after a warning line, when
// the file cannot be read, is larger than 64 KiB or names no version. The
// installed copy is read below the installation directory; the package's
// and the old layout's by path.
std::string GetZelkVersion(const FileBelow& file);
std::string GetZelkVersion(const std::string& file);

// The same reading, with the reason there is no version as the failure (the
// read's or the parser's error, or "Missing version"); nothing is logged.
Result<std::string> ReadZelkVersion(const std::string& file);

// The version read, or "Unknown" after a warning line with the reason.
std::string VersionOrUnknown(const Result<std::string>& version);

}  // namespace zelk::ops
