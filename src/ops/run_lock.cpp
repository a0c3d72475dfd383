#include "ops/run_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "ops/directories.h"
#include "ops/logger.h"
#include "ops/os_error.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

namespace {

// Runs that keep finding the file changed under them are not waited on for
// ever.
constexpr int kMaxTries = 100;

// Why what is at the lock's path is not a lock file that a run made: "" for
// a regular file of the user running the installer, of mode 0600 and with
// one link. Anyone who could open any other could hold a lock on it, which
// the run could not take back.
std::string Flaw(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != ::geteuid()) return fmt::format("owned by uid {}, not by uid {}", st.st_uid, ::geteuid());
    if ((st.st_mode & 07777) != 0600) return fmt::format("mode {:04o}, not 0600", st.st_mode & 07777);
    if (st.st_nlink != 1) return fmt::format("{} links, not 1", st.st_nlink);
    return "";
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void WarnReplaced(const std::string& path, const std::string& flaw) {
    standardLogger().Warningf("Replacing the run lock file {}: {}", path, flaw);
}

// 0, or the errno of a failed exclusive lock (EWOULDBLOCK: another holds it).
int LockNow(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Puts a new lock file, locked already, in the place of found, the flawed
// file at path. The two swap names in one step, so the name never lacks a
// file that another run could make and lock meanwhile; what is swapped out
// is deleted, unless it is another run's good lock file by now, which is
// swapped back. The new file's descriptor, or none when the caller is to
// look again.
Result<UniqueFd> ReplaceFlawed(const std::string& path, const struct stat& found) {
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return PathError("open", temp, errno);
    // Known to no one else yet, so the lock is free.
    if (::fchmod(fd.get(), 0600) != 0 || LockNow(fd.get()) != 0) {
        const Error err = PathError("lock", temp, errno);
        (void)::unlink(temp.c_str());
        return err;
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        (void)::unlink(temp.c_str());
        if (err == ENOENT) return UniqueFd();
        if (err != EINVAL) return PathError("rename", path, err);
        // A file system that cannot swap: the flawed file is deleted by
        // name, when still there, and the caller makes a new one.
        struct stat now;
        if (::lstat(path.c_str(), &now) == 0 && SameInode(now, found)) {
            WarnReplaced(path, Flaw(now));
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
        }
        return UniqueFd();
    }
    struct stat out;
    if (::lstat(temp.c_str(), &out) != 0) return PathError("stat", temp, errno);
    const std::string flaw = Flaw(out);
    if (flaw.empty() || S_ISDIR(out.st_mode)) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
            return PathError("rename", temp, errno);
        }
        (void)::unlink(temp.c_str());  // the new file, back at the temporary name
        return UniqueFd();
    }
    WarnReplaced(path, flaw);
    if (::unlink(temp.c_str()) != 0) return PathError("remove", temp, errno);
    return fd;
}

// The file at path, opened (made when missing) and not yet locked; none when
// the caller is to look again.
Result<UniqueFd> OpenLockFile(const std::string& path) {
    struct stat found;
    if (::lstat(path.c_str(), &found) != 0) {
        if (errno != ENOENT) return PathError("stat", path, errno);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return errno == EEXIST ? Result<UniqueFd>(UniqueFd()) : PathError("open", path, errno);
        // The file-creation mask may have taken bits.
        if (::fchmod(fd.get(), 0600) != 0) return PathError("chmod", path, errno);
        return fd;
    }
    if (S_ISDIR(found.st_mode)) return PathError("open", path, EISDIR);
    if (!Flaw(found).empty()) return ReplaceFlawed(path, found);
    // No link is followed and nothing waits on a FIFO put there meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno != ENOENT && errno != ELOOP) return PathError("open", path, errno);
    return fd;
}

}  // namespace

Result<std::optional<RunLock>> TakeRunLock(const std::string& path) {
    if (Error err = MkdirAll(std::filesystem::path(path).parent_path(), 0755); err.failed()) return err;

    for (int tries = 0; tries < kMaxTries; ++tries) {
        Result<UniqueFd> fd = OpenLockFile(path);
        if (!fd) return fd.error();
        if (!*fd) continue;
        if (const int err = LockNow(fd->get()); err != 0) {
            if (err == EWOULDBLOCK) return std::optional<RunLock>();
            return PathError("lock", path, err);
        }
        // The lock counts only on a good file still at the name: another
        // run may have replaced the file since it was opened, and lock the
        // new one.
        struct stat held, now;
        if (::fstat(fd->get(), &held) != 0) return PathError("stat", path, errno);
        if (::lstat(path.c_str(), &now) == 0 && SameInode(held, now) && Flaw(held).empty()) {
            return std::optional<RunLock>(RunLock(std::move(*fd)));
        }
    }
    return Error(fmt::format("lock {}: the file was replaced {} times", path, kMaxTries));
}

}  // namespace zelk::ops
