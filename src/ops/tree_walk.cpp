#include "ops/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "ops/files.h"
#include "ops/os_error.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

namespace {

std::function<void(const std::string&)>& Probe() {
    static std::function<void(const std::string&)> probe;
    return probe;
}

void Fail(const TreeVisitor& visitor, const std::string& path, const Error& error) {
    if (visitor.failed) visitor.failed(path, error);
}

void Visit(const TreeVisitor& visitor, const TreeEntry& entry) {
    if (Probe()) Probe()(entry.path);
    visitor.visit(entry);
}

// The names in the open directory dir ("." and ".." left out), in byte order.
// The listing reads through a descriptor of its own, so dir stays usable.
Result<std::vector<std::string>> ListNames(int dir, const std::string& path) {
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return PathError("open", path, errno);
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
        const int err = errno;
        ::close(listed);
        return PathError("open", path, err);
    }
    std::vector<std::string> names;
    int err = 0;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    if (err != 0) return PathError("read", path, err);
    // std::string compares as unsigned bytes: byte order.
    std::sort(names.begin(), names.end());
    return names;
}

// Visits dir, open at dir.fd, then its entries, each examined and opened
// through dir.fd alone.
void WalkDirectory(const TreeVisitor& visitor, const TreeEntry& dir) {
    Visit(visitor, dir);
    Result<std::vector<std::string>> names = ListNames(dir.fd, dir.path);
    if (!names) {
        Fail(visitor, dir.path, names.error());
        return;
    }
    for (std::string& name : *names) {
        TreeEntry entry;
        entry.parent = dir.fd;
        entry.relative = JoinPath(dir.relative, name);
        entry.path = JoinPath(dir.path, name);
        entry.name = std::move(name);
        if (entry.path.size() >= PATH_MAX) {
            Fail(visitor, entry.path, PathError("lstat", entry.path, ENAMETOOLONG));
            continue;
        }
        if (::fstatat(dir.fd, entry.name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            Fail(visitor, entry.path, PathError("lstat", entry.path, errno));
            continue;
        }
        if (!S_ISDIR(entry.info.st_mode)) {
            Visit(visitor, entry);
            continue;
        }
        // A directory swapped for a link since fstatat is ELOOP here.
        UniqueFd fd(::openat(dir.fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fstat(fd.get(), &entry.info) != 0) {
            Fail(visitor, entry.path, PathError("open", entry.path, errno));
            continue;
        }
        entry.fd = fd.get();
        WalkDirectory(visitor, entry);
    }
}

// Clears bits of the mode of the file open at fd.
Error ClearBits(int fd, const std::string& path, mode_t bits) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
    const mode_t mode = st.st_mode & 07777;
    if ((mode & bits) == 0) return Error();
    if (::fchmod(fd, mode & ~bits) != 0) return PathError("chmod", path, errno);
    return Error();
}

}  // namespace

void WalkTree(const FileBelow& top, const TreeVisitor& visitor) {
    TreeEntry entry;
    entry.path = top.path();
    UniqueFd fd;
    if (top.relative.empty()) {
        const std::string root = top.root.empty() ? "." : top.root;
        fd.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return Fail(visitor, entry.path, PathError("open", entry.path, errno));
    } else {
        Result<UniqueFd> opened = OpenBelow(top, O_RDONLY | O_DIRECTORY);
        if (!opened) return Fail(visitor, entry.path, opened.error());
        fd = std::move(*opened);
    }
    if (::fstat(fd.get(), &entry.info) != 0) return Fail(visitor, entry.path, PathError("stat", entry.path, errno));
    entry.fd = fd.get();
    WalkDirectory(visitor, entry);
}

Error RemoveEntry(const TreeEntry& entry) {
    if (::unlinkat(entry.parent, entry.name.c_str(), 0) != 0) return PathError("unlink", entry.path, errno);
    return Error();
}

Error ClearModeBits(const TreeEntry& entry, mode_t bits) {
    if ((entry.info.st_mode & bits) == 0) return Error();
    if (S_ISDIR(entry.info.st_mode)) return ClearBits(entry.fd, entry.path, bits);
    if (!S_ISREG(entry.info.st_mode) && !S_ISFIFO(entry.info.st_mode)) return Error();
    UniqueFd fd(::openat(entry.parent, entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ELOOP ? Error() : PathError("open", entry.path, errno);
    return ClearBits(fd.get(), entry.path, bits);
}

void SetWalkProbeForTests(std::function<void(const std::string& path)> probe) { Probe() = std::move(probe); }

}  // namespace zelk::ops
