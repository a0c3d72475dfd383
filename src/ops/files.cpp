/*
 * Path-based helpers for files and directories: existence and identity checks through stat and
 * lstat, opening of documents that refuses anything but a regular file, bounded whole-file reads,
 * byte-sorted directory listings, a rename that never lands on an existing entry, and path
 * joining. Reading runs ReadWholeFile, then OpenForReading, then ReadUpTo on the same descriptor.
 * Failures become error texts naming the call and the path. No state is shared between calls.
 */
#include "ops/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ops/os_error.h"

namespace zelk::ops {

std::string JoinPath(const std::string& dir, const std::string& name) {
    // lexically_normal collapses doubled slashes, "." and ".." parts but keeps a trailing slash:
    // "/opt/zelk/" with "etc" gives "/opt/zelk/etc", while "/opt/" with an empty name stays
    // "/opt/".
    std::string joined = (std::filesystem::path(dir) / name).lexically_normal();
    // The size check keeps a lone "/" whole; "/opt/" is cut to "/opt".
    if (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    return joined;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // stat follows a final link, so a link whose target is missing gives false.
    return ::stat(path.c_str(), &st) == 0;
}

bool PathExistsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectoryNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // The device and inode pair names one file; the inode alone can repeat across filesystems.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string EntryInode(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino);
}

Result<UniqueFd> OpenForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; on
    // a regular file it changes nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // errno is read right after the failed open, before any other call can change it.
    if (!fd) return PathError("open", path, errno);
    // The type check works on the opened descriptor, so what is checked is what gets read, even if
    // the name is replaced meanwhile.
    if (Error err = RegularFileOnly(fd.get(), path); err.failed()) return err;
    return fd;
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
    Result<UniqueFd> fd = OpenForReading(path);
    if (!fd) return fd.error();
    return ReadUpTo(fd->get(), path, max_bytes);
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    std::vector<std::string> names;
    // increment(ec) reports failures through ec rather than throwing; the loop stops at the first
    // one.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // A failure on opening or part-way through listing returns the error, never a partial list.
    if (ec) return PathError("open", dir, ec.value());
    // std::string compares as unsigned bytes: byte order.
    std::sort(names.begin(), names.end());
    return names;
}

Error RenameDir(const std::string& old_path, const std::string& new_path) {
    // rename(2) would silently replace an empty directory of that name.
    struct stat st;
    // lstat counts even a link whose target is missing as something already at new_path.
    int err = ::lstat(new_path.c_str(), &st) == 0 ? EEXIST : 0;
    if (err == 0 && ::rename(old_path.c_str(), new_path.c_str()) != 0) err = errno;
    if (err == 0) return Error();
    // The error text names both paths, followed by the errno reason.
    return Error(fmt::format("rename {} {}: {}", old_path, new_path, SystemReason(err)));
}

}  // namespace zelk::ops
