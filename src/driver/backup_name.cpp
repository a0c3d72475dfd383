/*
 * Builds and recognises the names of upgrade backup directories. BackupDirName joins home, version
 * and a stamp with dashes. IsBackupDirName checks only the fixed ends of a name: the home prefix
 * and a trailing stamp of kTimeStampLayout's length.
 */
#include "driver/backup_name.h"

#include <cstddef>

#include "driver/log_file.h"

namespace zelk::driver {

std::string BackupDirName(const std::string& home, const std::string& version,
                          std::chrono::system_clock::time_point time) {
    return home + "-" + version + "-" + TimeStamp(time);
}

bool IsBackupDirName(std::string_view name, std::string_view home_name) {
    constexpr std::size_t kStamp = kTimeStampLayout.size();
    if (home_name.empty() || !name.starts_with(home_name)) return false;
    name.remove_prefix(home_name.size());
    // "-", a version of one character at least, "-", the stamp.
    if (name.size() < kStamp + 3 || name.front() != '-' || name[name.size() - kStamp - 1] != '-') return false;
    // Only positions are checked, so a version that holds dashes, such as 1.2-rc, still matches.
    return IsTimeStamp(name.substr(name.size() - kStamp));
}

}  // namespace zelk::driver
