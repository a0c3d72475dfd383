#pragma once

#include <string>

#include "model/error.h"
#include "ops/paths.h"

namespace zelk::ops {

// The apt source that Debian 10 hosts get for the packages shipped for
// Ubuntu 18.04. Given to apt-add-repository as one argument.
inline constexpr const char* kDebianSecuritySource =
    "deb http://archive.debian.org/debian-security stretch/updates main";

// Installs gzip, zip and unzip through the family's package manager (see
// HostFacts; IsSupported must have run). On the Ubuntu family the package
// database is repaired first (the entries of /var/lib/dpkg/updates are
// removed), software-properties-common installed, on Debian 10 the security
// source added, and the package lists refreshed. Each step's output is logged
// at debug level; the first failure logs its output at error level and is
// returned, and no later step runs.
Error CommonTasks();

// Prepares a fresh installation: PrepareOwner, then PrepareProductDirs.
// Stops at the first failure and returns it; what was done before stays.
Error ZelkPrepareInstall(const std::string& owner, const std::string& home, const std::string& data,
                         const std::string& log);

// The system user and group owner; an existing one gives a warning only, and
// the owner record says which it was.
Error PrepareOwner(const std::string& owner);

// Whether the log directory is made: an upgrade whose checks found it gone
// leaves it out of the run, whatever appears at its name later.
enum class LogDir : bool { kLeftOut, kMade };

// The home, data and log directories (0755), the variables NRVL_HOME,
// NRVL_DATA and NRVL_LOG set in this process's environment and added to
// /etc/environment unless a line there already is one of them (all missing
// lines in one whole replacement of the file), home/etc (0755) and
// /etc/zelk (0700). Stops at the first failure and returns it.
// /etc/environment is never created.
Error PrepareProductDirs(const std::string& home, const std::string& data, const std::string& log,
                         LogDir logDir = LogDir::kMade);

// Prepares an upgrade of an installation of the current layout: makes
// home/etc (and home with it) and sets the three variables in this process's
// environment. User, data and log directories, /etc/environment and
// /etc/zelk exist already and are left alone.
Error ZelkPrepareUpgrade(const std::string& home, const std::string& data, const std::string& log);

}  // namespace zelk::ops
