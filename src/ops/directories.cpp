#include "ops/directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "ops/os_error.h"

namespace zelk::ops {

Error MkdirAll(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Error();
        return PathError("mkdir", path, ENOTDIR);
    }

    // The parent is what comes before the last name, trailing "/" ignored.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    if (start > 1) {
        if (Error err = MkdirAll(path.substr(0, start - 1), mode); err.failed()) return err;
    }

    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        // Made meanwhile by someone else, or "x/." after making x: fine.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
        return PathError("mkdir", path, err);
    }
    return Error();
}

}  // namespace zelk::ops
