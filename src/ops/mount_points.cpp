/*
 * Finds mount points under a directory by comparing the device numbers of its subdirectories with
 * the directory's own.
 */
#include "ops/mount_points.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zelk::ops {

std::vector<std::string> OtherFileSystemsBelow(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    struct stat top {};
    // lstat does not follow links, so a link to a directory at dir yields nothing.
    if (::lstat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // increment with an error_code ends the loop at the first error instead of throwing.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A different st_dev marks another file system.
        if (st.st_dev == top.st_dev) continue;
        found.push_back(it->path().string());
        // Not descending keeps the directories of the other file system off the list.
        it.disable_recursion_pending();
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace zelk::ops
