#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelk::driver {

// The name of the directory an upgrade renames the installation to, beside
// it: the upgrade makes it, and the runs after one that did not end look
// for it.

// home + "-" + version + "-" + time as 2006-01-02-15.04.05 in local time.
std::string BackupDirName(const std::string& home, const std::string& version,
                          std::chrono::system_clock::time_point time);

// Whether name, an entry beside a home whose own name is home_name, has the
// form BackupDirName gives: home_name, "-", a version, "-" and a time stamp.
bool IsBackupDirName(std::string_view name, std::string_view home_name);

}  // namespace zelk::driver
