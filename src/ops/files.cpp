#include "ops/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ops/line_reader.h"
#include "ops/logger.h"
#include "ops/os_error.h"
#include "ops/process.h"
#include "ops/unique_fd.h"

namespace zelk::ops {

std::string JoinPath(const std::string& dir, const std::string& name) {
    std::string joined = (std::filesystem::path(dir) / name).lexically_normal();
    if (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    return joined;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
        // Nothing to read yet is not the end of the input.
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

int ReadAll(int fd, std::string& out) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) return errno;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

namespace {

Error CopyOpenFile(int in, const std::string& source, int out, const std::string& destination, const struct stat& st) {
    // Owner before mode: a change of owner may clear the set-id bits.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) return PathError("chown", destination, errno);
    if (::fchmod(out, st.st_mode & 07777) != 0) return PathError("chmod", destination, errno);
    char buffer[32 * 1024];
    while (true) {
        const ssize_t n = ReadSome(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) return PathError("read", source, errno);
        if (int err = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return PathError("write", destination, err);
        }
    }
    if (::fsync(out) != 0) return PathError("sync", destination, errno);
    return Error();
}

}  // namespace

Error CopyToNewFile(const std::string& source, const std::string& destination) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return PathError("open", source, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return PathError("stat", source, errno);
    if (!S_ISREG(st.st_mode)) return Error("copy " + source + ": not a regular file");

    // Made with the mode the copy keeps, so that it is never more open than
    // the source; the file-creation mask is undone below.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!out) return PathError("open", destination, errno);
    Error err = CopyOpenFile(in.get(), source, out.get(), destination, st);
    if (!err) {
        if (int close_err = out.Close()) err = PathError("close", destination, close_err);
    }
    // A part copy must not pass for the file.
    if (err) ::unlink(destination.c_str());
    return err;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void CopyFile(const std::string& source, const std::string& destination) {
    auto& log = standardLogger();
    log.Infof("Copy {}", source);
    log.Infof("  To {}", destination);

    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        log.Errorf("Unable to access file: {}. Error: {}", source, PathError("open", source, errno).text());
        return;
    }
    // Truncating the destination would empty the source when both name the
    // same file; that file already holds the content.
    if (SameFile(source, destination)) return;
    UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) {
        log.Errorf("Unable to create file: {}. Error: {}", destination, PathError("open", destination, errno).text());
        return;
    }

    char buffer[32 * 1024];
    while (true) {
        const ssize_t n = ReadSome(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            log.Errorf("Unable to copy {} to {}. Error: {}", source, destination,
                       PathError("read", source, errno).text());
            return;
        }
        if (int err = WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); err != 0) {
            log.Errorf("Unable to copy {} to {}. Error: {}", source, destination,
                       PathError("write", destination, err).text());
            return;
        }
    }
    ::fsync(out.get());
}

namespace {

std::string_view WithoutTrailingBlanks(std::string_view text) {
    return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

}  // namespace

Result<bool> CheckLineInFile(const std::string& path, const std::string& text, LineMatch match) {
    Result<UniqueFd> fd = OpenForReading(path);
    if (!fd) return fd.error();

    LineReader reader(fd->get(), kMaxLineBytes);
    std::string line;
    while (true) {
        switch (reader.Next(line)) {
            case LineReader::Status::kLine:
                if (match == LineMatch::kContains ? line.find(text) != std::string::npos
                                                  : WithoutTrailingBlanks(line) == WithoutTrailingBlanks(text)) {
                    return true;
                }
                break;
            case LineReader::Status::kEnd:
                return false;
            case LineReader::Status::kTooLong:
                return Error("read " + path + ": line too long");
            case LineReader::Status::kReadError:
                return PathError("read", path, reader.error());
        }
    }
}

Error WriteLineInFile(const std::string& path, const std::string& line) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd) return PathError("open", path, errno);

    // Appending straight after a last line that has no "\n" would glue the
    // new line onto it.
    std::string data;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    if (st.st_size > 0) {
        char last = 0;
        ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
        if (n < 0) return PathError("read", path, errno);
        if (n == 1 && last != '\n') data += '\n';
    }
    data += line;
    data += '\n';
    if (int err = WriteAll(fd.get(), data); err != 0) return PathError("write", path, err);
    return Error();
}

Result<UniqueFd> OpenForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; on
    // a regular file it changes nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return PathError("open", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
    // A FIFO would wait for a writer, a device such as /dev/zero never ends.
    if (!S_ISREG(st.st_mode)) return Error(fmt::format("read {}: not a regular file", path));
    return fd;
}

Result<std::string> ReadWholeFile(const std::string& path) {
    Result<UniqueFd> fd = OpenForReading(path);
    if (!fd) return fd.error();
    std::string content;
    if (int err = ReadAll(fd->get(), content)) return PathError("read", path, err);
    return content;
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    std::vector<std::string> names;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) return PathError("open", dir, ec.value());
    // std::string compares as unsigned bytes: byte order.
    std::sort(names.begin(), names.end());
    return names;
}

Error RemoveFile(const std::string& path) { return RunLoggingFailure({"rm", {"-f", path}}); }

Error RenameDir(const std::string& old_path, const std::string& new_path) {
    // rename(2) would silently replace an empty directory of that name.
    struct stat st;
    int err = ::lstat(new_path.c_str(), &st) == 0 ? EEXIST : 0;
    if (err == 0 && ::rename(old_path.c_str(), new_path.c_str()) != 0) err = errno;
    if (err == 0) return Error();
    return Error(fmt::format("rename {} {}: {}", old_path, new_path, SystemReason(err)));
}

Error WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return PathError("open", path, errno);
    if (int err = WriteAll(fd.get(), content)) return PathError("write", path, err);
    if (int err = fd.Close()) return PathError("close", path, err);
    return Error();
}

}  // namespace zelk::ops
