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

// Copies what remains of the open file in to out through a fixed buffer.
Error Transfer(int in, const std::string& source, int out, const std::string& destination) {
    char buffer[32 * 1024];
    while (true) {
        const ssize_t n = ReadSome(in, buffer, sizeof buffer);
        if (n == 0) return Error();
        if (n < 0) return PathError("read", source, errno);
        if (int err = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return PathError("write", destination, err);
        }
    }
}

Error CopyWithOwnerAndMode(int in, const std::string& source, int out, const std::string& destination,
                           const struct stat& st) {
    // Owner before mode: a change of owner may clear the set-id bits.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) return PathError("chown", destination, errno);
    if (::fchmod(out, st.st_mode & 07777) != 0) return PathError("chmod", destination, errno);
    if (Error err = Transfer(in, source, out, destination); err.failed()) return err;
    if (::fsync(out) != 0) return PathError("sync", destination, errno);
    return Error();
}

}  // namespace

Error CopyToNewFile(const std::string& source, const std::string& destination) {
    // O_NONBLOCK: a pipe planted at the path must not hold the open.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return PathError("open", source, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return PathError("stat", source, errno);
    if (!S_ISREG(st.st_mode)) return Error("copy " + source + ": not a regular file");

    // Made with the mode the copy keeps, so that it is never more open than
    // the source; the file-creation mask is undone below.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!out) return PathError("open", destination, errno);
    Error err = CopyWithOwnerAndMode(in.get(), source, out.get(), destination, st);
    if (!err.failed()) {
        if (int close_err = out.Close()) err = PathError("close", destination, close_err);
    }
    // A part copy must not pass for the file.
    if (err.failed()) ::unlink(destination.c_str());
    return err;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool PathExistsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

// The regular file at relative below root, opened for reading without
// following a symbolic link from root down. refused tells a link, or a file
// of another kind, from a plain failure to open (a missing file).
struct SourceBelow {
    UniqueFd fd;
    Error error;
    bool refused = false;
};

SourceBelow OpenRegularBelow(const std::string& root, const std::string& relative) {
    const std::string path = JoinPath(root, relative);
    SourceBelow source;
    const auto fail = [&](const std::string& at, int err) {
        source.refused = err == ELOOP;
        source.error = PathError("open", at, err);
        return std::move(source);
    };
    // O_PATH: crossing a directory needs search permission only, as a plain
    // open of the whole path does.
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(path, errno);
    std::string reached = root;
    const std::filesystem::path parts(relative);
    for (auto part = parts.begin(); part != parts.end();) {
        const std::string name = part->string();
        const bool last = ++part == parts.end();
        reached = JoinPath(reached, name);
        // O_NONBLOCK: a pipe planted at the path must not hold the open.
        const int flags = last ? O_RDONLY | O_NONBLOCK : O_PATH;
        UniqueFd next(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail(path, errno);
        struct stat st;
        if (::fstat(next.get(), &st) != 0) return fail(path, errno);
        // With O_PATH and O_NOFOLLOW a link is opened as itself.
        if (S_ISLNK(st.st_mode)) return fail(reached, ELOOP);
        if (last && S_ISREG(st.st_mode)) {
            source.fd = std::move(next);
            return source;
        }
        if (last) break;
        if (!S_ISDIR(st.st_mode)) return fail(path, ENOTDIR);
        dir = std::move(next);
    }
    source.refused = true;
    source.error = Error("open " + path + ": not a regular file");
    return source;
}

// Where a copy from an open source stopped.
enum class CopyStage { kDone, kCreate, kTransfer };

struct CopyOutcome {
    CopyStage stage = CopyStage::kDone;
    Error error;
};

// Copies the open file in (named source) to destination: a new file gets
// mode 0666 less the file-creation mask, an existing one is truncated and
// keeps its mode and owner; a symbolic link there is not written through.
// A destination that is the source's file already is left as it is.
CopyOutcome CopyOpenFile(int in, const std::string& source, const std::string& destination) {
    // Truncating the destination would empty the source when both name the
    // same file; that file already holds the content.
    struct stat from, to;
    if (::fstat(in, &from) == 0 && ::stat(destination.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        return {};
    }
    UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return {CopyStage::kCreate, PathError("open", destination, errno)};

    if (Error err = Transfer(in, source, out.get(), destination); err.failed()) return {CopyStage::kTransfer, err};
    ::fsync(out.get());
    return {};
}

void LogCopyOutcome(const CopyOutcome& outcome, const std::string& source, const std::string& destination) {
    auto& log = standardLogger();
    switch (outcome.stage) {
        case CopyStage::kDone:
            break;
        case CopyStage::kCreate:
            log.Errorf("Unable to create file: {}. Error: {}", destination, outcome.error.text());
            break;
        case CopyStage::kTransfer:
            log.Errorf("Unable to copy {} to {}. Error: {}", source, destination, outcome.error.text());
            break;
    }
}

}  // namespace

void CopyFile(const std::string& source, const std::string& destination) {
    auto& log = standardLogger();
    log.Infof("Copy {}", source);
    log.Infof("  To {}", destination);

    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        log.Errorf("Unable to access file: {}. Error: {}", source, PathError("open", source, errno).text());
        return;
    }
    LogCopyOutcome(CopyOpenFile(in.get(), source, destination), source, destination);
}

bool CopyFileBelow(const std::string& root, const std::string& relative, const std::string& destination) {
    auto& log = standardLogger();
    const std::string source = JoinPath(root, relative);
    SourceBelow in = OpenRegularBelow(root, relative);
    if (in.refused) {
        log.Warningf("Not copying {}. Error: {}", source, in.error.text());
        return false;
    }
    log.Infof("Copy {}", source);
    log.Infof("  To {}", destination);
    if (!in.fd) {
        log.Errorf("Unable to access file: {}. Error: {}", source, in.error.text());
        return true;
    }
    LogCopyOutcome(CopyOpenFile(in.fd.get(), source, destination), source, destination);
    return true;
}

Error CopyRegularFile(const std::string& root, const std::string& relative, const std::string& destination) {
    SourceBelow in = OpenRegularBelow(root, relative);
    if (!in.fd) return in.error;
    return CopyOpenFile(in.fd.get(), JoinPath(root, relative), destination).error;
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
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return PathError("open", path, errno);
    if (int err = WriteAll(fd.get(), content)) return PathError("write", path, err);
    if (int err = fd.Close()) return PathError("close", path, err);
    return Error();
}

Error CheckNotALink(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return PathError("open", path, ELOOP);
    return Error();
}

Error ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
    // A link is replaced at its target, as writing through it would have done.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        target = std::filesystem::canonical(path, ec).string();
        if (ec) return PathError("open", path, ec.value());
    }
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    if (replacing && S_ISDIR(st.st_mode)) return PathError("open", target, EISDIR);

    const std::string temp = target + ".tmp";
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return PathError("open", temp, errno);
    Error error;
    // chown first: it clears the set-user and set-group bits that chmod sets.
    if (replacing && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) error = PathError("chown", temp, errno);
    if (!error.failed() && replacing && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
        error = PathError("chmod", temp, errno);
    }
    if (!error.failed()) {
        if (int err = WriteAll(fd.get(), content)) error = PathError("write", temp, err);
    }
    if (!error.failed() && ::fsync(fd.get()) != 0) error = PathError("fsync", temp, errno);
    if (int err = fd.Close(); err != 0 && !error.failed()) error = PathError("close", temp, err);
    if (!error.failed() && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = Error(fmt::format("rename {} {}: {}", temp, target, SystemReason(errno)));
    }
    if (error.failed()) {
        ::unlink(temp.c_str());
        return error;
    }
    // The new name lasts through a power cut once the directory is on the
    // disk; the file is replaced either way, so a failure here is no error.
    std::filesystem::path dir_path = std::filesystem::path(target).parent_path();
    if (dir_path.empty()) dir_path = ".";
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return Error();
}

Error AppendLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
    Result<std::string> content = ReadWholeFile(path);
    if (!content) return content.error();
    if (lines.empty()) return Error();
    std::string text = std::move(*content);
    // Appending straight after a last line that has no "\n" would glue the
    // first new line onto it.
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return ReplaceFileAtomically(path, text, 0644);
}

}  // namespace zelk::ops
