#include "ops/run_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "ops/directories.h"
#include "ops/os_error.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

Result<std::optional<RunLock>> TakeRunLock(const std::string& path) {
    if (Error err = MkdirAll(std::filesystem::path(path).parent_path(), 0755); err.failed()) return err;

    // No link is followed and nothing waits on a FIFO put in the file's place.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return PathError("open", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Error(fmt::format("lock {}: not a regular file", path));
    if (st.st_uid != ::geteuid()) {
        return Error(fmt::format("lock {}: owned by uid {}, not by uid {}", path, st.st_uid, ::geteuid()));
    }
    if (st.st_nlink != 1) return Error(fmt::format("lock {}: the file has {} links", path, st.st_nlink));
    // A file left with another mode could be opened by anyone, and a shared
    // lock of theirs would hold off every run; from now on only root opens it.
    if (::fchmod(fd.get(), 0600) != 0) return PathError("chmod", path, errno);

    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) return std::optional<RunLock>();
        return PathError("lock", path, errno);
    }
    return std::optional<RunLock>(RunLock(std::move(fd)));
}

}  // namespace zelk::ops
