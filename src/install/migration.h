#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.h"
#include "ops/file_below.h"

namespace zelk::install {

// The domain that the Azure log forwarders of releases before 1.4.3 used
// without naming it: the Azure public cloud's.
inline constexpr const char* kAzureDomain = "core.windows.net";

// The configuration trees below an installation directory, in the order
// they are migrated.
inline constexpr std::array<const char*, 4> kConfigRepoDirs = {"repo/collector", "repo/forwarder", "repo/adapter",
                                                               "repo/other"};

// Has the new release's launcher create the application of one configuration
// file inside a directory; an error when it could not.
using ApplicationCreator = std::function<Error(const std::string& config, const std::string& destination)>;

// Carries an upgraded installation's configurations, the applications made
// from them with their state files, and four etc files from the backup
// directory (old_home) into the new installation (new_home); Azure log
// forwarder configurations get kAzureDomain on an upgrade from below 1.4.3
// to 1.4.3. Files already there are replaced; the backup is only read. Each
// file reaches its place by a rename from a whole copy (ops::CopyFile), so a
// copy that fails, on a full disk say, leaves the new installation's file of
// that name whole. The backup is the product user's to write, so its trees
// are walked by descriptor from old_home down (ops::WalkTree) and only
// regular files reached without a symbolic link below old_home are carried;
// anything else named for migration is passed over with a warning ("Not
// copying <path>. ..."). Every failure is logged and passed over; the files
// the backup holds that could not be copied are returned, as paths below
// old_home, in the order they were tried.
std::vector<std::string> CopyData(const std::string& old_home, const std::string& new_home,
                                  const ApplicationCreator& create_application);

// Sets "config"."azure"."domain" of a configuration file to kAzureDomain
// and rewrites it sorted, one blank per level, replacing it whole. The file
// is reached below the new installation without following a link. A file
// that cannot be read, is larger than 1 MiB or cannot be parsed, has no
// object there, or cannot be written is logged and left as it was.
void addAzureDomain(const ops::FileBelow& file);

// A byte string whose plain byte order is the order of versions compared
// part by part as numbers: each run of digits becomes a count byte (its
// significant digits, 1 for zero) and those digits, other bytes stay.
// "1.4.10" orders after "1.4.9", "1.04.3" equals "1.4.3", "" comes first.
std::string versionOrdinal(std::string_view version);

}  // namespace zelk::install
